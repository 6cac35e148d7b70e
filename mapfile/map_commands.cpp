// SPDX-License-Identifier: MIT
#include "mapfile/map_commands.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "editor/questions.h"
#include "mapfile/map_check.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "prompts/prompt_line.h"

namespace fs2edit {

namespace {

// The questions and notices of Save and Load. Where an erase is narrower than
// its text, what it leaves are the text's own trailing blanks.
constexpr Question kSaveQuestion{35, "Save? (Y/N)", 11};
constexpr Notice kNameItFirst{33, "Name it first.", 14};
constexpr Notice kMapSaved{35, "Map saved.  ", 10};
constexpr Notice kSaveFailed{35, "Save failed.", 12};
constexpr Question kLoadQuestion{35, "Load? (Y/N)", 11};
// Written over the name field; its "(Press Any Key) " keeps a trailing blank.
constexpr Notice kMapNotFound{33, "Map not found. ", 14, 16};

// What the user is told at exit of a version on disk that a save kept aside.
std::string keptNote(const std::string& fileName, const KeptVersion& kept) {
  if (kept.changedSinceSeen) return fileName + " had changed on disk; that version was kept in " + kept.path;
  return fileName + " was there before this run saved over it; that version was kept in " + kept.path;
}

// Writes the grid's 15 rows to the map's file (through its links). A failure
// leaves the file as it was (see MapFiles::save). A version on disk that this
// run had not seen is kept aside first, and the user told at exit.
bool saveGrid(Editor& editor) {
  const FileWork work(editor);
  try {
    const std::string fileName = mapFileName(editor.state.mapName);
    const std::optional<KeptVersion> kept = editor.files.save(fileName, encodeMapFile(editor.grid));
    editor.unchangedGrid = editor.grid;
    if (kept) editor.exitNotes.push_back(keptNote(fileName, *kept));
    return true;
  } catch (const std::exception&) {  // no console call runs in here, so nothing but a file failure
    return false;
  }
}

// Reads the 15 rows of `fileName` over a copy of the grid and puts the result
// and the name into the editor only once the file has been read completely
// and closed, so a failed load leaves the map in the editor as it was. Cells
// whose character is no tile letter keep the editor's former codes. Between
// two blocks of the file the console is asked whether the run must end, so
// that a signal ends even the load of a huge file at once: its
// ConsoleClosed leaves the load, with the map as it was.
bool loadGrid(Editor& editor, const std::string& name) {
  const FileWork work(editor);
  try {
    readMapFile(editor.files, name, editor.grid, [&console = editor.console] { console.throwIfEnding(); });
    editor.unchangedGrid = editor.grid;
    editor.state.mapName = name;
    return true;
  } catch (const ConsoleClosed&) {
    throw;
  } catch (const std::exception&) {  // MapFileRefused, MapFileError, or no memory; the file is released
    return false;
  }
}

}  // namespace

FileWork::FileWork(Editor& editor) : console_(editor.console) {
  if (editor.grid == editor.unchangedGrid) {
    console_.beginFileWork({});
  } else {
    console_.beginFileWork("fs2edit: ended while the map's file system did not answer: the changes to " +
                           editor.state.mapName + " may not have been kept\n");
  }
}

FileWork::~FileWork() { console_.endFileWork(); }

void readMapFile(MapFiles& files, std::string_view name, MapGrid& grid,
                 const std::function<void()>& betweenBlocks) {
  MapGrid loaded = grid;
  const std::string fileName = mapFileName(name);
  MapInputFile file = files.openForReading(fileName);
  if (betweenBlocks) file.setBlockHook(betweenBlocks);
  const int rowsRead = readMapRows(file, loaded);
  if (std::optional<std::string> refusal = refusalOf(file.firstBytes(), rowsRead)) {
    throw MapFileRefused(*std::move(refusal));
  }
  MapFileVersion version = file.version();
  file.close();
  grid = loaded;
  files.remember(fileName, std::move(version));
}

void keepUnsavedChanges(Editor& editor) noexcept {
  if (editor.grid == editor.unchangedGrid) return;
  try {
    const EmergencyCopy copy =
        keepEmergencyCopy(editor.files, mapFileName(editor.state.mapName), encodeMapFile(editor.grid));
    std::string note = "the unsaved map was kept in " + copy.shown;
    if (!copy.whyNotBeside.empty()) {
      note += " (the map's directory could not take it: " + copy.whyNotBeside + ")";
    }
    editor.exitNotes.push_back(std::move(note));
  } catch (const std::exception& failure) {
    try {
      editor.exitNotes.push_back(std::string("the unsaved map could not be kept: ") + failure.what());
    } catch (const std::exception&) {  // no memory even for the text: nothing more can be done
    }
  }
}

void saveMapCommand(Editor& editor) {
  TextConsole& console = editor.console;
  if (ask(console, kSaveQuestion) == Answer::No) return;
  if (editor.state.mapName == kUnnamedMap) {
    showNotice(console, kNameItFirst);
    return;
  }
  // The question stays on the screen while the file is written.
  showNotice(console, saveGrid(editor) ? kMapSaved : kSaveFailed);
}

void loadMapCommand(Editor& editor) {
  TextConsole& console = editor.console;
  if (ask(console, kLoadQuestion) == Answer::No) return;
  writePrompt(console, 21, 33, "Input map name:");
  const NameEntry entry = readNameField(console, 34, 0);
  if (!entry.cancelled && !loadGrid(editor, entry.name)) {
    // The file is already released while the notice waits.
    showNotice(console, kMapNotFound);
    return;
  }
  erasePrompt(console, 21, 33, 15);
  erasePrompt(console, 22, 34, kNameFieldErase);
}

}  // namespace fs2edit
