/*
 * Fills a buffer from getrandom, looping over partial fills and EINTR; any other failure returns a
 * user-facing error ending with the OS message.
 */
#include "base/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "base/os_error.h"

namespace vellora {

Result<void> random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("generazione casuale non riuscita: " + os_error_text(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vellora
