// SPDX-License-Identifier: MIT
// The Windows console backend: ordinary I/O on the console of the process.
//
// Owns: reading the console's input records, turning key events into key
// presses (console_keys.h), holding presses until they may be handed out, the
// window's size, sending frames (console_frame.h) and the too-small notice,
// and the waits. What the control handler asks for (an end) it learns from
// the guard, and acts on here, on the editor's thread.
// May touch: the console input handle and the editor's screen buffer. The
// modes, the active buffer, the control handler and the restore belong to
// the console guard (console_guard.*).
#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/console_session.h"
#include "screen/console_size.h"
#include "screen/held_presses.h"
#include "screen/windows/console_frame.h"
#include "screen/windows/console_guard.h"
#include "screen/windows/console_keys.h"

namespace fs2edit {

static_assert(console_state::kRightAlt == RIGHT_ALT_PRESSED && console_state::kLeftAlt == LEFT_ALT_PRESSED &&
              console_state::kRightCtrl == RIGHT_CTRL_PRESSED &&
              console_state::kLeftCtrl == LEFT_CTRL_PRESSED && console_state::kShift == SHIFT_PRESSED &&
              console_state::kEnhancedKey == ENHANCED_KEY);
static_assert(console_vk::kClear == VK_CLEAR && console_vk::kMenu == VK_MENU &&
              console_vk::kPageUp == VK_PRIOR && console_vk::kPageDown == VK_NEXT &&
              console_vk::kEnd == VK_END && console_vk::kHome == VK_HOME && console_vk::kLeft == VK_LEFT &&
              console_vk::kUp == VK_UP && console_vk::kRight == VK_RIGHT && console_vk::kDown == VK_DOWN &&
              console_vk::kInsert == VK_INSERT && console_vk::kDelete == VK_DELETE &&
              console_vk::kF1 == VK_F1 && console_vk::kF12 == VK_F12);
static_assert(sizeof(char16_t) == sizeof(WCHAR));

namespace {

constexpr DWORD kReadRecords = 128;
// The console's default colours, grey on black, for the cells outside the
// screen and behind the notice.
constexpr WORD kBlankAttributes = 7;
// While the window is too small and the queue full, the size event waits
// behind presses that are not read: the size is looked at this often.
constexpr DWORD kSizeLookMilliseconds = 100;

ConsoleKeyEvent keyEventOf(const KEY_EVENT_RECORD& record) {
  return {record.bKeyDown != 0,     record.wVirtualKeyCode,
          record.wVirtualScanCode,  static_cast<char16_t>(record.uChar.UnicodeChar),
          record.dwControlKeyState, record.wRepeatCount};
}

class WindowsConsoleBackend : public ConsoleBackend {
 public:
  WindowsConsoleBackend(HANDLE input, ConsoleGuard& guard)
      : input_(input), screen_(guard.screen()), guard_(guard) {
    updateSize();
  }

  void collectKeys(KeyQueue& keys) override;
  void waitKeystroke(const CellGrid& cells, KeyQueue& keys) override;
  void waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) override;
  void present(const CellGrid& cells) override;
  void throwIfEnding() override;

 private:
  [[nodiscard]] bool usable() const { return screenFits(rows_, columns_); }
  [[nodiscard]] bool roomFor(std::size_t queued) const { return held_.room(queued) > 0; }
  [[nodiscard]] std::optional<CONSOLE_SCREEN_BUFFER_INFO> bufferInfo() const;
  void updateSize();
  void fitBufferToWindow(const CONSOLE_SCREEN_BUFFER_INFO& info);
  void clearWindow();
  void show();
  void showNotice();
  void gatherInput(std::size_t queued, bool oneMorePress = false);
  void readAvailable(std::size_t queued, bool oneMorePress);
  void handleRecord(const INPUT_RECORD& record, std::size_t limit);
  void lookAtSize();
  [[nodiscard]] bool windowChanged() const;
  void sleepUntil(WaitEnd end, const CellGrid& cells, KeyQueue& keys);

  HANDLE input_;
  HANDLE screen_;
  ConsoleGuard& guard_;
  ConsoleFrame frame_;
  int rows_ = kNeededRows;
  int columns_ = kNeededColumns;
  COORD origin_{0, 0};  // the window's top left cell in the buffer
  bool resized_ = false;
  bool gone_ = false;
  TooSmallNotice notice_;
  bool haveCells_ = false;
  CellGrid cells_{};
  HeldPresses held_;            // translated presses not yet handed out
  std::vector<CHAR_INFO> out_;  // the cells of one frame, kept for the next
};

std::optional<CONSOLE_SCREEN_BUFFER_INFO> WindowsConsoleBackend::bufferInfo() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(screen_, &info) == 0) return std::nullopt;
  return info;
}

// A buffer larger than its window would scroll; the editor's is the window's
// size, so the screen stands at the window's top left and nothing scrolls.
void WindowsConsoleBackend::fitBufferToWindow(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  const auto columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  const auto rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  if (info.dwSize.X == columns && info.dwSize.Y == rows) return;
  const SMALL_RECT atOrigin{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  // Where the console refuses, the buffer stays larger than its window: the
  // size is read again right after, and the screen laid out in the window.
  (void)::SetConsoleWindowInfo(screen_, TRUE, &atOrigin);
  (void)::SetConsoleScreenBufferSize(screen_, COORD{columns, rows});
}

void WindowsConsoleBackend::updateSize() {
  if (const auto info = bufferInfo()) fitBufferToWindow(*info);
  if (const auto info = bufferInfo()) {
    rows_ = info->srWindow.Bottom - info->srWindow.Top + 1;
    columns_ = info->srWindow.Right - info->srWindow.Left + 1;
    origin_ = COORD{info->srWindow.Left, info->srWindow.Top};
  } else {
    // A console that does not say its size is taken to be the standard one.
    rows_ = kNeededRows;
    columns_ = kNeededColumns;
    origin_ = COORD{0, 0};
  }
  frame_.setSize(rows_, columns_);
  notice_.forget();
  clearWindow();
}

// Blanks in the console's default colours over the whole buffer: what lies
// outside the 80x25 screen, and the ground of the notice.
void WindowsConsoleBackend::clearWindow() {
  const auto info = bufferInfo();
  if (!info) return;
  const auto cells = static_cast<DWORD>(info->dwSize.X) * static_cast<DWORD>(info->dwSize.Y);
  DWORD written = 0;
  // Output to the editor's own buffer fails only with the console gone,
  // which the input tells (ConsoleClosed at the next look).
  (void)::FillConsoleOutputCharacterW(screen_, L' ', cells, COORD{0, 0}, &written);
  (void)::FillConsoleOutputAttribute(screen_, kBlankAttributes, cells, COORD{0, 0}, &written);
}

void WindowsConsoleBackend::showNotice() {
  clearWindow();
  for (const ConsoleNotice& line : tooSmallNotice(rows_, columns_)) {
    const std::wstring text(line.text.begin(), line.text.end());
    DWORD written = 0;
    (void)::WriteConsoleOutputCharacterW(  // as in clearWindow
        screen_, text.c_str(), static_cast<DWORD>(text.size()),
        COORD{static_cast<SHORT>(origin_.X + line.column), static_cast<SHORT>(origin_.Y + line.row)},
        &written);
  }
  frame_.invalidate();
}

void WindowsConsoleBackend::show() {
  const bool fits = usable();
  if (notice_.due(fits)) showNotice();
  if (!fits) return;
  if (!haveCells_) return;
  const auto region = frame_.frame(cells_);
  if (!region) return;
  out_.resize(region->cells.size());
  std::transform(region->cells.begin(), region->cells.end(), out_.begin(), [](const ConsoleCell& cell) {
    CHAR_INFO info{};
    info.Char.UnicodeChar = static_cast<WCHAR>(cell.character);
    info.Attributes = cell.attributes;
    return info;
  });
  SMALL_RECT target{static_cast<SHORT>(origin_.X + region->left), static_cast<SHORT>(origin_.Y + region->top),
                    static_cast<SHORT>(origin_.X + region->left + region->columns - 1),
                    static_cast<SHORT>(origin_.Y + region->top + region->rows - 1)};
  (void)::WriteConsoleOutputW(screen_, out_.data(),  // as in clearWindow
                              COORD{static_cast<SHORT>(region->columns), static_cast<SHORT>(region->rows)},
                              COORD{0, 0}, &target);
}

void WindowsConsoleBackend::throwIfEnding() {
  if (const int status = ConsoleGuard::endingStatus(); status != 0) throw ConsoleClosed(status);
}

// Takes in whatever has happened since the last look: an ending, the records
// the console holds, a size change, a console gone. `queued` presses are
// already waiting in the caller's queue. `oneMorePress`: a wait needs a press
// beyond the limit of the queue, and reads records one at a time until it has one.
void WindowsConsoleBackend::gatherInput(std::size_t queued, bool oneMorePress) {
  throwIfEnding();
  readAvailable(queued, oneMorePress);
  if (resized_) {
    resized_ = false;
    updateSize();
    show();
  }
  if (gone_) throw ConsoleClosed(kClosedStatus);
}

void WindowsConsoleBackend::readAvailable(std::size_t queued, bool oneMorePress) {
  std::array<INPUT_RECORD, kReadRecords> records{};
  const std::size_t pressesBefore = held_.count();
  // Bounded, so that a flood of input cannot keep the editor from drawing.
  for (int round = 0; round < kInputRounds && !gone_; ++round) {
    if (oneMorePress ? held_.count() > pressesBefore : !roomFor(queued)) return;
    DWORD count = 0;
    if (::GetNumberOfConsoleInputEvents(input_, &count) == 0) {
      gone_ = true;
      return;
    }
    if (count == 0) return;
    // A key record is at least one press, and with the repeats of a held key
    // at most what room is left after one press for each record read after
    // it, so reading no more records than there is room for keeps the queue
    // within its limit.
    const std::size_t room = oneMorePress ? 1 : held_.room(queued);
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>({count, room, records.size()}));
    DWORD got = 0;
    if (::ReadConsoleInputW(input_, records.data(), wanted, &got) == 0) {
      gone_ = true;
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      const std::size_t later = got - i - 1;
      const std::size_t left = held_.room(queued);
      handleRecord(records[i], left > later ? left - later : 1);
    }
    // The console host need not send a size event when the window changes
    // and the buffer does not (a window made smaller than its buffer), so
    // the window is looked at with every input, a focus event among them.
    if (got > 0 && !resized_ && windowChanged()) resized_ = true;
  }
}

// A key event of a held key may stand for several presses (its repeat
// count), `limit` at most.
void WindowsConsoleBackend::handleRecord(const INPUT_RECORD& record, std::size_t limit) {
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    resized_ = true;
    return;
  }
  // Focus, menu and mouse events are no presses (the window is looked at
  // after every batch of records, a focus event's included).
  if (record.EventType != KEY_EVENT) return;
  const KeyPresses presses = pressesOf(keyEventOf(record.Event.KeyEvent), limit);
  for (std::size_t press = 0; press < presses.count; ++press) held_.hold(presses.key);
}

// Whether the window is no longer the one the screen is laid out for: its
// size, or where it stands in the buffer.
bool WindowsConsoleBackend::windowChanged() const {
  const auto info = bufferInfo();
  if (!info) return false;
  const SMALL_RECT& window = info->srWindow;
  return window.Bottom - window.Top + 1 != rows_ || window.Right - window.Left + 1 != columns_ ||
         window.Left != origin_.X || window.Top != origin_.Y;
}

// Without the size event, the window itself: looked at while no input comes.
void WindowsConsoleBackend::lookAtSize() {
  if (windowChanged()) {
    updateSize();
    show();
  }
}

void WindowsConsoleBackend::collectKeys(KeyQueue& keys) {
  gatherInput(keys.size());
  if (usable()) held_.deliverTo(keys);
}

void WindowsConsoleBackend::waitKeystroke(const CellGrid& cells, KeyQueue& keys) {
  sleepUntil(WaitEnd::NextPress, cells, keys);
}

void WindowsConsoleBackend::waitUntilKeyWaiting(const CellGrid& cells, KeyQueue& keys) {
  sleepUntil(WaitEnd::WaitingPress, cells, keys);
}

void WindowsConsoleBackend::present(const CellGrid& cells) {
  cells_ = cells;
  haveCells_ = true;
  show();
}

// Presses already in the console's input when the wait begins are waiting
// presses: they end a WaitingPress wait at once, and a NextPress wait lasts
// until a further press arrives.
void WindowsConsoleBackend::sleepUntil(WaitEnd end, const CellGrid& cells, KeyQueue& keys) {
  cells_ = cells;
  haveCells_ = true;
  // The screen the wait is for is shown only once the presses made before it
  // are counted: a press made after it shows counts as made during the wait,
  // however long the editor takes between drawing and reading.
  gatherInput(keys.size(), false);
  const std::size_t waiting = held_.notEndingWait(end);
  show();
  bool readable = false;
  for (;;) {
    // A NextPress wait with the queue full still needs its press: it reads
    // that one beyond the limit.
    const bool oneMorePress = readable && usable() && !roomFor(keys.size());
    gatherInput(keys.size(), oneMorePress);
    if (held_.endWait(waiting, usable())) {
      held_.deliverTo(keys);
      return;
    }
    // The input handle is signalled while it holds any record, so it is
    // waited on only when this wait will read them.
    const bool reading = roomFor(keys.size()) || usable();
    const std::array<HANDLE, 2> handles{guard_.wakeEvent(), input_};
    const DWORD result = ::WaitForMultipleObjects(reading ? 2 : 1, handles.data(), FALSE,
                                                  reading ? INFINITE : kSizeLookMilliseconds);
    if (result == WAIT_FAILED) gone_ = true;
    if (result == WAIT_OBJECT_0) ConsoleGuard::settleWake();
    readable = result == WAIT_OBJECT_0 + 1;
    if (result == WAIT_TIMEOUT) lookAtSize();
  }
}

std::string describeHandle(DWORD which) {
  return which == STD_INPUT_HANDLE ? "standard input" : "standard output";
}

}  // namespace

int runOnConsole(const std::function<int(ConsoleBackend&)>& body) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE}) {
    DWORD mode = 0;
    if (::GetConsoleMode(which == STD_INPUT_HANDLE ? input : output, &mode) == 0) {
      throw ConsoleUnavailable("needs a console: " + describeHandle(which) + " is not a console");
    }
  }
  if (ConsoleGuard::active()) throw std::logic_error("runOnConsole is already running");
  ConsoleGuard guard(input, output);
  if (const auto error = guard.start()) throw ConsoleUnavailable(*error);
  WindowsConsoleBackend backend(input, guard);
  return body(backend);
}

}  // namespace fs2edit
