// BSTR allocation, where the system has no oleaut32 (on Windows the system's
// is used, so that a host frees what the driver hands it).
#include "platform/OleAuto.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- BSTR

namespace {

// With two-byte characters the largest length takes 4294967278 bytes, which still fits the 32-bit
// prefix and leaves room for prefix and terminator.
constexpr UINT MaxBStrLength = (UINT_MAX - 16) / 2;

// The byte count sits in the four bytes before the first character, so text must be non-null and
// point at the start of a BSTR, not inside it.
std::uint32_t& ByteLengthOf(BSTR text) {
  return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

std::size_t OleStrLen(LPCOLESTR text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}

}  // namespace

// One block holds prefix, characters and terminator, and the caller gets a pointer past the
// prefix. "ab" stores 4 in the prefix; the terminator is not counted. A null text gives length
// zeroed characters.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  if (length > MaxBStrLength) return nullptr;
  const std::size_t bytes = std::size_t(length) * sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  BSTR result = reinterpret_cast<BSTR>(block + sizeof(std::uint32_t));
  ByteLengthOf(result) = static_cast<std::uint32_t>(bytes);
  if (text)
    std::memcpy(result, text, bytes);
  else
    std::memset(result, 0, bytes);
  result[length] = 0;
  return result;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  const std::size_t length = OleStrLen(text);
  // Checked while the length is still a size_t, since the cast to UINT could cut it.
  if (length > MaxBStrLength) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

UINT SysStringByteLen(BSTR text) { return text ? ByteLengthOf(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

INT SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length) {
  if (!target) return FALSE;
  // text may lie inside *target: copy before freeing.
  BSTR copy = SysAllocStringLen(text, length);
  // On failure *target keeps its old string.
  if (!copy) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

INT SysReAllocString(BSTR* target, LPCOLESTR text) {
  // A null text leaves a null BSTR here, while SysReAllocStringLen would allocate a zero-filled
  // string.
  if (!text) {
    if (!target) return FALSE;
    SysFreeString(*target);
    *target = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(target, text, static_cast<UINT>(OleStrLen(text)));
}
