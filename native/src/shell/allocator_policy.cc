#include "shell/allocator_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellora::shell {

// A save into a long history passes tens of megabytes through the command
// thread: the list read and written, the reply and its megabyte pieces, freed
// on the main loop once sent. glibc raises its mapping threshold to the size
// of each mapped block freed (up to 32 MiB), so after the first long command
// those pieces came from the command thread's heap; freed out of order, with
// small blocks above them, they were never given back, and the process kept
// about a whole reply more than it used. A fixed threshold keeps such blocks
// out of the heaps, and their pages go back as each is freed.
void set_allocator_policy() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
#endif
}

}  // namespace vellora::shell
