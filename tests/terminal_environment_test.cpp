// SPDX-License-Identifier: MIT
#include "screen/posix/terminal_environment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "environment_set.h"

namespace fs2edit {
namespace {

// Checks what readTerminalEnvironment() makes of the process's environment and what chooseGlyphs()
// picks from it. Each test sets every variable it depends on, so the shell that runs it has no
// say, then reads and compares. The changes are held in a list until TearDown ends them newest
// first: a name set twice in one test has its later change ended before the earlier one.
class EnvironmentTest : public testing::Test {
 protected:
  void set(const char* name, const char* value) {
    // A null value becomes nullopt, which is kept apart from "": the tests need both an absent
    // variable and one that is set but empty.
    sets_.push_back(std::make_unique<testing_support::EnvironmentSet>(
        std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
            {name, value != nullptr ? std::optional<std::string>(value) : std::nullopt}}));
  }
  void TearDown() override {
    while (!sets_.empty()) sets_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<testing_support::EnvironmentSet>> sets_;
};

TEST_F(EnvironmentTest, ReadsTheVariablesAndPutsTheLocaleBack) {
  set("TERM", "screen-256color");
  set("COLORTERM", "truecolor");
  set("STY", "1234.pts-0.host");
  set("TMUX", nullptr);
  set("LC_ALL", nullptr);
  set("LC_CTYPE", nullptr);
  set("LANG", "C.UTF-8");
  set("XTERM_VERSION", "XTerm(379)");
  set("MLTERM", nullptr);
  set("VTE_VERSION", "7006");
  set("KONSOLE_VERSION", "");
  // With a null locale setlocale only asks. The answer is copied because a later setlocale call
  // may overwrite the string it points to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const TerminalEnvironment environment = readTerminalEnvironment();
  EXPECT_TRUE(environment.xtermVersion);
  EXPECT_FALSE(environment.mltermVersion);
  EXPECT_EQ(environment.vteVersion, 7006);
  EXPECT_FALSE(environment.konsoleVersion) << "set but empty";
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before) << "the program's locale must stay as it was";
  EXPECT_EQ(environment.term, "screen-256color");
  EXPECT_EQ(environment.colourTerm, "truecolor");
  EXPECT_TRUE(environment.screenSession);
  EXPECT_FALSE(environment.tmuxSession);
  EXPECT_EQ(environment.locale, "C.UTF-8");
  EXPECT_TRUE(namesUtf8(environment.codeset)) << environment.codeset;
}

// LANG and LC_CTYPE both name C.UTF-8 at first, so the missing locale in the result can only have
// come from LC_ALL.
TEST_F(EnvironmentTest, LcAllOverLcCtypeOverLangAndANameWhenTheLocaleIsMissing) {
  set("TERM", nullptr);
  set("COLORTERM", nullptr);
  set("STY", nullptr);
  set("TMUX", "/tmp/tmux-0/default,1,0");
  set("LANG", "C.UTF-8");
  set("LC_CTYPE", "C.UTF-8");
  set("LC_ALL", "xx_NOWHERE.ISO-8859-1");
  set("XTERM_VERSION", nullptr);
  set("MLTERM", "3.9.0");
  set("VTE_VERSION", "not a number");
  set("KONSOLE_VERSION", "230804");
  const std::string before = std::setlocale(LC_ALL, nullptr);
  TerminalEnvironment environment = readTerminalEnvironment();
  EXPECT_FALSE(environment.xtermVersion);
  EXPECT_TRUE(environment.mltermVersion);
  // Text that is no number reads as 0, where "7006" in the test above gives 7006.
  EXPECT_EQ(environment.vteVersion, 0);
  EXPECT_TRUE(environment.konsoleVersion);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  EXPECT_EQ(environment.term, "");
  EXPECT_TRUE(environment.tmuxSession);
  EXPECT_EQ(environment.locale, "xx_NOWHERE.ISO-8859-1");
  EXPECT_EQ(environment.codeset, "") << "a locale that is not there has no character set";
  EXPECT_EQ(chooseGlyphs(environment), Glyphs::Ascii);

  set("LC_ALL", "");
  set("LC_CTYPE", "xx_NOWHERE.KOI8-R");
  // LANG still names C.UTF-8 here, so this read also shows LC_CTYPE winning over LANG.
  environment = readTerminalEnvironment();
  EXPECT_EQ(environment.locale, "xx_NOWHERE.KOI8-R") << "an empty LC_ALL counts as unset";
  EXPECT_EQ(chooseGlyphs(environment), Glyphs::Ascii);

  set("LC_CTYPE", "POSIX");
  // LC_ALL is still empty, so LC_CTYPE decides again. Unlike the two missing names, POSIX gives
  // Utf8.
  environment = readTerminalEnvironment();
  EXPECT_EQ(chooseGlyphs(environment), Glyphs::Utf8) << environment.locale;
  // Compared after three reads, two of them with a locale that could not be found.
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

}  // namespace
}  // namespace fs2edit
