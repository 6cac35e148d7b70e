// SPDX-License-Identifier: MIT
// The time the editor takes to handle one key in memory: the key table, the
// state change and the redraw into the console's cell buffer, with no terminal
// behind it. Keys that ask a question get their answers from the script, so a
// whole New map or Load is one iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench_map.h"
#include "editor/editor.h"
#include "editor/main_loop.h"
#include "mapfile/map_files.h"
#include "screen/pc_keys.h"
#include "screen/scripted_backend.h"

namespace fs2edit {
namespace {

const KeyText kRight = extendedKey(scan::kRight);
const KeyText kLeft = extendedKey(scan::kLeft);
const KeyText kTab = plainKey(pc::kTab);
const KeyText kEnter = plainKey(pc::kEnter);

std::string makeTemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fs2edit-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// An editor on the in-memory console, started as the program starts it, with
// its map files in a temporary directory that holds one saved map, BENCH.dat.
struct BenchEditor {
  BenchEditor() : directory(makeTemporaryDirectory()), files(directory) {
    std::ofstream(directory + "/BENCH.dat", std::ios::binary) << busyMapFile();
    startFreshMap(editor);
  }
  BenchEditor(const BenchEditor&) = delete;
  BenchEditor& operator=(const BenchEditor&) = delete;
  ~BenchEditor() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  std::string directory;
  ScriptedBackend backend;
  TextConsole console{backend};
  MapFiles files;
  Editor editor{console, files};
};

// Keys that need no answer, alternating between two so the state stays bounded.
void handleAlternating(benchmark::State& state, BenchEditor& bench, const KeyText& first,
                       const KeyText& second) {
  bool useFirst = true;
  for (auto _ : state) {
    handleKey(bench.editor, useFirst ? first : second);
    useFirst = !useFirst;
    benchmark::DoNotOptimize(bench.console.cells().data());
  }
  state.SetItemsProcessed(state.iterations());
}

void handleAlternating(benchmark::State& state, const KeyText& first, const KeyText& second) {
  BenchEditor bench;
  handleAlternating(state, bench, first, second);
}

void cursorMove(benchmark::State& state) { handleAlternating(state, kRight, kLeft); }
BENCHMARK(cursorMove);

void penPaintMove(benchmark::State& state) {
  BenchEditor bench;
  bench.editor.state.currentTile = tile::Tree;
  bench.editor.state.penOn = 1;
  handleAlternating(state, bench, kRight, kLeft);
}
BENCHMARK(penPaintMove);

void tileStep(benchmark::State& state) { handleAlternating(state, "+", "-"); }
BENCHMARK(tileStep);

void focusSwitch(benchmark::State& state) { handleAlternating(state, kTab, kTab); }
BENCHMARK(focusSwitch);

void placeTile(benchmark::State& state) { handleAlternating(state, " ", " "); }
BENCHMARK(placeTile);

void unknownKey(benchmark::State& state) { handleAlternating(state, "Q", "Q"); }
BENCHMARK(unknownKey);

// N, answered Y, then the key that dismisses "Data cleared. ".
void newMap(benchmark::State& state) {
  BenchEditor bench;
  for (auto _ : state) {
    bench.backend.press("Y").press(" ");
    handleKey(bench.editor, "N");
    benchmark::DoNotOptimize(bench.console.cells().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(newMap);

// L, answered Y, the name typed key by key, Enter: the file is opened, read
// and decoded, and the screen redrawn.
void loadMap(benchmark::State& state) {
  BenchEditor bench;
  for (auto _ : state) {
    bench.backend.type({"Y", "B", "E", "N", "C", "H", kEnter});
    handleKey(bench.editor, "L");
    benchmark::DoNotOptimize(bench.editor.grid.cells().data());
  }
  if (bench.editor.state.mapName != "BENCH") state.SkipWithError("the map did not load");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(loadMap);

// S, answered Y, then the key that dismisses "Map saved.  ". Includes writing
// the temporary file, flushing it to disk and the rename.
void saveMap(benchmark::State& state) {
  BenchEditor bench;
  bench.editor.grid = busyGrid();
  bench.editor.state.mapName = "SAVED";
  for (auto _ : state) {
    bench.backend.press("Y").press(" ");
    handleKey(bench.editor, "S");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(saveMap)->Unit(benchmark::kMicrosecond);

// Start-up in memory: a fresh editor state, the frame, the map and the status.
void startUpScreen(benchmark::State& state) {
  BenchEditor bench;
  for (auto _ : state) {
    startFreshMap(bench.editor);
    benchmark::DoNotOptimize(bench.console.cells().data());
  }
}
BENCHMARK(startUpScreen);

}  // namespace
}  // namespace fs2edit
