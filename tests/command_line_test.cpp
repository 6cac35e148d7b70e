// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "editor/tile_catalogue.h"
#include "mapfile/file_name_rules.h"

namespace fs2edit {
namespace {

// What a run is asked to do, in one line: the mode and its details.
std::string describe(const CommandLine& line) {
  // Filled only for Print and Check, whose descriptions grow piece by piece; the other modes
  // return their line at once.
  std::string text;
  switch (line.mode) {
    case Mode::Edit:
      // The directory goes into the text only beside a map name, so an empty command line is plain
      // "edit". For "maps/cave1.dat" the two fields give "edit cave1 in maps", which shows that
      // the directory and the .dat were taken off the name.
      if (line.mapName.empty()) return "edit";
      return "edit " + line.mapName + " in " + line.directory;
    case Mode::Print:
    case Mode::Check:
      // Both modes go through the same lines below, so a colour or an --as-text left set on a
      // check would show in its description and fail the comparison.
      text = line.mode == Mode::Print ? "print" : "check";
      // Auto adds nothing, being the default: "--print --color=auto a" and "--print a" are both
      // described as "print [a]".
      if (line.colour == ColourChoice::Always) text += " --color=always";
      if (line.colour == ColourChoice::Never) text += " --color=never";
      if (line.asText) text += " --as-text";
      // The brackets show where one file ends and the next begins, and that a word such as
      // "--check" after "--" was taken as a file: "print [--check]".
      for (const std::string& file : line.files) text += " [" + file + "]";
      return text;
    case Mode::Png:
      // front() needs at least one file. The parser keeps that rule by turning --png without a
      // file into a usage error, so a Png line that gets here has its file.
      return "png --scale=" + std::to_string(line.scale) + " [" + line.files.front() + "]";
    case Mode::Help:
      return "help";
    case Mode::Version:
      return "version";
    case Mode::Usage:
      // The prefix keeps a usage error apart from the other descriptions, whatever the message
      // says.
      return "error: " + line.error;
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point at a
  // mode added without a description. This line is reached only for a value that has no case
  // above.
  return "?";
}

// One row of the tables below. The name becomes part of a GoogleTest test name, so it must be
// letters, digits or underscores and occur once in its table. The views in the arguments point at
// string literals, which last as long as the program.
struct Case {
  const char* name;
  // Without the program's own name: the first element is already the first argument, and an empty
  // list is a run with none.
  std::vector<std::string_view> arguments;
  std::string expected;  // describe() of the result
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Several rows fix the order of decisions. Arguments count from left to right, and the first help,
// version or bad option settles the result: "--help --bogus" is help, "--bogus --help" an error.
// What depends on the whole line is judged after it: "--color=always cave1" is an error for want
// of --print, yet "--color=always --help" is help. Files may also come before their mode, as in
// "a.dat --print b.dat", so the rule for map names cannot be applied before the mode is known.
const Case kCases[] = {
    {"NoArguments", {}, "edit"},
    {"BareName", {"cave1"}, "edit cave1 in ."},
    {"NameWithDat", {"cave1.dat"}, "edit cave1 in ."},
    {"UpperCaseKept", {"CAVE2"}, "edit CAVE2 in ."},
    {"EightCharacters", {"abcd1234.dat"}, "edit abcd1234 in ."},
    {"Directory", {"maps/cave1.dat"}, "edit cave1 in maps"},
    {"NestedDirectory", {"../game/maps/cave1"}, "edit cave1 in ../game/maps"},
    {"RootDirectory", {"/cave1"}, "edit cave1 in /"},
    {"DotDirectory", {"./cave1"}, "edit cave1 in ."},
    {"NameAfterDoubleDash", {"--", "cave1"}, "edit cave1 in ."},
    {"NinthCharacter",
     {"abcd12345"},
     "error: 'abcd12345' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"BareDat",
     {".dat"},
     "error: '.dat' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"DirectoryOnly",
     {"maps/"},
     "error: 'maps/' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"OtherExtension",
     {"cave1.txt"},
     "error: 'cave1.txt' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"Punctuation",
     {"cave-1"},
     "error: 'cave-1' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"NonAsciiLetter",
     {"h\xC3\xB6hle"},
     "error: 'h\xC3\xB6hle' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"ControlCharacterShown",
     {"a\nb"},
     "error: 'a?b' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"DashNameAfterDoubleDash",
     {"--", "-x"},
     "error: '-x' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"TwoMaps", {"cave1", "cave2"}, "error: one map at a time: 'cave2' is one too many"},
    {"Help", {"--help"}, "help"},
    {"ShortHelp", {"-h"}, "help"},
    {"HelpWinsOverALaterError", {"--help", "--bogus"}, "help"},
    {"ErrorBeforeHelp", {"--bogus", "--help"}, "error: unknown option '--bogus'"},
    {"HelpAfterAMap", {"cave1", "-h"}, "help"},
    {"Version", {"--version"}, "version"},
    {"ShortVersion", {"-V"}, "version"},
    {"HelpAfterDoubleDashIsAName",
     {"--", "--help"},
     "error: '--help' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"UnknownLongOption", {"--frobnicate"}, "error: unknown option '--frobnicate'"},
    {"UnknownShortOption", {"-x"}, "error: unknown option '-x'"},
    {"LowerCaseV", {"-v"}, "error: unknown option '-v'"},
    {"OptionWithValue", {"--print=cave1.dat"}, "error: option '--print' doesn't allow an argument"},
    {"Print", {"--print", "a.dat"}, "print [a.dat]"},
    {"PrintSeveral", {"--print", "a.dat", "maps/b.dat", "c"}, "print [a.dat] [maps/b.dat] [c]"},
    {"PrintAfterItsFiles", {"a.dat", "--print", "b.dat"}, "print [a.dat] [b.dat]"},
    {"PrintFileAfterDoubleDash", {"--print", "--", "--check"}, "print [--check]"},
    {"PrintLoneDashIsAFile", {"--print", "-"}, "print [-]"},
    {"PrintTwice", {"--print", "a", "--print"}, "print [a]"},
    {"PrintWithoutFiles", {"--print"}, "error: --print needs at least one map file"},
    {"Check", {"--check", "a.dat", "b.dat"}, "check [a.dat] [b.dat]"},
    {"CheckWithoutFiles", {"--check", "--"}, "error: --check needs at least one map file"},
    {"PrintAndCheck", {"--print", "a", "--check"}, "error: --print and --check cannot be combined"},
    {"VersionAfterPrint", {"--print", "a", "-V"}, "version"},
    {"ColorAuto", {"--print", "--color=auto", "a"}, "print [a]"},
    {"ColorAlways", {"--color=always", "--print", "a"}, "print --color=always [a]"},
    {"ColorNever", {"--print", "a", "--color=never"}, "print --color=never [a]"},
    {"ColorLastWins", {"--print", "--color=never", "--color=always", "a"}, "print --color=always [a]"},
    {"ColorAfterDoubleDashIsAFile", {"--print", "--", "--color=never"}, "print [--color=never]"},
    {"ColorBadValue",
     {"--print", "--color=yes", "a"},
     "error: --color must be auto, always or never, not 'yes'"},
    {"ColorUpperCaseValue",
     {"--print", "--color=ALWAYS", "a"},
     "error: --color must be auto, always or never, not 'ALWAYS'"},
    {"ColorEmptyValue", {"--print", "--color=", "a"}, "error: --color must be auto, always or never, not ''"},
    {"ColorWithoutValue",
     {"--print", "--color", "a"},
     "error: --color needs a value: --color=auto, --color=always or --color=never"},
    {"ColorWithCheck", {"--check", "--color=never", "a"}, "error: --color goes with --print"},
    {"ColorWithTheEditor", {"--color=always", "cave1"}, "error: --color goes with --print"},
    {"ColorPrefixOfAnotherWord", {"--colorful"}, "error: unknown option '--colorful'"},
    {"BadColorBeforeHelp", {"--color=x", "--help"}, "error: --color must be auto, always or never, not 'x'"},
    {"HelpAfterColor", {"--color=always", "--help"}, "help"},
    // Spelled as GNU users type them: --colour, prefixes, bundles.
    {"Colour", {"--print", "--colour=never", "a"}, "print --color=never [a]"},
    {"ColourWithoutValue",
     {"--print", "--colour", "a"},
     "error: --color needs a value: --color=auto, --color=always or --color=never"},
    {"PrefixOfVersion", {"--vers"}, "version"},
    {"PrefixOfHelp", {"--h"}, "help"},
    {"PrefixOfPrint", {"--pr", "a"}, "print [a]"},
    {"PrefixOfCheck", {"--ch", "a"}, "check [a]"},
    {"PrefixOfBothColourSpellings", {"--print", "--col=always", "a"}, "print --color=always [a]"},
    {"PrefixOfColourOnly", {"--print", "--colou=never", "a"}, "print --color=never [a]"},
    {"AmbiguousPrefix", {"--c", "a"}, "error: option '--c' is ambiguous; possibilities: '--check' '--color'"},
    {"AmbiguousPrefixWithValue",
     {"--print", "--c=never", "a"},
     "error: option '--c' is ambiguous; possibilities: '--check' '--color'"},
    {"AmbiguousBeforeHelp",
     {"--c", "--help"},
     "error: option '--c' is ambiguous; possibilities: '--check' '--color'"},
    {"PrefixWithAValueItTakesNot", {"--pri=a"}, "error: option '--print' doesn't allow an argument"},
    {"LongerThanTheName", {"--versions"}, "error: unknown option '--versions'"},
    {"NoNameBeforeTheValue", {"--=always"}, "error: unknown option '--=always'"},
    {"PrefixAfterDoubleDashIsAName",
     {"--", "--vers"},
     "error: '--vers' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
    {"BundleHelpFirst", {"-hV"}, "help"},
    {"BundleVersionFirst", {"-Vh"}, "version"},
    {"BundleUnknownLetterFirst", {"-xh"}, "error: unknown option '-x'"},
    {"BundleUnknownLetterAfterHelp", {"-hx"}, "help"},
    {"BundleUnknownLetterAfterVersion", {"-Vq"}, "version"},
    {"BundleOfUnknownLetters", {"-qh"}, "error: unknown option '-q'"},
    // --as-text, for git diff.
    {"AsText", {"--print", "--as-text", "a"}, "print --as-text [a]"},
    {"AsTextPrefixBeforePrint",
     {"--as", "--print", "a", "--color=always"},
     "print --color=always --as-text [a]"},
    {"AsTextWithCheck", {"--check", "--as-text", "a"}, "error: --as-text goes with --print"},
    {"AsTextWithTheEditor", {"--as-text", "cave1"}, "error: --as-text goes with --print"},
    {"AsTextTakesNoValue",
     {"--print", "--as-text=yes", "a"},
     "error: option '--as-text' doesn't allow an argument"},
    {"ScaleWithoutPng", {"--scale=2", "--print", "a"}, "error: --scale goes with --png"},
};

#ifdef FS2EDIT_HAVE_PNG
// The scale is 1 when none is given and must be from 1 to 16, with 0 and 17 testing just outside
// both ends. Its value may follow "=" or be the next argument, unlike that of --color, which must
// be attached. The whole value has to be a number: "2x" is refused, not read as 2.
const Case kPngCases[] = {
    {"Png", {"--png", "a.dat"}, "png --scale=1 [a.dat]"},
    {"PngOfStandardInput", {"--png", "-"}, "png --scale=1 [-]"},
    {"ScaleAsItsOwnArgument", {"--png", "--scale", "2", "a"}, "png --scale=2 [a]"},
    {"ScaleWithEquals", {"--scale=16", "a", "--png"}, "png --scale=16 [a]"},
    {"ScalePrefix", {"--png", "--sc", "3", "a"}, "png --scale=3 [a]"},
    {"ScaleZero", {"--png", "--scale=0", "a"}, "error: --scale must be a whole number from 1 to 16, not '0'"},
    {"ScaleTooLarge",
     {"--png", "--scale", "17", "a"},
     "error: --scale must be a whole number from 1 to 16, not '17'"},
    {"ScaleNotANumber",
     {"--png", "--scale=2x", "a"},
     "error: --scale must be a whole number from 1 to 16, not '2x'"},
    {"ScaleLast", {"--png", "a", "--scale"}, "error: --scale needs a value: --scale N, N from 1 to 16"},
    {"ScaleOfTheEditor", {"--scale=2", "cave1"}, "error: --scale goes with --png"},
    {"PngWithoutAFile", {"--png"}, "error: --png needs a map file"},
    {"PngOfTwoFiles", {"--png", "a", "b"}, "error: --png makes one picture at a time: 'b' is one too many"},
    {"PngAndPrint", {"--png", "--print", "a"}, "error: --png cannot be combined with --print or --check"},
    {"CheckAndPng", {"--check", "--png", "a"}, "error: --png cannot be combined with --print or --check"},
};
#else
// The same array name as in the other branch, so that the instantiation further down compiles in
// both builds. Here --png is still recognised, but answered with an error that says why it cannot
// be used.
const Case kPngCases[] = {
    {"PngLeftOut",
     {"--png", "a.dat"},
     "error: --png is not in this build of fs2edit (it was built without zlib)"},
};
#endif

// Holds no state of its own; it ties the test body to Case as its parameter type, and both tables
// are instantiated on it.
class CommandLineTest : public testing::TestWithParam<Case> {};

// Each row is checked in two stages: what the parser made of the arguments, then what the program
// reports for that same result.
TEST_P(CommandLineTest, Parses) {
  const Case& c = GetParam();
  const CommandLine line = parseCommandLine(c.arguments);
  // An EXPECT, so that the checks of the output below still run after a mismatch. They go by the
  // mode that was parsed, not by the one the row expected.
  EXPECT_EQ(describe(line), c.expected);

  // What the program prints for it, and its status.
  std::ostringstream out;
  // Two streams, so that text sent to the wrong one fails: help and version belong on the first,
  // for a pipe or a pager, and a usage error on the second.
  std::ostringstream err;
  const int status = reportCommandLine(line, out, err);
  switch (line.mode) {
    case Mode::Usage:
      EXPECT_EQ(status, 2);
      EXPECT_EQ(out.str(), "");
      // For "--bogus" this is "fs2edit: unknown option '--bogus'", a line feed, and the hint at
      // --help on a line of its own.
      EXPECT_EQ(err.str(), "fs2edit: " + line.error + "\nTry 'fs2edit --help'.\n");
      break;
    case Mode::Help:
      EXPECT_EQ(status, 0);
      // Checks only that the help text goes out unchanged; its wording is held by the
      // CommandLineHelp tests.
      EXPECT_EQ(out.str(), helpText());
      EXPECT_EQ(err.str(), "");
      break;
    case Mode::Version:
      EXPECT_EQ(status, 0);
      // Written out in full, so a new version number or a changed notice has to be entered here as
      // well.
      EXPECT_EQ(out.str(),
                "fs2edit 1.0.0\n"
                "Copyright (C) 2026 The FS2Edit authors\n"
                "License MIT: <https://opensource.org/licenses/MIT>\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n");
      EXPECT_EQ(err.str(), "");
      break;
    default:
      // Edit, Print, Check and Png: there is nothing to report before the work itself, so both
      // streams must be empty, which their concatenation tests at once. The status is not checked
      // for these modes.
      EXPECT_EQ(out.str() + err.str(), "");
  }
}

// The prefix, the suite and the row's name make up the full test name, such as
// Arguments/CommandLineTest.Parses/BareName, by which a single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           // Replaces the running index GoogleTest would use, so a test keeps its
                           // name when rows are added or moved.
                           return std::string(param.param.name);
                         });
// A prefix of its own keeps these names apart from those of the first table, even where two rows
// share a name.
INSTANTIATE_TEST_SUITE_P(PngArguments, CommandLineTest, testing::ValuesIn(kPngCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

// The extension in another case is the extension where the file system finds
// a name in any case (Windows: tests/windows/file_name_rules_test.cpp), and
// part of the name elsewhere.
TEST(CommandLineExtensionTest, InAnotherCaseFollowsTheFileSystemsRule) {
  // Parsed once and compared in either branch: the argument is the same everywhere, and only the
  // expected reading differs.
  const std::string parsed = describe(parseCommandLine({"cave1.DAT"}));
  // Asks the file name rule itself at run time instead of testing for a platform, so the
  // expectation follows whatever sameFileName says in this build.
  if (sameFileName(".DAT", ".dat")) {
    EXPECT_EQ(parsed, "edit cave1 in .");
  } else {
    // With .DAT no extension, the whole of "cave1.DAT" has to be the name, and it fails twice
    // over: it has nine characters, and the dot is neither a letter nor a digit. The message
    // quotes the argument in the case it was typed.
    EXPECT_EQ(
        parsed,
        "error: 'cave1.DAT' is not a map: its name must be 1 to 8 letters and digits, with or without .dat");
  }
}

// Names in messages: every control character is one '?', whichever form it takes; every other
// character, and every byte outside a character that is no control, stays.
TEST(ShownArgument, EachControlIsAQuestionMark) {
  struct Shown {
    const char* name;
    std::string argument;
    std::string shown;
  };
  // A control counts as a character, not as bytes: C2 9B is one control and gives one '?', and so
  // does a bare 9B, while in C3 9B the same byte belongs to a letter and stays. In broken
  // sequences the bytes are judged singly: of ED A0 80 only 80 lies in the control range 80 to 9F,
  // so ED and A0 stay. Some literals are split after a hex escape because the escape would
  // otherwise swallow the digits that follow, as in \x9b and 31.
  const Shown cases[] = {
      {"plain", "maps/cave1.dat", "maps/cave1.dat"},
      {"C0 and DEL", "a\nb\x1b[31m\x7f\t", "a?b?[31m??"},
      {"UTF-8 beyond ASCII", "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x97\xba \xc2\xa0",
       "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x97\xba \xc2\xa0"},
      {"C1 as UTF-8 (CSI, then NEL)",
       "x\xc2\x9b"
       "31my\xc2\x85",
       "x?31my?"},
      {"C1 as bytes outside a character",
       "x\x9b"
       "31m\x80",
       "x?31m?"},
      {"a character whose second byte is a C1 byte", "\xc3\x9b\xc3\x80", "\xc3\x9b\xc3\x80"},
      {"other bytes outside a character", "\xff\xc3\xc0\xa9", "\xff\xc3\xc0\xa9"},
      {"a sequence cut short at a C1 byte",
       "\xe2\x9b"
       "x\xe2\x96\x9b",
       "\xe2?x\xe2\x96\x9b"},
      {"overlong and surrogate forms", "\xc1\x9b\xed\xa0\x80", "\xc1?\xed\xa0?"},
  };
  for (const Shown& c : cases) {
    // All rows fail on the same source line, so the row's name is added to the message to tell
    // which one it was.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownArgument(c.argument), c.shown);
  }
}

// Where a map argument's directory part ends, on this system: Windows takes both separators and
// keeps the one of a root, a drive's included.
TEST(MapArgumentSplit, DirectoryEndsAtTheLastSeparator) {
  struct Split {
    const char* argument;
    const char* directory;
    const char* name;
  };
  // Without a separator the directory is ".". Otherwise the last separator is dropped, except
  // where it is part of a root: "/cave1" must give "/", as an empty directory would not mean the
  // root. "C:cave1" gives "C:" with no separator added, since on Windows that is the drive's
  // current directory and not its root. Elsewhere a backslash is an ordinary character of the
  // name.
  const Split splits[] = {
      {"cave1", ".", "cave1"},
      {"maps/cave1.dat", "maps", "cave1.dat"},
      {"../game/maps/cave1", "../game/maps", "cave1"},
      {"/cave1", "/", "cave1"},
      {"maps/", "maps", ""},
#ifdef _WIN32
      {"maps\\cave1", "maps", "cave1"},
      {"game/maps\\cave1", "game/maps", "cave1"},
      {"game\\maps/cave1", "game\\maps", "cave1"},
      {"\\cave1", "\\", "cave1"},
      {"C:\\cave1", "C:\\", "cave1"},
      {"C:/cave1", "C:/", "cave1"},
      {"C:\\maps\\cave1", "C:\\maps", "cave1"},
      {"C:cave1", "C:", "cave1"},
      // A network share's root, and the roots of the "\\?\" form, keep their separator.
      {"\\\\server\\share\\cave1", "\\\\server\\share\\", "cave1"},
      {"//server/share/cave1", "//server/share/", "cave1"},
      {"\\\\server\\share\\maps\\cave1", "\\\\server\\share\\maps", "cave1"},
      {"\\\\?\\C:\\cave1", "\\\\?\\C:\\", "cave1"},
      {"\\\\?\\C:\\maps\\cave1", "\\\\?\\C:\\maps", "cave1"},
      {"\\\\?\\UNC\\server\\share\\cave1", "\\\\?\\UNC\\server\\share\\", "cave1"},
      {"\\\\?\\unc\\server\\share\\maps\\cave1", "\\\\?\\unc\\server\\share\\maps", "cave1"},
#else
      {"maps\\cave1", ".", "maps\\cave1"},
#endif
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.argument);
    // The split only divides and judges nothing: "cave1.dat" keeps its extension here, and "maps/"
    // gives an empty name. Removing the one and refusing the other show in the parser's results,
    // in the rows Directory and DirectoryOnly.
    const MapArgument parts = splitMapArgument(split.argument);
    EXPECT_EQ(parts.directory, split.directory);
    EXPECT_EQ(parts.name, split.name);
  }
}

// The whole text, as a user reads it: every option, the exit statuses, how to quit, the terminal's
// size, what --check reports, "-" and where to report bugs, last.
TEST(CommandLineHelp, IsExactlyTheUsageAndFitsEightyColumns) {
  const std::string help = helpText();
  // The comparison covers each blank and line break, so any change to the help has to be made here
  // too. FS2EDIT_BUG_REPORTS must be a string literal, because it is joined to its neighbours by
  // standing between them.
  EXPECT_EQ(help,
            "Usage: fs2edit [[DIR/]NAME[.dat]]\n"
            "       fs2edit --print [--color=WHEN] [--as-text] FILE...\n"
            "       fs2edit --check FILE...\n"
            "       fs2edit --png [--scale N] FILE\n"
            "Edit the 30x15 tile maps of Fernshade 2 on a full-screen terminal.\n"
            "\n"
            "With no argument the editor starts with an empty map named noname and saves\n"
            "and loads NAME.dat in the current directory. With a map it starts with\n"
            "DIR/NAME.dat loaded, or with an empty map named NAME when there is no such\n"
            "file yet (S creates it), and saves and loads in DIR. NAME is 1 to 8 letters\n"
            "and digits. The editor needs a terminal of at least 80x24; to quit, press\n"
            "Esc, then Y.\n"
            "\n"
            "      --print         show each map as 15 lines of tile pictures\n"
            "      --color=WHEN    colour the pictures: auto (the default) on a terminal,\n"
            "                      unless NO_COLOR is set and not empty or TERM is dumb;\n"
            "                      always, also into a pipe (for less -R); or never\n"
            "                      (also --colour)\n"
            "      --as-text       show a file the editor would not load as its own lines\n"
            "                      (control characters as ?) under a line saying why,\n"
            "                      and count it no failure: git diff's textconv driver\n"
            "      --check         report as FILE:LINE: message each line of a map file\n"
            "                      that the editor would read differently from what it\n"
            "                      holds, fewer than 15 rows (and line ends of LF alone\n"
            "                      as their cause), bytes after the 15th line, and more\n"
            "                      tiles of a kind than the editor places (start\n"
            "                      location, exit door, winning item: 1; orc, troll: 8)\n"
            "      --png           write the map as a PNG picture to standard output, each\n"
            "                      cell 8x16 pixels in the PC's 16 colours (240x240)\n"
            "      --scale N       with --png, N x N pixels a pixel (1 to 16; default 1)\n"
            "  -h, --help          show this help and exit\n"
            "  -V, --version       show the version and exit\n"
            "      --              end of the options\n"
            "A FILE of - is standard input, named \"(standard input)\" in the output.\n"
            "A long option may be shortened to a prefix that names only it (--vers).\n"
            "\n"
            "Exit status: 0 when all went well; 1 when a map file cannot be read or the\n"
            "editor would not load it, the terminal cannot be used, the output cannot be\n"
            "written, or --check found something; 2 for a usage error, and for --check\n"
            "a file that cannot be read; 128+N when the editor was ended by signal N.\n"
            "The keys, the tile kinds and the file format: man fs2edit\n"
            "Report bugs at: " FS2EDIT_BUG_REPORTS "\n");
  // The issue tracker's address, as the build was configured with it.
  EXPECT_TRUE(std::string_view(FS2EDIT_BUG_REPORTS).starts_with("https://")) << FS2EDIT_BUG_REPORTS;
  // Goes line by line, with start on the first character of a line. The step is at the end of the
  // body, and the loop is over when start has passed the last line feed.
  for (std::size_t start = 0; start < help.size();) {
    const std::size_t end = help.find('\n', start);
    // Has to stop the test, not just record a failure: with end at npos, end + 1 wraps round to 0
    // and the loop would begin again at the first line without end.
    ASSERT_NE(end, std::string::npos) << "the help ends with a line feed";
    // 79 leaves the last of 80 columns free. The length is in bytes, which equal columns as long
    // as the text is ASCII. The configured address counts too: "Report bugs at: " takes 16, so 63
    // are left for it.
    EXPECT_LE(end - start, 79U) << help.substr(start, end - start);
    start = end + 1;
  }
}

// The limits that --help names are the catalogue's: each kind with a limit by its counted name, the
// kinds of one limit together, in the catalogue's order ("start location, exit door, winning item: 1;
// orc, troll: 8"), so that a limit changed in one place and not the other fails here.
TEST(CommandLineHelp, NamesThePlacementLimitsOfTheCatalogue) {
  // Built up in the very form the help uses, so that one search at the end compares names, order
  // and numbers together.
  std::string limits;
  // The limit shared by the names collected since the last semicolon. kNoLimit stands for no name
  // yet, which cannot be confused with a real group, as kinds with that value are skipped below.
  int groupLimit = kNoLimit;
  for (const TileInfo& info : TileCatalogue) {
    // Skipping leaves the current group open, so a kind without a limit that stands between two of
    // the same limit does not split them.
    if (info.placementLimit == kNoLimit) continue;
    // Stops the test before the name is appended below, as appending a null pointer to a string is
    // undefined.
    ASSERT_NE(info.countedName, nullptr) << info.identifier;
    // A group's number comes after its names, so it can be written only when a kind with another
    // limit turns up: after "start location, exit door, winning item" the first kind with 8 adds
    // ": 1; ". Only neighbours in the catalogue are joined; limits in the order 1, 8, 1 would make
    // three groups.
    if (groupLimit != kNoLimit && info.placementLimit != groupLimit) {
      limits += ": " + std::to_string(groupLimit) + "; ";
    } else if (groupLimit != kNoLimit) {
      limits += ", ";
    }
    // The separator is already in place by now, and the first name gets none. The limit is noted
    // after the comparison above, which still needs that of the kind before.
    limits += info.countedName;
    groupLimit = info.placementLimit;
  }
  // With no limited kind at all the list would be empty, and the line below would write the marker
  // value as if it were a limit.
  ASSERT_NE(groupLimit, kNoLimit) << "some kind has a limit";
  // The last group has no following kind to close it, so its number is added here.
  limits += ": " + std::to_string(groupLimit);
  // The text as one line: each line break and the indentation after it a blank.
  std::string help = helpText();
  // The list is wrapped in the help, as in "(start" at the end of one line and "location" on the
  // next, and would not be found as it stands. Only line feeds followed by a blank are joined; a
  // line that begins at the margin stays separate. Each pass removes one line feed, so searching
  // again from the same place comes to an end.
  for (std::size_t at = help.find("\n "); at != std::string::npos; at = help.find("\n ", at)) {
    const std::size_t indented = help.find_first_not_of(' ', at + 1);
    // Replaces the line feed and all the blanks after it, up to the next word, by a single blank.
    help.replace(at, indented - at, " ");
  }
  // The brackets in the searched text hold the list at both ends, so a kind that the help names in
  // addition fails just as a missing one does.
  EXPECT_NE(help.find("tiles of a kind than the editor places (" + limits + ")"), std::string::npos)
      << "limits: " << limits << "\nhelp: " << help;
}

}  // namespace
}  // namespace fs2edit
