// The program's wiring: the one place that picks the real terminal and the
// map-file directory and hands them to the editor.
#pragma once

namespace fs2edit {

// Runs the editor on the terminal of standard input and output, with the map
// files of the current directory; returns the program's exit status.
int runEditor();

}  // namespace fs2edit
