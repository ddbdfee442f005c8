// Identifiers and timestamps of new history entries.
#pragma once

#include <ctime>
#include <string>

#include "base/result.h"

namespace vellora {

// A random version-4 UUID, lower-case and hyphenated (36 characters).
Result<std::string> new_uuid_v4();

// RFC 3339 in UTC with "+00:00"; the fraction is left out when zero, else
// written with 3, 6 or 9 digits, the fewest that hold it exactly.
std::string rfc3339_utc(const std::timespec& time);

// The current system time in that form.
Result<std::string> now_rfc3339();

}  // namespace vellora
