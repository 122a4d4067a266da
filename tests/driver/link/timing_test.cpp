// The link's numbers: reply time-outs, the turn-around pause and the bus
// silence rule, each against figures worked out by hand, so that changing one
// term of a formula fails here.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "driver/commands/untCmd.h"
#include "driver/link/untDriver.h"
#include "platform/SysUtils.h"

using namespace untDriver;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr unsigned Rates[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

TEST(LinkTiming, ReplyTimeoutAtEveryRate) {
  // BaseTimeout + byte time × (reply frame + 10); the byte time is 8, 4, 2,
  // 1, 1 ms up to 19200 baud and 0 above.
  struct Case {
    const char* Name;
    std::unique_ptr<untCmd::TECRCommand> Command;
    int Timeout[8];
  };
  Case cases[] = {
      // 1000 ms, 21 + 2 reply bytes: 1033 ms at 9600 baud.
      {"ECRState", std::make_unique<untCmd::TECRState>(), {1264, 1132, 1066, 1033, 1033, 1000, 1000, 1000}},
      // 5000 ms, 28 + 2.
      {"FMState", std::make_unique<untCmd::TFMState>(), {5320, 5160, 5080, 5040, 5040, 5000, 5000, 5000}},
      // 15000 ms, 0 + 2: 15096 ms at 1200 baud.
      {"InitTables", std::make_unique<untCmd::TInitTables>(),
       {15096, 15048, 15024, 15012, 15012, 15000, 15000, 15000}},
      // 1000 ms, 50 + 2: the longest reply.
      {"FieldInfo", std::make_unique<untCmd::TFieldInfo>(), {1496, 1248, 1124, 1062, 1062, 1000, 1000, 1000}},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(CommandTimeout(*c.Command, Rates[i]), c.Timeout[i]) << c.Name << " at " << Rates[i];
}

TEST(LinkTiming, TurnAroundIsFourteenCharactersAndTwentyMs) {
  // 140000 / rate rounded to the nearest, then + 20: 9600 baud 35 ms,
  // 1200 baud 137 ms, 115200 baud 21 ms.
  const std::uint32_t expected[8] = {137, 78, 49, 35, 27, 24, 22, 21};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(TurnAroundMs(Rates[i]), expected[i]) << Rates[i];
  // A quotient exactly half-way goes to the even neighbour: 2.5 and 3.5.
  EXPECT_EQ(TurnAroundMs(56000), 22u);
  EXPECT_EQ(TurnAroundMs(40000), 24u);
}

// Time BeginTransmit takes.
milliseconds TransmitWait(TDriverState& bus) {
  const Clock::time_point start = Clock::now();
  bus.BeginTransmit();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(BusState, SilenceAfterAnIncompleteChunkNoneAfterAFrame) {
  TDriverState bus;
  EXPECT_EQ(bus.State(), BusIdle);
  EXPECT_LT(TransmitWait(bus), milliseconds(50));
  EXPECT_EQ(bus.State(), BusTransmitting);
  bus.ChunkReceived();  // the ECR's bytes while we send change nothing
  EXPECT_EQ(bus.State(), BusTransmitting);
  bus.EndTransmit();
  EXPECT_EQ(bus.State(), BusIdle);

  // Bytes of an unfinished frame: the line is the PC's 100 ms after the last
  // of them, counted from that chunk, not from the wish to send.
  bus.ChunkReceived();
  const Clock::time_point chunk = Clock::now();
  EXPECT_EQ(bus.State(), BusReceiving);
  Sleep(40);
  bus.BeginTransmit();
  const auto silence = std::chrono::duration_cast<milliseconds>(Clock::now() - chunk);
  EXPECT_GE(silence, milliseconds(99));
  EXPECT_EQ(bus.State(), BusTransmitting);
  bus.EndTransmit();
  // Once the 100 ms are over nothing more is waited for.
  bus.ChunkReceived();
  Sleep(110);
  EXPECT_LT(TransmitWait(bus), milliseconds(20));
  bus.EndTransmit();

  // A frame received completely frees the line at once.
  bus.ChunkReceived();
  bus.FrameReceived();
  EXPECT_EQ(bus.State(), BusIdle);
  EXPECT_LT(TransmitWait(bus), milliseconds(50));
}

}  // namespace
