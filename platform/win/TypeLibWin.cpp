// The type information hosts read on Windows: the system's, from the type
// library the module carries as a resource.
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/TypeInfo.h"

HRESULT GetModuleTypeInfo(const void* address, REFIID iid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  const std::string path = GetModulePath(address);
  *info = nullptr;
  ITypeLib* lib = nullptr;
  if (path.empty() || FAILED(LoadTypeLibEx(AnsiToWide(path).c_str(), REGKIND_NONE, &lib)))
    return TYPE_E_ELEMENTNOTFOUND;
  if (FAILED(lib->GetTypeInfoOfGuid(iid, info))) *info = nullptr;
  lib->Release();
  return *info ? S_OK : TYPE_E_ELEMENTNOTFOUND;
}
