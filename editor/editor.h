// SPDX-License-Identifier: MIT
// The one editor of a run: its state and grid, and the console and map files
// it works through. Every command takes it by reference.
#pragma once

#include <string>
#include <vector>

#include "editor/editor_state.h"
#include "editor/map_grid.h"
#include "screen/text_console.h"

namespace fs2edit {

class MapFiles;

struct Editor {
  Editor(TextConsole& textConsole, MapFiles& mapFiles) : console(textConsole), files(mapFiles) {}

  EditorState state;
  MapGrid grid;
  // The map as it was last saved, loaded, cleared by New map or started: a
  // grid equal to it has no changes to lose, whatever was painted meanwhile.
  MapGrid unchangedGrid;
  // What the user must be told once the terminal is back, one line each, in
  // the order it happened: where the changes of a run ended from outside
  // went, or why they could not be kept; a version of a map file that was
  // kept aside before a save replaced it.
  std::vector<std::string> exitNotes;
  TextConsole& console;
  MapFiles& files;
};

}  // namespace fs2edit
