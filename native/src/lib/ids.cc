/*
 * Makes the id and the timestamp of a new history entry: new_uuid_v4 formats 16 random bytes as
 * hex, and now_rfc3339 reads the real-time clock and formats it through rfc3339_utc.
 */
#include "lib/ids.h"

#include <cerrno>
#include <cstdio>

#include "base/os_error.h"
#include "base/random_bytes.h"

namespace vellora {

Result<std::string> new_uuid_v4() {
  unsigned char b[16];
  if (auto ok = random_bytes(b, sizeof b); !ok) return fail(ok.error());
  // Forces the version nibble to 4 and the top two bits of byte 8 to binary 10; for example 0xA7
  // in byte 6 becomes 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string rfc3339_utc(const std::timespec& time) {
  std::tm tm{};
  // gmtime_r fills tm in UTC, which is why the suffix is always +00:00.
  gmtime_r(&time.tv_sec, &tm);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const long ns = time.tv_nsec;
  if (ns != 0) {
    // Example: 250000000 ns prints .250, 1000 ns prints .000001, and 1500 ns prints .000001500.
    if (ns % 1000000 == 0)
      n += std::snprintf(buffer + n, sizeof buffer - n, ".%03ld", ns / 1000000);
    else if (ns % 1000 == 0)
      n += std::snprintf(buffer + n, sizeof buffer - n, ".%06ld", ns / 1000);
    else
      n += std::snprintf(buffer + n, sizeof buffer - n, ".%09ld", ns);
  }
  std::snprintf(buffer + n, sizeof buffer - n, "+00:00");
  return buffer;
}

Result<std::string> now_rfc3339() {
  std::timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
    return fail("lettura dell'orologio non riuscita: " + os_error_text(errno));
  return rfc3339_utc(now);
}

}  // namespace vellora
