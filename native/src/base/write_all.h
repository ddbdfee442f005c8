// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace vellora {

// Writes every byte to `fd`, retrying after interruptions and short writes;
// false (errno set) on a failed write.
bool write_all(int fd, std::string_view content);

}  // namespace vellora
