/*
 * Builds the text of an IDL file from a type library's C++ declaration by plain string
 * concatenation. IdlOf writes the library's attributes, names the interfaces, and then appends one
 * block per interface and per class; Interface calls Member for its methods, which calls Parameter
 * for their arguments. Nothing is kept between calls but a constant table of type names, so equal
 * declarations give equal text, as a comparison with a stored file needs. Help strings are
 * converted to UTF-8 on the way.
 */
#include "platform/TypeLibIdl.h"

#include <map>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace TypeLibIdl {

namespace {

// "{...}" without its braces, as uuid() takes it.
std::string Uuid(const GUID& guid) {
  const std::string text = GUIDToString(guid);
  return text.substr(1, text.size() - 2);
}

// Escaping byte by byte works on UTF-8 because the bytes of a multi-byte character are all 0x80 or
// above and cannot equal a quote or backslash. The text a"b comes out as a\"b.
std::string Help(const std::string& ansi) {
  std::string text;
  for (char c : AnsiToUtf8(ansi)) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return "helpstring(\"" + text + "\")";
}

// The IDL spelling of a parameter's automation type name.
std::string IdlType(const std::string& name) {
  // A name missing from this table, such as BSTR, is passed through unchanged by the lookup below.
  static const std::map<std::string, std::string> names = {
      {"BYTE", "unsigned char"}, {"CHAR", "char"},          {"SHORT", "short"},
      {"USHORT", "unsigned short"}, {"LONG", "long"},       {"ULONG", "unsigned long"},
      {"INT", "int"},            {"UINT", "unsigned int"},  {"LONGLONG", "hyper"},
      {"ULONGLONG", "unsigned hyper"}, {"FLOAT", "float"},  {"DOUBLE", "double"},
      {"CY", "CURRENCY"}};
  const auto found = names.find(name);
  return found == names.end() ? name : found->second;
}

std::string Parameter(const TParamInfo& param) {
  // RetVal is tested before Out, so a parameter with both set gets the retval form. The star on
  // the next line depends on Out alone: an Out parameter N of type LONG gives "[out] long* N".
  const std::string direction = param.RetVal ? "[out, retval] " : param.Out ? "[out] " : "[in] ";
  return direction + IdlType(param.TypeName) + (param.Out ? "* " : " ") + param.Name;
}

std::string Member(const TMemberInfo& member) {
  // Printed as signed, since DISPIDs may be negative: -4 gives id(-4).
  std::string attributes = Format("id(%d)", static_cast<int>(member.DispId));
  if (member.Kind == TMemberKind::Get) attributes += ", propget";
  if (member.Kind == TMemberKind::Put) attributes += ", propput";
  if (!member.HelpString.empty()) attributes += ", " + Help(member.HelpString);
  std::string text = "    [" + attributes + "]\n    HRESULT " + member.Name + "(";
  for (std::size_t i = 0; i < member.Params.size(); ++i)
    text += (i ? ", " : "") + Parameter(member.Params[i]);
  return text + ");\n";
}

std::string Interface(const TInterfaceInfo& info) {
  std::string text = "  [\n    uuid(" + Uuid(info.Iid()) + "),\n";
  if (!info.HelpString().empty()) text += "    " + Help(info.HelpString()) + ",\n";
  text += "    dual,\n    oleautomation\n  ]\n";
  text += "  interface " + info.Name() + " : " + (info.Base() ? info.Base()->Name() : "IDispatch") +
          "\n  {\n";
  // A derived interface lists its own members after the base's.
  const std::size_t inherited = info.Base() ? info.Base()->Members().size() : 0;
  // With 3 members in the base and 5 in all, only those at 3 and 4 are written. This relies on
  // Members() starting with the inherited ones.
  for (std::size_t i = inherited; i < info.Members().size(); ++i) text += Member(info.Members()[i]);
  return text + "  };\n\n";
}

std::string CoClass(const TCoClassInfo& coClass) {
  std::string text = "  [\n    uuid(" + Uuid(coClass.Clsid) + ")";
  if (!coClass.HelpString.empty()) text += ",\n    " + Help(coClass.HelpString);
  text += "\n  ]\n  coclass " + coClass.Name + "\n  {\n";
  if (coClass.DefaultInterface)
    text += "    [default] interface " + coClass.DefaultInterface->Name() + ";\n";
  if (coClass.DefaultSource)
    text += "    [default, source] interface " + coClass.DefaultSource->Name() + ";\n";
  return text + "  };\n\n";
}

}  // namespace

std::string IdlOf(const TTypeLibInfo& lib) {
  std::string text = "// The type library " + lib.Name() +
                     ", written from its C++ declaration by TypeLibIdl::IdlOf: change the\n"
                     "// declaration, not this file (the automation tests print the new text).\n"
                     "import \"oaidl.idl\";\n\n[\n  uuid(" + Uuid(lib.Libid()) + "),\n" +
                     Format("  version(%u.%u),\n  lcid(0x%.4x)", lib.MajorVersion(),
                            lib.MinorVersion(), static_cast<unsigned>(lib.Lcid()));
  if (!lib.HelpString().empty()) text += ",\n  " + Help(lib.HelpString());
  text += "\n]\nlibrary " + lib.Name() + "\n{\n  importlib(\"stdole2.tlb\");\n\n";
  // Naming all interfaces first lets a method refer to one whose block comes later. A base must
  // still be defined before the interfaces derived from it, so the order of Interfaces() matters.
  for (const TInterfaceInfo* info : lib.Interfaces()) text += "  interface " + info->Name() + ";\n";
  text += "\n";
  for (const TInterfaceInfo* info : lib.Interfaces()) text += Interface(*info);
  for (const TCoClassInfo& coClass : lib.CoClasses()) text += CoClass(coClass);
  // Each block ends with an empty line; dropping one newline puts the closing brace directly under
  // the last block.
  text.erase(text.size() - 1);  // no blank line before the end
  return text + "};\n";
}

}  // namespace TypeLibIdl
