// How this process asks the C allocator to hand back what it frees.
#pragma once

#include <cstddef>

namespace vellora::shell {

// From this size up, blocks are mapped on their own and unmapped when freed.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{512} << 10;

// Sets the policy above; first thing at start-up, before any thread runs.
void set_allocator_policy();

}  // namespace vellora::shell
