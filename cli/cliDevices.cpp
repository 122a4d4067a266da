/*
 * Lists and edits the driver's stored devices, and shows and changes where each COM number leads.
 * Edits go through EditList, which opens a registry transaction, changes the list in the driver,
 * commits it by saving an image and loading it back, and then reports the table. The driver works
 * on one current device, so the helpers select a device, act on it and put the earlier selection
 * back where it should survive. The port commands work on registry values named COM<n>, and a
 * number without one falls back to the system's default device.
 */
#include "cli/cliDevices.h"

#include <map>
#include <optional>

#include "cli/cliSystem.h"
#include "cli/cliText.h"
#include "driver/link/CUCommDevice.h"
#include "driver/link/CUNetAddress.h"
#include "platform/BoundedFile.h"
#include "platform/Registry.h"

namespace cliDevices {

using cliArgs::EUsage;
using cliDriver::ECliError;
using cliDriver::TZelvo;
using cliOutput::Json;
using cliOutput::TCell;
using cliOutput::TSection;
using cliSystem::IsSerialDevice;
using namespace ZelvoDrv_TLB;

namespace {

const char* const PortsKey = "Software\\Kelvora\\Zelvo\\Ports";
// Bounds the numbers that the commands accept and the loops try. ReadComMap keeps higher entries
// too, and those show up only in the map table.
constexpr int MaxPortNumber = 32;
#ifdef _WIN32
// What CreateFile opens a device by: \\.\COM12, \\.\CNCA0.
const char* const DevicePathStart = "\\\\.\\";
const char* const DevicePathForm = "a device path \\\\.\\NAME";
#else
const char* const DevicePathStart = "/";
const char* const DevicePathForm = "an absolute path";
#endif
// A device list image is a few hundred bytes; anything far larger is no image.
constexpr std::size_t MaxImageSize = 1 << 20;

// A missing interface raises here, so callers can use the pointer without testing it.
TComPtr<IPersistMemory> Persistence(const TZelvo& z) {
  TComPtr<IPersistMemory> pm = TComPtr<IZelvo>(z.Get()).As<IPersistMemory>();
  if (!pm) throw ECliError(E_NOINTERFACE, "the driver object has no IPersistMemory");
  return pm;
}

LONG CurrentNumber(const TZelvo& z) { return z.Get(z.Get(), &IZelvo::get_CurrentDeviceNumber); }

void SelectNumber(const TZelvo& z, LONG number) { z.Check(z->put_CurrentDeviceNumber(number)); }

// The stored image goes back in: the list replaces itself from it and is
// written to the registry, as when the property page closes.
void Commit(TZelvo& z) { LoadImage(z, SaveImage(z)); }

// Every device in list order; the current device stays current.
void AddDeviceTable(TContext& c, TZelvo& z) {
  // Reading a device's properties means making it current, so the index is noted before the loop
  // and restored after it.
  const LONG current = z.Get(z.Get(), &IZelvo::get_CurrentDeviceIndex);
  const LONG count = z.Get(z.Get(), &IZelvo::get_DeviceCount);
  TSection& s = c.Report().Section("devices").Columns({{"Number", "№"},
                                                         {"Name", "Название"},
                                                         {"PortNumber", "Порт"},
                                                         {"BaudRate", "Скорость"},
                                                         {"Address", "Адрес"},
                                                         {"Fuel", "Топливо"},
                                                         {"Current", "Текущее"}});
  for (LONG i = 0; i < count; ++i) {
    z.Check(z->put_CurrentDeviceIndex(i));
    // The rate is reported as a number, with the driver's own text for it as the shown form.
    const LONG baud = z.Get(z.Get(), &IZelvo::get_BaudRate);
    TBStr rate;
    z.Check(z->BaudRateToStr(baud, rate.Put()));
    s.Row({CurrentNumber(z), z.Text(z.Get(), &IZelvo::get_CurrentDeviceName), z.Get(z.Get(), &IZelvo::get_PortNumber),
           cliOutput::TCell(baud, cliDriver::Utf8Of(rate.Get())), z.Get(z.Get(), &IZelvo::get_ECRAddress),
           z.Get(z.Get(), &IZelvo::get_Fuel) != VARIANT_FALSE, i == current});
  }
  z.Check(z->put_CurrentDeviceIndex(current));
}

LONG DeviceNumberArg(const TContext& c) { return cliArgs::ParseInt(c.Arg(0), "N", 1, 99); }

// Runs edit on the stored list and commits it under the store's lock: the
// driver reads its list on first use, which is within the lock, so programs
// changing other devices at the same time keep their changes.
template <class F>
void EditList(TContext& c, F&& edit) {
  // The order matters: the transaction opens before c.Driver() is first touched and is committed
  // after Commit has written the list. An exception from edit skips both commits and the table.
  TRegTransaction transaction;
  TZelvo& z = c.Driver();
  edit(z);
  Commit(z);
  transaction.Commit();
  AddDeviceTable(c, z);
}

// Runs change on device number, keeps the current device and commits.
template <class F>
void ChangeDevice(TContext& c, LONG number, F&& change) {
  EditList(c, [&](TZelvo& z) {
    // The current device is part of what gets committed, as Select relies on, so the earlier
    // number must be back in place before EditList commits.
    const LONG stored = CurrentNumber(z);
    SelectNumber(z, number);
    change(z);
    SelectNumber(z, stored);
  });
}

std::string ReadFileBytes(const std::string& path) {
  try {
    // The limit passed is 1 << 20, that is 1048576 bytes.
    return BoundedFile::Read(path, MaxImageSize);
  } catch (const BoundedFile::EFileError& e) {
    // The file's name as given (UTF-8), not as 8-bit text.
    throw std::runtime_error(e.what());
  }
}

// ---- ports ----------------------------------------------------------------

std::string ComName(int n) { return "COM" + std::to_string(n); }

// COM<n> = path entries of the map, by number.
std::map<int, std::string> ReadComMap() {
  std::map<int, std::string> map;
  TRegistry registry(KEY_READ);
  // A missing key means that nothing has been mapped yet, which is an empty map and not an error.
  if (!registry.OpenKeyReadOnly(PortsKey)) return map;
  for (const std::string& name : registry.GetValueNames()) {
    // A name needs at least one character after COM, and the prefix is matched without case. So
    // com5 gives 5, COMX makes StrToInt throw and is skipped, and COM0 fails the lower bound.
    if (name.size() < 4 || AnsiUpperCase(name.substr(0, 3)) != "COM") continue;
    try {
      const int n = StrToInt(name.substr(3));
      if (n >= 1) map[n] = registry.ReadString(name);
    } catch (const Exception&) {
      // Not a port entry.
    }
  }
  return map;
}

// Where COM<n> leads: its map entry, or the system's default device
// (/dev/ttyS<n-1>, \\.\COM<n>).
std::string ComPath(int n, const std::map<int, std::string>& map) {
  // An entry wins even when its device is absent; the default serves only numbers that have no
  // entry.
  auto it = map.find(n);
  return it != map.end() ? it->second : CUCommDevice::SerialDevicePath(n);
}

// The COM numbers that lead to path.
std::string ComNumbersOf(const std::string& path, const std::map<int, std::string>& map) {
  std::string text;
  auto add = [&](int n) { text += (text.empty() ? "" : ", ") + ComName(n); };
  // Each number's path is brought to canonical form before the comparison, so an entry that names
  // the device by an alias still matches. The path passed in must be canonical already. Several
  // numbers may lead to one device, giving a text such as "COM1, COM5".
  for (int n = 1; n <= MaxPortNumber; ++n)
    if (cliSystem::Canonical(ComPath(n, map)) == path) add(n);
  return text;
}

int PortNumberArg(const TContext& c) { return cliArgs::ParseInt(c.Arg(0), "N", 1, MaxPortNumber); }

// Reads the map afresh, so after MapPort or UnmapPort the table shows what the registry now holds.
void AddComMapTable(TContext& c) {
  TSection& s = c.Report().Section("map", "Назначения COM").Columns(
      {{"Port", "Порт"}, {"Path", "Устройство"}, {"Present", "Есть"}});
  // A network port's presence shows only when it is opened.
  for (const auto& [n, path] : ReadComMap())
    s.Row({ComName(n), path, CUNetAddress::IsNetworkUrl(path) ? TCell(nullptr, "сеть") : TCell(IsSerialDevice(path))});
}

}  // namespace

std::vector<int> PresentComPorts() {
  const std::map<int, std::string> map = ReadComMap();
  std::vector<int> ports;
  for (int n = 1; n <= MaxPortNumber; ++n)
    if (IsSerialDevice(ComPath(n, map))) ports.push_back(n);
  return ports;
}

std::string SaveImage(TZelvo& z) {
  TComPtr<IPersistMemory> pm = Persistence(z);
  // The buffer gets the size that GetSizeMax names and is returned at that full length, whatever
  // Save fills. TRUE asks the object to clear its changed mark.
  ULONG size = 0;
  cliDriver::CheckHr(pm->GetSizeMax(&size));
  std::string image(size, '\0');
  cliDriver::CheckHr(pm->Save(image.data(), TRUE, size));
  return image;
}

void LoadImage(TZelvo& z, const std::string& image) {
  TComPtr<IPersistMemory> pm = Persistence(z);
  // Load takes a writable pointer, so it works on a copy and the caller's image stays as it was.
  std::string buffer = image;
  cliDriver::CheckHr(pm->Load(buffer.data(), static_cast<ULONG>(buffer.size())));
}

// Needs no EditList: the listing moves the current device within the driver object and back, and
// commits nothing.
void List(TContext& c) { AddDeviceTable(c, c.Driver()); }

void Add(TContext& c) {
  std::optional<TBStr> name;
  // Converted before EditList opens its transaction, so a failure here leaves the list untouched.
  if (c.ArgCount() > 0) name = cliText::RegisterText(c.Arg(0), "NAME");
  LONG added = 0;
  EditList(c, [&](TZelvo& z) {
    const LONG stored = CurrentNumber(z);
    z.Call([&](LONG* r) { return z->AddDevice(r); });
    // The new device is the current one after AddDevice, so its number has to be read before the
    // earlier selection goes back.
    added = CurrentNumber(z);
    if (name) z.Check(z->put_CurrentDeviceName(name->Get()));
    // The new device does not take over from the one other programs use.
    if (!c.Args().Has("select")) SelectNumber(z, stored);
    c.Report().Section("added").Add("Number", "Добавлено устройство", added);
  });
}

void Delete(TContext& c) {
  const LONG number = DeviceNumberArg(c);
  EditList(c, [&](TZelvo& z) {
    // Read before the selection moves. With device 2 current, deleting 5 goes back to 2, while
    // deleting 2 leaves no such number to go back to.
    const LONG stored = CurrentNumber(z);
    SelectNumber(z, number);
    z.Call([&](LONG* r) { return z->DeleteDevice(r); });
    // Deleting the current device leaves its neighbour current.
    if (stored != number) SelectNumber(z, stored);
  });
}

void Select(TContext& c) {
  const LONG number = DeviceNumberArg(c);
  // EditList is used rather than ChangeDevice because the new selection is itself the change and
  // must not be put back.
  EditList(c, [&](TZelvo& z) { SelectNumber(z, number); });
}

void Rename(TContext& c) {
  const TBStr name = cliText::RegisterText(c.Arg(1), "NAME");
  ChangeDevice(c, DeviceNumberArg(c), [&](TZelvo& z) { z.Check(z->put_CurrentDeviceName(name.Get())); });
}

void Set(TContext& c) {
  const std::string& key = c.Arg(1);
  const std::string& text = c.Arg(2);
  // The setting and its value are checked in full before ChangeDevice runs, so a bad one ends the
  // command before the transaction opens. Only the call to make is kept, and each lambda holds its
  // number by copy.
  std::function<HRESULT(IZelvo*)> put;
  if (key == "port") {
    const int v = cliArgs::ParseInt(text, "port", 1, MaxPortNumber);
    put = [v](IZelvo* d) { return d->put_PortNumber(v); };
  } else if (key == "baud") {
    const int v = cliArgs::ParseBaud(text, "baud");
    put = [v](IZelvo* d) { return d->put_BaudRate(v); };
  } else if (key == "address") {
    const int v = cliArgs::ParseInt(text, "address", 2, 255);
    put = [v](IZelvo* d) { return d->put_ECRAddress(v); };
  } else if (key == "fuel") {
    const bool v = cliArgs::ParseSwitch(text, "fuel");
    // VARIANT_TRUE is -1 and not 1, so the bool is translated and not simply cast.
    put = [v](IZelvo* d) { return d->put_Fuel(v ? VARIANT_TRUE : VARIANT_FALSE); };
  } else {
    throw EUsage("SETTING must be port, baud, address or fuel, not \"" + key + "\"");
  }
  ChangeDevice(c, DeviceNumberArg(c), [&](TZelvo& z) { z.Check(put(z.Get())); });
}

void Export(TContext& c) {
  const std::string& path = c.Arg(0);
  // The image is taken before the file is written, so a failing save does not touch a file already
  // at that path.
  const std::string image = SaveImage(c.Driver());
  cliOutput::WriteFileBytes(path, image);
  c.Report()
      .Section("export")
      .Add("File", "Файл", path)
      .Add("Bytes", "Записано байт", image.size())
      .Add("DeviceCount", "Устройств", c.Driver().Get(c.Driver().Get(), &IZelvo::get_DeviceCount));
}

void Import(TContext& c) {
  const std::string& path = c.Arg(0);
  const std::string image = ReadFileBytes(path);
  TZelvo& z = c.Driver();
  try {
    // Replaces the whole list and writes the registry in one go, so no separate Commit follows.
    LoadImage(z, image);
  } catch (const ECliError& e) {
    // The driver's code is kept and the file is named in front of its description.
    throw ECliError(e.Code, path + " is not a device list the driver accepts: " + e.Description);
  }
  AddDeviceTable(c, z);
}

void Ports(TContext& c) {
  const std::map<int, std::string> map = ReadComMap();
  TSection& s = c.Report().Section("ports", "Последовательные порты").Columns(
      {{"Path", "Устройство"}, {"Com", "COM"}, {"Aliases", "Другие имена"}});
  // The rows are the devices found on this machine. A map entry for a network port or an absent
  // device appears in the map table that follows.
  for (const cliSystem::TSerialDevice& d : cliSystem::SerialDevices()) {
    std::string aliases;
    for (const std::string& a : d.Aliases) aliases += (aliases.empty() ? "" : ", ") + a;
    s.Row({d.Path, ComNumbersOf(d.Path, map), aliases});
  }
  AddComMapTable(c);
}

void MapPort(TContext& c) {
  const int n = PortNumberArg(c);
  const std::string& path = c.Arg(1);
  // Only the form is checked before storing: a URL must parse, and anything else must begin as a
  // device path. A device that is absent now is stored all the same, with a warning, so a port can
  // be mapped ahead of time.
  const bool network = CUNetAddress::IsNetworkUrl(path);
  if (network) {
    CUNetAddress::TNetAddress address;
    std::string error;
    if (!CUNetAddress::ParseUrl(path, address, error)) throw EUsage("URL \"" + path + "\": " + error);
  } else if (path.rfind(DevicePathStart, 0) != 0) {
    // Reached when the path lacks the prefix: rfind from position 0 can match only at the very
    // start.
    throw EUsage(std::string("PATH must be ") + DevicePathForm + ", tcp://HOST:PORT or rfc2217://HOST:PORT, not \"" +
                 path + "\"");
  }
  TRegistry registry;
  // The second argument lets the first mapping create the key.
  if (!registry.OpenKey(PortsKey, true)) throw std::runtime_error("cannot open the port map in the registry store");
  registry.WriteString(ComName(n), path);
  AddComMapTable(c);
  if (!network && !IsSerialDevice(path)) c.Report().Note("warning: " + path + " is not a serial device at the moment");
}

void UnmapPort(TContext& c) {
  const int n = PortNumberArg(c);
  TRegistry registry;
  // Here the key is not created, so unmapping with no map at all fails with the same message as
  // unmapping a number that has no entry.
  if (!registry.OpenKey(PortsKey, false) || !registry.DeleteValue(ComName(n)))
    throw std::runtime_error(ComName(n) + " is not in the port map");
  AddComMapTable(c);
}

}  // namespace cliDevices
