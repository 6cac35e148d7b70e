// SPDX-License-Identifier: MIT
// Whether a stop can happen: the kernel's job control, as far as the process
// can see it.
//
// Owns: the probe of the process tree that tells whether the process group of
// this process is orphaned, in which case the kernel drops every stop sent to
// it. May touch: it reads the process table (/proc on Linux, sysctl on macOS
// and the BSDs) and the terminal's foreground group, and changes nothing.
// Called from the run alone, never from a signal handler.
#pragma once

namespace fs2edit {

// Whether a stop would stop this process and leave it to a shell to continue:
// the process is in the foreground job of the terminal `terminalFd`, and its
// process group has a member whose parent is in another group of the same
// session (a shell that can take the terminal back). The members looked at are
// this process and its ancestors in the same group, which is where a shell, a
// script or a terminal's own command puts them. Where the system tells the
// parent of no other process, the process's own parent is the only one looked
// at. When the answer cannot be read, it is no.
bool inStoppableJob(int terminalFd);

}  // namespace fs2edit
