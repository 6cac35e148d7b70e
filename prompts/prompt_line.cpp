// SPDX-License-Identifier: MIT
#include "prompts/prompt_line.h"

#include <string_view>

#include "screen/pc_keys.h"

namespace fs2edit {

namespace {

constexpr std::string_view kPressAnyKey = "(Press Any Key)";

// The size test comes first, so key[0] is not read from an empty text, and longer key texts are
// refused.
bool isNameKey(const KeyText& key) { return key.size() == 1 && isNameCharacter(key[0]); }

}  // namespace

void writePrompt(TextConsole& console, int row, int column, std::string_view text) {
  console.moveCursor(row, column);
  console.writeLine(text);
}

void erasePrompt(TextConsole& console, int row, int column, int width) {
  writePrompt(console, row, column, spaces(width));
}

void showNotice(TextConsole& console, const Notice& notice) {
  const auto pressAnyKeyLength = static_cast<int>(kPressAnyKey.size());
  writePrompt(console, 21, notice.column, notice.text);
  // The text is 15 characters long, so a width of 15 adds no blanks and a width of 20 adds five.
  writePrompt(console, 22, 33,
              std::string(kPressAnyKey) + spaces(notice.pressAnyKeyWidth - pressAnyKeyLength));
  waitForAnyKey(console);
  erasePrompt(console, 21, notice.column, notice.eraseWidth);
  erasePrompt(console, 22, 33, pressAnyKeyLength);
}

void waitForAnyKey(TextConsole& console) {
  // Blocking until a key is there stands in for polling again: a key typed
  // ahead still ends the wait at once.
  console.waitUntilKeyWaiting();
  (void)console.pollKey();
}

NameEntry readNameField(TextConsole& console, int firstColumn, int minimumLength) {
  NameEntry entry;
  std::string& name = entry.name;
  for (;;) {
    // Taken afresh on each pass: the length is also the offset of the free cell where the block
    // stands, so three letters from column 10 put it at column 13.
    const auto length = static_cast<int>(name.size());
    writePrompt(console, 22, firstColumn + length, std::string(1, static_cast<char>(pc::kFullBlock)));
    console.waitKeystroke();
    const KeyText key = console.pollKey();
    if (isNameKey(key) && length < kMaxNameLength) {
      writePrompt(console, 22, firstColumn + length, key);
      name += key;
    } else if (key == plainKey(pc::kBackspace) && length > 0) {
      // The old block is blanked before the name shrinks, while length still points at its cell;
      // the new block then covers the deleted character.
      writePrompt(console, 22, firstColumn + length, " ");
      name.pop_back();
      writePrompt(console, 22, firstColumn + length - 1, std::string(1, static_cast<char>(pc::kFullBlock)));
    } else if (key == plainKey(pc::kEscape)) {
      entry.cancelled = true;
      return entry;
    } else if (key == plainKey(pc::kEnter) && length >= minimumLength) {
      // With too short a name no branch matches, so Enter is ignored and the field keeps waiting.
      return entry;
    }
  }
}

}  // namespace fs2edit
