#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs2edit {
namespace {

// What a run is asked to do, in one line: the mode and its details.
std::string describe(const CommandLine& line) {
  std::string text;
  switch (line.mode) {
    case Mode::Edit:
      if (line.mapName.empty()) return "edit";
      return "edit " + line.mapName + " in " + line.directory;
    case Mode::Print:
    case Mode::Check:
      text = line.mode == Mode::Print ? "print" : "check";
      for (const std::string& file : line.files) text += " [" + file + "]";
      return text;
    case Mode::Help:
      return "help";
    case Mode::Version:
      return "version";
    case Mode::Usage:
      return "error: " + line.error;
  }
  return "?";
}

struct Case {
  const char* name;
  std::vector<std::string_view> arguments;
  std::string expected;  // describe() of the result
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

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
    {"UpperCaseExtension",
     {"cave1.DAT"},
     "error: 'cave1.DAT' is not a map: its name must be 1 to 8 letters and digits, with or without .dat"},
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
    {"UnknownLongOption", {"--colour"}, "error: unknown option '--colour'"},
    {"UnknownShortOption", {"-x"}, "error: unknown option '-x'"},
    {"LowerCaseV", {"-v"}, "error: unknown option '-v'"},
    {"OptionWithValue", {"--print=cave1.dat"}, "error: unknown option '--print=cave1.dat'"},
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
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, Parses) {
  const Case& c = GetParam();
  const CommandLine line = parseCommandLine(c.arguments);
  EXPECT_EQ(describe(line), c.expected);

  // What the program prints for it, and its status.
  std::ostringstream out;
  std::ostringstream err;
  const int status = reportCommandLine(line, out, err);
  switch (line.mode) {
    case Mode::Usage:
      EXPECT_EQ(status, 2);
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), "fs2edit: " + line.error + "\nTry 'fs2edit --help'.\n");
      break;
    case Mode::Help:
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.str(), helpText());
      EXPECT_EQ(err.str(), "");
      break;
    case Mode::Version:
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.str(), "fs2edit 1.0.0\n");
      EXPECT_EQ(err.str(), "");
      break;
    default:
      EXPECT_EQ(out.str() + err.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

TEST(CommandLineHelp, NamesEveryOptionAndTheMapArgument) {
  const std::string help = helpText();
  for (const char* part : {"[[DIR/]NAME[.dat]]", "--print FILE...", "--check FILE...", "-h, --help",
                           "-V, --version", "NO_COLOR", "FILE:LINE: message"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  for (std::size_t start = 0; start < help.size();) {
    const std::size_t end = help.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the help ends with a line feed";
    EXPECT_LE(end - start, 79U) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace fs2edit
