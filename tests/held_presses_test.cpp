// SPDX-License-Identifier: MIT
#include "screen/held_presses.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace fs2edit {
namespace {

// The room is what is left of both bounds once the held presses, the caller's queue and the
// unfinished input are counted: in presses, and in bytes at the least a press costs.
TEST(HeldPressesTest, RoomCountsEverythingHeldAgainstBothBounds) {
  constexpr std::size_t kLimit = HeldPresses::kLimit;
  constexpr std::size_t kPerPress = HeldPresses::kPressBytes;
  const struct {
    const char* name;
    std::size_t held;
    std::size_t queued;
    UnfinishedInput unfinished;
    std::size_t room;
  } cases[] = {
      {"nothing held", 0, 0, {}, kLimit},
      {"held presses", 10, 0, {}, kLimit - 10},
      {"the caller's queue", 0, 100, {}, kLimit - 100},
      {"both", 10, 100, {}, kLimit - 110},
      {"an unfinished sequence's presses", 10, 100, {2, 0}, kLimit - 112},
      {"full", 1000, 24, {}, 0},
      {"full with the unfinished sequence", 1000, 23, {1, 3}, 0},
      {"past the bound", 0, 5000, {}, 0},
      // Its bytes, beyond those of its presses, use up the room in bytes when little is left.
      {"the bytes of an unfinished sequence", 0, 0, {0, HeldPresses::kByteLimit - kPerPress}, 1},
      {"too many bytes for one press more", 0, 0, {0, HeldPresses::kByteLimit - kPerPress + 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPresses held;
    for (std::size_t i = 0; i < c.held; ++i) held.hold(i % 2 == 0 ? KeyText("a") : KeyText());
    EXPECT_EQ(held.count(), c.held);
    EXPECT_EQ(held.room(c.queued, c.unfinished), c.room);
  }
}

// A press whose text does not fit the string's own room costs its text too, so presses of long
// texts reach the bound in bytes long before the bound in presses; keyless presses cost nothing
// but their count. Handing them out frees both.
TEST(HeldPressesTest, LongTextsReachTheBoundInBytes) {
  HeldPresses held;
  const KeyText longText(1000, 'x');
  ASSERT_GT(HeldPresses::costOf(longText), longText.size());
  EXPECT_EQ(HeldPresses::costOf("a"), HeldPresses::kPressBytes);
  std::size_t taken = 0;
  while (held.room(0) > 0 && taken < HeldPresses::kLimit) {
    held.hold(longText);
    ++taken;
  }
  EXPECT_LT(taken, HeldPresses::kLimit / 8) << "long texts were counted as short ones";
  EXPECT_GE(held.bytes(), HeldPresses::kByteLimit - HeldPresses::costOf(longText));
  held.hold(KeyText());
  EXPECT_EQ(held.count(), taken + 1);
  KeyQueue keys;
  held.deliverTo(keys);
  EXPECT_EQ(keys.size(), taken) << "the keyless press is counted, not kept";
  EXPECT_EQ(held.count(), 0U);
  EXPECT_EQ(held.bytes(), 0U);
  EXPECT_EQ(held.room(0), HeldPresses::kLimit);
}

// The wait rule both backends follow: a NextPress wait is ended only by a press held after it
// began, a WaitingPress wait by any press held, and neither while the screen is not shown.
TEST(HeldPressesTest, APressEndsAWaitByItsKindAndOnlyWhileTheScreenIsShown) {
  const struct {
    const char* name;
    WaitEnd end;
    std::size_t before;  // held as the wait begins
    std::size_t during;  // held since
    bool screenShown;
    bool ended;
  } cases[] = {
      {"next press, none yet", WaitEnd::NextPress, 0, 0, true, false},
      {"next press, one held before", WaitEnd::NextPress, 1, 0, true, false},
      {"next press, one since", WaitEnd::NextPress, 1, 1, true, true},
      {"waiting press, one held before", WaitEnd::WaitingPress, 1, 0, true, true},
      {"waiting press, none", WaitEnd::WaitingPress, 0, 0, true, false},
      {"waiting press behind the notice", WaitEnd::WaitingPress, 1, 0, false, false},
      {"next press behind the notice", WaitEnd::NextPress, 0, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPresses held;
    for (std::size_t i = 0; i < c.before; ++i) held.hold(KeyText("a"));
    const std::size_t notEnding = held.notEndingWait(c.end);
    for (std::size_t i = 0; i < c.during; ++i) held.hold(KeyText());  // a keyless press counts too
    EXPECT_EQ(held.endWait(notEnding, c.screenShown), c.ended);
  }
}

}  // namespace
}  // namespace fs2edit
