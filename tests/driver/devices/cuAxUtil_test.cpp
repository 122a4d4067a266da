/*
 * Checks the binary form of a device list against images built by hand, and the ways a list goes
 * into that form and back. The path runs from a TDrvDevices list through SaveToImage into a
 * TSaveZelvoDevices tree and through WriteComponentImage into bytes; ReadComponentImage and
 * LoadFromImage go back, the latter also storing the list in the registry. The persist adapter
 * puts both directions behind HRESULT calls, and the snapshot test reaches it through a COM
 * object. The ZELVO_REGISTRY variable is shared by the whole process, so the fixture must set it
 * and reload the stores before a list is loaded.
 */
#include "driver/automation/cuAxUtil.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/commands/untError.h"
#include "driver/devices/untDevice.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace {

using namespace cuAxUtil;
using untDevice::TDrvDevice;
using untDevice::TDrvDevices;

// A short string of the stream: length byte and characters.
std::string Short(const std::string& text) { return char(text.size()) + text; }
// Takes ints so that values such as 0xFF need no cast at the call, and appends them one by one so
// that zero bytes stay in the string; a plain character literal would end at the first zero.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string result;
  for (int b : bytes) result.push_back(static_cast<char>(b));
  return result;
}
// Puts the resource header before a stream: 3 type bytes, the 17-character name, 3 more bytes and
// a 4-byte length, 27 bytes in total. The length is little-endian, so the 155 bytes of the default
// stream give 9B 00 00 00.
std::string Image(const std::string& stream) {
  const auto length = static_cast<std::uint32_t>(stream.size());
  return Bytes({0xFF, 0x0A, 0x00}) + "TSAVEZELVODEVICES" + Bytes({0, 0x30, 0x10}) +
         Bytes({int(length & 0xFF), int(length >> 8 & 0xFF), int(length >> 16 & 0xFF),
                int(length >> 24)}) +
         stream;
}

// Converted because the image holds ANSI text: 12 characters take 12 bytes there, while the UTF-8
// literal has 23. The length byte 12 and the image size of 182 depend on it.
const std::string DefaultName = Utf8ToAnsi("Без названия");

// The child record of one default device, as the writer gives it.
std::string DefaultChild(const std::string& name = DefaultName) {
  // Tag 0x08 is False, 0x02 a one-byte integer and 0x06 a short text. An empty DeviceName is left
  // out altogether, as is the empty MachineName of a default device. The two closing zeros end the
  // property list and the child's own, empty, list of children.
  return Short("TSaveZelvoDevice") + Short("") + Short("Fuel") + Bytes({0x08}) +
         Short("Address") + Bytes({0x02, 2}) + Short("BaudRate") + Bytes({0x02, 3}) +
         (name.empty() ? "" : Short("DeviceName") + Bytes({0x06}) + Short(name)) +
         Short("PortNumber") + Bytes({0x02, 1}) + Short("DeviceNumber") + Bytes({0x02, 1}) +
         Short("DeviceEnabled") + Bytes({0x08}) + Bytes({0, 0});
}
// The current number goes out as a one-byte integer, so it must not exceed 127. The last zero ends
// the root's properties; the children follow, and the caller adds the zero that ends their list.
std::string RootHead(int current = 1) {
  return "TPF0" + Short("TSaveZelvoDevices") + Short("") + Short("DeviceNumber") +
         Bytes({0x02, current}) + Bytes({0});
}
// The image of the default list.
std::string DefaultImage() { return Image(RootHead() + DefaultChild() + Bytes({0})); }

// A file that cannot be opened gives an empty string and no error. Tests that compare the store
// before and after therefore save a list first, so that there is content to compare.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A copy of one device's properties, detached from the list, so that a state can be kept and
// compared after the list has changed. The field order must match the braces in Values.
struct TDeviceValues {
  bool Fuel;
  int Address, BaudRate;
  std::string DeviceName;
  int PortNumber;
  std::string MachineName;
  int DeviceNumber;
  bool DeviceEnabled;
  bool operator==(const TDeviceValues&) const = default;
  // GoogleTest finds this function by argument lookup and uses it when a comparison fails. The
  // name is turned into UTF-8 for the console, and the machine name is shown by its length because
  // the sample one has 300 characters.
  friend void PrintTo(const TDeviceValues& v, std::ostream* out) {
    *out << "{" << v.Fuel << " " << v.Address << " " << v.BaudRate << " '"
         << AnsiToUtf8(v.DeviceName) << "' " << v.PortNumber << " '" << v.MachineName.size()
         << " chars' #" << v.DeviceNumber << " " << v.DeviceEnabled << "}";
  }
};
// Keeps the list order, so two lists are equal here only if their devices stand in the same order.
// Which device is current is not part of the result; tests that care check it separately.
std::vector<TDeviceValues> Values(const TDrvDevices& list) {
  std::vector<TDeviceValues> result;
  for (int i = 0; i < list.Count(); ++i) {
    const TDrvDevice& d = list.Items(i);
    result.push_back({d.Fuel(), d.Address(), d.BaudRate(), d.DeviceName(), d.PortNumber(),
                      d.MachineName(), d.DeviceNumber(), d.DeviceEnabled()});
  }
  return result;
}

// Every test works on a registry store of its own.
class ImageTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string.
    std::string dir = (std::filesystem::temp_directory_path() / "zelvo-image-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    FDir = dir;
    setenv("ZELVO_REGISTRY", Store().c_str(), 1);
    // The stores are reloaded after the variable changes, so that the test works on its own file
    // and not on what an earlier test left in memory.
    RegReloadStores();
  }
  void TearDown() override {
    // The variable is cleared and the stores are reloaded before the directory goes, so nothing is
    // left bound to a file that is about to be deleted.
    unsetenv("ZELVO_REGISTRY");
    RegReloadStores();
    std::filesystem::remove_all(FDir);
  }
  // Only the path; the file itself does not exist until something is saved. One test relies on
  // that to show that nothing was written.
  std::filesystem::path Store() const { return FDir / "registry.reg"; }

  // Three devices, the second current, values at the ends of their ranges.
  static void FillSample(TDrvDevices& list) {
    // Expects a store without devices: the load then supplies the single default device, number 1,
    // which the next lines change.
    list.LoadFromRegistry();
    TDrvDevice& first = list.Current();
    first.SetFuel(true);
    first.SetAddress(255);
    first.SetBaudRate(8);
    first.SetDeviceName(Utf8ToAnsi("Касса №1 — зал"));
    first.SetPortNumber(32);
    // 300 characters do not fit behind a one-byte length, which forces the long text form in the
    // image.
    first.SetMachineName(std::string(300, 'm'));  // a long text
    first.SetDeviceEnabled(true);
    TDrvDevice& second = list.Add();
    second.SetDeviceName("");
    // Moving this device to 99 frees number 2, which the next Add takes. After the sort the
    // numbers are 1, 2, 99, so the device with the empty name ends at index 2.
    second.SetDeviceNumber(99);
    TDrvDevice& third = list.Add();
    third.SetAddress(200);  // 16-bit tag
    list.Sort();            // as a load leaves it
    // Add makes the new device current, so number 99 has to be selected again.
    list.SelectNumber(99);
  }

  std::filesystem::path FDir;
};

// ---------------------------------------------------------------- writer

TEST_F(ImageTest, DefaultListGivesThe182ByteImage) {
  // The store is empty, so the list holds one default device. Of the 182 bytes, 27 are the header
  // and 155 the stream: 39 for the root head, 115 for the child and 1 to end the children.
  TDrvDevices list;
  list.LoadFromRegistry();
  TSaveZelvoDevices image;
  SaveToImage(list, image);
  const std::string bytes = WriteComponentImage(image);
  EXPECT_EQ(bytes.size(), 182u);
  EXPECT_EQ(bytes, DefaultImage());
  EXPECT_EQ(WriteComponentStream(image).size(), 155u);
}

// An integer and the exact bytes expected for it: the tag, then the value in little-endian two's
// complement.
struct TIntegerCase {
  std::int32_t Value;
  std::string Encoded;
};

class IntegerTagTest : public ::testing::TestWithParam<TIntegerCase> {};

// Address serves as a carrier for any 32-bit value, because the image classes do not check ranges;
// that happens when the image goes into a device list. The key is searched with its length byte,
// and the bytes right behind it are compared.
TEST_P(IntegerTagTest, ShortestTagAndBack) {
  TSaveZelvoDevices image;
  image.AddDevice().Address = GetParam().Value;
  const std::string stream = WriteComponentStream(image);
  const std::string key = Short("Address");
  const std::size_t at = stream.find(key);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(stream.substr(at + key.size(), GetParam().Encoded.size()), GetParam().Encoded);
  TSaveZelvoDevices back;
  ReadComponentStream(stream, back);
  ASSERT_EQ(back.DeviceCount(), 1u);
  EXPECT_EQ(back.Device(0).Address, GetParam().Value);
}

// The values sit where the tag has to change: 127 fits one signed byte, but 128 would read back as
// -128 there and so takes the 16-bit tag; 32768 likewise needs the 32-bit one. The smallest value
// is written as a subtraction because 2147483648 is no int literal.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerTagTest,
    ::testing::Values(TIntegerCase{0, Bytes({0x02, 0x00})},
                      TIntegerCase{127, Bytes({0x02, 0x7F})},
                      TIntegerCase{-128, Bytes({0x02, 0x80})},
                      TIntegerCase{128, Bytes({0x03, 0x80, 0x00})},
                      TIntegerCase{-129, Bytes({0x03, 0x7F, 0xFF})},
                      TIntegerCase{32767, Bytes({0x03, 0xFF, 0x7F})},
                      TIntegerCase{32768, Bytes({0x04, 0x00, 0x80, 0x00, 0x00})},
                      TIntegerCase{-2147483647 - 1, Bytes({0x04, 0x00, 0x00, 0x00, 0x80})}));

// ---------------------------------------------------------------- reader

TEST_F(ImageTest, RoundTripOfAListWritesTheRegistry) {
  TDrvDevices list;
  FillSample(list);
  TSaveZelvoDevices image;
  SaveToImage(list, image);
  const std::string bytes = WriteComponentImage(image);
  // Tag 0x0C has a four-byte length: 300 is 1 * 256 + 44, hence 44, 1, 0, 0.
  EXPECT_NE(bytes.find(Bytes({0x0C, 44, 1, 0, 0}) + std::string(300, 'm')), std::string::npos);

  TSaveZelvoDevices back;
  ReadComponentImage(bytes, back);
  TDrvDevices loaded;
  loaded.LoadFromRegistry();
  // No SaveToRegistry call follows, so the list read into stored below shows that a successful
  // LoadFromImage writes the registry itself.
  LoadFromImage(loaded, back);
  EXPECT_EQ(Values(loaded), Values(list));
  EXPECT_EQ(loaded.Current().DeviceNumber(), 99);
  EXPECT_EQ(loaded.Items(2).DeviceName(), "");  // left out, read back empty

  TDrvDevices stored;
  stored.LoadFromRegistry();
  EXPECT_EQ(Values(stored), Values(list));
  EXPECT_EQ(stored.Current().DeviceNumber(), 99);
}

TEST_F(ImageTest, ReadsEveryTagOfTheFormat) {
  // As another writer may put it: filer flags with a child position, the
  // properties in another order and case, long text and integer tags.
  const std::string child =
      Bytes({0xF2, 0x02, 0x00}) + Short("TSaveZelvoDevice") + Short("Pump") +
      Short("deviceNumber") + Bytes({0x04, 7, 0, 0, 0}) + Short("Fuel") + Bytes({0x09}) +
      Short("BaudRate") + Bytes({0x03, 5, 0}) + Short("Address") + Bytes({0x02, 40}) +
      Short("DeviceName") + Bytes({0x0C, 3, 0, 0, 0}) + "AZS" + Short("MachineName") +
      Bytes({0x06}) + Short("pc") + Short("PortNumber") + Bytes({0x04, 9, 0, 0, 0}) +
      Short("DeviceEnabled") + Bytes({0x09}) + Bytes({0, 0});
  // The root class name differs from the writer's and is still accepted, whereas a foreign child
  // class is refused in RefusesMalformedImages.
  const std::string stream = "TPF0" + Short("TAnyRoot") + Short("Root") +
                             Short("DeviceNumber") + Bytes({0x03, 7, 0}) + Bytes({0}) + child +
                             Bytes({0});
  TSaveZelvoDevices image;
  // The resource name is "X" and the length field is zero, so the reader must find the end of the
  // stream by its own terminators and not by that field.
  ReadComponentImage(Bytes({0xFF, 0x0A, 0x00}) + "X" + Bytes({0, 0x30, 0x10, 0, 0, 0, 0}) +
                         stream,
                     image);
  EXPECT_EQ(image.DeviceNumber, 7);
  ASSERT_EQ(image.DeviceCount(), 1u);
  const TSaveZelvoDevice& d = image.Device(0);
  EXPECT_TRUE(d.Fuel);
  EXPECT_EQ(d.Address, 40);
  EXPECT_EQ(d.BaudRate, 5);
  EXPECT_EQ(d.DeviceName, "AZS");
  EXPECT_EQ(d.PortNumber, 9);
  EXPECT_EQ(d.MachineName, "pc");
  EXPECT_EQ(d.DeviceNumber, 7);
  EXPECT_TRUE(d.DeviceEnabled);
}

// Each case changes one spot of an otherwise valid image, so a refusal can be traced to that spot.
TEST(ImageReader, RefusesMalformedImages) {
  const std::string good = DefaultImage();
  // Replaces the first match. A pattern that does not occur makes std::string::replace throw
  // out_of_range, so a mistyped case cannot pass as an unchanged image.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string image = good;
    image.replace(image.find(from), from.size(), to);
    return image;
  };
  // The patterns carry length bytes and terminators to hit the right place. DeviceNumber followed
  // by 2, 1, 0 matches the root, because in the child another property name follows the value.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"first byte", Bytes({0xFE}) + good.substr(1)},
      {"resource type", replaced(Bytes({0xFF, 0x0A, 0x00}), Bytes({0xFF, 0x0B, 0x00}))},
      {"signature", replaced("TPF0", "TPF1")},
      {"root property", replaced(Short("DeviceNumber") + Bytes({0x02, 1, 0}),
                                 Short("DeviceCount") + Bytes({0x02, 1, 0}))},
      {"child class", replaced(Short("TSaveZelvoDevice") + Short(""),
                               Short("TSaveZelvoDevicex") + Short(""))},
      {"child property", replaced(Short("Fuel"), Short("Fool"))},
      {"text for an integer", replaced(Short("Address") + Bytes({0x02, 2}),
                                       Short("Address") + Bytes({0x06, 1, '2'}))},
      {"integer for a Boolean", replaced(Short("Fuel") + Bytes({0x08}),
                                         Short("Fuel") + Bytes({0x02, 0}))},
      {"Boolean for a text", replaced(Bytes({0x06, 12}) + DefaultName, Bytes({0x09}))},
      {"unknown tag", replaced(Short("BaudRate") + Bytes({0x02}),
                               Short("BaudRate") + Bytes({0x05}))},
  };
  for (const auto& [what, image] : cases) {
    SCOPED_TRACE(what);
    TSaveZelvoDevices target;
    EXPECT_THROW(ReadComponentImage(image, target), EReadError);
  }
  // Tries each proper prefix, from no bytes up to 181. Even the image that lacks just the final
  // zero must be refused, since the root's list of children is then not closed.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    TSaveZelvoDevices target;
    EXPECT_THROW(ReadComponentImage(std::string_view(good).substr(0, length), target),
                 EReadError);
  }
}

// ---------------------------------------------------------------- AssignComponent

TEST(AssignComponent, CopiesChildrenAndRefusesAnotherClass) {
  // The target starts with a device of its own to show that assigning replaces the children: two
  // devices are expected afterwards, not three.
  TSaveZelvoDevices source;
  source.DeviceNumber = 5;
  source.AddDevice().DeviceNumber = 5;
  source.AddDevice().DeviceName = "two";
  TSaveZelvoDevices target;
  target.AddDevice().DeviceName = "old";
  AssignComponent(source, target);
  EXPECT_EQ(target.DeviceNumber, 5);
  ASSERT_EQ(target.DeviceCount(), 2u);
  EXPECT_EQ(target.Device(0).DeviceNumber, 5);
  EXPECT_EQ(target.Device(1).DeviceName, "two");

  TSaveZelvoDevice device;
  try {
    AssignComponent(source, device);
    ADD_FAILURE() << "assigned to another class";
  } catch (const Exception& e) {
    EXPECT_EQ(AnsiToUtf8(e.Message()),
              "Данные экземпляра класса TSaveZelvoDevices не могут быть присвоены экземпляру "
              "класса TSaveZelvoDevice");
  }
  // The refusal comes before anything is copied, so the device still has its empty name.
  EXPECT_EQ(device.DeviceName, "");
}

// ---------------------------------------------------------------- LoadFromImage

TEST_F(ImageTest, FailedLoadKeepsWhatWasLoadedAndLeavesTheRegistry) {
  // The sample is saved first, so the store has known content that a failed load could spoil.
  TDrvDevices list;
  FillSample(list);
  list.SaveToRegistry();
  const std::string stored = ReadFile(Store());

  // LoadedCount is the number of devices in the list after the failure, including the one whose
  // value was refused: a bad address in the second device gives 2.
  struct TCase {
    const char* What;
    std::function<void(TSaveZelvoDevices&)> Damage;
    int Code;
    std::size_t LoadedCount;
  };
  // A repeated number is found at the third device and an unknown current number after the last
  // one, so both leave three devices. The overlong name stops the load at the first device.
  const std::vector<TCase> cases = {
      {"address 300", [](TSaveZelvoDevices& i) { i.Device(1).Address = 300; },
       untError::errInvalidValue, 2},
      {"number twice", [](TSaveZelvoDevices& i) { i.Device(2).DeviceNumber = 1; },
       untError::errInvalidValue, 3},
      {"name too long", [](TSaveZelvoDevices& i) { i.Device(0).DeviceName = std::string(21, 'n'); },
       untError::errInvalidValue, 1},
      {"current not in the list", [](TSaveZelvoDevices& i) { i.DeviceNumber = 50; },
       untError::errDeviceNotFound, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TSaveZelvoDevices image;
    image.DeviceNumber = 1;
    for (int n : {1, 2, 3}) {
      TSaveZelvoDevice& d = image.AddDevice();
      // The addresses are 3, 4 and 5, so address 3 at index 0 below proves that the image replaced
      // the sample, whose first address is 255. It also holds for the overlong name, as the
      // address is set before the name.
      d.Address = 2 + n;
      d.BaudRate = n;
      d.PortNumber = n;
      d.DeviceNumber = n;
    }
    c.Damage(image);
    TDrvDevices target;
    target.LoadFromRegistry();
    try {
      LoadFromImage(target, image);
      ADD_FAILURE() << "loaded";
    } catch (const untError::ECustomError& e) {
      EXPECT_EQ(e.Code, c.Code);
    }
    EXPECT_EQ(static_cast<std::size_t>(target.Count()), c.LoadedCount);
    EXPECT_EQ(target.Items(0).Address(), 3);
    EXPECT_EQ(ReadFile(Store()), stored);
  }
}

// Shows the order in which a device is filled: Fuel comes before Address and BaudRate after it.
// Address 300 is refused, so Fuel is already true while BaudRate still has its default 3 and not
// the image's 4.
TEST_F(ImageTest, PartlyLoadedSecondDeviceStaysInTheList) {
  TSaveZelvoDevices image;
  image.DeviceNumber = 1;
  for (int address : {10, 300}) {
    TSaveZelvoDevice& d = image.AddDevice();
    d.Fuel = true;
    d.Address = address;
    d.BaudRate = 4;
    d.PortNumber = 2;
    d.DeviceNumber = address == 10 ? 1 : 2;
  }
  TDrvDevices list;
  list.LoadFromRegistry();
  EXPECT_THROW(LoadFromImage(list, image), untError::ECustomError);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0).Address(), 10);
  EXPECT_EQ(list.Items(0).BaudRate(), 4);
  EXPECT_TRUE(list.Items(1).Fuel());      // set before the address
  EXPECT_EQ(list.Items(1).Address(), 2);  // the default stays
  EXPECT_EQ(list.Items(1).BaudRate(), 3);
  EXPECT_FALSE(std::filesystem::exists(Store()));
}

TEST_F(ImageTest, ImageWithoutDevicesLeavesTheListAlone) {
  TDrvDevices list;
  FillSample(list);
  const auto before = Values(list);
  TSaveZelvoDevices empty;
  empty.DeviceNumber = 1;
  // Unlike the failures above, this one comes before the old list is cleared, so the sample
  // survives whole.
  EXPECT_THROW(LoadFromImage(list, empty), untError::ECustomError);
  EXPECT_EQ(Values(list), before);
}

// ---------------------------------------------------------------- persistence

class PersistTest : public ImageTest {
protected:
  // The base SetUp has to run first, as it points the registry at the test's own store; the load
  // would otherwise read another one.
  void SetUp() override {
    ImageTest::SetUp();
    Devices.LoadFromRegistry();
  }
  std::vector<BYTE> SaveImage(ULONG size) {
    std::vector<BYTE> bytes(size);
    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns a vector.
    EXPECT_EQ(Adapter->Save(Devices, bytes.data(), TRUE, size), S_OK);
    return bytes;
  }

  TDrvDevices Devices;
  // The adapter is handed the list with each call that needs one, so the same adapter can save
  // Devices and load into another list.
  std::unique_ptr<oleMain::TPersistAdapter> Adapter = NewPersistAdapter();
};

TEST_F(PersistTest, SizeSaveAndLoadRoundTrip) {
  ULONG size = 0;
  ASSERT_EQ(Adapter->GetSizeMax(Devices, &size), S_OK);
  EXPECT_EQ(size, 182u);
  std::vector<BYTE> bytes = SaveImage(size);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), DefaultImage());

  FillSample(Devices);
  // The size is asked for again because the sample needs far more than 182 bytes, with 300 for one
  // machine name alone.
  ASSERT_EQ(Adapter->GetSizeMax(Devices, &size), S_OK);
  bytes = SaveImage(size);
  TDrvDevices other;
  other.LoadFromRegistry();
  ASSERT_EQ(Adapter->Load(other, bytes.data(), size), S_OK);
  EXPECT_EQ(Values(other), Values(Devices));
  TDrvDevices stored;
  stored.LoadFromRegistry();
  EXPECT_EQ(Values(stored), Values(Devices));
}

TEST_F(PersistTest, RefusalsLeaveListAndRegistry) {
  FillSample(Devices);
  Devices.SaveToRegistry();
  const std::string stored = ReadFile(Store());
  const auto before = Values(Devices);

  std::vector<BYTE> longer(183);
  TDrvDevices small;
  small.LoadFromRegistry();
  // The store holds the three sample devices, so the list is emptied and given one new default
  // device, whose image has 182 bytes.
  small.Clear();
  small.Add();
  ASSERT_EQ(Adapter->Save(small, longer.data(), TRUE, 182), S_OK);
  // Save accepts a size up to the length of the image; 183 is one more than there is to copy.
  EXPECT_EQ(Adapter->Save(small, longer.data(), TRUE, 183), E_UNEXPECTED);

  const std::string good = DefaultImage();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string image = good;
    image.replace(image.find(from), from.size(), to);
    return image;
  };
  const std::vector<std::pair<const char*, std::string>> images = {
      {"truncated to 181", good.substr(0, 181)},
      {"first byte", Bytes({0x00}) + good.substr(1)},
      {"signature", replaced("TPF0", "XPF0")},
      {"foreign child", replaced(Short("TSaveZelvoDevice") + Short(""),
                                 Short("TSaveZelvoDevica") + Short(""))},
  };
  // These images fail while they are being parsed, before the list is touched. That is why the
  // list stays unchanged here, while a bad value found later by LoadFromImage leaves a partly
  // loaded one.
  for (const auto& [what, image] : images) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Adapter->Load(Devices, image.data(), static_cast<ULONG>(image.size())),
              E_UNEXPECTED);
    EXPECT_EQ(Values(Devices), before);
  }
  EXPECT_EQ(Adapter->Load(Devices, nullptr, 182), E_UNEXPECTED);
  EXPECT_EQ(Values(Devices), before);
  EXPECT_EQ(Adapter->IsDirty(), E_NOTIMPL);
  EXPECT_EQ(Adapter->InitNew(), E_NOTIMPL);
  EXPECT_EQ(ReadFile(Store()), stored);
}

TEST_F(PersistTest, SaveOf181CopiesTheTruncatedImage) {
  // The buffer is one byte longer than the size passed, and the 0xEE in its last byte shows that
  // Save writes no further than that size.
  std::vector<BYTE> bytes(182, 0xEE);
  ASSERT_EQ(Adapter->Save(Devices, bytes.data(), FALSE, 181), S_OK);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), DefaultImage().substr(0, 181));
  EXPECT_EQ(bytes.back(), 0xEE);
  // The missing byte is the final terminator, so what Save wrote with success cannot be loaded
  // again.
  EXPECT_EQ(Adapter->Load(Devices, bytes.data(), 181), E_UNEXPECTED);
}

// An object with IPersistMemory over a device list, for the client snapshot.
class TPersistentObject : public TImplements<TComObject, IPersistMemory> {
public:
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return FAdapter->IsDirty(); }
  HRESULT STDMETHODCALLTYPE Load(void* memory, ULONG size) override {
    return FAdapter->Load(Devices, memory, size);
  }
  HRESULT STDMETHODCALLTYPE Save(void* memory, BOOL clearDirty, ULONG size) override {
    return FAdapter->Save(Devices, memory, clearDirty, size);
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULONG* size) override {
    return FAdapter->GetSizeMax(Devices, size);
  }
  HRESULT STDMETHODCALLTYPE InitNew() override { return FAdapter->InitNew(); }

  // Public so that the test can change the list directly, behind the back of the interface.
  TDrvDevices Devices;

private:
  std::unique_ptr<oleMain::TPersistAdapter> FAdapter = NewPersistAdapter();
};

TEST_F(ImageTest, SnapshotRestoresTheStateTakenAndIsSilentOtherwise) {
  TComPtr<TPersistentObject> object = MakeComObject<TPersistentObject>();
  FillSample(object->Devices);
  const auto taken = Values(object->Devices);
  {
    TPersistOleObject snapshot;
    // The cast goes by way of IPersistMemory to name the IUnknown base that is put into the
    // variant.
    snapshot.SetObject(TOleVariant(static_cast<IUnknown*>(static_cast<IPersistMemory*>(
        object.Get()))));
    snapshot.TakeSnapshot();
    // Both the number of devices and an address change, from 255 to 9, so Restore has to bring
    // back the list as well as the values.
    object->Devices.Add();
    object->Devices.Items(0).SetAddress(9);
    snapshot.Restore();
    EXPECT_EQ(Values(object->Devices), taken);
  }
  // The snapshot has left its scope, so the references it and its variant held must be gone.
  EXPECT_EQ(object->RefCount(), 1u);

  // Nothing to snapshot: Restore does nothing and raises nothing.
  TPersistOleObject none;
  none.TakeSnapshot();
  none.Restore();
  // A variant with a number holds no object, and this too must pass without an exception.
  none.SetObject(TOleVariant(LONG(5)));
  none.TakeSnapshot();
  none.Restore();
  // An object whose snapshot failed: the Load of Restore fails silently.
  TPersistOleObject failed;
  failed.SetObject(TOleVariant(static_cast<IUnknown*>(static_cast<IPersistMemory*>(
      object.Get()))));
  // TakeSnapshot was not called on this one, so there is no image to load and the list must stay
  // as it is.
  failed.Restore();
  EXPECT_EQ(Values(object->Devices), taken);
}

}  // namespace
