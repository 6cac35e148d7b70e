// SPDX-License-Identifier: MIT
// The job-control probe; see job_control.h. The parent of another process is
// the one thing POSIX does not tell: it comes from sysctl(KERN_PROC_PID) on
// macOS and the BSDs, from /proc on Linux, and elsewhere it is unknown.
#include "screen/posix/job_control.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#if FS2EDIT_HAVE_KINFO_KI_PPID || FS2EDIT_HAVE_KINFO_KP_EPROC
#include <sys/sysctl.h>
#endif
#if FS2EDIT_HAVE_KINFO_KI_PPID
#include <sys/user.h>
#endif

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "screen/posix/descriptor.h"

namespace fs2edit {

namespace {

// The parent of `pid`, a process other than this one; 0 when it cannot be read.
pid_t parentOfOther([[maybe_unused]] pid_t pid) {
#if FS2EDIT_HAVE_KINFO_KI_PPID || FS2EDIT_HAVE_KINFO_KP_EPROC
  std::array<int, 4> name = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info {};
  std::size_t size = sizeof info;
  if (::sysctl(name.data(), static_cast<unsigned>(name.size()), &info, &size, nullptr, 0) != 0 ||
      size < sizeof info) {
    return 0;
  }
#if FS2EDIT_HAVE_KINFO_KI_PPID
  return info.ki_ppid;
#else
  return info.kp_eproc.e_ppid;
#endif
#elif FS2EDIT_HAVE_PROC_FILES
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const Descriptor stat(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat.valid()) return 0;
  std::array<char, 512> text{};
  const ssize_t count = ::read(stat.get(), text.data(), text.size() - 1);
  if (count <= 0) return 0;
  // "PID (COMMAND) STATE PPID ...": the command may hold anything, ')' too.
  const std::string_view fields(text.data(), static_cast<std::size_t>(count));
  const std::size_t end = fields.rfind(')');
  if (end == std::string_view::npos || end + 4 >= fields.size()) return 0;
  return static_cast<pid_t>(std::strtol(fields.data() + end + 4, nullptr, 10));
#else
  return 0;
#endif
}

pid_t parentOf(pid_t pid) { return pid == ::getpid() ? ::getppid() : parentOfOther(pid); }

// Whether the process group of this process has a member whose parent is in
// another group of the same session; see inStoppableJob.
bool groupHasShell() {
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  pid_t member = ::getpid();
  for (int depth = 0; depth < 64; ++depth) {
    const pid_t parent = parentOf(member);
    if (parent <= 0) return false;
    const pid_t parentGroup = ::getpgid(parent);
    if (parentGroup < 0) return false;
    if (parentGroup != group) return ::getsid(parent) == session;
    member = parent;
  }
  return false;
}

}  // namespace

bool inStoppableJob(int terminalFd) {
  // Only the terminal's foreground job can be stopped and given the terminal back.
  if (::tcgetpgrp(terminalFd) != ::getpgrp()) return false;
  return groupHasShell();
}

}  // namespace fs2edit
