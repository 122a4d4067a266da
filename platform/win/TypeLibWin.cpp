// The type information hosts read on Windows: the system's, from the type
// library the module carries as a resource.
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/TypeInfo.h"
#include "platform/win/Win32.h"

HRESULT GetModuleTypeInfo(const void* address, REFIID iid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  const std::string path = GetModulePath(address);
  *info = path.empty() ? nullptr
                       : static_cast<ITypeInfo*>(Win32::ModuleTypeInfo(AnsiToWide(path), &iid));
  return *info ? S_OK : TYPE_E_ELEMENTNOTFOUND;
}
