/*
 * Reports the contents of the driver's type library: its identity, a table of members for each
 * interface, and a closing table of classes. Describe first asks the system for the registered
 * library, so a driver that is not registered fails before anything is reported, and then walks
 * the description. An interface name as the first argument narrows the output to that interface
 * and leaves out the library and class sections.
 */
#include "cli/cliDescribe.h"

#include "platform/CodePage.h"

namespace cliDescribe {

using cliOutput::Json;
using cliOutput::TSection;
using namespace ZelvoDrv_TLB;

namespace {

// DISPIDs in hexadecimal as the type library's sources write them.
cliOutput::TCell DispIdCell(DISPID id) {
  // The number stays the cell's value and the text is its shown form: 26 is shown as 0x1A, while
  // -4 stays decimal, as hexadecimal would turn it into 0xFFFFFFFC.
  return {id, id < 0 ? std::to_string(id) : Format("0x%X", static_cast<unsigned>(id))};
}

void AddInterface(TSection& s, const TInterfaceInfo& info) {
  for (const TMemberInfo& m : info.Members())
    s.Row({DispIdCell(m.DispId), m.Name, AnsiToUtf8(m.Signature()), AnsiToUtf8(m.HelpString)});
}

// The registered type library's description. On Windows the system loads
// the library, whose ITypeLib is not this runtime's: once the system has
// found it registered, the description is the one this program was built
// with, from the same declarations.
const TTypeLibInfo& RegisteredTypeLib(TComPtr<ITypeLib>& lib) {
  cliDriver::CheckHr(
      LoadRegTypeLib(LIBID_ZelvoDrv, ZelvoDrvMajorVersion, ZelvoDrvMinorVersion, ZelvoDrvLcid, lib.Put()));
#ifdef _WIN32
  return ZelvoDrvTypeLib();
#else
  // The description is reached through the library object, so the caller owns lib and keeps it for
  // as long as it uses the reference.
  return *lib->GetTypeLibInfo();
#endif
}

}  // namespace

void Describe(cliContext::TContext& c) {
  TComPtr<ITypeLib> lib;
  const TTypeLibInfo& info = RegisteredTypeLib(lib);
  const std::string only = c.ArgCount() ? c.Arg(0) : std::string();
  // Without a name there is nothing to look for, so the check after the loop cannot fail.
  bool found = only.empty();
  if (only.empty())
    c.Report()
        .Section("library", "Библиотека типов")
        .Add("Name", "Название", info.Name())
        .Add("Libid", "LIBID", GUIDToString(info.Libid()))
        .Add("Version", "Версия", Format("%u.%u", info.MajorVersion(), info.MinorVersion()))
        .Add("HelpString", "Описание", AnsiToUtf8(info.HelpString()));
  for (const TInterfaceInfo* intf : info.Interfaces()) {
    // The comparison ignores case, so izelvo finds IZelvo.
    if (!only.empty() && AnsiCompareText(intf->Name(), only) != 0) continue;
    found = true;
    const std::string help = AnsiToUtf8(intf->HelpString());
    TSection& s = c.Report()
                      .Section(intf->Name(), intf->Name() + " " + GUIDToString(intf->Iid()) +
                                                 (help.empty() ? "" : " — " + help))
                      .Columns({{"DispId", "DISPID"},
                                {"Name", "Член"},
                                {"Signature", "Сигнатура"},
                                {"HelpString", "Описание"}});
    AddInterface(s, *intf);
  }
  if (!found) throw cliArgs::EUsage("the type library has no interface \"" + only + "\"");
  if (!only.empty()) return;
  TSection& classes = c.Report().Section("classes", "Классы").Columns(
      {{"Name", "Класс"}, {"Clsid", "CLSID"}, {"Default", "Интерфейс"}, {"Source", "События"}, {"HelpString", "Описание"}});
  // A class may lack a default interface or an event source; the pointers are tested and an empty
  // Json value takes the name's place.
  for (const TCoClassInfo& cls : info.CoClasses())
    classes.Row({cls.Name, GUIDToString(cls.Clsid), cls.DefaultInterface ? Json(cls.DefaultInterface->Name()) : Json(),
                 cls.DefaultSource ? Json(cls.DefaultSource->Name()) : Json(), AnsiToUtf8(cls.HelpString)});
}

}  // namespace cliDescribe
