// The emulator and the driver's link agree byte for byte: commands through
// untDriver::TDriver over the emulator's pseudo-terminal, bound as COM1.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "driver/commands/untCmd.h"
#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "driver/requests/untECRCmd.h"
#include "emulator/Emulator.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/support/EmulatorLine.h"

namespace {

using Emulator::TDirection;
using Emulator::TLogRecord;
using Emulator::TRecordKind;

constexpr int Com = 1;

class DriverEndToEnd : public ::testing::Test {
protected:
  void TearDown() override {
    // The driver goes first, while the line it has open is still being served by the emulator.
    Driver.reset();
    Emu.reset();
  }

  // Registers at these addresses on COM1 and a link driver for the first.
  void Connect(std::initializer_list<BYTE> addresses, int baudCode = 3) {
    Emulator::TOptions options;
    options.BindCom = Com;
    Emu = std::make_unique<Emulator::TEmulator>(options);
    for (BYTE a : addresses) Emu->AddRegister(a);
    Emu->Start();
    Driver = std::make_unique<untDriver::TDriver>();
    untDevice::TDrvDevice& device = Driver->Devices().Current();
    device.SetPortNumber(Com);
    // The default code 3 matches the speed of the registers; code 4 is used below to make the two
    // differ.
    device.SetBaudRate(baudCode);
    // The driver talks to the first address only. Others are reached by a search.
    device.SetAddress(*addresses.begin());
    // The port, speed and address have to be set before the driver is enabled.
    Driver->SetEnabled(true);
  }

  std::size_t Count(const std::function<bool(const TLogRecord&)>& match) const {
    // Records() is called once and the result kept, so begin and end belong to the same list while
    // the emulator goes on logging.
    const std::vector<TLogRecord> records = Emu->Records();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), match));
  }

  // A private registry store and counters file for each test.
  EmulatorLine::TTempEnvironment Env;
  // Members are built in the order declared and destroyed in reverse. Env therefore has to precede
  // this path, which is read from it, and it outlives the emulator and the driver.
  const std::string Dir = Env.Dir().string();
  std::unique_ptr<Emulator::TEmulator> Emu;
  std::unique_ptr<untDriver::TDriver> Driver;
};

TEST_F(DriverEndToEnd, StateQuery) {
  Connect({2});
  untCmd::TECRState state;
  Driver->Execute(state);
  EXPECT_EQ(0, state.ResultByte());
  EXPECT_EQ(1, state.Operator);
  EXPECT_EQ("2.1", state.SoftwareVersion);
  EXPECT_EQ(3455, state.SoftwareBuild);
  EXPECT_EQ(4, state.Mode);
  EXPECT_GE(state.ECRMonth, 1);

  untCmd::TDeviceInfo info;
  Driver->Execute(info);
  EXPECT_EQ(3, info.DeviceSubType);
  EXPECT_EQ(Utf8ToAnsi("ZELVO-EMU ККМ"), info.Name);
}

// The driver sets the speed as a plain number; the register hears it all the same.
TEST_F(DriverEndToEnd, RegisterIgnoresTheDriverAtAnotherSpeed) {
  Connect({2}, 4);  // 9600 baud, the register is at 4800
  Driver->SetRepeatCount(1);
  untCmd::TBeep beep;
  try {
    Driver->Execute(beep);
    ADD_FAILURE() << "answered at 9600 baud";
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(untError::errNoConnection, e.Code);
  }
  // Looks for the note by its beginning, and for at least one record, since the number of attempts
  // does not matter here.
  EXPECT_LE(1u, Count([](const TLogRecord& r) {
              return r.Kind == TRecordKind::Bytes && r.Note.find("ignored: PC at 9600 baud") == 0;
            }));
}

TEST_F(DriverEndToEnd, TableFieldWriteThenRead) {
  Connect({2});
  untCmd::TSetTable set;
  set.Table = 2;
  set.Row = 5;
  set.Field = 2;
  set.FieldType = 1;
  set.Value = Utf8ToAnsi("Петров");
  Driver->Execute(set);
  EXPECT_EQ(0, set.ResultByte());
  untCmd::TGetTable get;
  get.Table = 2;
  get.Row = 5;
  get.Field = 2;
  Driver->Execute(get);
  EXPECT_EQ(0, get.ResultByte());
  EXPECT_EQ(1, get.FieldType);
  // The text comes back padded with zero bytes, so the expected value has to include them.
  EXPECT_EQ(Utf8ToAnsi("Петров") + std::string(15, '\0'), get.Value);

  // Beyond the table's rows: the register's 0x83 reaches the command.
  get.Row = 31;
  // An error code from the register does not throw; it is left in the result byte. No answer at
  // all does throw, as the test at another speed shows.
  Driver->Execute(get);
  EXPECT_EQ(0x83, get.ResultByte());
}

TEST_F(DriverEndToEnd, RetransmissionIsAppliedOnce) {
  Connect({2});
  Emu->AddFault(Emulator::ParseFault("silent:n=1"));
  untCmd::TSetRestRegister set;
  set.RegisterNumber = 2;
  set.Value = -1500;
  Driver->Execute(set);  // the first reply is lost; the driver sends again
  EXPECT_EQ(0, set.ResultByte());
  EXPECT_EQ(-1500, Emu->State(2).StockRegisters[2]);
  const auto isWrite = [](const TLogRecord& r) {
    // The first data byte is the command code. The check for empty data has to stand before it,
    // since a frame may carry none.
    return r.Kind == TRecordKind::Frame && r.Direction == TDirection::Received && !r.Data.empty() &&
           static_cast<BYTE>(r.Data[0]) == 0x1D;
  };
  // Setting a value twice leaves the same value, so the stock register alone could not show a
  // double write. The log can: two frames arrived, one was recognised as a retransmission, and its
  // answer was a repeat of the earlier reply.
  EXPECT_EQ(2u, Count(isWrite));
  EXPECT_EQ(1u, Count([&](const TLogRecord& r) { return isWrite(r) && r.Note == "retransmission"; }));
  EXPECT_EQ(1u, Count([](const TLogRecord& r) {
              return r.Kind == TRecordKind::Frame && r.Direction == TDirection::Sent &&
                     r.Note == "repeated reply";
            }));
}

TEST_F(DriverEndToEnd, SearchFindsTwoAddresses) {
  Connect({2, 5});
  std::mutex lock;
  std::condition_variable changed;
  // A multiset keeps duplicates, so an address reported twice would not pass for one.
  std::multiset<int> found;
  Driver->SetOnSearchReply([&](untDriver::TCustomDriver*, BYTE address) {
    // The lock covers the set because replies may be reported from a thread other than the one
    // that waits.
    std::lock_guard<std::mutex> guard(lock);
    found.insert(address);
    changed.notify_all();
  });
  untCmd::TSearch search;
  Driver->Execute(search);
  std::unique_lock<std::mutex> guard(lock);
  // The condition is tested before waiting, so replies that came earlier are not missed, and the
  // limit turns a lost reply into a failed check instead of a hang.
  changed.wait_for(guard, std::chrono::seconds(3), [&] { return found.size() >= 2; });
  EXPECT_EQ((std::multiset<int>{2, 5}), found);
}

TEST_F(DriverEndToEnd, PetrolRequestAnswered) {
  Connect({2});
  Driver->SetOnRequest([](untDriver::TCustomDriver*, untECRCmd::TEcrCmd& request) {
    // The cast gives null for other kinds of request, which are then left as they came.
    if (auto* code = dynamic_cast<untECRCmd::TRCode*>(&request)) {
      code->WareName = Utf8ToAnsi(code->Code == 17 ? "ДТ ЗИМНЕЕ" : "?");
      // The answer is written into the request object itself. A quantity of 1500 gives the price
      // 3000 checked below.
      code->Price = code->Quantity * 2;
      code->Department = 4;
      code->Tax2 = 1;
    }
  });
  const std::optional<Emulator::TPetrolReply> reply =
      Emu->SendPetrolRequest(2, Emulator::TPetrolKind::RCode, {{"Quantity", 1500}, {"Code", 17}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(1, reply->Transmissions);
  EXPECT_EQ(0, reply->Result);
  // The handler set the name in the ANSI code page, while the emulator hands its fields back as
  // UTF-8.
  EXPECT_EQ("ДТ ЗИМНЕЕ", reply->Fields["WareName"]);
  EXPECT_EQ(3000, reply->Fields["Price"]);
  EXPECT_EQ(4, reply->Fields["Department"]);
  EXPECT_EQ(1, reply->Fields["Tax2"]);

  // A code the PC has no request for, and a request too short for its kind.
  const std::optional<Emulator::TPetrolReply> unknown = Emu->SendPetrolRaw(2, "\x53");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(0xC9, unknown->Result);
  // This code is the known one sent without its parameters, so the result differs from that of the
  // unknown code.
  const std::optional<Emulator::TPetrolReply> shortOne = Emu->SendPetrolRaw(2, "\x50");
  ASSERT_TRUE(shortOne);
  EXPECT_EQ(0xCA, shortOne->Result);
}

}  // namespace
