/*
 * Checks that is_own_uri accepts only the own scheme with host localhost, with or without a path,
 * and rejects a longer host, a port, another host or another scheme.
 */
#include "shell/scheme.h"

#include <gtest/gtest.h>

namespace vellora::shell {
namespace {

TEST(Scheme, OnlyTheOwnOriginCountsAsOwn) {
  struct Row {
    const char* uri;
    bool own;
  };
  const Row rows[] = {
      {"vellora://localhost/index.html", true},
      {"vellora://localhost/", true},
      {"vellora://localhost", true},
      {"vellora://localhost.example/", false},
      {"vellora://localhost:8080/", false},
      {"vellora://other/", false},
      {"https://localhost/", false},
      {"about:blank", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(is_own_uri(row.uri), row.own);
  }
}

}  // namespace
}  // namespace vellora::shell
