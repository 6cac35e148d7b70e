#include "mapfile/map_commands.h"

#include <exception>
#include <string>

#include "editor/main_loop.h"
#include "mapfile/map_files.h"
#include "mapfile/map_format.h"
#include "prompts/prompt_line.h"

namespace fs2edit {

namespace {

// Writes the grid's 15 rows to the map's file. Any failure leaves the file on
// disk as it was.
bool saveGrid(const Editor& editor) {
  try {
    MapOutputFile file = editor.files.openForReplacing(mapFileName(editor.state.mapName));
    for (int row = 1; row <= kMapRows; ++row) writeMapLine(file, encodeMapRow(editor.grid, row));
    file.commit();
    return true;
  } catch (const std::exception&) {  // no console call runs in here, so nothing but a file failure
    return false;
  }
}

// Reads the 15 rows of `fileName` over a copy of the grid and puts the result
// and the name into the editor only once the file has been read completely
// and closed, so a failed load leaves the map in the editor as it was. Cells
// whose character is no tile letter keep the editor's former codes.
bool loadGrid(Editor& editor, const std::string& name) {
  try {
    MapGrid loaded = editor.grid;
    MapInputFile file = editor.files.openForReading(mapFileName(name));
    for (int row = 1; row <= kMapRows; ++row) decodeMapRow(loaded, row, readMapItem(file));
    file.close();
    editor.grid = loaded;
    editor.state.mapName = name;
    return true;
  } catch (const std::exception&) {  // MapFileEnd, MapFileError, or no memory; the file is released
    return false;
  }
}

// The failure path of Load: the file is already released when it runs.
void reportLoadFailure(Editor& editor) {
  TextConsole& console = editor.console;
  writePrompt(console, 21, 33, "Map not found. ");
  writePrompt(console, 22, 33, "(Press Any Key) ");
  waitForAnyKey(console);
  erasePrompt(console, 21, 33, 14);
  erasePrompt(console, 22, 33, 15);
}

}  // namespace

void saveMapCommand(Editor& editor) {
  TextConsole& console = editor.console;
  writePrompt(console, 21, 35, "Save? (Y/N)");
  if (askYesNo(console) == Answer::No) {
    erasePrompt(console, 21, 35, 11);
    return;
  }
  if (editor.state.mapName == kUnnamedMap) {
    showNotice(console, 33, "Name it first.", 14);
    return;
  }
  // The question stays on the screen while the file is written.
  if (saveGrid(editor)) {
    showNotice(console, 35, "Map saved.  ", 10);
  } else {
    showNotice(console, 35, "Save failed.", 12);
  }
}

void loadMapCommand(Editor& editor) {
  TextConsole& console = editor.console;
  writePrompt(console, 21, 35, "Load? (Y/N)");
  if (askYesNo(console) == Answer::No) {
    erasePrompt(console, 21, 35, 11);
    return;
  }
  writePrompt(console, 21, 33, "Input map name:");
  const NameEntry entry = readNameField(console, 34, 0);
  if (!entry.cancelled && !loadGrid(editor, entry.name)) {
    reportLoadFailure(editor);
    return;
  }
  erasePrompt(console, 21, 33, 15);
  erasePrompt(console, 22, 34, 10);
}

}  // namespace fs2edit
