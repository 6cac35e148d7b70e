// SPDX-License-Identifier: MIT
// The commands that run on the prompt line: New map (N) and renaming (Space
// in the Name field). The main loop calls them.
#pragma once

#include "editor/editor.h"

namespace fs2edit {

// Key N: asks "New Map? (Y/N)" and on Y starts a fresh map and rebuilds the screen.
void newMapCommand(Editor& editor);

// Space in the Name field: "Enter new name:", the field, then focus back on Map.
void enterNewName(Editor& editor);

}  // namespace fs2edit
