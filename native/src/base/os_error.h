// The operating system's words for an errno value, as the error texts quote them.
#pragma once

#include <string>

namespace vellora {

// The system's message alone, e.g. "No such file or directory".
std::string os_error_message(int errno_value);

// The message, a blank and "(os error N)": the detail the record files' and the
// export's error texts end with.
std::string os_error_text(int errno_value);

}  // namespace vellora
