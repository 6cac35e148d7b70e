// The editor's main loop, its key commands and the yes/no questions.
#pragma once

#include "editor/editor.h"

namespace fs2edit {

enum class Answer { Yes, No };

// Waits for the next key press, reads one key, and repeats until it is Y or N
// (either case). The caller has written its question on row 21.
Answer askYesNo(TextConsole& console);

// Asks "Exit FS2Edit? (Y/N)": 1 to leave the editor, 0 to stay.
int confirmExit(Editor& editor);

// Starts a fresh map (resetEditor) and builds the whole screen for it, as at
// start-up: drawFrame, drawMapView, refreshScreen.
void startFreshMap(Editor& editor);

// Handles one key of the main loop (already upper-cased); used by the loop
// and by benchmarks.
void handleKey(Editor& editor, const KeyText& key);

// Sets up a fresh map and the screen, runs the key loop until the user leaves,
// clears the screen and returns the exit status: 0 after the exit question,
// or the status of a ConsoleClosed that ended the run.
int runEditor(Editor& editor);

}  // namespace fs2edit
