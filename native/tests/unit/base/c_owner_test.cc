#include "base/c_owner.h"

#include <gtest/gtest.h>

#include <utility>

namespace vellora {
namespace {

// A C-style free that counts instead of freeing: the handle is the counter.
void count_free(int* frees) {
  ++*frees;
}

using Counted = COwner<int, count_free>;

TEST(COwner, FreesOnceWhenItsLastOwnerGoes) {
  int frees = 0;
  {
    Counted first(&frees);
    Counted second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);  // a moved-from owner holds nothing
    Counted third;
    third = std::move(second);
    EXPECT_EQ(frees, 0);
  }
  EXPECT_EQ(frees, 1);
}

TEST(COwner, ResetFreesTheOldHandleAndReleaseGivesItUp) {
  int old_frees = 0;
  int new_frees = 0;
  Counted owner(&old_frees);
  owner.reset(&new_frees);
  EXPECT_EQ(old_frees, 1);
  EXPECT_EQ(owner.release(), &new_frees);
  owner.reset();
  EXPECT_EQ(new_frees, 0);
}

TEST(COwner, IsTheSizeOfThePointer) {
  static_assert(sizeof(Counted) == sizeof(int*));
  const Counted none;  // null is never handed to the free function
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace vellora
