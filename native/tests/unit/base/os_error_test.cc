/*
 * Checks that os_error_message gives the system's text for an error number and that os_error_text
 * adds " (os error N)". The rows cover three errno values and one number no error has.
 */
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vellora {
namespace {

TEST(OsError, TheSystemsMessageWithTheNumber) {
  struct Row {
    const char* name;
    int input;
    const char* message;
    const char* text;
  };
  // The numbers 2, 21 and 28 are Linux's values for these errors. "Unknown error 9999" is the GNU
  // C library's wording, so these rows hold only on such systems.
  const Row rows[] = {
      {"absent", ENOENT, "No such file or directory", "No such file or directory (os error 2)"},
      {"a directory", EISDIR, "Is a directory", "Is a directory (os error 21)"},
      {"disk full", ENOSPC, "No space left on device", "No space left on device (os error 28)"},
      {"unknown number", 9999, "Unknown error 9999", "Unknown error 9999 (os error 9999)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(os_error_message(row.input), row.message);
    EXPECT_EQ(os_error_text(row.input), row.text);
  }
}

}  // namespace
}  // namespace vellora
