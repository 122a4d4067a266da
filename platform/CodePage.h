#pragma once
// The system's 8-bit code page is Windows-1251. Automation strings are UTF-16
// with one character per byte; files, the terminal and Qt use UTF-8. A
// character that has no Windows-1251 byte becomes '?'.
#include <string>
#include "platform/WinTypes.h"

WideString AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const WideString& wide);
std::string AnsiToUtf8(const std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8);
// As Utf8ToAnsi, but false when the text was not valid UTF-8 or held a
// character without a Windows-1251 byte (a '?' in ansi stands for it).
bool TryUtf8ToAnsi(const std::string& utf8, std::string& ansi);

WCHAR AnsiCharToWide(unsigned char c);
unsigned char WideCharToAnsi(WCHAR c);  // '?' when unmapped
unsigned char AnsiUpperChar(unsigned char c);
unsigned char AnsiLowerChar(unsigned char c);
