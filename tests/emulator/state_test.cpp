// State files: the shipped default, round trips, and malformed files refused
// with file, line and reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/EmuState.h"
#include "platform/CodePage.h"

namespace {

using namespace EmuState;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns a freshly made folder and deletes it with all its contents on destruction, so a test that
// leaves early through ASSERT or an exception still cleans up.
class TempDir {
public:
  TempDir() {
    char pattern[] = "/tmp/zelvo-emu-state-XXXXXX";
    Path = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(Path); }
  std::string File(const std::string& name, const std::string& text) const {
    const std::string path = Path + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller gets the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Path;
};

TEST(StateFile, ShippedExampleIsTheDefault) {
  // Compares the raw bytes of the shipped file with the writer's output, so a change to a default
  // or to the JSON layout must be made in that file too. The check after it compares what the
  // loader makes of the file.
  EXPECT_EQ(StateToJson(DefaultState()), ReadFile(ZELVO_DEFAULT_STATE));
  const TState loaded = LoadStateFile(ZELVO_DEFAULT_STATE);
  EXPECT_EQ(StateToJson(DefaultState()), StateToJson(loaded));
}

TEST(StateFile, DefaultIsADeviceTheTestProgramKnows) {
  const TState s = DefaultState();
  EXPECT_EQ(0, s.DeviceInfo.DeviceType);
  EXPECT_EQ(3, s.DeviceInfo.DeviceSubType);
  EXPECT_EQ(1, s.DeviceInfo.ProtocolVersion);
  EXPECT_EQ(0, s.DeviceInfo.ProtocolSubVersion);
  EXPECT_EQ(0, s.DeviceInfo.Model);
  EXPECT_EQ(16u, s.BitNames.size());
  EXPECT_EQ(6u, s.DumpDevices.size());
  EXPECT_GE(s.Tables.size(), 10u);
  int multiRow = 0;
  bool text = false, number = false;
  for (const TTable& t : s.Tables) {
    // The comparison adds 1 for each table with more than one row.
    multiRow += t.RowCount > 1;
    // The conditional selects one of the two flags and sets it, so both end up true only if the
    // tables have text fields as well as number fields.
    for (const TField& f : t.Fields) (f.Type == ftText ? text : number) = true;
  }
  EXPECT_GE(multiRow, 3);
  EXPECT_TRUE(text && number);
}

TEST(StateFile, ChangedStateSurvivesSaveAndLoad) {
  TempDir dir;
  TState s = DefaultState();
  // Texts are held in the ANSI code page, so the UTF-8 literal is converted first. Index 4 is the
  // fifth row, whose default text is "Кассир 5".
  s.Tables[1].Fields[1].Texts[4] = Utf8ToAnsi("Петров");
  s.Tables[0].Fields[0].Numbers[0] = 42;
  s.StockRegisters[3] = -7;
  // An emptied optional must come back empty. A loader that took the missing value for a key left
  // out would restore the default instead.
  s.FiscalMemory.INN.reset();
  s.ClockOffset = -3600;
  const std::string path = dir.Path + "/state.json";
  SaveStateFile(path, s);
  const TState back = LoadStateFile(path);
  EXPECT_EQ(StateToJson(s), StateToJson(back));
  EXPECT_EQ(Utf8ToAnsi("Петров"), back.Tables[1].Fields[1].Texts[4]);
  // Current and initial texts are stored apart, so changing the one must not alter the other in
  // the saved file.
  EXPECT_EQ(Utf8ToAnsi("Кассир 5"), back.Tables[1].Fields[1].InitialTexts[4]);
  EXPECT_FALSE(back.FiscalMemory.INN.has_value());
}

TEST(StateFile, KeysLeftOutKeepTheDefault) {
  // The clock is given as a date but kept as an offset from the host's time. A moment in 2008 lies
  // in the past, so the offset is negative.
  const TState s = ParseState("{\n  \"address\": 7,\n  \"clock\": \"2008-02-29 12:00:00\"\n}\n", "x.json");
  EXPECT_EQ(7, s.Address);
  EXPECT_EQ(DefaultState().Tables.size(), s.Tables.size());
  EXPECT_LT(s.ClockOffset, 0);
}

// One malformed text with the 1-based line and the part of the reason expected for it. Name
// becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct TBadCase {
  const char* Name;
  const char* Text;
  int Line;
  const char* Reason;  // a part of the reason
};

class MalformedStateFile : public ::testing::TestWithParam<TBadCase> {};

TEST_P(MalformedStateFile, IsRefusedWithFileLineAndReason) {
  const TBadCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("bad.json", c.Text);
  try {
    LoadStateFile(path);
    FAIL() << "loaded";
  } catch (const EStateError& e) {
    EXPECT_EQ(path, e.FileName);
    EXPECT_EQ(c.Line, e.Line) << e.what();
    EXPECT_NE(std::string::npos, e.Reason.find(c.Reason)) << e.what();
    // The message is built from the path, the line and the reason, so a handler may use either the
    // separate members or the whole text.
    EXPECT_EQ(path + ":" + std::to_string(c.Line) + ": " + e.Reason, e.what());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedStateFile,
    ::testing::Values(
        TBadCase{"Syntax", "{\n  \"address\": 2,\n  \"mode\" 4\n}\n", 3, "syntax error"},
        TBadCase{"Truncated", "{\n  \"address\": 2,\n  \"tables\": [\n", 4, "unexpected end of input"},
        TBadCase{"DuplicateKey", "{\n  \"mode\": 1,\n  \"mode\": 2\n}", 3, "duplicate key \"mode\""},
        TBadCase{"UnknownKey", "{\n  \"address\": 2,\n  \"adress\": 3\n}", 3, "unknown key \"adress\""},
        TBadCase{"OutOfRange", "{\n  \"address\":\n    1\n}", 3, "\"address\" must lie in 2..255"},
        TBadCase{"WrongType", "{\"flags\": \"3\"}", 1, "\"flags\" must be an integer"},
        TBadCase{"ArrayEntry", "{\"moneyRegisters\": [0,\n -150]}", 2, "\"moneyRegisters\"[1] must lie in 0..281474976710655"},
        TBadCase{"NotCp1251", "{\n\"deviceInfo\": {\"name\": \"\xF0\x9F\x98\x80\"}}", 2, "code page"},
        TBadCase{"PortMissing", "{\n  \"ports\": [{\"baudRate\": 3}],\n  \"port\": 1\n}", 3,
                 "\"port\" 1 is not one of the 1 ports"},
        TBadCase{"BadSpeedCode", "{\"ports\": [\n {\"baudRate\": 9}]}", 2, "\"baudRate\" must lie in 1..8"},
        TBadCase{"BcdTooLong", "{\"fiscalMemory\": {\n\"serial\": 123456789}}", 2, "up to 8 digits"},
        TBadCase{"RowCountMismatch",
                 "{\"tables\": [{\"name\": \"T\", \"rows\": 2, \"fields\": [\n"
                 "  {\"name\": \"F\", \"type\": \"number\", \"size\": 1,\n"
                 "   \"initial\": [1, 2, 3]}]}]}",
                 3, "one value per row (2), not 3"},
        TBadCase{"ValueOutsideRange",
                 "{\"tables\": [{\"name\": \"T\", \"fields\": [\n"
                 "  {\"name\": \"F\", \"type\": \"number\", \"size\": 1, \"min\": 1, \"max\": 9,\n"
                 "   \"values\":\n     10}]}]}",
                 4, "must lie in 1..9"},
        TBadCase{"TextTooLong",
                 "{\"tables\": [{\"name\": \"T\", \"fields\": [\n"
                 "  {\"name\": \"F\", \"type\": \"text\", \"size\": 2, \"initial\": \"abc\"}]}]}",
                 2, "longer than 2 characters"},
        TBadCase{"FieldLacksType",
                 "{\"tables\": [{\"name\": \"T\", \"fields\": [\n  {\"name\": \"F\", \"size\": 1}]}]}", 2,
                 "the field lacks \"type\""},
        TBadCase{"NotAnObject", "[1, 2]", 1, "must be a JSON object"},
        TBadCase{"NumberOverflow", "{\n  \"flags\": 1e400\n}", 2, "number overflow parsing '1e400'"}),
    [](const ::testing::TestParamInfo<TBadCase>& info) { return std::string(info.param.Name); });

TEST(StateFile, MissingFileNamesTheFileAndTheSystemsReason) {
  try {
    LoadStateFile("/nonexistent/state.json");
    FAIL();
  } catch (const EStateError& e) {
    EXPECT_EQ(0, e.Line);
    EXPECT_STREQ("/nonexistent/state.json: No such file or directory", e.what());
  }
}

// Lists longer than the state can hold and deep nesting are refused where
// the reading reaches the limit, not after the whole file was built: the line
// is that of the first entry too many.
TEST(StateFile, CountsAndNestingAreCheckedWhileReading) {
  const auto lines = [](const std::string& head, int count, const std::string& entry, const std::string& tail) {
    std::string text = head;
    for (int i = 0; i < count; ++i) text += (i ? ",\n" : "\n") + entry;
    return text + tail;
  };
  struct TCase {
    std::string Text;
    int Line;
    std::string Reason;
  };
  const std::string table = R"({"name": "T", "fields": [{"name": "F", "type": "number", "size": 1}]})";
  const std::string field = R"({"name": "F", "type": "number", "size": 1})";
  const std::vector<TCase> cases = {
      {lines("{\"moneyRegisters\": [", 70000, "1", "]}"), 65537, "\"moneyRegisters\" must hold at most 65535 entries"},
      {lines("{\"stockRegisters\": [", 65536, "1", "]}"), 65537, "\"stockRegisters\" must hold at most 65535 entries"},
      {lines("{\"tables\": [", 300, table, "]}"), 256, "\"tables\" must hold at most 254 entries"},
      {lines("{\"tables\": [{\"name\": \"T\", \"fields\": [", 256, field, "]}]}"), 257,
       "\"fields\" must hold at most 255 entries"},
      {lines("{\"ports\": [", 256, R"({"baudRate": 3})", "]}"), 257, "\"ports\" must hold at most 255 entries"},
      {"{\"tables\":\n" + std::string(16, '[') + std::string(16, ']') + "}", 2, "nested deeper than 16 levels"},
      {std::string(40000, '[') + std::string(40000, ']'), 1, "nested deeper than 16 levels"},
      // Each cell is held for every row: a table of 16 fields of 65535 rows
      // fits, a second one does not.
      {lines("{\"tables\": [", 2, R"({"name": "T", "rows": 65535, "fields": [)" + lines("", 16, field, "]}"), "]}"),
       19, "the tables hold more than 1048576 cells (rows times fields)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reason);
    try {
      ParseState(c.Text, "big.json");
      ADD_FAILURE() << "loaded";
    } catch (const EStateError& e) {
      EXPECT_EQ(c.Line, e.Line) << e.what();
      EXPECT_EQ(c.Reason, e.Reason);
    }
  }
  // The limits themselves are allowed.
  EXPECT_EQ(65535u, ParseState(lines("{\"moneyRegisters\": [", 65535, "1", "]}"), "big.json").MoneyRegisters.size());
  // Together with the refusal of the 255th table above, this fixes the limit exactly and would
  // catch a comparison that is off by one.
  EXPECT_EQ(254u, ParseState(lines("{\"tables\": [", 254, table, "]}"), "big.json").Tables.size());
}

// A FIFO, a folder or a device is no state file; nothing blocks or fills.
TEST(StateFile, OnlyABoundedRegularFileIsRead) {
  TempDir dir;
  const std::string fifo = dir.Path + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string huge = dir.File("huge.json", "");
  // One byte over the limit, 33554433 in all. Growing the file by resizing avoids writing 32 MiB
  // of data from the test.
  std::filesystem::resize_file(huge, MaxStateFileSize + 1);
  for (const std::string& path : {fifo, dir.Path, std::string("/dev/zero")}) {
    try {
      LoadStateFile(path);
      ADD_FAILURE() << path;
    } catch (const EStateError& e) {
      EXPECT_EQ(path + ": not a regular file", std::string(e.what()));
    }
  }
  try {
    LoadStateFile(huge);
    ADD_FAILURE() << huge;
  } catch (const EStateError& e) {
    EXPECT_EQ(huge + ": larger than 33554432 bytes", std::string(e.what()));
  }
}

// The program refuses a malformed state before it opens a line, and --save
// never touches the file it could not load.
TEST(StateFile, ProgramRefusesAMalformedFileAndLeavesItAlone) {
  TempDir dir;
  const std::string text = "{\n  \"operator\": 300\n}\n";
  const std::string path = dir.File("bad.json", text);
  const std::string err = dir.Path + "/err.txt";
  // Standard error goes to a file in the temporary folder so that the message can be checked after
  // the program ends. The quotes keep each path a single shell word.
  const std::string command = std::string("'") + ZELVO_EMULATOR_PATH + "' --state '" + path +
                              "' --save --exit >/dev/null 2>'" + err + "'";
  const int status = std::system(command.c_str());
  // Stops here if the program was killed by a signal, because the exit status read next would then
  // have no meaning.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(2, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, ReadFile(err).find(path + ":2: \"operator\" must lie in 0..255"))
      << ReadFile(err);
  EXPECT_EQ(text, ReadFile(path));
}

}  // namespace
