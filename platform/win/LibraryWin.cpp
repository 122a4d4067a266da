// platform/Library.h on Windows.
#include "platform/CodePage.h"
#include "platform/Library.h"
#include "platform/SystemHeaders.h"
#include "platform/win/Win32.h"

// Hands a loaded DLL out as an opaque pointer that LibrarySymbol casts back; failure is written
// only when the result is null.
void* OpenLibrary(const std::string& path, std::string& failure) {
  HMODULE library = LoadLibraryW(AnsiToWide(path).c_str());
  if (!library) failure = Utf8ToAnsi(Win32::SystemMessage(GetLastError()));
  return library;
}

// Gives null when the library exports no such name.
void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
