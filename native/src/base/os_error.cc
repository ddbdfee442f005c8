#include "base/os_error.h"

#include <cstring>

namespace vellora {

std::string os_error_message(int errno_value) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be the buffer.
  return strerror_r(errno_value, buffer, sizeof buffer);
}

std::string os_error_text(int errno_value) {
  return os_error_message(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace vellora
