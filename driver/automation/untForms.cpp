#include "driver/automation/untForms.h"

#include <filesystem>
#include <mutex>

#include "driver/automation/ZelvoDrv.h"
#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/CodePage.h"
#include "platform/Library.h"

namespace untForms {

namespace {

// Opened once and never closed: page objects and the kept Qt application
// live in it until the process ends.
const TZelvoFormsEntries* LoadForms(std::string& failure) {
  const std::filesystem::path path =
      std::filesystem::path(GetModulePath(reinterpret_cast<const void*>(&LoadForms)))
          .parent_path() /
      ZelvoFormsLibraryName;
  std::string reason;
  void* library = OpenLibrary(path.string(), reason);
  if (!library) {
    failure = Format(Utf8ToAnsi("Не найдена библиотека окон драйвера %s: %s").c_str(),
                     path.string().c_str(), reason.c_str());
    return nullptr;
  }
  using TGetEntries = const TZelvoFormsEntries* (*)();
  auto entries = reinterpret_cast<TGetEntries>(LibrarySymbol(library, "ZelvoFormsEntries"));
  const TZelvoFormsEntries* table = entries ? entries() : nullptr;
  if (!table || table->Size < sizeof(TZelvoFormsEntries)) {
    failure = Format(Utf8ToAnsi("Библиотека окон драйвера %s не подходит к этой версии драйвера")
                         .c_str(),
                     path.string().c_str());
    return nullptr;
  }
  return table;
}

std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> result;
  for (const std::string& text : texts) result.push_back(text.c_str());
  return result;
}

// The driver's property page: its factory hands the creation over to the
// forms library, so the page's class is registered with the driver's.
const ZelvoDrv::TStartupStep PropertyPageStep(ZelvoDrv::ssPropertyPage, [] {
  ThisComModule().AddFactory(std::make_unique<TComObjectFactory>(
      ThisComModule(), ZelvoDrv_TLB::CLSID_ZelvoPropPage, "PropPage",
      Utf8ToAnsi("Свойства ККМ"), TThreadingModel::tmApartment,
      [](const TComObjectFactory&, REFIID iid, void** object) {
        return Forms().CreatePropertyPage(iid, object);
      }));
});

}  // namespace

const TZelvoFormsEntries& Forms() {
  static std::once_flag once;
  static const TZelvoFormsEntries* table = nullptr;
  static std::string failure;
  std::call_once(once, [] { table = LoadForms(failure); });
  // A failure of the call as a whole, E_FAIL, as for a missing display.
  if (!table) throw EOleSysError(failure, E_FAIL);
  return *table;
}

void ShowPropertyFrame(IUnknown* object, const CAUUID& pages) {
  OleCheck(Forms().ShowPropertyFrame(object, pages.cElems, pages.pElems, LOCALE_SYSTEM_DEFAULT,
                                     16, 16));
}

void ShowAboutBox(const std::string& title, const std::vector<std::string>& lines) {
  const std::vector<const char*> texts = Pointers(lines);
  OleCheck(Forms().ShowAboutBox(title.c_str(), texts.data(), int(texts.size())));
}

}  // namespace untForms
