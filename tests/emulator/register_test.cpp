// One register's answers: payload layouts, result bytes for parameters
// outside its state, state changes, retransmissions.
#include <gtest/gtest.h>

#include <ctime>

#include "driver/commands/untCUtil.h"
#include "emulator/EmuRegister.h"
#include "platform/CodePage.h"

namespace {

using namespace EmuRegister;
using untCUtil::GetWord;

// Taking a list and not a literal keeps zero bytes, which many of these payloads contain.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

class RegisterTest : public ::testing::Test {
protected:
  // Each test gets a new fixture and so a register in its default state.
  TRegister Reg{EmuState::DefaultState()};
  // Goes straight to Execute, without frame numbers; the tests about retransmission call Answer
  // for that reason.
  std::string Run(std::initializer_list<int> request) { return Reg.Execute(Bytes(request)); }
};

struct TErrorCase {
  const char* Name;
  // The list only points to its numbers. They live as long as the cases array because each case is
  // initialised in place there; a TErrorCase copied out of a temporary would be left pointing at
  // nothing.
  std::initializer_list<int> Request;
  int Result;
  std::size_t PayloadLength;  // zero bytes after the result, so the PC can decode it
};

TEST_F(RegisterTest, ParametersOutsideTheStateGetTheResultBytes) {
  // Read from the state, so that "N+1" stays one past the last table if the default tables change.
  const std::size_t tables = Reg.State().Tables.size();
  // Numbers wider than a byte go low byte first. In a table write, table, two bytes of row, field
  // and type come before the value, so "set text too long" sends the 17 letters A to Q and a
  // closing zero.
  const TErrorCase cases[] = {
      {"money register N", {0x1A, 16, 0}, 0x81, 6},
      {"operational register N", {0x1B, 32, 0}, 0x81, 2},
      {"stock register N", {0x1C, 8, 0}, 0x81, 4},
      {"set stock register N", {0x1D, 8, 0, 1, 0, 0, 0, 0}, 0x81, 0},
      {"table 0", {0x2D, 0}, 0x82, 43},
      {"table N+1", {0x2D, static_cast<int>(tables + 1)}, 0x82, 43},
      {"field info table", {0x2E, static_cast<int>(tables + 1), 1}, 0x82, 50},
      {"field info field", {0x2E, 1, 6}, 0x84, 50},
      {"get row", {0x1F, 1, 2, 0, 1}, 0x83, 2},
      {"get field", {0x1F, 2, 1, 0, 3}, 0x84, 2},
      {"set field type", {0x1E, 1, 1, 0, 1, 1, 'A', 0}, 0x8B, 0},
      {"set value above max", {0x1E, 1, 1, 0, 1, 0, 100, 0, 0, 0}, 0x8C, 0},
      {"set text too long",
       {0x1E, 4,   1,   0,   1,   1,   'A', 'B', 'C', 'D', 'E', 'F',
        'G',  'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 0},
       0x8C,
       0},
      {"dump device", {0x01, 7, 0, 0}, 0x85, 34},
      {"dump block", {0x01, 2, 2, 0}, 0x86, 34},
      {"bit", {0x10, 16}, 0x87, 20},
      {"get port", {0x15, 2}, 0x88, 2},
      {"set port", {0x14, 2, 4, 100}, 0x88, 0},
      {"speed code", {0x14, 0, 9, 100}, 0x89, 0},
      {"31 February", {0x22, 31, 2, 8}, 0x07, 0},
      {"hour 24", {0x21, 24, 0, 0}, 0x07, 0},
      {"short request", {0x1A, 1}, 0x01, 6},
      {"unknown command", {0x42}, 0x8A, 0},
  };
  for (const TErrorCase& c : cases) {
    const std::string reply = Reg.Execute(Bytes(c.Request));
    // The checks below read the first two bytes, so a shorter reply has to end the test here.
    ASSERT_GE(reply.size(), 2u) << c.Name;
    // The request's code comes back with an error too, even 0x42, which the register does not
    // know.
    EXPECT_EQ(*c.Request.begin(), static_cast<BYTE>(reply[0])) << c.Name;
    EXPECT_EQ(c.Result, static_cast<BYTE>(reply[1])) << c.Name;
    // The length counts as much as the zeros: a refused request still gets a reply as long as its
    // command's layout needs.
    EXPECT_EQ(std::string(c.PayloadLength, '\0'), reply.substr(2)) << c.Name;
  }
}

TEST_F(RegisterTest, StateReplyLayoutFollowsTheClock) {
  const std::string reply = Run({0x11});
  // Two bytes of code and result, then 21 of state; the offsets below count from the state.
  ASSERT_EQ(2u + 21u, reply.size());
  const std::string p = reply.substr(2);
  EXPECT_EQ(1, p[0]);  // operator
  EXPECT_EQ("21", p.substr(1, 2));
  EXPECT_EQ(3455, GetWord(p, 3));
  EXPECT_EQ(Bytes({12, 5, 8}), p.substr(5, 3));
  EXPECT_EQ(4, p[12]);  // mode
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and the reply has two digits: 2031 would be 131, and 131 % 100 = 31.
  // tm_mon starts at 0, hence the + 1 for the month.
  EXPECT_EQ(tm.tm_year % 100, p[17]);
  EXPECT_EQ(tm.tm_mon + 1, p[16]);

  // The clock then runs from the date and time the PC set.
  EXPECT_EQ(Bytes({0x22, 0}), Run({0x22, 29, 2, 8}));
  // Half a minute before midnight, so the date and the minute hold while the test runs.
  EXPECT_EQ(Bytes({0x21, 0}), Run({0x21, 23, 59, 30}));
  const std::string later = Run({0x11}).substr(2);
  // Day, month, year, hour and minute. The comparison stops before the seconds, which may already
  // have moved on.
  EXPECT_EQ(Bytes({29, 2, 8, 23, 59}), later.substr(15, 5));
}

TEST_F(RegisterTest, FiscalMemoryNumbersArePackedBcdOrAllFF) {
  Reg.State().FiscalMemory.Serial = 12345678;
  Reg.State().FiscalMemory.INN = 987654321;
  // An unset number is a case of its own: it is sent as FF in every byte, not as zero.
  Reg.State().FiscalMemory.ECLNumber.reset();
  const std::string p = Run({0x12}).substr(2);
  ASSERT_EQ(28u, p.size());
  EXPECT_EQ("1.0", p.substr(0, 3));
  // Two digits to a byte, last pair first: 12345678 becomes 78 56 34 12.
  EXPECT_EQ(Bytes({0x78, 0x56, 0x34, 0x12}), p.substr(5, 4));
  // Nine digits are filled up to twelve, 00 09 87 65 43 21, and sent from the right.
  EXPECT_EQ(Bytes({0x21, 0x43, 0x65, 0x87, 0x09, 0x00}), p.substr(15, 6));
  EXPECT_EQ(std::string(5, '\xFF'), p.substr(23, 5));
}

TEST_F(RegisterTest, TableWritesChangeTheStateAndInitTablesRestoresThem) {
  // Numeric: 4 bytes sent, Size bytes back; text: up to the zero byte.
  EXPECT_EQ(Bytes({0x1E, 0}), Run({0x1E, 2, 3, 0, 1, 0, 0x40, 0xE2, 0x01, 0}));
  // 40 E2 01 00 is 0x1E240 = 123456. The zero before it is the field's type, numeric.
  EXPECT_EQ(Bytes({0x1F, 0, 0, 0x40, 0xE2, 0x01, 0}), Run({0x1F, 2, 3, 0, 1}));
  EXPECT_EQ(Bytes({0x1E, 0}), Run({0x1E, 4, 2, 0, 1, 1, 'A', 'B', 0}));
  const std::string text = Run({0x1F, 4, 2, 0, 1});
  // Type 1 is text, and the reply fills the 16-byte field with zeros after "AB".
  EXPECT_EQ(Bytes({0x1F, 0, 1, 'A', 'B'}) + std::string(14, '\0'), text);

  const std::string info = Run({0x2E, 2, 2}).substr(2);
  EXPECT_EQ(Utf8ToAnsi("Имя"), info.substr(0, 3));
  // The field's name takes the first 40 bytes. Then come type 1, size 21 and eight zero bytes,
  // which makes the 50 bytes expected of a refused request as well.
  EXPECT_EQ(Bytes({1, 21, 0, 0, 0, 0, 0, 0, 0, 0}), info.substr(40));

  EXPECT_EQ(Bytes({0x24, 0}), Run({0x24}));
  // Back to 3 from 123456, so the reset undid the write above.
  EXPECT_EQ(Bytes({0x1F, 0, 0, 3, 0, 0, 0}), Run({0x1F, 2, 3, 0, 1}));
}

TEST_F(RegisterTest, StockRegisterTakesFortyBitTwosComplement) {
  EXPECT_EQ(Bytes({0x1D, 0}), Run({0x1D, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(-1, Reg.State().StockRegisters[1]);
  // The reply has room for four of the five bytes, and FF FF FF FF is still -1. The write after it
  // sends 2^32, which would lose its top bit here and is refused with 0x8C.
  EXPECT_EQ(Bytes({0x1C, 0, 0xFF, 0xFF, 0xFF, 0xFF}), Run({0x1C, 1, 0}));
  // More than the reply's 32 bits can carry.
  EXPECT_EQ(Bytes({0x1D, 0x8C}), Run({0x1D, 1, 0, 0, 0, 0, 0, 1}));
}

TEST_F(RegisterTest, PortSpeedIsTheLineSpeed) {
  EXPECT_EQ(4800, Reg.LineRate());
  EXPECT_EQ(Bytes({0x14, 0}), Run({0x14, 0, 5, 50}));
  // The speed follows from the register's own port 0 setting, so it changes as soon as the command
  // has been executed: code 5 is 19200.
  EXPECT_EQ(19200, Reg.LineRate());
  EXPECT_EQ(Bytes({0x15, 0, 5, 50}), Run({0x15, 0}));
}

TEST_F(RegisterTest, RetransmissionIsAnsweredAgainAndNotExecuted) {
  const std::string write = Bytes({0x1D, 0, 0, 5, 0, 0, 0, 0});
  const TAnswer first = Reg.Answer(1, 7, 3, write);
  EXPECT_FALSE(first.Repeated);
  Reg.State().StockRegisters[0] = 99;  // changed behind the PC's back
  const TAnswer again = Reg.Answer(1, 7, 3, write);
  EXPECT_TRUE(again.Repeated);
  // The stored reply is sent again whole, N2 included, so the PC cannot tell it from the first.
  EXPECT_EQ(first.Data, again.Data);
  EXPECT_EQ(first.N2, again.N2);
  EXPECT_EQ(99, Reg.State().StockRegisters[0]);
  // New numbers: a new request.
  const TAnswer next = Reg.Answer(1, 8, first.N2, write);
  EXPECT_FALSE(next.Repeated);
  EXPECT_EQ(5, Reg.State().StockRegisters[0]);
  // Each executed request gets a new N2, even when its payload equals the one before.
  EXPECT_NE(first.N2, next.N2);
}

TEST_F(RegisterTest, PetrolNumbersFollowThePcsLastReply) {
  BYTE n1 = 0, n2 = 0;
  // Both numbers are results, written through references.
  Reg.NextPetrolNumbers(n1, n2);
  EXPECT_EQ(1, n1);
  // The PC has not replied to anything yet, so there is no number of its own to return.
  EXPECT_EQ(0, n2);
  Reg.PetrolReplyReceived(9);
  // N1 goes up by one with each new request, while N2 is the 9 just taken from the PC's reply.
  Reg.NextPetrolNumbers(n1, n2);
  EXPECT_EQ(2, n1);
  EXPECT_EQ(9, n2);
}

}  // namespace
