#include "base/random_bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace vellora {
namespace {

TEST(RandomBytes, FillsTheWholeBuffer) {
  std::array<unsigned char, 64> first{};
  std::array<unsigned char, 64> second{};
  ASSERT_TRUE(random_bytes(first.data(), first.size()));
  ASSERT_TRUE(random_bytes(second.data(), second.size()));
  // Two 64-byte draws agree by chance with probability 2^-512.
  EXPECT_NE(first, second);
  EXPECT_TRUE(random_bytes(nullptr, 0));
}

}  // namespace
}  // namespace vellora
