// The one editor of a run: its state and grid, and the console and map files
// it works through. Every command takes it by reference.
#pragma once

#include "editor/map_grid.h"
#include "screen/text_console.h"

namespace fs2edit {

class MapFiles;

struct Editor {
  Editor(TextConsole& textConsole, MapFiles& mapFiles) : console(textConsole), files(mapFiles) {}

  EditorState state;
  MapGrid grid;
  TextConsole& console;
  MapFiles& files;
};

}  // namespace fs2edit
