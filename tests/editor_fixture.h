// SPDX-License-Identifier: MIT
// A whole editor on the in-memory console, with its map files in a fresh
// temporary directory, for tests that drive it with scripted keys.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "editor/editor.h"
#include "editor/main_loop.h"
#include "key_texts.h"
#include "mapfile/map_files.h"
#include "screen/screen_layout.h"
#include "screen/scripted_backend.h"
#include "temporary_directory.h"

namespace fs2edit::testing_support {

class EditorFixture : public ::testing::Test {
 protected:
  // The screen and state right after start-up, without running the loop.
  void startUp() { startFreshMap(editor); }

  // Runs the whole editor until the key script has run out; returns its status.
  int runUntilScriptEnds() { return runEditor(editor); }

  [[nodiscard]] std::string text(int row, int column, int length) const {
    return console.textAt(row, column, length);
  }
  // The same characters as the screen showed when the editor last waited for a key.
  [[nodiscard]] std::string shown(int row, int column, int length) const {
    std::string characters;
    for (int i = 0; i < length; ++i) {
      characters.push_back(static_cast<char>(backend.lastShown()[cellIndex(row, column + i)].character));
    }
    return characters;
  }
  // Writes `text` at (row, column) in the current colours, so a test can see
  // which cells a later write or erase covers.
  void mark(int row, int column, const std::string& text) {
    console.moveCursor(row, column);
    console.writeText(text);
  }
  [[nodiscard]] std::string filePath(const std::string& name) const { return temporary.filePath(name); }
  void put(const std::string& name, const std::string& bytes) const { temporary.put(name, bytes); }
  [[nodiscard]] std::string contents(const std::string& name) const { return temporary.contents(name); }
  [[nodiscard]] std::set<std::string> entries() const { return temporary.entries(); }

  TemporaryDirectory temporary;
  std::string directory{temporary.path()};
  ScriptedBackend backend;
  TextConsole console{backend};
  MapFiles files{directory};
  Editor editor{console, files};
};

}  // namespace fs2edit::testing_support
