// SPDX-License-Identifier: MIT
// The program's wiring: the one place that picks the real console and the
// map-file directory and hands them to the editor.
#pragma once

#include <iosfwd>
#include <string>

namespace fs2edit {

// Runs the editor on the console of the process (runOnConsole: on POSIX the
// terminal of standard input and output), with the map files of the current
// directory; returns the program's exit status.
int runEditor();

// The editor of `fs2edit [DIR/]NAME[.dat]`: the map files of `directory`, and
// a start with the map `name`, its file loaded as Load would load it, or an
// empty map of that name when there is no such file. A file that Load would
// refuse, or a directory that is none, ends the run before the terminal is
// touched: one line on `err` naming it and the reason, and status 1.
int runEditor(const std::string& directory, const std::string& name, std::ostream& err);

}  // namespace fs2edit
