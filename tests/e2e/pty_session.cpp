// SPDX-License-Identifier: MIT
// The session and its emulator: setting up the pty and libvterm, the bytes between them and the
// program, and reading the screen back. Starting the program is in pty_launch.cpp, the waits in
// pty_waits.cpp, the question "is the program idle" in idle_probe.cpp.
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "idle_probe.h"
#include "pty_internal.h"

namespace fs2edit::e2e {
namespace {

// Runs a program on a pseudo-terminal whose other end is a libvterm emulator, so tests can type at
// it and compare what it draws. The constructor prepares files, pty, emulator, arguments and
// environment, and starts the child last. Keys and the emulator's own replies collect in
// pendingInput_; pump moves program output into the emulator and pending input to the program, and
// flushInput repeats it until nothing is pending. cell reads the emulator back, and image, text
// and dump build on it. Rows and columns count from 1 here but from 0 in libvterm.
CellColour convertColour(const VTermColor& colour, bool foreground) {
  const bool isDefault = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  // The default test comes first because a default colour also carries an indexed or RGB value,
  // which would otherwise be reported as a colour the program chose.
  if (isDefault) return {};
  if (VTERM_COLOR_IS_INDEXED(&colour)) return CellColour::palette(colour.indexed.idx);
  return {CellColour::Kind::Rgb, -1,
          (std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) |
              std::uint32_t{colour.rgb.blue}};
}

// The number of bytes at the end that begin a UTF-8 character without completing it.
std::size_t incompleteUtf8Tail(const std::string& bytes) {
  // A character has at most three continuation bytes, so three steps back are enough. For a tail
  // of E2 94 the lead is found at back = 2 and needs 3 bytes, so 2 are held back; once 80 has
  // followed, back = 3 equals the length and the result is 0.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back for the lead
    if (byte < 0xC0) return 0;            // ASCII: nothing is cut off
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return length > back ? back : 0;
  }
  return 0;
}

// Removes the sequences that enter and leave the alternate screen, for a terminal that has none.
// Returns the number of bytes at the end that may begin one of them, to be held back until the
// rest arrives.
std::size_t dropAlternateScreen(std::string& bytes) {
  for (const std::string_view sequence : {"\x1b[?1049h", "\x1b[?1049l"}) {
    for (std::size_t at = bytes.find(sequence); at != std::string::npos; at = bytes.find(sequence, at)) {
      bytes.erase(at, sequence.size());
    }
  }
  const std::string_view prefix = "\x1b[?1049";
  // Complete sequences are gone by now, so what is left to find is a cut one: a chunk ending in
  // ESC [ ? 1 0 gives 5. ESC occurs once in the prefix, so no more than one length can match.
  for (std::size_t length = std::min(prefix.size(), bytes.size()); length > 0; --length) {
    if (std::string_view(bytes).substr(bytes.size() - length) == prefix.substr(0, length)) return length;
  }
  return 0;
}

// The pictures of code page 437 whose East Asian width is ambiguous (Unicode's EastAsianWidth.txt,
// class A), as ranges of code points.
constexpr std::pair<char32_t, char32_t> kAmbiguousWidth[] = {
    {0x00A1, 0x00A1}, {0x00A7, 0x00A7}, {0x00AA, 0x00AA}, {0x00B0, 0x00B2}, {0x00B6, 0x00B7},
    {0x00BA, 0x00BA}, {0x00BC, 0x00BD}, {0x00BF, 0x00BF}, {0x00C6, 0x00C6}, {0x00DF, 0x00E1},
    {0x00E6, 0x00E6}, {0x00E8, 0x00EA}, {0x00EC, 0x00ED}, {0x00F2, 0x00F3}, {0x00F7, 0x00F7},
    {0x00F9, 0x00FA}, {0x00FC, 0x00FC}, {0x0393, 0x0393}, {0x0398, 0x0398}, {0x03A3, 0x03A3},
    {0x03A6, 0x03A6}, {0x03A9, 0x03A9}, {0x03B1, 0x03B1}, {0x03B4, 0x03B5}, {0x03C0, 0x03C0},
    {0x03C3, 0x03C4}, {0x03C6, 0x03C6}, {0x2022, 0x2022}, {0x207F, 0x207F}, {0x2190, 0x2195},
    {0x221A, 0x221A}, {0x221E, 0x221F}, {0x2229, 0x2229}, {0x2248, 0x2248}, {0x2261, 0x2261},
    {0x2264, 0x2265}, {0x2500, 0x2500}, {0x2502, 0x2502}, {0x250C, 0x250C}, {0x2510, 0x2510},
    {0x2514, 0x2514}, {0x2518, 0x2518}, {0x251C, 0x251C}, {0x2524, 0x2524}, {0x252C, 0x252C},
    {0x2534, 0x2534}, {0x253C, 0x253C}, {0x2550, 0x256C}, {0x2580, 0x2580}, {0x2584, 0x2584},
    {0x2588, 0x2588}, {0x258C, 0x258C}, {0x2592, 0x2593}, {0x25A0, 0x25A0}, {0x25B2, 0x25B2},
    {0x25BC, 0x25BC}, {0x25CB, 0x25CB}, {0x2640, 0x2640}, {0x2642, 0x2642}, {0x2660, 0x2660},
    {0x2663, 0x2663}, {0x2665, 0x2665}, {0x266A, 0x266A}};

bool ambiguousWidth(char32_t c) {
  return std::any_of(std::begin(kAmbiguousWidth), std::end(kAmbiguousWidth),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// A terminal set up for CJK draws those two cells wide; libvterm draws every one of them in one
// cell, so it is shown a wide character in its place: the ideograph U+4E00 (one, 一), which it
// draws over two cells and counts as two in its answers, as such a terminal does. `bytes` holds
// whole characters.
std::string widenAmbiguous(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length && at + i < bytes.size(); ++i) {
      point = (point << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3Fu);
    }
    if (length > 1 && ambiguousWidth(point)) {
      out += utf8(kWideStandIn);
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

// Picks the UTF-8 length from the size of the code point, then puts six bits in each continuation
// byte. U+2500 takes the three-byte branch and becomes E2 94 80.
std::string utf8(char32_t ch) {
  std::string out;
  const auto c = static_cast<std::uint32_t>(ch);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// A file that cannot be opened gives an empty string, not an error, so callers can test for
// absence by comparing with "". Reading to the end without asking for the size also suits /proc
// files, which report size 0.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string describe(const CellColour& colour) {
  switch (colour.kind) {
    case CellColour::Kind::Default:
      return "default";
    case CellColour::Kind::Indexed:
      return "index " + std::to_string(colour.index);
    case CellColour::Kind::Rgb: {
      char text[16];
      std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour.rgb));
      return text;
    }
  }
  return "?";
}

std::string describe(const Cell& cell) {
  std::string text = "'";
  text += utf8(cell.ch);
  // The longest code point gives "' U+10FFFF", 10 characters and the terminator, which fits.
  char code[16];
  std::snprintf(code, sizeof code, "' U+%04X", static_cast<unsigned>(cell.ch));
  text += code;
  text += " fg " + describe(cell.fg) + " bg " + describe(cell.bg);
  if (cell.reverse) text += " reverse";
  if (cell.bold) text += " bold";
  return text;
}

// Cells lie row by row: with 80 columns, row 2 column 3 is index 82. A column past the end of a
// row would land in the next row, so callers must stay within cols.
const Cell& ScreenImage::at(int row, int col) const {
  return cells.at(static_cast<std::size_t>((row - 1) * cols + (col - 1)));
}

testing::AssertionResult sameScreen(const ScreenImage& expected, const ScreenImage& actual) {
  // The sizes must agree before cells are compared, because the loop below takes its bounds from
  // the expected image and uses them on both.
  if (expected.rows != actual.rows || expected.cols != actual.cols) {
    return testing::AssertionFailure() << "screen size " << actual.cols << "x" << actual.rows << ", expected "
                                       << expected.cols << "x" << expected.rows;
  }
  int differences = 0;
  std::ostringstream report;
  for (int row = 1; row <= expected.rows; ++row) {
    for (int col = 1; col <= expected.cols; ++col) {
      if (expected.at(row, col) == actual.at(row, col)) continue;
      // Counting goes on past the twelfth difference, so the total is right while the report stays
      // short.
      if (++differences <= 12) {
        report << "\n  row " << row << " col " << col << ": " << describe(actual.at(row, col))
               << ", expected " << describe(expected.at(row, col));
      }
    }
  }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences << " cells differ:" << report.str();
}

testing::AssertionResult sameTermios(const termios& before, const termios& after) {
  std::ostringstream report;
  auto field = [&](const char* name, unsigned long a, unsigned long b) {
    // The stream returns to decimal each time, because the c_cc indexes and values below go to the
    // same stream.
    if (a != b) report << "\n  " << name << " " << std::hex << b << ", was " << a << std::dec;
  };
  field("c_iflag", before.c_iflag, after.c_iflag);
  field("c_oflag", before.c_oflag, after.c_oflag);
  field("c_cflag", before.c_cflag, after.c_cflag);
  field("c_lflag", before.c_lflag, after.c_lflag);
  field("input speed", cfgetispeed(&before), cfgetispeed(&after));
  field("output speed", cfgetospeed(&before), cfgetospeed(&after));
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i]) {
      report << "\n  c_cc[" << i << "] " << int{after.c_cc[i]} << ", was " << int{before.c_cc[i]};
    }
  }
  const std::string differences = report.str();
  if (differences.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal modes differ:" << differences;
}

std::string describeWaitStatus(int status) {
  std::ostringstream text;
  if (WIFEXITED(status)) {
    text << "exited with status " << WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    text << "killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
  } else if (WIFSTOPPED(status)) {
    text << "stopped by signal " << WSTOPSIG(status) << " (" << strsignal(WSTOPSIG(status)) << ")";
  } else {
    text << "wait status " << status;
  }
  return text.str();
}

// Follows the shell's convention for $?: exit status 3 gives 3, death by signal 9 gives 137. A
// stopped process has no such status and gives -1.
int shellStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

PtySession::PtySession(SessionOptions options)
    : options_(std::move(options)), rows_(options_.rows), cols_(options_.cols) {
  // Writing to a pipe of a leader that has gone must fail, not kill the test binary.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    std::string pattern = (std::filesystem::temp_directory_path() / "fs2edit-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw systemError("mkdtemp");
    directory_ = pattern;
    for (const auto& [name, bytes] : options_.files) {
      const std::filesystem::path path = std::filesystem::path(directory_) / name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary);
      out << bytes;
      if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    }
    if (!options_.stderrFile.empty()) stderrPath_ = directory_ + "/" + options_.stderrFile;

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw systemError("openpty");
    const char* name = ::ttyname(slave_);
    if (name == nullptr) throw systemError("ttyname");
    slaveName_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (::tcgetattr(slave_, &initialTermios_) != 0) throw systemError("tcgetattr");
    if (options_.terminalMode && ::fchmod(slave_, static_cast<mode_t>(*options_.terminalMode)) != 0) {
      throw systemError("fchmod of the terminal");
    }
    if (options_.outputStopped && ::tcflow(slave_, TCOOFF) != 0) throw systemError("tcflow");

    vterm_ = vterm_new(rows_, cols_);
    if (vterm_ == nullptr) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &PtySession::onOutput, this);
    screen_ = vterm_obtain_screen(vterm_);
    callbacks_.settermprop = &PtySession::onTermProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    // Everything the child needs is built before fork: after it, the child only execs.
    std::vector<std::string> env = {"TERM=xterm-256color", "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "HOME=" + directory_, "LANG=C.UTF-8"};
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(passed)) env.push_back(std::string(passed) + "=" + value);
    }
    for (const std::string& entry : options_.environment) {
      const std::string variable = entry.substr(0, entry.find('='));
      std::erase_if(env, [&variable](const std::string& e) { return e.substr(0, e.find('=')) == variable; });
      if (entry.find('=') != std::string::npos) env.push_back(entry);
    }
    std::vector<std::string> args = options_.launcher;
    args.push_back(options_.program);
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (options_.jobControl) {
      startUnderLeader(argv, envp);
    } else {
      startDirect(argv, envp);
    }
  } catch (...) {
    release();
    throw;
  }
}

// What libvterm writes while it takes the program's output are its answers; the rest are keys.
void PtySession::onOutput(const char* bytes, std::size_t length, void* user) {
  auto* session = static_cast<PtySession*>(user);
  if (!session->answering_ || session->options_.answers == Answers::AtOnce) {
    session->pendingInput_.append(bytes, length);
  } else if (session->options_.answers == Answers::Held) {
    session->heldAnswers_.append(bytes, length);
  }
}

void PtySession::releaseAnswers() {
  pendingInput_ += std::exchange(heldAnswers_, {});
  flushInput();
}

int PtySession::onTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* session = static_cast<PtySession*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) session->cursorVisible_ = value->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) session->altScreen_ = value->boolean != 0;
  return 1;
}

// Asks the emulator's state layer and shifts to counting from 1: the top left corner is (1, 1).
VTermPos PtySession::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return {position.row + 1, position.col + 1};
}

std::size_t PtySession::pump() {
  if (master_ < 0) return 0;
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      // libvterm 0.1.4 garbles a UTF-8 character split between two writes when text came before
      // it in the first one (two U+FFFD and the row shifted), so a character cut off at the end
      // of a read waits for the rest of it.
      std::string bytes = std::move(partialCharacter_);
      bytes.append(buffer, static_cast<std::size_t>(n));
      output_.append(buffer, static_cast<std::size_t>(n));
      std::size_t incomplete = 0;
      if (!options_.alternateScreen) incomplete = dropAlternateScreen(bytes);
      if (incomplete == 0) incomplete = incompleteUtf8Tail(bytes);
      const std::string_view whole = std::string_view(bytes).substr(0, bytes.size() - incomplete);
      const std::string shown = options_.ambiguousWide ? widenAmbiguous(whole) : std::string(whole);
      answering_ = true;
      vterm_input_write(vterm_, shown.data(), shown.size());
      answering_ = false;
      partialCharacter_ = bytes.substr(bytes.size() - incomplete);
      total += static_cast<std::size_t>(n);
      outputBytes_ += static_cast<std::uint64_t>(n);
      lastOutput_ = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // nothing more now (EAGAIN), or the slave side has gone (EIO)
  }
  // The emulator's answers to the program's queries go back at once, as a terminal's would.
  while (!pendingInput_.empty()) {
    const ssize_t n = ::write(master_, pendingInput_.data(), pendingInput_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pendingInput_.erase(0, static_cast<std::size_t>(n));
  }
  return total;
}

// Sends the bytes as they are, without the emulator's key encoding, behind anything already
// queued.
void PtySession::send(std::string_view bytes) {
  pendingInput_.append(bytes);
  flushInput();
}

void PtySession::sendUncut(std::string_view bytes, const std::function<bool(std::size_t)>& mayCutBefore) {
  // Below the 4 KiB that the terminal's input queue holds, so that a write is never split by it
  // (the one before has been read).
  constexpr std::size_t kMostAWrite = 3072;
  for (std::size_t sent = 0; sent < bytes.size();) {
    std::size_t end = std::min(bytes.size(), sent + kMostAWrite);
    while (end < bytes.size() && end > sent + 1 && !mayCutBefore(end)) --end;
    if (end < bytes.size() && !mayCutBefore(end)) {
      throw std::runtime_error("a paste with no place to cut it in " + std::to_string(kMostAWrite) +
                               " bytes");
    }
    send(bytes.substr(sent, end - sent));
    sent = end;
    // The program has read it all before the next write: what it holds unfinished then is
    // whole keys' worth of bytes, never a key's first part alone.
    const auto deadline = Clock::now() + kWaitTimeout;
    while (unreadInput(slave_) > 0) {
      if (Clock::now() >= deadline) {
        throw std::runtime_error("the program read no input for " + std::to_string(kWaitTimeout.count()) +
                                 " ms");
      }
      pump();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

// libvterm encodes the key according to the modes the program has set, so an arrow key may give a
// different sequence in application mode. The result is only queued here, through onOutput.
void PtySession::queueKey(VTermKey key, VTermModifier modifier) { vterm_keyboard_key(vterm_, key, modifier); }

void PtySession::queueText(std::string_view text) {
  for (const char c : text) {
    // Each byte is passed as a code point of its own, so the text should be ASCII. Going through
    // unsigned char keeps a byte above 0x7F from turning into a huge value by sign extension.
    vterm_keyboard_unichar(vterm_, static_cast<std::uint32_t>(static_cast<unsigned char>(c)), VTERM_MOD_NONE);
  }
}

void PtySession::flushInput() {
  const auto deadline = Clock::now() + kWaitTimeout;
  while (!pendingInput_.empty()) {
    // Without this check a closed terminal would keep the loop going until the deadline, because
    // pump does nothing then.
    if (master_ < 0) throw std::runtime_error("input sent after the terminal was closed");
    pump();  // writes what fits, and drains the program's output so that it can go on reading
    if (pendingInput_.empty()) break;
    if (Clock::now() >= deadline) {
      throw std::runtime_error("the program read no input for " + std::to_string(kWaitTimeout.count()) +
                               " ms");
    }
    // Wakes for room to write or for output to drain, and after 5 ms in any case, so the deadline
    // is looked at regularly.
    pollfd ready{master_, POLLOUT | POLLIN, 0};
    ::poll(&ready, 1, 5);
  }
}

testing::AssertionResult PtySession::press(VTermKey key, VTermModifier modifier) {
  queueKey(key, modifier);
  return waitIdle();
}

// The program settles after each character before the next is queued, so "+ " makes two separate
// rounds, and a failure names the character that caused it.
testing::AssertionResult PtySession::type(std::string_view text) {
  for (const char c : text) {
    queueText(std::string_view(&c, 1));
    if (auto settled = waitIdle(); !settled) {
      return settled << "\n(after typing '" << c << "' of \"" << text << "\")";
    }
  }
  return testing::AssertionSuccess();
}

Cell PtySession::cell(int row, int col) const {
  VTermScreenCell raw{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &raw);
  Cell cell;
  // A cell never written holds 0; reading it as a space makes it equal to one where the program
  // wrote a space. Combining marks after the first code point are left out.
  cell.ch = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  cell.fg = convertColour(raw.fg, true);
  cell.bg = convertColour(raw.bg, false);
  cell.reverse = raw.attrs.reverse != 0;
  cell.bold = raw.attrs.bold != 0;
  return cell;
}

std::string PtySession::text(int row, int col, int length) const {
  std::string out;
  for (int c = col; c < col + length; ++c) out += utf8(cell(row, c).ch);
  return out;
}

// Fills the cells in the order that ScreenImage::at computes its index from.
ScreenImage PtySession::image() const {
  ScreenImage image{rows_, cols_, {}};
  image.cells.reserve(static_cast<std::size_t>(rows_ * cols_));
  for (int row = 1; row <= rows_; ++row) {
    for (int col = 1; col <= cols_; ++col) image.cells.push_back(cell(row, col));
  }
  return image;
}

std::string PtySession::dump() const {
  std::ostringstream out;
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", row);
    out << label << text(row, 1, cols_) << "|\n";
  }
  out << "cursor " << (cursorVisible_ ? "visible" : "hidden") << ", " << (altScreen_ ? "alternate" : "main")
      << " screen\n";
  return out.str();
}

void PtySession::resize(int rows, int cols) {
  pump();  // what was drawn for the old size belongs to the old size
  rows_ = rows;
  cols_ = cols;
  // The emulator changes size before the terminal does, because the ioctl below sends SIGWINCH and
  // the program may redraw at once.
  vterm_set_size(vterm_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) throw systemError("TIOCSWINSZ");
}

// Goes to the program itself, which under a session leader is not the child that this process
// forked.
void PtySession::signal(int signalNumber) {
  if (::kill(programPid_, signalNumber) != 0) throw systemError("kill");
}

void PtySession::hangUp() {
  // Output still unread would be lost with the descriptor, so it is taken in first.
  pump();
  ::close(master_);
  // The value -1 makes pump return at once, flushInput throw when input is pending, and release
  // skip the descriptor.
  master_ = -1;
}

// Suspends output on the terminal, as Ctrl-S would: what the program writes does not reach the
// emulator until startOutput.
void PtySession::stopOutput() {
  if (::tcflow(slave_, TCOOFF) != 0) throw systemError("tcflow");
}

void PtySession::startOutput() {
  if (::tcflow(slave_, TCOON) != 0) throw systemError("tcflow");
}

// Status flags belong to the open file description, which the program's standard streams share
// with slave_ after the fork. An O_NONBLOCK that the program sets on its terminal input therefore
// shows up here.
int PtySession::sharedStatusFlags() const {
  const int flags = ::fcntl(slave_, F_GETFL);
  if (flags < 0) throw systemError("F_GETFL");
  return flags;
}

// Reads through the session's own slave descriptor, so it still works after the program has
// exited.
termios PtySession::currentTermios() const {
  termios now{};
  if (::tcgetattr(slave_, &now) != 0) throw systemError("tcgetattr");
  return now;
}

}  // namespace fs2edit::e2e
