// The ole32 functions of GUID texts, the task allocator and the per-thread
// initialisation, where the system has no ole32.
#include "platform/ComTypes.h"

#include <cstdlib>
#include <cstring>

#include "platform/OleAuto.h"

// The text has 38 characters, so cch must be at least 39; with 38 the result is 0 and the buffer
// is untouched. Hex digits, braces and dashes are ASCII, so widening each char is exact.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cch) {
  const std::string text = GUIDToString(guid);
  if (!buffer || cch < static_cast<int>(text.size()) + 1) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[text.size()] = 0;
  return static_cast<int>(text.size()) + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  // 38 characters and the terminator, exactly what StringFromGUID2 demands, so its result needs no
  // check.
  constexpr int length = 39;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(length * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *text, length);
  return S_OK;
}

// On malformed text *clsid keeps its former value, because the parser assigns only after the whole
// text has passed.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  if (!text) return CO_E_CLASSSTRING;
  return TryStringToGUID(OleStrToAnsi(text), *clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  const HRESULT hr = CLSIDFromString(text, iid);
  // Only the bad-text code is translated; a null iid still gives E_POINTER.
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

// ---------------------------------------------------------------- task allocator

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }

// A size of 0 becomes 1, since realloc with 0 may free the block.
void* CoTaskMemRealloc(void* block, std::size_t size) {
  return std::realloc(block, size ? size : 1);
}

void CoTaskMemFree(void* block) { std::free(block); }

// ---------------------------------------------------------------- initialisation

namespace {
// Mode has meaning only while Count is above 0; once it drops to 0 the next call may choose
// another mode.
struct TThreadInit {
  int Count = 0;
  DWORD Mode = 0;
};
thread_local TThreadInit ThreadInit;
}  // namespace

HRESULT CoInitializeEx(void*, DWORD coInit) {
  const DWORD mode = coInit & COINIT_APARTMENTTHREADED;
  // After two apartment calls (S_OK, then S_FALSE) Count is 2; a multithreaded call fails here and
  // leaves it at 2.
  if (ThreadInit.Count > 0 && ThreadInit.Mode != mode) return RPC_E_CHANGED_MODE;
  ThreadInit.Mode = mode;
  return ThreadInit.Count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  // Surplus calls are ignored: a negative count would make the next first initialisation return
  // S_FALSE.
  if (ThreadInit.Count > 0) --ThreadInit.Count;
}

int CoInitializeCount() { return ThreadInit.Count; }
