// The Save (S) and Load (L) commands.
#pragma once

#include <string_view>

#include "editor/editor.h"

namespace fs2edit {

// What Load does with a file: reads the 15 rows of the map `name` from `files`
// over `grid`, which holds the result only if the whole file was read and
// closed. Cells whose character is no tile letter keep their codes. Throws
// MapFileEnd for a file with fewer than 15 items and MapFileError for one
// that cannot be opened, read or closed.
void readMapFile(const MapFiles& files, std::string_view name, MapGrid& grid);

void saveMapCommand(Editor& editor);
void loadMapCommand(Editor& editor);

}  // namespace fs2edit
