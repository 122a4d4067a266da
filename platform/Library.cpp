/*
 * Loads a library with its undefined symbols resolved at once and its own kept local, then finds
 * functions by name.
 */
#include "platform/Library.h"

#include <dlfcn.h>

void* OpenLibrary(const std::string& path, std::string& failure) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    failure = reason ? reason : "";
  }
  return library;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }
