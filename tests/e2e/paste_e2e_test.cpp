// SPDX-License-Identifier: MIT
// Pastes of 10 MB at each place the editor reads keys: the main loop, a yes/no question and the
// name field, of arrow keys, of a UTF-8 letter and of random bytes. The editor holds a bounded
// number of presses and leaves the rest of a paste in the terminal, so its peak memory stays
// near its idle figure whatever is pasted, and it still answers once the paste is taken in.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "../under_sanitizer.h"
#include "editor_screen.h"
#include "paste_payloads.h"
#include "pty_session.h"

namespace fs2edit::e2e {
namespace {

struct PasteCase {
  PastePlace place;
  PasteKind kind;
};

void PrintTo(const PasteCase& c, std::ostream* out) {
  *out << describe(c.kind) << " at " << describe(c.place);
}

// Generous: the editor peaks near 4 MB idle and while any of these pastes is taken in.
constexpr long kPeakBoundKb = 8 * 1024;
constexpr std::size_t kPasteBytes = 10'000'000;

class PasteE2e : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteE2e, TenMegabytesAreTakenInWithBoundedMemoryAndTheEditorStillAnswers) {
  FS2EDIT_SKIP_WHERE_EMULATED();
  const PasteCase& c = GetParam();
#ifdef FS2EDIT_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer maps far more than the process uses, and is too slow for 10 MB";
#endif
  PtySession session(editorOptions());
  ASSERT_TRUE(session.waitIdle());
  session.send(keysToReach(c.place));
  ASSERT_TRUE(session.waitIdle());
  sendInBlocks(session, pastePayload(c.kind, c.place, kPasteBytes));
  ASSERT_TRUE(session.waitIdle(std::chrono::minutes(1)));
  const long peak = procStatusNumber(session.pid(), "VmHWM");
  ASSERT_GT(peak, 0) << "no VmHWM in /proc/" << session.pid() << "/status";
  EXPECT_LT(peak, kPeakBoundKb) << "peak resident memory in kB";
  EXPECT_TRUE(answersAt(session, c.place));
  quitAndCheckTerminal(session);
}

std::vector<PasteCase> everyPaste() {
  std::vector<PasteCase> cases;
  for (const PastePlace place : kPastePlaces) {
    for (const PasteKind kind : kPasteKinds) cases.push_back({place, kind});
  }
  return cases;
}

std::string nameOf(const testing::TestParamInfo<PasteCase>& info) {
  static constexpr std::array<const char*, 3> kPlaceNames = {"MainLoop", "Question", "NameField"};
  static constexpr std::array<const char*, 3> kKindNames = {"Arrows", "Letters", "RandomBytes"};
  return std::string(kKindNames.at(static_cast<std::size_t>(info.param.kind))) + "At" +
         kPlaceNames.at(static_cast<std::size_t>(info.param.place));
}

INSTANTIATE_TEST_SUITE_P(Pastes, PasteE2e, testing::ValuesIn(everyPaste()), nameOf);

}  // namespace
}  // namespace fs2edit::e2e
