// The Save (S) and Load (L) commands.
#pragma once

#include "editor/editor.h"

namespace fs2edit {

void saveMapCommand(Editor& editor);
void loadMapCommand(Editor& editor);

}  // namespace fs2edit
