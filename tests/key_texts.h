// SPDX-License-Identifier: MIT
// The key texts the tests press and expect, named once and built from the PC
// keyboard's codes in screen/pc_keys.h.
#pragma once

#include "screen/pc_keys.h"

namespace fs2edit::testing_support {

inline const KeyText kUp = extendedKey(scan::kUp);
inline const KeyText kDown = extendedKey(scan::kDown);
inline const KeyText kLeft = extendedKey(scan::kLeft);
inline const KeyText kRight = extendedKey(scan::kRight);
inline const KeyText kHome = extendedKey(scan::kHome);
inline const KeyText kEnd = extendedKey(scan::kEnd);
inline const KeyText kPgUp = extendedKey(scan::kPageUp);
inline const KeyText kPgDn = extendedKey(scan::kPageDown);
inline const KeyText kF1 = extendedKey(scan::kF1);
inline const KeyText kAltF1 = extendedKey(scan::kAltF1);
inline const KeyText kEscape = plainKey(pc::kEscape);
inline const KeyText kEnter = plainKey(pc::kEnter);
inline const KeyText kTab = plainKey(pc::kTab);
inline const KeyText kBackspace = plainKey(pc::kBackspace);
inline const KeyText kNoKey{};  // a press that gives no key

// The full block as a one-character text of the screen.
inline const std::string kBlock(1, static_cast<char>(pc::kFullBlock));

}  // namespace fs2edit::testing_support
