// SPDX-License-Identifier: MIT
// Figures of the map files' own code, through the library: what a kill -9
// leaves of a map that is being written in place, how long the load of a
// sparse file of 8 GiB takes to end in "Map not found.", and how long the map
// tools --print and --check take over such a file.
//
//   fs2edit_map_file_figures [ROUNDS]
//
// Kills: a child process saves a map with two names (a hard link, so every
// save writes it in place) over and over, alternating a map of 510 bytes and
// one of 544 (a 16th line); it is killed with SIGKILL at a random moment
// after its first save, ROUNDS times (300 by default), and what the map holds
// then is counted: whole (either map), empty, shorter than the shorter map
// (a lost map), or longer mixed (the new bytes over the start of the old
// ones, with the old tail: what the in-place save may leave, never less).
// Figures only: nothing here passes or fails on a number; it fails (status 1)
// only when a round cannot be run. The maps go to a fresh directory under
// TMPDIR (/tmp by default), whose file system the figures are about.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/tools/map_tools.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "tests/child_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string makeTemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fs2edit-figures-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() : path_(makeTemporaryDirectory()) {}
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes over the file itself, so that its two names stay one file.
void writeOver(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

fs2edit::MapGrid stripes(fs2edit::TileCode first, fs2edit::TileCode second) {
  fs2edit::MapGrid grid;
  for (int row = 1; row <= fs2edit::kMapRows; ++row) {
    for (int column = 1; column <= fs2edit::kMapColumns; ++column) {
      grid.set(column, row, (row + column) % 2 == 0 ? first : second);
    }
  }
  return grid;
}

struct KillCounts {
  int whole = 0;
  int empty = 0;
  int shorter = 0;
  int mixed = 0;
};

void measureKills(int rounds) {
  const TemporaryDirectory directory;
  const std::string map = directory.path() + "/cave.dat";
  const std::string shortMap = fs2edit::encodeMapFile(stripes(fs2edit::tile::Tree, fs2edit::tile::Wall));
  const std::string longMap = fs2edit::encodeMapFile(stripes(fs2edit::tile::Bush, fs2edit::tile::Ruins)) +
                              "\"" + std::string(30, 'T') + "\"\r\n";
  writeOver(map, shortMap);
  std::filesystem::create_hard_link(map, directory.path() + "/other.dat");
  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> delay(0, 4000);  // microseconds after the first save
  KillCounts counts;
  for (int round = 0; round < rounds; ++round) {
    writeOver(map, shortMap);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      ::close(ready[0]);
      fs2edit::MapFiles files(directory.path());
      // The first save writes what is there already, so the run has seen it.
      (void)files.save("cave.dat", shortMap);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (bool useLong = true;; useLong = !useLong)
        (void)files.save("cave.dat", useLong ? longMap : shortMap);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    if (!fs2edit::testing_support::waitForChild(child, std::chrono::seconds(10))) {
      throw std::runtime_error("a killed child could not be reaped");
    }
    if (!started) throw std::runtime_error("the saving child did not start");
    const std::string bytes = readFile(map);
    if (bytes == shortMap || bytes == longMap) {
      ++counts.whole;
    } else if (bytes.empty()) {
      ++counts.empty;
    } else if (bytes.size() < shortMap.size()) {
      ++counts.shorter;
    } else {
      ++counts.mixed;
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "cave.dat" && name != "other.dat") std::filesystem::remove(entry.path());
    }
  }
  std::printf("kill -9 during saves written in place (%d rounds, killed 0-4 ms into the saves):\n", rounds);
  std::printf("  whole: %d; empty: %d; shorter than both maps: %d; longer, new bytes over the old: %d\n",
              counts.whole, counts.empty, counts.shorter, counts.mixed);
  std::printf("  zero-byte or shorter-than-old maps: %d\n", counts.empty + counts.shorter);
}

// How long a Load of a sparse file of 8 GiB takes to find it has fewer than
// 15 rows: the time from opening it to MapFileEnd.
void measureSparseLoad() {
  const TemporaryDirectory directory;
  const std::string path = directory.path() + "/HUGE.dat";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file < 0 || ::ftruncate(file, off_t{8} << 30) != 0) throw std::runtime_error("cannot make " + path);
  ::close(file);
  std::vector<double> times;
  constexpr int kRuns = 3;
  for (int run = 0; run < kRuns; ++run) {
    const fs2edit::MapFiles files(directory.path());
    const auto started = Clock::now();
    bool ended = false;
    try {
      fs2edit::MapInputFile input = files.openForReading("HUGE.dat");
      for (int row = 1; row <= fs2edit::kMapRows; ++row) (void)fs2edit::readMapItem(input);
    } catch (const fs2edit::MapFileEnd&) {
      ended = true;
    }
    if (!ended) throw std::runtime_error("a file of NUL bytes gave 15 rows");
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::printf("Load of a sparse map file of 8 GiB and nothing else, to \"Map not found.\":");
  for (const double time : times) std::printf(" %.3f ms", time);
  std::printf(" (%d runs)\n", kRuns);
}

// How long --print and --check take over a sparse file of 8 GiB, through
// the tools' own functions: a file of nothing but a hole, and a map of 510
// bytes followed by one. Both pass the holes over, as Load does.
void measureSparseTools() {
  const TemporaryDirectory directory;
  const std::string hole = directory.path() + "/hole.dat";
  const std::string map = directory.path() + "/map.dat";
  {
    std::ofstream out(map, std::ios::binary);
    out << fs2edit::encodeMapFile(fs2edit::MapGrid{});
  }
  std::ofstream{hole, std::ios::binary}.close();
  for (const std::string& path : {hole, map}) {
    if (::truncate(path.c_str(), off_t{8} << 30) != 0) throw std::runtime_error("cannot make " + path);
  }
  constexpr int kRuns = 3;
  for (const bool check : {false, true}) {
    for (const std::string& path : {hole, map}) {
      std::printf("%s of a sparse file of 8 GiB, %s:", check ? "--check" : "--print",
                  path == hole ? "all hole" : "a map and a hole");
      for (int run = 0; run < kRuns; ++run) {
        std::ostringstream out;
        std::ostringstream err;
        const auto started = Clock::now();
        if (check) {
          fs2edit::checkMaps({path}, out, err);
        } else {
          fs2edit::printMaps({path}, std::nullopt, out, err);
        }
        std::printf(" %.3f ms", std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      }
      std::printf(" (%d runs)\n", kRuns);
    }
  }
}

}  // namespace

int main(int argc, char** argv) try {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  measureKills(rounds);
  measureSparseLoad();
  measureSparseTools();
  return 0;
} catch (const std::exception& problem) {
  std::fprintf(stderr, "fs2edit_map_file_figures: %s\n", problem.what());
  return 1;
}
