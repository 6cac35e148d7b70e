// SPDX-License-Identifier: MIT
// The one holder of a descriptor: what it closes, and when, owned or borrowed.
#include "screen/posix/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace fs2edit {
namespace {

bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

// Two ends of a pipe, each closed at the end of the test if still open.
class DescriptorTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(ends_.data()), 0); }
  void TearDown() override {
    for (const int end : ends_) {
      if (isOpen(end)) ::close(end);
    }
  }
  [[nodiscard]] int first() const { return ends_[0]; }
  [[nodiscard]] int second() const { return ends_[1]; }

 private:
  std::array<int, 2> ends_{};
};

TEST_F(DescriptorTest, AnOwnedOneIsClosedWhenItGoesOrIsReplacedABorrowedOneNever) {
  { const Descriptor owned(first()); }
  EXPECT_FALSE(isOpen(first()));
  { const Descriptor borrowed = Descriptor::borrowed(second()); }
  EXPECT_TRUE(isOpen(second()));

  // Replaced by assignment: a borrowed one is left open, and the owned one
  // that takes its place is closed in the end.
  {
    Descriptor held = Descriptor::borrowed(second());
    held = Descriptor(::dup(second()));
    const int duplicate = held.get();
    EXPECT_TRUE(isOpen(second()));
    held = Descriptor::borrowed(second());
    EXPECT_FALSE(isOpen(duplicate));
  }
  EXPECT_TRUE(isOpen(second()));
}

TEST_F(DescriptorTest, AMovedOneKeepsItsOwnershipAndReleaseHandsItOver) {
  {
    Descriptor borrowed = Descriptor::borrowed(first());
    const Descriptor moved(std::move(borrowed));
    EXPECT_EQ(moved.get(), first());
    EXPECT_FALSE(borrowed.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  }
  EXPECT_TRUE(isOpen(first()));
  Descriptor owned(first());
  EXPECT_EQ(owned.release(), first());
  owned.reset();
  EXPECT_TRUE(isOpen(first()));
}

TEST_F(DescriptorTest, CloseTellsWhatTheSystemSaid) {
  Descriptor borrowed = Descriptor::borrowed(first());
  EXPECT_EQ(borrowed.close(), 0);
  EXPECT_TRUE(isOpen(first()));
  EXPECT_FALSE(borrowed.valid());

  Descriptor owned(first());
  EXPECT_EQ(owned.close(), 0);
  EXPECT_FALSE(isOpen(first()));
  EXPECT_EQ(owned.close(), 0);  // nothing held any more

  Descriptor stale(first());  // closed above: the system refuses it
  EXPECT_EQ(stale.close(), EBADF);
}

}  // namespace
}  // namespace fs2edit
