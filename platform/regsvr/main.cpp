// zelvo-regsvr [-u] [-s] <library>: calls the library's DllRegisterServer
// (DllUnregisterServer with -u), as regsvr32 does. Exit code 0 on success,
// 3 when the library does not load or lacks the entry point, 4 when the
// entry point fails, 1 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/ComReg.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zelvo-regsvr [-u] [-s] <library>\n"
               "  -u  unregister the server\n"
               "  -s  silent: no message on success\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0)
      unregister = true;
    else if (std::strcmp(argv[i], "-s") == 0)
      silent = true;
    else if (argv[i][0] == '-' || !path.empty())
      return Usage();
    else
      path = argv[i];
  }
  if (path.empty()) return Usage();
  // A library named without a directory is taken from the current one, not
  // from the loader's search path.
  if (path.find('/') == std::string::npos) path = "./" + path;

  CoInitialize(nullptr);
  std::string message;
  const HRESULT hr = RegisterServerLibrary(path, unregister, message);
  CoUninitialize();
  const std::string text = AnsiToUtf8(message);
  if (SUCCEEDED(hr)) {
    if (!silent) std::printf("%s\n", text.c_str());
    return 0;
  }
  std::fprintf(stderr, "zelvo-regsvr: %s\n", text.c_str());
  return hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL ? 3 : 4;
}
