/*
 * Looks for registers on several serial ports in parallel, reports them and, on request, adds them
 * as logical devices. Search remembers the current device's settings, lets RunSearches start one
 * engine per port and wait for them all, and puts the settings back on success and on failure. The
 * engines call back from their worker threads, so the shared monitor and each port's list of
 * findings have their own locks.
 */
#include "cli/cliSearch.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "cli/cliDevices.h"
#include "cli/cliProgress.h"
#include "driver/commands/untError.h"
#include "driver/commands/untUtil.h"
#include "driver/search/Search.h"
#include "driver/search/untDrvX.h"
#include "platform/CodePage.h"

namespace cliSearch {

using cliDriver::ECliError;
using cliDriver::TZelvo;
using untECRs::TECRRec;
using namespace ZelvoDrv_TLB;

namespace {

constexpr int MaxAddedName = 20;  // what a logical device's name holds

struct TLists {
  std::vector<int> Ports, Bauds, Types;
};

// An option replaces its whole default: the ports present on this computer, speed codes 1 to 8,
// and type 1.
TLists ListsOf(const cliArgs::TParsed& p) {
  TLists lists;
  auto port = [](const std::string& t) { return cliArgs::ParseInt(t, "--ports", 1, 32); };
  auto baud = [](const std::string& t) { return cliArgs::ParseBaud(t, "--bauds"); };
  auto type = [](const std::string& t) { return cliArgs::ParseInt(t, "--types", 1, 2); };
  lists.Ports = p.Has("ports") ? cliArgs::ParseList(p.Value("ports"), "--ports", port)
                               : cliDevices::PresentComPorts();
  lists.Bauds = p.Has("bauds") ? cliArgs::ParseList(p.Value("bauds"), "--bauds", baud)
                               : std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8};
  lists.Types = p.Has("types") ? cliArgs::ParseList(p.Value("types"), "--types", type) : std::vector<int>{1};
  if (lists.Ports.empty())
    throw std::runtime_error("Нет доступных портов для поиска. (no serial device on this computer; give --ports)");
  return lists;
}

// The driver's own failures with their codes, as every command reports them.
template <class F>
auto Driven(F&& body) {
  // Only the driver's own exception type is translated, its message going from ANSI to UTF-8;
  // others pass through unchanged.
  try {
    return body();
  } catch (const untError::ECustomError& e) {
    throw ECliError(e.Code, AnsiToUtf8(e.Message()));
  }
}

// Progress and findings of the engines, which report on their workers.
class TMonitor {
public:
  void Step(const Search::TECRSearch& s) {
    const char* type = s.ECRType() == Search::ecrFuel ? "бензиновый режим" : "обычная";
    // Count and label change under one lock, so Follow cannot draw a label that is half replaced.
    std::lock_guard<std::mutex> lock(FLock);
    ++FSteps;
    FLabel = Format("COM%d %s ", s.Port(), untUtil::BaudRateToText(s.BaudRate()).c_str()) + type;
    FChanged.notify_all();
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(FLock);
    ++FFinished;
    FChanged.notify_all();
  }
  // Draws until count engines have made their total of combinations.
  void Follow(int count, int total) {
    cliProgress::TProgress progress("Поиск", total);
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      progress.Set("Поиск " + FLabel, total, FSteps);
      // Tested under the lock before each wait, so engines that finished before Follow began are
      // not missed. A wakeup without news only redraws the line.
      if (FFinished >= count) return;
      FChanged.wait(lock);
    }
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FSteps = 0, FFinished = 0;
  std::string FLabel;
};

// One port's search: a driver object of its own, so that the ports are
// searched at once and none waits for another's quiet time.
struct TPortSearch {
  explicit TPortSearch(std::uint32_t collectMs)
      : Driver(Zelvo.Get()), Engine(Driver, collectMs) {}
  // The order of these members matters: Driver is built from Zelvo and Engine from Driver, and
  // they are destroyed in reverse.
  TZelvo Zelvo;
  untDrvX::TDriver Driver;
  Search::TECRSearch Engine;
  std::mutex Lock;
  std::vector<TECRRec> Found;
};

std::vector<TECRRec> RunSearches(const TLists& lists, std::uint32_t collectMs) {
  // Declared before the searches so that it outlives the engines, whose callbacks hold a reference
  // to it.
  TMonitor monitor;
  std::vector<std::unique_ptr<TPortSearch>> searches;
  for (std::size_t i = 0; i < lists.Ports.size(); ++i) {
    // Allocated separately so that its address stays the same while the vector grows; the callback
    // for found devices keeps a reference to it.
    auto search = std::make_unique<TPortSearch>(collectMs);
    TPortSearch& s = *search;
    s.Engine.OnStep = [&monitor](Search::TECRSearch& e) { monitor.Step(e); };
    s.Engine.OnDeviceFound = [&s](Search::TECRSearch&, const TECRRec& data) {
      std::lock_guard<std::mutex> lock(s.Lock);
      s.Found.push_back(data);
    };
    s.Engine.OnFinish = [&monitor](Search::TECRSearch&) { monitor.Finish(); };
    searches.push_back(std::move(search));
  }
  int total = 0;
  // Engines start only after all callbacks are set. Each gets a single port but the full lists of
  // speeds and types, and the bar's total is the sum over the engines.
  for (std::size_t i = 0; i < searches.size(); ++i) {
    searches[i]->Engine.Start({lists.Ports[i]}, lists.Bauds, lists.Types);
    total += searches[i]->Engine.Combinations();
  }
  monitor.Follow(static_cast<int>(searches.size()), total);
  std::vector<TECRRec> found;
  for (auto& s : searches) {
    // Found is read without its lock, after all engines have reported their finish and this one's
    // Stop has returned. The result is grouped by port in list order, not by time of discovery.
    s->Engine.Stop();
    found.insert(found.end(), s->Found.begin(), s->Found.end());
  }
  return found;
}

// The current device as the search found it, to put back afterwards.
struct TDeviceSettings {
  int Number, BaudRate, PortNumber, ECRAddress;
  bool Fuel;
};

TDeviceSettings Remember(const untDrvX::TDriver& d) {
  // The order must follow the fields of TDeviceSettings: the first four are all int, so a swapped
  // pair would still compile.
  return {d.CurrentDeviceNumber(), d.BaudRate(), d.PortNumber(), d.ECRAddress(), d.Fuel()};
}

void Restore(untDrvX::TDriver& d, const TDeviceSettings& s) {
  // The device is selected first because the setters below act on the current device; otherwise
  // the old settings would land on another one.
  d.SetCurrentDeviceNumber(s.Number);
  d.SetBaudRate(s.BaudRate);
  d.SetPortNumber(s.PortNumber);
  d.SetECRAddress(s.ECRAddress);
  d.SetFuel(s.Fuel);
}

std::string DeviceName(const std::string& name) {
  // Trimming follows the cut because the cut can leave a blank at the end: a name whose 20th byte
  // is a space comes out with at most 19.
  return TrimRight(name.substr(0, std::min<std::size_t>(name.size(), MaxAddedName)));
}

// Each register a device of its own, made current as it is added; the
// numbers of the new devices.
std::vector<int> AddDevices(untDrvX::TDriver& d, const std::vector<TECRRec>& found) {
  // All addresses are checked before the first device is added, so one register at address 1
  // refuses the whole list and leaves the devices as they were.
  for (const TECRRec& r : found)
    if (r.Addr < 2)
      throw ECliError(untError::errInvalidValue,
                      Format(Utf8ToAnsi("Невозможно добавить ККМ '%s' c адресом %d.\r\n"
                                        "Адрес ККМ должен находиться в диапазоне 2..255.")
                                 .c_str(),
                             r.Name.c_str(), r.Addr));
  std::vector<int> numbers;
  for (const TECRRec& r : found) {
    d.AddDevice();
    d.SetFuel(r.Fuel);
    d.SetPortNumber(r.PortNumber);
    d.SetBaudRate(r.BaudRate);
    d.SetECRAddress(r.Addr);
    d.SetCurrentDeviceName(DeviceName(r.Name));
    // One number per register in the order of found; Search pairs the two lists by index.
    numbers.push_back(d.CurrentDeviceNumber());
  }
  return numbers;
}

}  // namespace

void Search(cliContext::TContext& c) {
  if (c.Args().Has("select") && !c.Args().Has("add")) throw cliArgs::EUsage("--select goes with --add");
  TLists lists = ListsOf(c.Args());
  const std::uint32_t collectMs =
      static_cast<std::uint32_t>(c.Args().Int("window", 50, 60000).value_or(Search::TECRSearch::DefaultCollectMs));
  TZelvo& z = c.Driver();
  untDrvX::TDriver driver(z.Get());
  // Taken before the port is released or a device added, since both failure and success return to
  // these values.
  const TDeviceSettings before = Driven([&] { return Remember(driver); });
  std::vector<TECRRec> found;
  std::vector<int> added;
  try {
    Driven([&] { driver.CheckPorts(lists.Ports); });
    // The engines open the ports themselves.
    driver.SetDeviceEnabled(false);
    found = RunSearches(lists, collectMs);
    if (c.Args().Has("add")) added = Driven([&] { return AddDevices(driver, found); });
  } catch (...) {
    // The remembered settings go back before the failure travels on, so a failed search does not
    // leave the user on another device.
    driver.SetDeviceEnabled(false);
    Driven([&] { Restore(driver, before); });
    throw;
  }
  Driven([&] {
    // With --select the last device added becomes current: from device 1 with 4 and 5 added, the
    // target is 5. If nothing was found, it stays 1.
    const int target = added.empty() || !c.Args().Has("select") ? before.Number : added.back();
    Restore(driver, before);
    // Has to follow Restore, which selects the old device in order to rewrite its settings.
    driver.SetCurrentDeviceNumber(target);
  });
  if (!added.empty()) cliDevices::LoadImage(z, cliDevices::SaveImage(z));

  cliOutput::TSection& s = c.Report().Section("found", "Найденные ККМ");
  std::vector<cliOutput::TColumn> columns = {{"PortNumber", "Порт"},   {"BaudRate", "Код скорости"},
                                             {"Rate", "Скорость"},     {"Address", "Адрес"},
                                             {"Fuel", "Бензиновый режим"}, {"Name", "Название"}};
  // The same condition adds the cell to each row below; a cell without its column would be dropped
  // by Row.
  if (!added.empty()) columns.push_back({"Device", "Устройство"});
  s.Columns(columns);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const TECRRec& r = found[i];
    // JSON gets the port as the number 3, while the text form shows COM3.
    std::vector<cliOutput::TCell> row = {cliOutput::TCell(r.PortNumber, Format("COM%d", r.PortNumber)),
                                         r.BaudRate,
                                         StrToInt(untUtil::BaudRateToText(r.BaudRate)),
                                         r.Addr,
                                         r.Fuel,
                                         AnsiToUtf8(r.Name)};
    if (!added.empty()) row.push_back(added[i]);
    s.Row(row);
  }
  c.Report().Note(Format("Поиск завершен. Найдено ККМ: %d", static_cast<int>(found.size())));
}

}  // namespace cliSearch
