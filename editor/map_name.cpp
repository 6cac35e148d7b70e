// SPDX-License-Identifier: MIT
#include "editor/map_name.h"

namespace fs2edit {

bool isNameCharacter(char character) {
  // Plain ranges, unlike isalnum, do not depend on the locale.
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9');
}

bool isMapName(std::string_view name) {
  // An empty name must be refused here, since the loop below would find nothing wrong with it.
  if (name.empty() || name.size() > static_cast<std::size_t>(kMaxNameLength)) return false;
  for (const char character : name) {
    if (!isNameCharacter(character)) return false;
  }
  return true;
}

}  // namespace fs2edit
