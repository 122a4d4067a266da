// zelvo-regsvr [-u] [-s] [--machine] <library>: calls the library's
// DllRegisterServer (DllUnregisterServer with -u), as regsvr32 does; with
// --machine into the machine store, for every user. Exit code 0 on success,
// 3 when the library does not load or lacks the entry point, 4 when the
// entry point fails, 1 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/ComReg.h"
#include "platform/Registry.h"

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: zelvo-regsvr [-u] [-s] [--machine] <library>\n"
               "  -u         unregister the server\n"
               "  -s         silent: no message on success\n"
               "  --machine  for every user of the machine: into the machine store\n"
               "             (/etc/kelvora/registry.reg, or $ZELVO_MACHINE_REGISTRY)\n"
               "             instead of the user's; a user's own registration wins\n");
}

int Usage() {
  PrintUsage(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false, machine = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0)
      unregister = true;
    else if (std::strcmp(argv[i], "-s") == 0)
      silent = true;
    else if (std::strcmp(argv[i], "--machine") == 0)
      machine = true;
    else if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage(stdout);
      return 0;
    } else if (argv[i][0] == '-' || !path.empty())
      return Usage();
    else
      path = argv[i];
  }
  if (path.empty()) return Usage();
  // A library named without a directory is taken from the current one, not
  // from the loader's search path.
  if (path.find('/') == std::string::npos) path = "./" + path;

  if (machine) {
    RegSetMachineWrites(true);
    SetMachineRegistration(true);
  }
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
