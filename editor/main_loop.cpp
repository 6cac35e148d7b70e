// SPDX-License-Identifier: MIT
#include "editor/main_loop.h"

#include "editor/placement.h"
#include "editor/questions.h"
#include "mapfile/map_commands.h"
#include "prompts/prompt_commands.h"
#include "screen/pc_keys.h"
#include "screen/screen_layout.h"

namespace fs2edit {

namespace {

// The eight movement keys: scan code and the step they take, as the keypad
// lays them out (Home, PgUp, End and PgDn the diagonals).
struct Move {
  int scanCode;
  int dx;
  int dy;
};

constexpr Move kMoves[] = {
    {scan::kUp, 0, -1},   {scan::kHome, -1, -1}, {scan::kPageUp, 1, -1}, {scan::kLeft, -1, 0},
    {scan::kRight, 1, 0}, {scan::kDown, 0, 1},   {scan::kEnd, -1, 1},    {scan::kPageDown, 1, 1},
};

// The refreshScreen that keys have asked for and the screen has not had yet.
// A key whose whole drawing is refreshScreen's (a move, Space on the map,
// Tab, + and -, P, and the redraw after a load) only owes it: refreshScreen
// redraws the same cells from the state and grid whatever they held, so of
// several owed in a row only the last one shows. The debt is paid before the
// console next shows the screen (a wait) and before any key that draws or
// waits itself, so every screen shown is the one drawing after each key would
// show, and a paste of such keys is drawn once per batch of keys, not once a key.
class OwedRefresh {
 public:
  explicit OwedRefresh(Editor& editor) : editor_(editor) {}
  void owe() { owed_ = true; }
  void pay() {
    if (!owed_) return;
    owed_ = false;
    refreshScreen(editor_.console, editor_.state, editor_.grid);
  }

 private:
  Editor& editor_;
  bool owed_ = false;
};

void placeIfAllowed(Editor& editor) {
  if (canPlaceTile(editor.state, editor.grid) == 1) {
    editor.grid.set(editor.state.cursorX, editor.state.cursorY, editor.state.currentTile);
  }
}

// A move acts only with the focus on the map and room on every axis it uses;
// a diagonal never slides along an edge.
void tryMove(Editor& editor, const Move& move, OwedRefresh& refresh) {
  EditorState& state = editor.state;
  if (state.activeField != ActiveField::Map) return;
  const int x = state.cursorX + move.dx;
  const int y = state.cursorY + move.dy;
  if (x < 1 || x > kMapColumns || y < 1 || y > kMapRows) return;
  state.cursorX = static_cast<std::int16_t>(x);
  state.cursorY = static_cast<std::int16_t>(y);
  if (state.penOn == 1) placeIfAllowed(editor);
  refresh.owe();
}

void handleKey(Editor& editor, const KeyText& key, OwedRefresh& refresh) {
  EditorState& state = editor.state;
  if (key == plainKey(pc::kEscape)) {
    refresh.pay();
    state.quitRequested = static_cast<std::int16_t>(confirmExit(editor));
    return;
  }
  for (const Move& move : kMoves) {
    if (key == extendedKey(move.scanCode)) {
      tryMove(editor, move, refresh);
      return;
    }
  }
  if (key == " ") {
    if (state.activeField == ActiveField::Map) {
      placeIfAllowed(editor);
    } else {
      refresh.pay();
      enterNewName(editor);
    }
    refresh.owe();
  } else if (key == plainKey(pc::kTab)) {
    state.activeField = state.activeField == ActiveField::Map ? ActiveField::Name : ActiveField::Map;
    refresh.owe();
  } else if (key == "+") {
    if (state.penOn == 0 && state.currentTile < kTileCount - 1) ++state.currentTile;
    refresh.owe();
  } else if (key == "-") {
    if (state.penOn == 0 && state.currentTile > 0) --state.currentTile;
    refresh.owe();
  } else if (key == "L") {
    refresh.pay();
    loadMapCommand(editor);
    refresh.owe();
  } else if (key == "S") {
    refresh.pay();
    saveMapCommand(editor);
  } else if (key == "N") {
    refresh.pay();
    newMapCommand(editor);
  } else if (key == "P") {
    state.penOn = state.penOn == 0 ? 1 : 0;
    if (state.activeField == ActiveField::Map && state.penOn == 1) placeIfAllowed(editor);
    refresh.owe();
  }
}

}  // namespace

void handleKey(Editor& editor, const KeyText& key) {
  OwedRefresh refresh(editor);
  handleKey(editor, key, refresh);
  refresh.pay();
}

namespace {

// A fresh map, or `start`'s grid and name over it, as the map without changes,
// and the whole screen for it.
void startMap(Editor& editor, const StartMap* start) {
  resetEditor(editor.state, editor.grid);
  if (start != nullptr) {
    editor.grid = start->grid;
    editor.state.mapName = start->name;
  }
  editor.unchangedGrid = editor.grid;
  drawScreen(editor.console, editor.state, editor.grid);
}

int runLoop(Editor& editor, const StartMap* start) {
  TextConsole& console = editor.console;
  try {
    startMap(editor, start);
    editor.state.quitRequested = 0;

    OwedRefresh refresh(editor);
    while (editor.state.quitRequested < 1) {
      const KeyText key = upperCase(console.pollKey());
      if (key.empty()) {
        // Nothing to do: sleep until a key arrives instead of polling again.
        refresh.pay();
        console.waitUntilKeyWaiting();
        continue;
      }
      handleKey(editor, key, refresh);
    }
  } catch (const ConsoleClosed& closed) {
    // Ended from outside, with the console already put back: the changes
    // are kept, on the way out of the run.
    if (closed.fromOutside) {
      const FileWork work(editor);
      keepUnsavedChanges(editor);
    }
    return closed.exitStatus;
  }

  console.setColours(7);
  console.clearScreen();
  console.present();
  return 0;
}

}  // namespace

void startFreshMap(Editor& editor) { startMap(editor, nullptr); }

int runEditor(Editor& editor) { return runLoop(editor, nullptr); }

int runEditor(Editor& editor, const StartMap& start) { return runLoop(editor, &start); }

}  // namespace fs2edit
