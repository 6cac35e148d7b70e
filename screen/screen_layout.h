// SPDX-License-Identifier: MIT
// The editor's one fixed screen: title, credit, key help, the boxed map view
// with the editor's cursor block, and the status panel.
//
// Owns: the positions, texts and colours of that screen. May touch: only the
// TextConsole it is given; it reads the editor's state and grid.
#pragma once

#include "editor/editor_state.h"
#include "editor/map_grid.h"
#include "screen/text_console.h"

namespace fs2edit {

// Clears the screen and draws everything that never changes; ends in grey on black.
void drawFrame(TextConsole& console, const EditorState& state);
// Draws the 450 tiles of the grid at rows 4 to 18, columns 25 to 54.
void drawMapView(TextConsole& console, const MapGrid& grid);
// Redraws the map, the box in the focus colour, the cursor block and the
// status values; ends in grey on black.
void refreshScreen(TextConsole& console, const EditorState& state, const MapGrid& grid);
// Draws the whole screen for the state and grid, as at start-up and after New
// map: the frame, the map and the status values.
void drawScreen(TextConsole& console, const EditorState& state, const MapGrid& grid);

}  // namespace fs2edit
