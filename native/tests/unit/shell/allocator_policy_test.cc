#include "shell/allocator_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vellora::shell {
namespace {

// Free memory the allocator keeps in its heaps instead of giving it back.
std::ptrdiff_t kept_free_bytes() {
  return static_cast<std::ptrdiff_t>(mallinfo2().fordblks);
}

// As a long reply crosses: cut into megabyte pieces on the command thread
// (after larger blocks came and went there), which goes on with small
// allocations, then freed piece by piece on the main loop.
TEST(AllocatorPolicy, AReplysPiecesGoBackOnceFreed) {
  set_allocator_policy();
  const std::ptrdiff_t before = kept_free_bytes();
  std::vector<std::unique_ptr<std::string>> pieces;
  std::vector<void*> small;
  std::thread([&] {
    // Volatile, or the compiler drops the pair.
    void* volatile larger = std::malloc(std::size_t{3} << 20);
    std::free(larger);
    for (int i = 0; i < 48; ++i) {
      pieces.push_back(std::make_unique<std::string>(std::size_t{1} << 20, 'x'));
      small.push_back(std::malloc(64));
    }
  }).join();
  pieces.clear();
  const std::ptrdiff_t kept = kept_free_bytes() - before;
  for (void* p : small)
    std::free(p);
  EXPECT_LT(kept, std::ptrdiff_t{4} << 20) << "48 MiB of pieces freed, kept in the heaps: " << kept;
}

}  // namespace
}  // namespace vellora::shell
