// SPDX-License-Identifier: MIT
// The terminal backend on a pseudo-terminal: keys, waits, frames, sizes and the ways a run ends.
#include "screen/posix/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "ending_signals.h"
#include "environment_set.h"
#include "key_texts.h"
#include "pty_fixture.h"
#include "screen/held_presses.h"
#include "screen/posix/terminal_environment.h"
#include "screen/posix/terminal_guard.h"
#include "screen/vt/frame_renderer.h"
#include "screen/vt/terminal_profile.h"
#include "screen_model.h"

namespace fs2edit {
namespace {

using namespace testing_support;

// The library prints nothing: the refusal is thrown, in the words the program prints.
TEST_F(PtyTest, NotATerminalIsRefusedTouchingNothing) {
  std::array<int, 2> pipeEnds{};
  ASSERT_EQ(pipe(pipeEnds.data()), 0);
  const struct {
    int input;
    int output;
    std::string message;
  } cases[] = {
      {pipeEnds[0], slave,
       "needs a terminal: file descriptor " + std::to_string(pipeEnds[0]) + " is not a tty"},
      {slave, pipeEnds[1],
       "needs a terminal: file descriptor " + std::to_string(pipeEnds[1]) + " is not a tty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    bool ran = false;
    std::string refusal;
    testing::internal::CaptureStderr();
    try {
      runOnTerminal(c.input, c.output, [&ran](ConsoleBackend&) {
        ran = true;
        return 0;
      });
    } catch (const ConsoleUnavailable& unavailable) {
      refusal = unavailable.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(refusal, c.message);
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(output(), "");
  expectModesAsBefore();
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(PtyTest, RawModeWhileRunningAndEverythingBackAfterwards) {
  const int status = runOnTerminal(slave, slave, [this](ConsoleBackend&) {
    struct termios raw {};
    EXPECT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    return 7;
  });
  EXPECT_EQ(status, 7);
  expectModesAsBefore();
  const std::string written = output();
  EXPECT_EQ(written.rfind(terminalEnterSequence(), 0), 0u);
  ASSERT_GE(written.size(), terminalRestoreSequence().size());
  EXPECT_EQ(written.substr(written.size() - terminalRestoreSequence().size()), terminalRestoreSequence());
}

TEST_F(PtyTest, ExceptionLeavesTheTerminalRestored) {
  EXPECT_THROW(runOnTerminal(slave, slave, [](ConsoleBackend&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  expectModesAsBefore();
  const std::string written = output();
  EXPECT_NE(written.find(terminalRestoreSequence()), std::string::npos);
}

TEST_F(PtyTest, KeysAreDecodedAndSplitSequencesJoined) {
  std::vector<KeyText> first;
  std::vector<KeyText> second;
  std::vector<KeyText> third;
  bool nothingYet = false;
  const int status = runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    type("\x1b[Ax\x1bOP");
    backend.waitUntilKeyWaiting(cells, keys);
    first = keysOf(keys);
    keys.clear();
    type("\x1b");
    backend.collectKeys(keys);  // never blocks; the Escape may be a sequence's start
    type("[B");
    nothingYet = keys.empty();
    backend.waitUntilKeyWaiting(cells, keys);
    second = keysOf(keys);
    keys.clear();
    type("\x1b");
    backend.waitUntilKeyWaiting(cells, keys);  // ends when the wait for more bytes runs out
    third = keysOf(keys);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, (std::vector<KeyText>{kUp, "x", kF1}));
  EXPECT_TRUE(nothingYet);
  EXPECT_EQ(second, (std::vector<KeyText>{kDown}));
  EXPECT_EQ(third, (std::vector<KeyText>{kEscape}));
}

// A key typed before waitKeystroke is a waiting key: the wait still lasts
// until the next press, and then both are handed out, oldest first.
TEST_F(PtyTest, WaitKeystrokeNeedsAPressAfterTheCall) {
  std::vector<KeyText> got;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.collectKeys(keys);
    type("y");
    pollfd ready{slave, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 2000), 1);  // "y" waits in the terminal's queue
    std::thread later([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(write(master, "z", 1), 1);
    });
    backend.waitKeystroke(cells, keys);
    got = keysOf(keys);
    later.join();
    return 0;
  });
  EXPECT_EQ(got, (std::vector<KeyText>{"y", "z"}));
}

// Ends a run whose wait missed its press with SIGTERM after 5 s, unless the run is over first.
class StuckWaitRescue {
 public:
  StuckWaitRescue()
      : thread_([done = done_.get_future()] {
          if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout)
            ::kill(::getpid(), SIGTERM);
        }) {}
  StuckWaitRescue(const StuckWaitRescue&) = delete;
  StuckWaitRescue& operator=(const StuckWaitRescue&) = delete;
  ~StuckWaitRescue() {
    done_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> done_;
  std::thread thread_;
};

// runOnTerminal on the slave under a StuckWaitRescue: a wait that misses its press fails the test
// instead of hanging it.
void runRescued(int terminal, const std::function<int(ConsoleBackend&)>& body) {
  const StuckWaitRescue rescue;
  try {
    runOnTerminal(terminal, terminal, body);
  } catch (const ConsoleClosed&) {
    ADD_FAILURE() << "a wait missed its press: the run was ended after 5 s";
  }
}

// Inside a multiplexer, which held a lone Escape and sent it along with the next key, the keys
// after an Escape in one read count as pressed after it: Escape and then Y end the exit question's
// wait, which needs a press after it began. Elsewhere ESC y is Alt+Y, and a key that came with the
// one before it does not end such a wait.
TEST_F(PtyTest, InsideAMultiplexerKeysAfterAnEscapeInOneReadArePressedAfterIt) {
  const struct {
    const char* name;
    std::optional<std::string> tmux;
    std::optional<std::string> sty;
    std::vector<KeyText> first;
    std::vector<KeyText> atTheQuestion;
  } cases[] = {
      {"tmux", "/tmp/tmux-1000/default,1,0", std::nullopt, {kEscape}, {"y"}},
      {"GNU screen", std::nullopt, "1234.pts-0.host", {kEscape}, {"y"}},
      {"a terminal", std::nullopt, std::nullopt, {extendedKey(21)}, {"n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvironmentSet session{{"TMUX", c.tmux}, {"STY", c.sty}, {"TERM", "xterm-256color"}};
    std::vector<KeyText> first;
    std::vector<KeyText> atTheQuestion;
    runRescued(slave, [&](ConsoleBackend& backend) {
      KeyQueue keys;
      type("\x1by");
      backend.waitUntilKeyWaiting(cells, keys);
      first = keysOf(keys);
      keys.clear();
      // A wait that the "y" does not end takes the "n" typed later.
      std::jthread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(master, "n", 1), 1);
      });
      backend.waitKeystroke(cells, keys);
      atTheQuestion = keysOf(keys);
      later.join();
      keys.clear();
      if (atTheQuestion.size() == 1 && atTheQuestion[0] == "y") {
        backend.waitUntilKeyWaiting(cells, keys);  // the "n" typed meanwhile
        EXPECT_EQ(keysOf(keys), std::vector<KeyText>{"n"});
      }
      return 0;
    });
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(atTheQuestion, c.atTheQuestion);
  }
}

// Escape and a key typed ahead of a wait for the next press both came before it, inside a
// multiplexer too: the wait ends at the next press, with all three.
TEST_F(PtyTest, InsideAMultiplexerEscapeAndAKeyBeforeAWaitForTheNextPressCameBeforeIt) {
  const EnvironmentSet session{{"TMUX", "/tmp/tmux-1000/default,1,0"}};
  std::vector<KeyText> got;
  runRescued(slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.collectKeys(keys);
    type("\x1by");
    pollfd ready{slave, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 2000), 1);
    std::jthread later([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(write(master, "n", 1), 1);
    });
    backend.waitKeystroke(cells, keys);
    got = keysOf(keys);
    later.join();
    return 0;
  });
  EXPECT_EQ(got, (std::vector<KeyText>{kEscape, "y", "n"}));
}

// A sequence the decoder does not know is a press without a key: it ends
// either wait, and no key is handed out. A wait that missed it would sleep on;
// the "z" sent 5 s later then ends it, and the test fails on that key.
TEST_F(PtyTest, KeylessPressEndsEitherWait) {
  constexpr std::string_view kUnknownSequence = "\x1b[99~";
  const auto waitWithRescue = [this](std::string_view duringTheWait, const std::function<void()>& wait) {
    std::promise<void> returned;
    std::thread other([this, duringTheWait, done = returned.get_future()] {
      if (!duringTheWait.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(master, duringTheWait.data(), duringTheWait.size()),
                  static_cast<ssize_t>(duringTheWait.size()));
      }
      if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        EXPECT_EQ(write(master, "z", 1), 1);
      }
    });
    wait();
    returned.set_value();
    other.join();
  };
  std::vector<KeyText> afterKeystroke{"not run"};
  std::vector<KeyText> afterWaiting{"not run"};
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    // The run's first look at the input awaits the start-up question's
    // answers, which this terminal never gives: the waits below come after.
    backend.collectKeys(keys);
    waitWithRescue(kUnknownSequence, [&] { backend.waitKeystroke(cells, keys); });
    afterKeystroke = keysOf(keys);
    keys.clear();
    type(kUnknownSequence);
    pollfd ready{slave, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 2000), 1);  // the press waits in the terminal's queue
    waitWithRescue("", [&] { backend.waitUntilKeyWaiting(cells, keys); });
    afterWaiting = keysOf(keys);
    return 0;
  });
  EXPECT_EQ(afterKeystroke, std::vector<KeyText>{}) << "waitKeystroke, the press during the wait";
  EXPECT_EQ(afterWaiting, std::vector<KeyText>{}) << "waitUntilKeyWaiting, the press waiting before it";
}

TEST_F(PtyTest, BurstOfKeysIsHandedOutInOrder) {
  std::string bytes;
  std::vector<KeyText> expected;
  for (int i = 0; i < 400; ++i) {
    bytes += i % 2 == 0 ? "\x1b[C" : "p";
    expected.push_back(i % 2 == 0 ? kRight : "p");
  }
  std::vector<KeyText> got;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    type(bytes);
    KeyQueue keys;
    while (keys.size() < expected.size()) backend.waitUntilKeyWaiting(cells, keys);
    got = keysOf(keys);
    return 0;
  });
  EXPECT_EQ(got, expected);
}

// A paste larger than the queue: the backend takes only so much from the
// terminal ahead of the keys being handled, and leaves the rest to the kernel
// until the queue empties. Handled one key at a time, as the main loop does,
// every key still arrives, in order.
TEST_F(PtyTest, PasteWaitsInTheTerminalBeyondABoundedQueue) {
  std::string typed;
  for (std::size_t i = 0; i < 60'000; ++i) typed += static_cast<char>('a' + i % 26);
  std::size_t sent = 0;
  // As much as the terminal takes now: the paste goes on arriving while the keys are handled.
  const auto sendMore = [&] {
    while (sent < typed.size()) {
      const ssize_t count =
          write(master, typed.data() + sent, std::min<std::size_t>(typed.size() - sent, 4096));
      if (count <= 0) break;
      sent += static_cast<std::size_t>(count);
    }
  };
  std::size_t mostQueued = 0;
  std::string handled;
  runUntilClosed([&](ConsoleBackend& backend) {
    KeyQueue keys;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (handled.size() < typed.size() && std::chrono::steady_clock::now() < deadline) {
      sendMore();
      backend.collectKeys(keys);
      mostQueued = std::max(mostQueued, keys.size());
      if (keys.empty()) continue;
      handled += keys.front();
      keys.pop_front();
    }
    return 0;
  });
  EXPECT_EQ(handled, typed);
  EXPECT_LT(mostQueued, typed.size() / 4) << "the queue took in the paste";
}

// The bound of held presses holds at every byte. Each sequence arrives in two writes, split at each
// of its bytes, with room in the queue for 0 to a few presses more before it: at no point does the
// backend hold more than the bound (it hands out all it holds), and once the queue empties, as the
// main loop empties it, the sequence is decoded as its key, whole, and the key after it follows,
// however long the queue stayed full. A backend that read on to finish a sequence would take in a
// whole read beyond the bound; one that let the Escape wait end a sequence cut by the bound would
// hand out its bytes as keys.
TEST_F(PtyTest, QueueBoundHoldsWhereverItCutsASequence) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<KeyText> keys;
  } sequences[] = {
      {"Right", "\x1b[C", {kRight}},
      {"F1, SS3", "\x1bOP", {kF1}},
      {"Alt+F1", "\x1b[1;3P", {kAltF1}},
      {"Alt+Right, rxvt", "\x1b\x1b[C", {kRight}},
      {"Escape, then Alt+X", "\x1b\x1bx", {kEscape, altKey('x')}},
      {"e acute", "\xc3\xa9", {"\x82"}},
      {"full block", "\xe2\x96\x88", {kBlock}},
  };
  const auto readable = [this] {
    pollfd ready{slave, POLLIN, 0};
    return poll(&ready, 1, 2000) == 1;
  };
  const int status = runUntilClosed([&](ConsoleBackend& backend) {
    for (const auto& sequence : sequences) {
      for (std::size_t split = 0; split < sequence.bytes.size(); ++split) {
        for (std::size_t room = 0; room <= sequence.bytes.size() + 1; ++room) {
          SCOPED_TRACE(std::string(sequence.name) + ", split after byte " + std::to_string(split) +
                       ", room " + std::to_string(room));
          std::size_t ahead = HeldPresses::kLimit - room;
          KeyQueue keys(ahead, "q");
          std::size_t most = 0;
          const auto collect = [&] {
            backend.collectKeys(keys);
            most = std::max(most, keys.size());
          };
          if (split > 0) {
            type(sequence.bytes.substr(0, split));
            if (!readable()) return 1;
            collect();
          }
          type(sequence.bytes.substr(split) + "z");
          if (!readable()) return 1;
          collect();
          if (room <= 1) {
            // With the queue full for longer than the Escape wait, a sequence whose rest is
            // unread is not ended by it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * kEscapeWaitMilliseconds));
            collect();
          }
          std::vector<KeyText> after;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (after.size() < sequence.keys.size() + 1 && std::chrono::steady_clock::now() < deadline) {
            collect();
            if (keys.empty()) continue;
            if (ahead > 0) {
              --ahead;
            } else {
              after.push_back(keys.front());
            }
            keys.pop_front();
          }
          EXPECT_LE(most, HeldPresses::kLimit);
          std::vector<KeyText> expected = sequence.keys;
          expected.emplace_back("z");
          EXPECT_EQ(after, expected);
        }
      }
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "the bytes typed never reached the terminal";
}

// A failure of the idle wait's poll() that comes back at every call (here EINVAL: more descriptors
// than the process may have open) ends the run as a terminal gone, instead of going round for good.
// A wait that spun is ended by SIGTERM after 5 s, and the test fails on its status.
TEST_F(PtyTest, RecurringPollFailureEndsTheWaitAsATerminalGone) {
  rlimit limits{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
  const int status = runUntilClosed([&](ConsoleBackend& backend) {
    std::promise<void> returned;
    std::thread rescue([done = returned.get_future()] {
      if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) raise(SIGTERM);
    });
    struct Restore {
      const rlimit& limits;
      std::promise<void>& returned;
      std::thread& rescue;
      ~Restore() {
        setrlimit(RLIMIT_NOFILE, &limits);
        returned.set_value();
        rescue.join();
      }
    } restore{limits, returned, rescue};
    // The backend's poll() of the terminal alone still works; the wait's, of two descriptors, fails.
    // (A call and a throw before it let UBSan check the types involved while it may still open the
    // descriptors its check needs.)
    KeyQueue keys;
    backend.collectKeys(keys);
    try {
      throw ConsoleClosed(0);
    } catch (const ConsoleClosed& closed) {
      EXPECT_EQ(closed.exitStatus, 0);
    }
    const rlimit one{1, limits.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
    backend.waitKeystroke(cells, keys);
    ADD_FAILURE() << "the wait returned";
    return 0;
  });
  EXPECT_EQ(status, 128 + SIGHUP);
  expectModesAsBefore();
}

// With the queue full, keys still in the terminal count as arriving after
// the wait began: the wait reads one more press and ends with it.
TEST_F(PtyTest, WaitKeystrokeWithAFullQueueReadsOneMorePress) {
  const int status = runUntilClosed([&](ConsoleBackend& backend) {
    KeyQueue keys(5000, "q");
    type("xy");
    // A wait that never ends is ended by SIGTERM after 10 s, and the test fails on its status.
    std::promise<void> returned;
    std::thread rescue([done = returned.get_future()] {
      if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) raise(SIGTERM);
    });
    struct JoinAtTheEnd {
      std::promise<void>& returned;
      std::thread& rescue;
      ~JoinAtTheEnd() {
        returned.set_value();
        rescue.join();
      }
    } join{returned, rescue};
    backend.waitKeystroke(cells, keys);
    EXPECT_EQ(keys.size(), 5001U);
    EXPECT_EQ(keys.back(), "x");
    keys.clear();
    backend.collectKeys(keys);
    EXPECT_EQ(keysOf(keys), std::vector<KeyText>{"y"});
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PtyTest, FrameIsDrawnBeforeWaiting) {
  cells[cellIndex(1, 1)] = Cell{pc::kFullBlock, 15, 0};
  std::string drawn;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    output();  // the modes
    type("q");
    KeyQueue keys;
    backend.waitUntilKeyWaiting(cells, keys);
    drawn = output();
    return 0;
  });
  ScreenModel model(25, 80);
  ASSERT_NO_FATAL_FAILURE(model.apply(drawn));
  const TerminalEnvironment environment = readTerminalEnvironment();
  expectShows(model, cells, choosePalette(environment), 25, 80, chooseGlyphs(environment));
}

// The answers to the start-up question, typed before the run as a terminal sends them at once,
// or once the run has begun (the question is out before the run does its own start), choose the
// form of the pictures and the row the cursor is parked on; the keys typed between them are
// keys, in order.
TEST_F(PtyTest, AnswersChooseTheFormAndTheParkedRowAndTheKeysBetweenThemArrive) {
  const EnvironmentSet utf8Locale{{"LC_ALL", "C.UTF-8"}};
  const struct {
    const char* name;
    std::string typed;
    std::string_view block;
    bool typedInTheRun;
  } cases[] = {
      {"wide", "a\x1b[21;9Rb\x1b[2;13Rc", "#", false},
      {"narrow", "a\x1b[21;9Rb\x1b[2;7Rc", "\xe2\x96\x88", false},
      {"wide, answered once the run has begun", "a\x1b[21;9Rb\x1b[2;13Rc", "#", true},
  };
  cells[cellIndex(1, 1)] = Cell{pc::kFullBlock, 15, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.typedInTheRun) type(c.typed);
    std::vector<KeyText> keys;
    std::string written;
    runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
      KeyQueue queue;
      if (c.typedInTheRun) {
        written = output();
        EXPECT_NE(written.find("\x1b[6n"), std::string::npos) << "the question out as the run begins";
        type(c.typed);
      }
      backend.present(cells);
      backend.collectKeys(queue);  // all read during the wait: never blocks, should one be lost
      keys = keysOf(queue);
      written += output();
      return 0;
    });
    EXPECT_EQ(keys, (std::vector<KeyText>{"a", "b", "c"}));
    const std::size_t questionEnd = written.find("\x1b[2K");
    ASSERT_NE(questionEnd, std::string::npos) << "the pictures tried";
    const std::string frame = written.substr(questionEnd + 4);
    EXPECT_NE(frame.find(std::string(c.block) + "\x1b[21H"), std::string::npos)
        << "the block in its form, then the cursor parked on the shell's row: " << frame;
  }
}

TEST_F(PtyTest, TooSmallTerminalHoldsKeysUntilItIsBigEnough) {
  std::string notice;
  std::vector<KeyText> whileSmall;
  std::vector<KeyText> afterwards;
  std::string repaint;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.present(cells);
    output();
    resize(20, 70);
    type("ab");
    backend.collectKeys(keys);
    whileSmall = keysOf(keys);
    notice = output();
    resize(25, 80);
    type("c");
    backend.waitUntilKeyWaiting(cells, keys);
    afterwards = keysOf(keys);
    repaint = output();
    return 0;
  });
  EXPECT_NE(notice.find("FS2Edit needs 80x24, this terminal is 70x20"), std::string::npos);
  EXPECT_TRUE(whileSmall.empty());
  EXPECT_EQ(afterwards, (std::vector<KeyText>{"a", "b", "c"}));
  EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos) << "the whole screen again: " << repaint;
}

// A terminal may show its cursor again after a resize (Eterm draws its own at the top left) or
// while the editor was stopped: the frame after either hides it again, and no other frame does.
TEST_F(PtyTest, FrameAfterAResizeOrAResumeHidesTheCursorAgain) {
  constexpr std::string_view kHide = "\x1b[?25l";
  std::string changed;
  std::string afterResize;
  std::string afterResume;
  runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.present(cells);
    output();
    cells[cellIndex(2, 2)] = Cell{'x', 15, 0};
    backend.present(cells);
    changed = output();
    resize(25, 80);
    backend.collectKeys(keys);
    afterResize = output();
    raise(SIGCONT);
    backend.collectKeys(keys);
    afterResume = output();
    return 0;
  });
  EXPECT_EQ(changed.find(kHide), std::string::npos) << testing::PrintToString(changed);
  EXPECT_NE(afterResize.find(kHide), std::string::npos) << testing::PrintToString(afterResize);
  // Past the modes set again, which hide it too: the frame itself.
  const std::size_t entered = afterResume.find(terminalEnterSequence());
  ASSERT_NE(entered, std::string::npos) << testing::PrintToString(afterResume);
  EXPECT_NE(afterResume.find(kHide, entered + terminalEnterSequence().size()), std::string::npos)
      << testing::PrintToString(afterResume);
}

TEST_F(PtyTest, HangUpEndsTheRunWithSighupStatus) {
  const int status = runUntilClosed([&](ConsoleBackend& backend) {
    close(master);
    master = -1;
    KeyQueue keys;
    backend.waitKeystroke(cells, keys);
    ADD_FAILURE() << "the wait returned";
    return 0;
  });
  EXPECT_EQ(status, 128 + SIGHUP);
}

// ---- the terminal's input ended, with no hang-up signal ----

// How the input ends while no SIGHUP can come (the editor started with the hang-up ignored, as
// under nohup or as a job whose shell keeps it): the window closed (the pty's master end closed,
// which hangs the terminal up), or an end of file typed on a terminal that is still there, its
// modes made canonical behind the run's back (Ctrl+D then ends a read with nothing); and whether
// the run waits for a key then, or is stuck in file work that never returns.
struct InputEndCase {
  const char* name;
  bool windowClosed;    // else the end of file typed
  bool duringFileWork;  // else while the run waits for a key
};
void PrintTo(const InputEndCase& c, std::ostream* out) { *out << c.name; }

class InputEndTest : public PtyTest, public testing::WithParamInterface<InputEndCase> {};

constexpr char kLastWords[] = "the map may not have been kept\n";
constexpr int kStallEnded = 9;

// The end of the terminal's input ends the run as a hang-up does: from outside (so that the editor
// keeps a map with changes) and with 128 + SIGHUP, and it puts the run on its way out. An ending
// signal that comes next is held, and file work that then never returns (keeping the map on a file
// system that stopped answering) is ended by the way out's deadline, with the same status and the
// run's last words; so is file work that was stuck when the window closed. A terminal that is still
// there has its modes back. The child lives until its deadline (kWayOutLimit); one whose way out
// never ended is killed after 10 s.
TEST_P(InputEndTest, EndsTheRunAsAHangUpDoesWithTheWayOutHeldAndBounded) {
  const InputEndCase& c = GetParam();
  std::array<int, 2> ready{};
  std::array<int, 2> errors{};
  ASSERT_EQ(pipe(ready.data()), 0);
  ASSERT_EQ(pipe(errors.data()), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    signal(SIGHUP, SIG_IGN);
    dup2(errors[1], STDERR_FILENO);
    try {
      runOnTerminal(slave, slave, [&](ConsoleBackend& backend) {
        KeyQueue keys;
        backend.present(cells);
        if (c.duringFileWork) {
          backend.beginFileWork(kLastWords);
          [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
          stallInASystemCall();
          _exit(kStallEnded);
        }
        [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
        try {
          backend.waitKeystroke(cells, keys);
        } catch (const ConsoleClosed& closed) {
          if (closed.exitStatus != 128 + SIGHUP) _exit(4);
          if (!closed.fromOutside) _exit(5);
          raise(SIGTERM);
          backend.beginFileWork(kLastWords);
          stallInASystemCall();
          _exit(kStallEnded);
        }
        _exit(6);
        return 0;
      });
    } catch (...) {  // reported through the exit status
    }
    _exit(7);
  }
  close(ready[1]);
  close(errors[1]);
  char byte = 0;
  const bool inTheRun = read(ready[0], &byte, 1) == 1;
  if (inTheRun) {
    output();  // the modes and the frame
    if (c.windowClosed) {
      close(master);
      master = -1;
    } else {
      struct termios canonical {};
      EXPECT_EQ(tcgetattr(slave, &canonical), 0);
      canonical.c_lflag |= ICANON;
      EXPECT_EQ(tcsetattr(slave, TCSANOW, &canonical), 0);
      type(std::string(1, static_cast<char>(canonical.c_cc[VEOF])));
    }
  }
  const std::optional<int> status = waitForChild(child, std::chrono::seconds(10));
  ASSERT_TRUE(inTheRun) << "the child did not start its run";
  ASSERT_TRUE(status) << "still running 10 s after its input ended, and killed";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGHUP);
  std::string words(64, '\0');
  const ssize_t got = read(errors[0], words.data(), words.size());
  words.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(words, kLastWords) << "the way out's deadline ended the run";
  if (!c.windowClosed) expectModesAsBefore();
  close(ready[0]);
  close(errors[0]);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, InputEndTest,
                         testing::Values(InputEndCase{"WindowClosed", true, false},
                                         InputEndCase{"EndOfFileTyped", false, false},
                                         InputEndCase{"WindowClosedDuringFileWork", true, true}),
                         [](const testing::TestParamInfo<InputEndCase>& param) { return param.param.name; });

// Continued after a stop, a terminal that will not take the run's modes again ends the run through
// the way out, with the terminal restored, instead of leaving the editor in the terminal's own modes.
// The terminal's descriptor is replaced by a pipe while the run is continued, and given back to it
// before the way out restores the terminal.
TEST_F(PtyTest, ResumeThatCannotSetTheModesEndsTheRunWithTheTerminalRestored) {
  std::array<int, 2> pipeEnds{};
  ASSERT_EQ(pipe(pipeEnds.data()), 0);
  const int input = dup(slave);
  ASSERT_GE(input, 0);
  std::string afterTheContinue;
  int status = -1;
  try {
    runOnTerminal(input, slave, [&](ConsoleBackend& backend) {
      KeyQueue keys;
      backend.present(cells);
      output();
      EXPECT_GE(dup2(pipeEnds[0], input), 0);
      raise(SIGCONT);
      try {
        backend.collectKeys(keys);
      } catch (const ConsoleClosed&) {
        afterTheContinue = output();
        EXPECT_GE(dup2(slave, input), 0);
        throw;
      }
      ADD_FAILURE() << "the run went on";
      EXPECT_GE(dup2(slave, input), 0);
      return 0;
    });
  } catch (const ConsoleClosed& closed) {
    TerminalGuard::endWayOut();
    status = closed.exitStatus;
  }
  EXPECT_EQ(status, 128 + SIGHUP);
  // Undone, and not entered again: the restore sequence alone, sent again by
  // each restore while the modes could not be put back.
  std::string_view undone = afterTheContinue;
  ASSERT_FALSE(undone.empty());
  while (undone.starts_with(terminalRestoreSequence()))
    undone.remove_prefix(terminalRestoreSequence().size());
  EXPECT_EQ(undone, "") << "the modes undone, and not entered again: "
                        << testing::PrintToString(afterTheContinue);
  expectModesAsBefore();
  const std::string written = output();
  ASSERT_GE(written.size(), terminalRestoreSequence().size());
  EXPECT_EQ(written.substr(written.size() - terminalRestoreSequence().size()), terminalRestoreSequence());
  close(input);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(PtyTest, EndingSignalsGive128PlusTheirNumber) {
  for (const int signal : endingSignals()) {
    SCOPED_TRACE(signal);
    struct sigaction former {};
    ASSERT_EQ(sigaction(signal, nullptr, &former), 0);
    for (const bool waiting : {false, true}) {
      const int status = runUntilClosed([&](ConsoleBackend& backend) {
        raise(signal);
        KeyQueue keys;
        if (waiting) {
          backend.waitKeystroke(cells, keys);
        } else {
          backend.collectKeys(keys);
        }
        ADD_FAILURE() << "the run went on";
        return 0;
      });
      EXPECT_EQ(status, 128 + signal);
      expectModesAsBefore();
      output();  // read, so that the terminal never fills up
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, former.sa_handler) << "the former handling is back";
  }
}

// Two ending signals that both came before the run looked: the first one decides the status (a
// closed window sends SIGHUP after the SIGTERM of a session manager, say).
TEST_F(PtyTest, TwoEndingSignalsBeforeTheRunLooksEndItWithTheFirst) {
  for (const auto& [first, second] : {std::pair{SIGTERM, SIGHUP}, std::pair{SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
    const int status = runUntilClosed([&, first = first, second = second](ConsoleBackend& backend) {
      raise(first);
      raise(second);
      KeyQueue keys;
      backend.collectKeys(keys);
      ADD_FAILURE() << "the run went on";
      return 0;
    });
    EXPECT_EQ(status, 128 + first);
    TerminalGuard::endWayOut();
    output();
  }
}

// A run ended from outside has the terminal back as the end reaches it, before the editor keeps
// its map: whatever the way out then waits for (a file system that does not answer), the user
// already has the shell's screen and modes.
TEST_F(PtyTest, EndFromOutsideRestoresTheTerminalBeforeItLeavesTheBackend) {
  std::string atTheEnd;
  bool modesBack = false;
  const int status = runUntilClosed([&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.present(cells);
    output();
    raise(SIGTERM);
    try {
      backend.collectKeys(keys);
    } catch (const ConsoleClosed&) {
      atTheEnd = output();
      struct termios now {};
      modesBack = tcgetattr(slave, &now) == 0 && now.c_lflag == before.c_lflag;
      throw;
    }
    ADD_FAILURE() << "the run went on";
    return 0;
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(atTheEnd, terminalRestoreSequence());
  EXPECT_TRUE(modesBack);
}

// A signal that comes while a frame is held by stopped output (here the repaint after a resize,
// which the backend makes while it takes in the signals it has seen) wakes the held write, which
// empties the wake pipe: the wait after it must still take the signal instead of sleeping. The
// signal is raised on another thread, so that its handler interrupts no call of the run: the
// write's poll() sees the pipe readable, as when the signal comes just before it. A wait that
// slept on is ended by a key after a second (before the way out's deadline would end the whole
// test), and the test fails on that.
TEST_F(PtyTest, SignalDuringAHeldRepaintIsTakenWithoutSleeping) {
  std::atomic<bool> rescued = false;
  std::promise<void> ended;
  const int status = runUntilClosed([&](ConsoleBackend& backend) {
    KeyQueue keys;
    backend.present(cells);
    output();
    tcflow(slave, TCOOFF);
    std::thread other([this, &rescued, done = ended.get_future()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      raise(SIGTERM);
      if (done.wait_for(std::chrono::seconds(1)) == std::future_status::timeout) {
        rescued = true;
        tcflow(slave, TCOON);
        EXPECT_EQ(write(master, "z", 1), 1);
      }
    });
    struct JoinAtTheEnd {
      std::promise<void>& ended;
      std::thread& other;
      ~JoinAtTheEnd() {
        ended.set_value();
        other.join();
      }
    } join{ended, other};
    resize(30, 100);
    backend.waitKeystroke(cells, keys);
    return 0;
  });
  tcflow(slave, TCOON);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_FALSE(rescued) << "the wait slept with the signal pending";
  expectModesAsBefore();
}

}  // namespace
}  // namespace fs2edit
