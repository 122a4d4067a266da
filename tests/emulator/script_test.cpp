// Petrol-mode scripts and request encoding.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "emulator/EmuPetrol.h"
#include "emulator/EmuScript.h"
#include "platform/SysUtils.h"

namespace {

using namespace EmuScript;
using EmuPetrol::TPetrolKind;

TEST(Script, StepsOfEachForm) {
  const std::vector<TStep> steps = ParseScript(
      "# a sale\n"
      "{\"kind\": \"RBCode\", \"Quantity\": 2000, \"Barcode\": \"4600000000000\", \"address\": 3}\n"
      "\n"
      "{\"pause\": 250}\n"
      "{\"raw\": \"50 39 30\", \"timeoutMs\": 200, \"repeat\": 1}\n",
      "s.jsonl");
  ASSERT_EQ(3u, steps.size());
  EXPECT_EQ(2, steps[0].Line);
  EXPECT_EQ("RBCode", steps[0].Kind);
  // The address key fills a member of its own that may be empty, hence the dereference, while
  // Quantity is looked up among the request's fields.
  EXPECT_EQ(3, *steps[0].Address);
  EXPECT_EQ(2000, steps[0].Fields["Quantity"]);
  EXPECT_EQ(250, steps[1].PauseMs);
  EXPECT_EQ(std::string("\x50\x39\x30"), steps[2].Raw);
  EXPECT_EQ(200, steps[2].TimeoutMs);
  EXPECT_EQ(1, steps[2].RepeatCount);
}

TEST(Script, BadLinesNameTheirLine) {
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"{\"pause\": 10}\n{\"kind\": \"RCode\", \"Cod\": 1}\n", "s.jsonl:2: RCode has no field \"Cod\""},
      {"{\"kind\": \"Sale\"}\n", "s.jsonl:1: unknown request kind \"Sale\""},
      {"{\"kind\": \"RFree\", \"Department\": 256}\n",
       "s.jsonl:1: RFree.Department must be a whole number from 0 to 255"},
      {"{\"raw\": \"5\"}\n", "s.jsonl:1: \"raw\" must be 1 to 255 bytes in hex"},
      {"{\"kind\": \"PayIn\", \"raw\": \"50\"}\n",
       "s.jsonl:1: give either \"kind\" or \"raw\" (or \"pause\")"},
      {"\n\n{\"pause\": 10\n", "s.jsonl:3: "},
      {"{\"pause\": 1e400}\n", "s.jsonl:1: number overflow parsing '1e400'"},
  };
  for (const auto& c : cases) {
    try {
      ParseScript(c.Text, "s.jsonl");
      ADD_FAILURE() << c.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(0u, std::string(e.what()).find(c.Message)) << e.what();
    }
  }
}

// A folder was read as an empty script and a FIFO blocked: neither is a
// script, and the program stops before it opens a line.
TEST(Script, OnlyABoundedRegularFileIsAScript) {
  char pattern[] = "/tmp/zelvo-emu-script-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern, fifo = dir + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string& path : {dir, fifo, std::string("/dev/zero")}) {
    try {
      LoadScript(path);
      ADD_FAILURE() << path;
    } catch (const Exception& e) {
      EXPECT_EQ(path + ": not a regular file", std::string(e.what()));
    }
    // The same paths go through the real program, whose output is discarded, so its exit status
    // alone shows the refusal. WIFEXITED comes first because WEXITSTATUS means nothing for a
    // process ended by a signal.
    const std::string command =
        std::string("'") + ZELVO_EMULATOR_PATH + "' --script '" + path + "' --exit --quiet >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << path;
  }
  std::filesystem::remove_all(dir);
}

TEST(PetrolRequest, LayoutsFromNamedFields) {
  EmuState::TState state = EmuState::DefaultState();
  // Neither value is among the fields passed below, so finding 7 and 0x1234 in the request shows
  // that they were taken from the state.
  state.Operator = 7;
  state.DocNumber = 0x1234;
  // PayIn: Summ 6 bytes, date and time from the clock, operator, DocNum, Number.
  const std::string payIn =
      EmuPetrol::EncodePetrolRequest(TPetrolKind::PayIn, {{"Summ", 12345}, {"Number", 2}}, &state);
  // 1 code byte, 6 for Summ, 6 for date and time, 1 for the operator, 2 for DocNum and 2 for
  // Number make 18. Numbers go low byte first: 12345 is 0x3039, sent as 39 30. Bytes 7 to 12
  // follow the clock and are not compared.
  ASSERT_EQ(18u, payIn.size());
  EXPECT_EQ(std::string("\x50\x39\x30\0\0\0\0", 7), payIn.substr(0, 7));
  EXPECT_EQ(7, payIn[13]);
  EXPECT_EQ(std::string("\x34\x12\x02\x00", 4), payIn.substr(14));
  // Discounts put DscSign before RegSign on the wire.
  const std::string dFree = EmuPetrol::EncodePetrolRequest(
      TPetrolKind::DFree, {{"RegType", 1}, {"DscSign", 2}, {"RegSign", 3}, {"Summ", 4}});
  // The distinct values 1, 2 and 3 would expose swapped signs. Summ 4 then takes six bytes, which
  // brings the request to 10.
  EXPECT_EQ(std::string("\x83\x01\x02\x03\x04\0\0\0\0\0", 10), dFree);
  // A barcode runs to the end.
  EXPECT_EQ(std::string("\x85\0\0\0\0\0\0\0\0\0", 10) + "123",
            EmuPetrol::EncodePetrolRequest(TPetrolKind::DBCode, {{"Barcode", "123"}}));
}

TEST(PetrolReply, DecodedByItsCode) {
  // The length is given because the reply contains zero bytes. After code 88 and result 00 come
  // PayType 02 and a five-byte PaySumm, 10 27 00 00 00, which is 0x2710 or 10000.
  std::string reply("\x88\x00\x02\x10\x27\x00\x00\x00", 8);
  EmuPetrol::TPetrolReply r = EmuPetrol::DecodePetrolReply(reply);
  EXPECT_EQ(0x88, r.Code);
  EXPECT_EQ(2, r.Fields["PayType"]);
  EXPECT_EQ(10000, r.Fields["PaySumm"]);
  // Too short for its kind: code and result only.
  r = EmuPetrol::DecodePetrolReply(std::string("\x90\xCC", 2));
  EXPECT_EQ(0xCC, r.Result);
  EXPECT_TRUE(r.Fields.empty());
}

}  // namespace
