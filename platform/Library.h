#pragma once
// Libraries loaded by path at run time (dlopen; LoadLibrary on Windows).
#include <string>

// The library at path, never unloaded; nullptr and the loader's reason in
// failure when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string& failure);
// An exported function of a library OpenLibrary gave; nullptr when missing.
void* LibrarySymbol(void* library, const char* name);
