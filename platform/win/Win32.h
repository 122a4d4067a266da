#pragma once
// What several Windows units share (the platform's and the CLI's): UTF-8
// and wide text, the system's messages, the module's file and version, the
// user's folder.
#include <string>

namespace Win32 {

// UTF-8 and the system's wide characters.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);
// The system's message (UTF-8) for a Win32 error code; "error N" when it has
// none.
std::string SystemMessage(unsigned long code);

// A line for the system's debug output (a debugger or DebugView shows it).
void DebugOutput(const std::string& utf8);
// The file of the module containing address; nullptr: the program's.
std::wstring ModuleFileName(const void* address);
// The four numbers of the version resource's fixed file version.
bool FileVersion(const std::wstring& path, unsigned short (&version)[4]);
// The user's application-data folder (%APPDATA%, e.g. C:\Users\NAME\AppData\Roaming).
std::wstring AppDataFolder();

}  // namespace Win32
