// platform/Library.h on Windows.
#include "platform/CodePage.h"
#include "platform/Library.h"
#include "platform/win/Win32.h"

// On failure the result is nullptr and the reason is in the program's ANSI code page; on success
// failure is left untouched.
void* OpenLibrary(const std::string& path, std::string& failure) {
  std::string reason;
  void* library = Win32::LoadLibraryFile(AnsiToWide(path), reason);
  if (!library) failure = Utf8ToAnsi(reason);
  return library;
}

void* LibrarySymbol(void* library, const char* name) { return Win32::LibrarySymbol(library, name); }
