// The one editor of a run: its state and grid, and the console and map files
// it works through. Every command takes it by reference.
#pragma once

#include <string>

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
  // Set when a run that was ended from outside had changes to keep: where
  // they went, or why they could not be kept. The program tells the user
  // once the terminal is back.
  std::string keptChanges;
  TextConsole& console;
  MapFiles& files;
};

}  // namespace fs2edit
