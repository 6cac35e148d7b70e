// SPDX-License-Identifier: MIT
// What a map's name may be: the one rule that the name field, renaming and the
// command line all follow. Owns the rule; touches nothing.
#pragma once

#include <string_view>

namespace fs2edit {

// The longest map name.
inline constexpr int kMaxNameLength = 8;

// A letter (a to z, A to Z) or a digit: the characters of a map name.
bool isNameCharacter(char character);

// A name that can be saved: 1 to kMaxNameLength name characters.
bool isMapName(std::string_view name);

}  // namespace fs2edit
