// The command-line parser and the checks of option values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cliArgs.h"

namespace {

using cliArgs::EUsage;
using ::testing::HasSubstr;

// Feeds token lists to the cliArgs parser over one shared option table, and single strings to the
// value parsers, expecting EUsage for a mistake.
const std::vector<cliArgs::TOptionDef> Specs = {
    {"from", 0, "N", ""}, {"output", 'o', "FILE", ""}, {"yes", 'y', "", ""}};

TEST(CommandLine, OptionsAndArgumentsAreSeparated) {
  // "-5" stays an argument although it starts with a dash, and "--" ends the options, so the last
  // "--from" is an argument too and leaves the value 3 alone.
  const cliArgs::TParsed p =
      cliArgs::Parse({"1", "--from=3", "-o", "out.dmp", "-5", "-y", "--", "--from"}, Specs);
  EXPECT_EQ((std::vector<std::string>{"1", "-5", "--from"}), p.Args);
  EXPECT_EQ("3", p.Value("from"));
  EXPECT_EQ("out.dmp", p.Value("output"));
  EXPECT_TRUE(p.Has("yes"));
  EXPECT_EQ(3, p.Int("from", 0, 10));
  EXPECT_FALSE(p.Int("to", 0, 10).has_value());
}

TEST(CommandLine, MistakesAreUsageErrors) {
  struct TBad {
    std::vector<std::string> Tokens;
    const char* Message;
  };
  const TBad cases[] = {
      {{"--to", "3"}, "unknown option --to"},
      {{"--from"}, "--from needs a value N"},
      {{"--yes=1"}, "--yes takes no value"},
      {{"-x"}, "unknown option -x"},
  };
  for (const TBad& c : cases) {
    // ADD_FAILURE is reached when Parse returns normally; an exception of another type is not
    // caught here and fails the test by itself.
    try {
      cliArgs::Parse(c.Tokens, Specs);
      ADD_FAILURE() << c.Message;
    } catch (const EUsage& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.Message));
    }
  }
}

TEST(CommandLine, ValuesAreChecked) {
  EXPECT_EQ(-12, cliArgs::ParseInt("-12", "N", -20, 20));
  // With the range -20..20, "21" is one past the end, and the 20-digit number does not fit 64
  // bits.
  for (const char* bad : {"", " 1", "1x", "21", "99999999999999999999"})
    EXPECT_THROW(cliArgs::ParseInt(bad, "N", -20, 20), EUsage) << bad;
  EXPECT_EQ(3, cliArgs::ParseBaud("3", "baud"));
  // Code 3 and the rate 4800 name the same speed.
  EXPECT_EQ(3, cliArgs::ParseBaud("4800", "baud"));
  EXPECT_EQ(8, cliArgs::ParseBaud("115200", "baud"));
  for (const char* bad : {"0", "9", "300", "fast", "", " 3", "3 ", " 4800", "4800x", "99999999999999999999"})
    EXPECT_THROW(cliArgs::ParseBaud(bad, "baud"), EUsage) << bad;
  EXPECT_TRUE(cliArgs::ParseSwitch("On", "fuel"));
  EXPECT_FALSE(cliArgs::ParseSwitch("0", "fuel"));
  EXPECT_THROW(cliArgs::ParseSwitch("maybe", "fuel"), EUsage);
}

}  // namespace
