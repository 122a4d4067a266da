/*
 * Turns HRESULTs into message texts and exceptions, and GUIDs into text and back. OleCheck is
 * where failure codes become exceptions: it prefers the error information the failed call left on
 * the thread and falls back on SysErrorMessageOf. GUIDToString and TryStringToGUID are inverses
 * for well-formed text, and StringToGUID adds an exception to the latter.
 */
#include "platform/ComTypes.h"

#include <cstdlib>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/OleAuto.h"

std::string SysErrorMessageOf(HRESULT hr) {
  struct TEntry {
    HRESULT Code;
    const char* Text;
  };
  static const TEntry messages[] = {
      {S_OK, "The operation completed successfully"},
      {S_FALSE, "Incorrect function"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "No such interface supported"},
      {E_POINTER, "Invalid pointer"},
      {E_ABORT, "Operation aborted"},
      {E_FAIL, "Unspecified error"},
      {E_ACCESSDENIED, "Access is denied"},
      {E_OUTOFMEMORY, "Not enough storage is available to complete this operation"},
      {E_INVALIDARG, "The parameter is incorrect"},
      {DISP_E_UNKNOWNINTERFACE, "Unknown interface"},
      {DISP_E_MEMBERNOTFOUND, "Member not found"},
      {DISP_E_PARAMNOTFOUND, "Parameter not found"},
      {DISP_E_TYPEMISMATCH, "Type mismatch"},
      {DISP_E_UNKNOWNNAME, "Unknown name"},
      {DISP_E_NONAMEDARGS, "No named arguments"},
      {DISP_E_BADVARTYPE, "Bad variable type"},
      {DISP_E_EXCEPTION, "Exception occurred"},
      {DISP_E_OVERFLOW, "Out of present range"},
      {DISP_E_BADINDEX, "Invalid index"},
      {DISP_E_UNKNOWNLCID, "Unknown language"},
      {DISP_E_ARRAYISLOCKED, "Memory is locked"},
      {DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
      {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional"},
      {TYPE_E_ELEMENTNOTFOUND, "Element not found"},
      {TYPE_E_LIBNOTREGISTERED, "Library not registered"},
      {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {REGDB_E_READREGDB, "Could not read key from registry"},
      {REGDB_E_WRITEREGDB, "Could not write key to registry"},
      {CO_E_CLASSSTRING, "Invalid class string"},
      {CO_E_DLLNOTFOUND, "DLL for class not found"},
      {CO_E_ERRORINDLL, "Error in the DLL"},
      {CO_E_NOTINITIALIZED, "CoInitialize has not been called"},
      {CONNECT_E_NOCONNECTION, "There is no connection for this connection ID"},
      {CONNECT_E_ADVISELIMIT, "This implementation's limit for advisory connections has been reached"},
      {CONNECT_E_CANNOTCONNECT, "Connection attempt failed"},
      {CONNECT_E_OVERRIDDEN, "Must use a derived interface to connect"},
      {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set"},
  };
  // Matches the exact code, so a failure that differs in any bit from a listed one falls through
  // to the hexadecimal text.
  for (const TEntry& entry : messages)
    if (entry.Code == hr) return entry.Text;
  // The cast makes the negative HRESULT print as its usual eight digits: 0x80040155, which is not
  // listed, gives "Unknown error 0x80040155".
  return Format("Unknown error 0x%.8X", static_cast<unsigned>(hr));
}

// Compares raw bytes, which works because the 16 bytes of fields leave no padding. On a
// little-endian machine the order differs from that of the text forms, so use it for map keys and
// not for sorted display.
bool operator<(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

// Data4 is split over the last two groups: for IUnknown's identifier its first two bytes give
// "C000" and the other six "000000000046". The result is 38 characters with leading zeros kept, a
// fixed form that UnregisterComServer depends on when it compares registry text.
std::string GUIDToString(REFGUID guid) {
  return Format("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
}

// Accepts lower-case digits too, but the braces and dashes are required. guid is left unchanged
// when the result is false.
bool TryStringToGUID(const std::string& text, GUID& guid) {
  return ComDetail::ParseGuid(text.data(), text.size(), guid);
}

GUID StringToGUID(const std::string& text) {
  GUID guid{};
  if (!TryStringToGUID(text, guid))
    throw EConvertError(Format("'%s' is not a valid GUID value", text.c_str()));
  return guid;
}

void OleCheck(HRESULT hr) {
  // Success codes other than S_OK, such as S_FALSE, pass silently too.
  if (SUCCEEDED(hr)) return;
  TComPtr<IErrorInfo> info;
  // GetErrorInfo returns S_FALSE when the thread has no error object, so SUCCEEDED would not do
  // here. Fetching also clears the object from the thread, so a later failure does not report it
  // again.
  if (GetErrorInfo(0, info.Put()) == S_OK && info) {
    TBStr description, source, helpFile;
    DWORD helpContext = 0;
    info->GetDescription(description.Put());
    info->GetSource(source.Put());
    info->GetHelpFile(helpFile.Put());
    info->GetHelpContext(&helpContext);
    std::string message = description.ToAnsi();
    // An error object may carry no description; the system text then stands in, while source and
    // help details are still passed on.
    if (message.empty()) message = SysErrorMessageOf(hr);
    throw EOleException(message, hr, source.ToAnsi(), helpFile.ToAnsi(), helpContext);
  }
  // EOleException derives from this class, so a handler for EOleSysError catches both outcomes and
  // finds hr in ErrorCode.
  throw EOleSysError(SysErrorMessageOf(hr), hr);
}
