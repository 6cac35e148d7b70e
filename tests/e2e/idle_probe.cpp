// SPDX-License-Identifier: MIT
#include "idle_probe.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <sstream>

#include "pty_session.h"

namespace fs2edit::e2e {

// Judges from kernel data whether a process has run out of work. asleepWithoutTimer narrows the
// question in steps: the state letter must be S, then the number and raw arguments of the current
// system call decide, and each refusal leaves its reason in why. The argument that holds the
// timeout, and the value that means "wait forever", differ from call to call. processReport prints
// the same raw data together with the count from unreadInput.
int unreadInput(int slaveFd) {
  // Polling the slave first moves bytes still in flight from the master into its input queue.
  pollfd ready{slaveFd, POLLIN, 0};
  ::poll(&ready, 1, 0);
  int unread = 0;
  ::ioctl(slaveFd, FIONREAD, &unread);
  return unread;
}

bool asleepWithoutTimer(pid_t pid, const std::string& terminalPath, std::string& why) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(proc + "/stat");
  // The program name stands in parentheses and may itself contain ")" or spaces, so the last ")"
  // is the reliable mark: in "12 (a) b) S 1" the state is two characters after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) {
    why = "no process state";
    return false;
  }
  const char state = stat[close + 2];
  if (state != 'S') {
    why = std::string("process state ") + state;
    return false;
  }
  const std::string syscall = readFile(proc + "/syscall");
  if (syscall.empty()) {
    why = "cannot read " + proc + "/syscall (it needs the right to trace the child)";
    return false;
  }
  std::istringstream line(syscall);
  std::string number;
  line >> number;
  // The kernel writes "running" for a process that is not blocked, and -1 for one blocked outside
  // a system call.
  if (number.empty() || number == "running" || number[0] == '-') {
    why = "not in a system call (" + number + ")";
    return false;
  }
  long call = 0;
  unsigned long long arg[6] = {};
  try {
    call = std::stol(number);
    // A missing argument leaves the token empty, so stoull throws and the catch below reports it.
    for (auto& a : arg) {
      std::string token;
      line >> token;
      a = std::stoull(token, nullptr, 16);
    }
  } catch (const std::exception&) {
    why = "unreadable /proc/PID/syscall";
    return false;
  }
  // The timeout is a 32-bit int in a 64-bit register, so the low half decides: 0xffffffff is -1,
  // whatever the upper bits hold.
  auto negative = [](unsigned long long value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu)) < 0;
  };
  auto withoutTimer = [&](bool noTimer, const char* name) {
    if (!noTimer) why = std::string(name) + " with a timeout";
    return noTimer;
  };
  // This stays as the answer for a call that no case below matches.
  why = "blocked in system call " + number;
  if (call == SYS_read) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(arg[0]), error);
    if (!error && target == terminalPath) return true;
    why = "blocked in read on " + target.string();
    return false;
  }
#ifdef SYS_poll
  if (call == SYS_poll) return withoutTimer(negative(arg[2]), "poll");
#endif
  // Here the timeout is a pointer, and null means no limit.
  if (call == SYS_ppoll) return withoutTimer(arg[2] == 0, "ppoll");
#ifdef SYS_select
  if (call == SYS_select) return withoutTimer(arg[4] == 0, "select");
#endif
  if (call == SYS_pselect6) return withoutTimer(arg[4] == 0, "pselect6");
#ifdef SYS_epoll_wait
  if (call == SYS_epoll_wait) return withoutTimer(negative(arg[3]), "epoll");
#endif
  if (call == SYS_epoll_pwait) return withoutTimer(negative(arg[3]), "epoll");
#ifdef SYS_epoll_pwait2
  if (call == SYS_epoll_pwait2) return withoutTimer(arg[3] == 0, "epoll");
#endif
  return false;
}

std::string processReport(pid_t pid, int slaveFd) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string stat = readFile(proc + "/stat");
  std::string call = readFile(proc + "/syscall");
  std::ostringstream text;
  text << "pid " << pid << ", stat: " << stat.substr(0, 60) << "...\nsyscall: " << call
       << "unread input bytes: " << unreadInput(slaveFd) << "\n";
  return text.str();
}

}  // namespace fs2edit::e2e
