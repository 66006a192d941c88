/*
 * Takes real descriptors through moves, release and resets, and asks the kernel after the steps
 * that matter whether the number is still open.
 */
#include "platform/runtime/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// F_GETFD changes nothing, so asking does not disturb the descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOnByMoveOrRelease) {
  int fd = OpenNull();
  ASSERT_GE(fd, 0);
  {
    Platform::TUniqueFd owner(fd);
    Platform::TUniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.Valid());
    EXPECT_EQ(moved.Get(), fd);
    Platform::TUniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));

  int kept = OpenNull();
  {
    Platform::TUniqueFd owner(kept);
    EXPECT_EQ(owner.Release(), kept);
  }
  EXPECT_TRUE(IsOpen(kept));

  // The released descriptor is still open, so a new owner can take it and must close it on Reset.
  Platform::TUniqueFd owner(kept);
  int next = OpenNull();
  owner.Reset(next);
  EXPECT_FALSE(IsOpen(kept));
  EXPECT_TRUE(IsOpen(next));
  owner.Reset();
  EXPECT_FALSE(IsOpen(next));
  EXPECT_FALSE(owner);
}

}  // namespace
