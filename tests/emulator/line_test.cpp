// The emulated line at frame level: the PC's side is the pseudo-terminal's
// slave, talking through the link's codec directly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "emulator/Emulator.h"
#include "platform/CodePage.h"
#include "tests/emulator/PcLine.h"

namespace {

using namespace std::chrono_literals;
using Emulator::TDirection;
using Emulator::TFault;
using Emulator::TFaultKind;
using Emulator::TLogRecord;
using Emulator::TRecordKind;
using PcLine::Clock;
using PcLine::TPcLine;
using PcLine::TReceived;

// StartWith opens the PC's end at this speed, and RegisterAtAnotherSpeedIgnoresThePc leaves it for
// 9600 and comes back.
constexpr int Rate = 4800;  // the default register's speed

// Building the string byte by byte keeps zeros in the middle of a payload, where a C string would
// end. Values above 127, such as 0xFA, are narrowed to char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

class LineTest : public ::testing::Test {
protected:
  // Registers are added before Start, and the PC's end opens only after it, from the path the
  // running emulator gives. A second call in one test builds the new emulator before the
  // assignment destroys the old one, and Pc stays on the old line until the last statement.
  void StartWith(std::initializer_list<BYTE> addresses, Emulator::TOptions options = {}) {
    Emu = std::make_unique<Emulator::TEmulator>(options);
    for (BYTE a : addresses) Emu->AddRegister(a);
    Emu->Start();
    Pc = std::make_unique<TPcLine>(Emu->PortPath(), Rate);
  }

  // One exchange: the reply frame, if any came within timeoutMs.
  std::optional<TReceived> Ask(BYTE address, BYTE n1, BYTE n2, const std::string& data,
                               int timeoutMs = 1000) {
    Pc->Request(address, n1, n2, data);
    // A frame with a wrong checksum is handed over too, as the CorruptChecksum case shows, so a
    // test that needs a good reply has to check ChecksumOk itself.
    return Pc->Receive(timeoutMs);
  }

  // The note must match exactly: the default takes only frames logged without one, so a frame
  // noted as a retransmission is left out.
  std::vector<TLogRecord> Received(const std::string& note = "") const {
    std::vector<TLogRecord> out;
    for (const TLogRecord& r : Emu->Records())
      if (r.Kind == TRecordKind::Frame && r.Direction == TDirection::Received && r.Note == note)
        out.push_back(r);
    return out;
  }

  std::unique_ptr<Emulator::TEmulator> Emu;
  // Declared after Emu and so destroyed before it: the PC's end closes while the emulator still
  // exists.
  std::unique_ptr<TPcLine> Pc;
};

TEST_F(LineTest, StateQueryIsAnsweredWithItsLayout) {
  StartWith({2});
  const std::optional<TReceived> r = Ask(2, 5, 3, Bytes({0x11}));
  ASSERT_TRUE(r);
  const untECR::TRawFrame& f = r->Frame;
  EXPECT_TRUE(f.ChecksumOk);
  EXPECT_EQ(1, f.Destination);
  EXPECT_EQ(2, f.Source);
  EXPECT_TRUE(f.IsReply());
  EXPECT_EQ(5, f.N1);  // the request's N1 comes back
  // Two bytes, command code and result, and 21 bytes of state.
  ASSERT_EQ(23u, f.Data.size());
  EXPECT_EQ(Bytes({0x11, 0x00, 1, '2', '1'}), f.Data.substr(0, 5));

  // A frame for another address, a bad checksum and an empty payload go unanswered.
  EXPECT_FALSE(Ask(3, 6, f.N2, Bytes({0x11}), 300));
  std::string bad = untECR::EncodeFrame(2, 1, 0, 6, f.N2, Bytes({0x11}));
  // One flipped bit in the last byte spoils the frame but keeps its length, so the receiver still
  // sees a whole frame and has to refuse it by its checksum.
  bad[bad.size() - 1] ^= 0x01;
  Pc->SendBytes(bad);
  EXPECT_FALSE(Pc->Receive(300));
  EXPECT_FALSE(Ask(2, 6, f.N2, "", 300));
  const std::vector<TLogRecord> records = Emu->Records();
  // Silence alone would not tell a refused frame from a lost one; the log has to show that it
  // arrived and failed its checksum.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const TLogRecord& rec) {
    return rec.Kind == TRecordKind::Frame && !rec.ChecksumOk;
  }));
}

TEST_F(LineTest, RetransmissionIsAnsweredAgainAndAppliedOnce) {
  StartWith({2});
  // After the code come the register number in two bytes and the value in five, low byte first.
  const std::string write = Bytes({0x1D, 0, 0, 5, 0, 0, 0, 0});  // stock register 0 := 5
  const std::optional<TReceived> first = Ask(2, 9, 1, write);
  ASSERT_TRUE(first);
  // The marker shows whether the repeated write is executed: a second execution would put 5 back
  // over 99.
  Emu->ModifyState(2, [](EmuState::TState& s) { s.StockRegisters[0] = 99; });
  // Address, N1, N2 and payload are all the same as before, which is what makes this a
  // retransmission and not a second write.
  const std::optional<TReceived> again = Ask(2, 9, 1, write);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->Frame.Data, again->Frame.Data);
  EXPECT_EQ(first->Frame.N1, again->Frame.N1);
  EXPECT_EQ(first->Frame.N2, again->Frame.N2);
  EXPECT_EQ(99, Emu->State(2).StockRegisters[0]);
  EXPECT_EQ(1u, Received("retransmission").size());

  // The next numbers make a new request.
  ASSERT_TRUE(Ask(2, 10, first->Frame.N2, write));
  // The payload is the same, but N1 is now 10 and N2 comes from the last reply, so the write is
  // executed and 99 becomes 5 again.
  EXPECT_EQ(5, Emu->State(2).StockRegisters[0]);
}

TEST_F(LineTest, SearchIsAnsweredByEveryRegisterStaggered) {
  Emulator::TOptions options;
  options.SearchStaggerMs = 80;
  StartWith({2, 3}, options);
  // Destination 0 belongs to neither register, yet both answer the search, each under its own
  // address as Source.
  Pc->Request(0, 0, 0, Bytes({0xFA}));
  const std::vector<TReceived> answers = Pc->ReceiveAll(600);
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(2, answers[0].Frame.Source);
  EXPECT_EQ(3, answers[1].Frame.Source);
  for (const TReceived& a : answers) {
    EXPECT_EQ(Bytes({0xFA, 0}), a.Frame.Data);
    EXPECT_TRUE(a.Frame.IsReply());
  }
  // The gap runs from the last byte of the first answer to the first byte of the second. The bound
  // stays 20 ms under the 80 ms stagger to allow for timing on a busy machine.
  EXPECT_GE(answers[1].First - answers[0].Last, 60ms);
}

TEST_F(LineTest, RegisterAtAnotherSpeedIgnoresThePc) {
  StartWith({2});
  // Only the PC changes speed here; the register stays at 4800.
  Pc->SetRate(9600);
  EXPECT_FALSE(Ask(2, 1, 0, Bytes({0x11}), 400));
  const std::vector<TLogRecord> records = Emu->Records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const TLogRecord& r) {
    // Bytes at the wrong speed never become a frame, so the log holds them as a Bytes record whose
    // note starts with "ignored".
    return r.Kind == TRecordKind::Bytes && r.Note.find("ignored") == 0;
  }));

  // At its own speed the PC moves the register to 9600; from then on only 9600 works.
  Pc->SetRate(Rate);
  // Port 0, speed code 4 (9600 baud) and a 100 ms timeout.
  const std::optional<TReceived> set = Ask(2, 1, 0, Bytes({0x14, 0, 4, 100}));
  ASSERT_TRUE(set);
  // The PC is still at 4800 when this arrives: the reply to a speed change goes out at the old
  // speed, and the new one holds from the next request on.
  EXPECT_EQ(Bytes({0x14, 0}), set->Frame.Data);
  EXPECT_FALSE(Ask(2, 2, set->Frame.N2, Bytes({0x11}), 400));
  Pc->SetRate(9600);
  EXPECT_TRUE(Ask(2, 3, set->Frame.N2, Bytes({0x11})));
}

// Name becomes the end of the test's name, so it has to be unique and made of letters, digits or
// underscores. The test sets Nth itself, so a case gives only the kind and its numbers.
struct TFaultCase {
  const char* Name;
  TFault Fault;
};

class LineFaultTest : public LineTest, public ::testing::WithParamInterface<TFaultCase> {};

// The fault hits the second reply only: the first and third are clean.
TEST_P(LineFaultTest, HitsTheNthReplyOnly) {
  Emulator::TOptions options;
  options.Seed = 7;
  StartWith({2}, options);
  TFault fault = GetParam().Fault;
  // The plain state query below is reply one, so the fault falls on the reply to 0x13.
  fault.Nth = 2;
  Emu->AddFault(fault);

  const std::optional<TReceived> clean = Ask(2, 1, 0, Bytes({0x11}));
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->Frame.ChecksumOk);
  // Taken before the request goes out, so the Delay case measures the whole wait as the PC sees
  // it.
  const Clock::time_point sent = Clock::now();
  const std::optional<TReceived> hit = Ask(2, 2, clean->Frame.N2, Bytes({0x13}), 1000);
  // Null when nothing came. The cases that look into the frame assert f first; Babble accepts
  // either.
  const untECR::TRawFrame* f = hit ? &hit->Frame : nullptr;
  switch (fault.Kind) {
    case TFaultKind::Silent: EXPECT_FALSE(hit); break;
    case TFaultKind::CorruptChecksum:
      ASSERT_TRUE(f);
      EXPECT_FALSE(f->ChecksumOk);
      EXPECT_EQ(Bytes({0x13, 0}), f->Data);
      break;
    case TFaultKind::Garbage:
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->ChecksumOk);
      {
        const std::vector<TLogRecord> records = Emu->Records();
        // The frame itself arrives whole; the noise shows only in the log, as a sent record of 5
        // bytes, the last number in the Garbage case.
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const TLogRecord& r) {
          return r.Kind == TRecordKind::Bytes && r.Direction == TDirection::Sent && r.Data.size() == 5;
        }));
      }
      break;
    case TFaultKind::Split:
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->ChecksumOk);
      // Three chunks, 120 ms apart: longer than the PC's 100 ms silence.
      EXPECT_GE(hit->Last - hit->First, 200ms);
      break;
    case TFaultKind::OtherAddress:
      ASSERT_TRUE(f);
      // Only the sender's address is wrong. Checksum aside, the payload is what register 2 would
      // send, so a PC that did not compare Source would take it.
      EXPECT_NE(2, f->Source);
      EXPECT_EQ(Bytes({0x13, 0}), f->Data);
      break;
    case TFaultKind::OtherCode:
      ASSERT_TRUE(f);
      EXPECT_EQ(2, f->Source);
      // Here the address is right and the command code is not, so only a comparison with the
      // request's code can tell.
      EXPECT_NE(0x13, static_cast<BYTE>(f->Data[0]));
      break;
    case TFaultKind::Delay:
      ASSERT_TRUE(f);
      // Measured to the first byte, so the time the reply takes on the line does not help to reach
      // the bound. The case asks for 300 ms.
      EXPECT_GE(hit->First - sent, 250ms);
      break;
    case TFaultKind::DropLine:
    case TFaultKind::Gone: break;  // tests of their own
    case TFaultKind::Babble: {
      // Noise only, none of it a good frame, never 100 ms apart.
      EXPECT_TRUE(!f || !f->ChecksumOk);
      // Listening for 400 ms outlasts the 300 ms of babble, so the request after the switch does
      // not run into noise.
      for (const TReceived& r : Pc->ReceiveAll(400)) EXPECT_FALSE(r.Frame.ChecksumOk);
      const std::vector<TLogRecord> records = Emu->Records();
      EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const TLogRecord& r) {
        return r.Kind == TRecordKind::Bytes && r.Direction == TDirection::Sent &&
               r.Note == "fault: babble for 300 ms" && r.Data.size() == 4;
      }));
      break;
    }
  }
  // The faulted reply may be missing, so there is no N2 to carry on from. The register answers a
  // new N1 with an N2 it never sent, here 0x55.
  const std::optional<TReceived> after = Ask(2, 3, 0x55, Bytes({0x11}));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Frame.ChecksumOk);
  EXPECT_EQ(2, after->Frame.Source);
  EXPECT_EQ(0x11, static_cast<BYTE>(after->Frame.Data[0]));
}

// DropLine and Gone are left out because the check after the switch expects the register to answer
// again at once on the same line.
INSTANTIATE_TEST_SUITE_P(Kinds, LineFaultTest,
                         ::testing::Values(TFaultCase{"Silent", {TFaultKind::Silent}},
                                           TFaultCase{"Checksum", {TFaultKind::CorruptChecksum}},
                                           TFaultCase{"Garbage", {TFaultKind::Garbage, 0, 0, 0, -1, 5}},
                                           TFaultCase{"Split", {TFaultKind::Split, 0, 0, 0, 120, 3}},
                                           TFaultCase{"OtherAddress", {TFaultKind::OtherAddress}},
                                           TFaultCase{"OtherCode", {TFaultKind::OtherCode}},
                                           TFaultCase{"Delay", {TFaultKind::Delay, 0, 0, 0, 300}},
                                           TFaultCase{"Babble", {TFaultKind::Babble, 0, 0, 0, 300, 4}}),
                         [](const ::testing::TestParamInfo<TFaultCase>& info) {
                           // The name ends the full test name, as in
                           // Kinds/LineFaultTest.HitsTheNthReplyOnly/Silent.
                           return std::string(info.param.Name);
                         });

TEST_F(LineTest, ProbabilityFaultsRepeatWithTheSeed) {
  // Which of 20 replies a 30 % fault silences depends on the seed only.
  auto silenced = [this](std::uint32_t seed) {
    Emulator::TOptions options;
    options.Seed = seed;
    StartWith({2}, options);
    Emu->AddFault(Emulator::ParseFault("silent:p=0.3"));
    std::string pattern;
    // N1 goes from 0 to 19, so no request repeats the one before it. An answered request adds '.',
    // a silenced one 'x' after 150 ms of waiting.
    for (int i = 0; i < 20; ++i) pattern += Ask(2, static_cast<BYTE>(i), 0, Bytes({0x13}), 150) ? '.' : 'x';
    return pattern;
  };
  const std::string first = silenced(11);
  EXPECT_EQ(first, silenced(11));
  // Equal patterns would prove nothing if the fault never fired or always did. With p = 0.3 all 20
  // replies get through with a chance of 0.7^20, about 0.08 %, and the fixed seed keeps the result
  // the same from run to run.
  EXPECT_NE(std::string::npos, first.find('x'));
  EXPECT_NE(std::string::npos, first.find('.'));
}

TEST_F(LineTest, DroppedLineComesBackOnANewSlave) {
  StartWith({2});
  const std::string before = Emu->PortPath();
  Emu->AddFault(Emulator::ParseFault("drop:n=1,ms=300"));
  // The 200 ms wait ends before the 300 ms outage does, so the line cannot be back yet.
  EXPECT_FALSE(Ask(2, 1, 0, Bytes({0x11}), 200));
  // Either end may notice first, so one sign of the drop is enough.
  EXPECT_TRUE(Pc->Closed || !Emu->LineUp());
  ASSERT_TRUE(Emu->WaitForRecords(
      [](const std::vector<TLogRecord>& records) {
        // The first "line open" is from Start and the second from the reopening, so a count of 2
        // means the line is back.
        return std::count_if(records.begin(), records.end(), [](const TLogRecord& r) {
                 return r.Kind == TRecordKind::Event && r.Note.find("line open") == 0;
               }) == 2;
      },
      3000));
  EXPECT_TRUE(Emu->LineUp());
  // The PC has to ask for the path again, because its old descriptor belongs to the terminal that
  // went away.
  Pc = std::make_unique<TPcLine>(Emu->PortPath(), Rate);
  EXPECT_TRUE(Ask(2, 2, 0, Bytes({0x11})));
}

// While the line is down no new terminal gets its number: the PC reopening
// the old path finds no device, not another program's line.
TEST_F(LineTest, ADroppedLinesPathGoesToNoOtherTerminal) {
  StartWith({2});
  const std::string before = Emu->PortPath();
  // A minute is far longer than the test runs, so the line stays down for all the checks below.
  Emu->DropLine(60000);
  ASSERT_TRUE(Emu->WaitForRecords(
      [](const std::vector<TLogRecord>& records) {
        return std::any_of(records.begin(), records.end(), [](const TLogRecord& r) {
          return r.Kind == TRecordKind::Event && r.Note.find("line dropped") == 0;
        });
      },
      3000));
  Pc.reset();  // the PC lets go of the dead line
  // New terminals take the lowest free numbers: enough of them to reach the
  // old one if it were free.
  std::vector<int> others;
  // All 64 masters stay open until the loop is done; closing each at once would hand out the same
  // number again and again.
  for (int i = 0; i < 64; ++i) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    others.push_back(fd);
    char name[PATH_MAX];
    ASSERT_EQ(0, ptsname_r(fd, name, sizeof name));
    EXPECT_NE(before, name);
  }
  for (int fd : others) close(fd);
  // The path must not exist at all, so a PC that opens it gets an error and not a stranger's
  // terminal.
  EXPECT_NE(0, access(before.c_str(), F_OK));
}

// With cmd only that command's replies count; after the hit the register
// executes and answers nothing, search included, until the faults go.
TEST_F(LineTest, GoneRegisterHearsNothingAfterItsLastReply) {
  StartWith({2, 3});
  // The command is read as hexadecimal: the fault fires on register 2's second reply to 0x1D.
  Emu->AddFault(Emulator::ParseFault("gone:cmd=1D,n=2,addr=2"));
  const auto setStock = [](BYTE value) { return Bytes({0x1D, 0, 0, value, 0, 0, 0, 0}); };
  ASSERT_TRUE(Ask(2, 1, 0, setStock(1)));
  // This reply lies between the two writes. If it were counted, the fault would fire here and the
  // next write would go unanswered.
  ASSERT_TRUE(Ask(2, 2, 0, Bytes({0x11})));
  ASSERT_TRUE(Ask(2, 3, 0, setStock(2)));
  // The reply that sets off the fault is still sent and its write still executed; only what
  // follows is lost.
  EXPECT_EQ(2, Emu->State(2).StockRegisters[0]);
  EXPECT_FALSE(Ask(2, 4, 0, setStock(3), 300));
  EXPECT_FALSE(Ask(2, 5, 0, Bytes({0x11}), 300));
  // Still 2: the write of 3 was not merely left unanswered, it was not executed.
  EXPECT_EQ(2, Emu->State(2).StockRegisters[0]);
  // Register 3 is on the same line and answers as before, since the fault names address 2.
  EXPECT_TRUE(Ask(3, 6, 0, Bytes({0x11})));
  Pc->Request(0, 0, 0, Bytes({0xFA}));
  const std::vector<TReceived> answers = Pc->ReceiveAll(400);
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(3, answers[0].Frame.Source);
  Emu->ClearFaults();
  EXPECT_TRUE(Ask(2, 7, 0, setStock(4)));
  EXPECT_EQ(4, Emu->State(2).StockRegisters[0]);
  // G is no hexadecimal digit, so the fault text is refused and not read as command 1.
  EXPECT_THROW(Emulator::ParseFault("gone:cmd=1G,n=1"), Exception);
}

TEST_F(LineTest, PacedRepliesTakeTheirLineTime) {
  Emulator::TOptions options;
  options.Pace = true;
  StartWith({2}, options);
  const Clock::time_point sent = Clock::now();
  const std::optional<TReceived> r = Ask(2, 1, 0, Bytes({0x2D, 1}));  // 45-byte payload
  ASSERT_TRUE(r);
  // At least 53 bytes on the wire at 4800 baud: 110 ms.
  EXPECT_GE(r->Last - sent, 100ms);
}

TEST_F(LineTest, PetrolRequestCarriesTheSequenceOfThePcsReplies) {
  StartWith({2});
  // SendPetrolRequest holds the test's thread until it has a reply or gives up, so the PC's side
  // has to run in a thread of its own.
  std::thread pc([this] {
    // The PC: answers the first request with N2 = 0x40, ignores the second's
    // first transmission, answers its repetition.
    std::optional<TReceived> r = Pc->Receive(2000);
    ASSERT_TRUE(r);
    EXPECT_EQ(1, r->Frame.Destination);
    EXPECT_EQ(2, r->Frame.Source);
    EXPECT_FALSE(r->Frame.IsReply());
    EXPECT_EQ(1, r->Frame.N1);
    ASSERT_EQ(14u, r->Frame.Data.size());  // RCode: code and 13 bytes
    // Low byte first: type 0, sign 1, quantity 1000 as E8 03 in five bytes, then code 17 in five.
    // The fourteenth byte is not compared.
    EXPECT_EQ(Bytes({0x81, 0, 1, 0xE8, 0x03, 0, 0, 0, 17, 0, 0, 0, 0}), r->Frame.Data.substr(0, 13));
    std::string ware = Utf8ToAnsi("БЕНЗИН АИ-95");
    // The name field is 40 bytes wide and padded with spaces. The conversion comes first because
    // the width counts code page bytes, not UTF-8 ones.
    ware.resize(40, ' ');
    // The reply returns the request's N1 and brings the PC's own N2. After the name come the
    // price, 2C 01 = 300, then department 3 and the four taxes.
    Pc->Send(2, untECR::FrameTypeReply, r->Frame.N1, 0x40,
             Bytes({0x81, 0}) + ware + Bytes({0x2C, 0x01, 0, 0, 0, 3, 1, 2, 3, 4}));
    std::optional<TReceived> second = Pc->Receive(2000);
    std::optional<TReceived> repeated = Pc->Receive(2000);
    ASSERT_TRUE(second && repeated);
    EXPECT_EQ(2, second->Frame.N1);
    // The 0x40 from the PC's first reply comes back as N2 of the next request.
    EXPECT_EQ(0x40, second->Frame.N2);
    // Both transmissions carry the same numbers, which lets a PC recognise the repetition.
    EXPECT_EQ(second->Frame.N1, repeated->Frame.N1);
    EXPECT_EQ(second->Frame.N2, repeated->Frame.N2);
    Pc->Send(2, untECR::FrameTypeReply, 2, 0x41, Bytes({0x50, 0}));
  });
  const std::optional<Emulator::TPetrolReply> reply = Emu->SendPetrolRequest(
      2, Emulator::TPetrolKind::RCode, {{"Quantity", 1000}, {"Code", 17}, {"RegType", 0}, {"RegSign", 1}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(0, reply->Result);
  // The emulator hands the name back in UTF-8 with the padding removed.
  EXPECT_EQ("БЕНЗИН АИ-95", reply->Fields["WareName"]);
  EXPECT_EQ(300, reply->Fields["Price"]);
  EXPECT_EQ(3, reply->Fields["Department"]);
  EXPECT_EQ(4, reply->Fields["Tax4"]);
  Emulator::TPetrolOptions options;
  // Short enough for the repetition to arrive well within the 2000 ms the PC's thread waits for
  // it.
  options.TimeoutMs = 300;
  const std::optional<Emulator::TPetrolReply> payIn =
      Emu->SendPetrolRequest(2, Emulator::TPetrolKind::PayIn, {{"Summ", 12345}}, options);
  ASSERT_TRUE(payIn);
  EXPECT_EQ(2, payIn->Transmissions);
  // Once the thread has ended nobody reads the PC's end, which is what leaves the next request
  // unanswered.
  pc.join();
  // An unanswered request gives up after its transmissions.
  options.RepeatCount = 2;
  EXPECT_FALSE(Emu->SendPetrolRequest(2, Emulator::TPetrolKind::RCancel, nlohmann::json::object(), options));
}

}  // namespace

namespace {

// A serial device stand-in: the test holds a pseudo-terminal's master as the
// PC's end, the emulator opens its slave as a device.
TEST(DeviceLine, AttachedDeviceIsAnswered) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  // The slave cannot be opened until the master has been granted and unlocked, so both calls come
  // before the emulator gets the path.
  ASSERT_EQ(0, unlockpt(master));
  const std::string slave = ptsname(master);
  Emulator::TOptions options;
  options.DevicePath = slave;
  Emulator::TEmulator emu(options);
  emu.AddRegister(4);
  emu.Start();
  // With a device given the emulator reports that device's path and not one of a terminal it made.
  EXPECT_EQ(slave, emu.PortPath());
  const std::string request = untECR::EncodeFrame(4, 1, 0, 1, 0, Bytes({0x15, 1}));
  ASSERT_EQ(static_cast<ssize_t>(request.size()), write(master, request.data(), request.size()));
  untECR::TFrameReceiver receiver;
  std::optional<untECR::TRawFrame> reply;
  // A read may end in the middle of a frame; the receiver collects the pieces and calls this once
  // a frame is complete.
  receiver.OnFrame = [&](const untECR::TRawFrame& f) { reply = f; };
  const Clock::time_point deadline = Clock::now() + 2s;
  while (!reply && Clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // Waiting in steps of 100 ms lets the loop look at the deadline even when nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) receiver.Feed(std::string(buffer, static_cast<std::size_t>(n)));
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(4, reply->Source);
  EXPECT_EQ(Bytes({0x15, 0, 4, 150}), reply->Data);  // port 1: 9600 baud, 150 ms
  // The emulator lets go of the slave before the master closes, so it never sees its device hang
  // up.
  emu.Stop();
  close(master);
}

}  // namespace
