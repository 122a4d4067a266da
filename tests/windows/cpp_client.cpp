// A C++ client as a Windows program is written: the system's headers first,
// then the driver's own declaration, with early binding through the
// interfaces' virtual tables (no IDispatch). It prints the same lines as the
// script and C clients. The port number is the first argument; exit status 1
// when a call failed.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <type_traits>

#include "driver/automation/ZelvoDrv_TLB.h"

// The driver's declaration names the system's own types, so that the two
// headers meet in one program.
static_assert(std::is_same_v<OLECHAR, wchar_t> && std::is_same_v<BSTR, wchar_t*>);
static_assert(std::is_same_v<LONG, long> && std::is_same_v<VARIANT, tagVARIANT>);
static_assert(std::is_same_v<ZelvoDrv_TLB::IZelvo::ComBase, ::IDispatch>);

using namespace ZelvoDrv_TLB;

namespace {

int Failures = 0;

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    ++Failures;
  }
}

LONG ResultCode(IZelvo* drv) {
  LONG code = 0;
  Check(drv->get_ResultCode(&code), "ResultCode");
  return code;
}

// The description, freed with the system's SysFreeString by TBStr.
std::wstring Description(IZelvo* drv) {
  TBStr text;
  Check(drv->get_ResultDescription(text.Put()), "ResultDescription");
  return std::wstring(text.Get() ? text.Get() : L"", text.Length());
}

// Its length when the description is exactly expected, else -1.
int Described(IZelvo* drv, const wchar_t* expected) {
  const std::wstring text = Description(drv);
  return text == expected ? static_cast<int>(text.size()) : -1;
}

void Enable(IZelvo* drv, LONG port, bool on) {
  if (port) Check(drv->put_PortNumber(port), "PortNumber");
  Check(drv->put_DeviceEnabled(on ? VARIANT_TRUE : VARIANT_FALSE), "DeviceEnabled");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <port number>\n", argv[0]);
    return 2;
  }
  const LONG port = std::atol(argv[1]);
  Check(CoInitialize(nullptr), "CoInitialize");
  {
    TComPtr<IZelvo> drv;
    Check(CoCreateInstance(CLSID_Zelvo, nullptr, CLSCTX_INPROC_SERVER, IID_IZelvo, drv.PutVoid()),
          "CoCreateInstance");
    if (!drv) return 1;

    Enable(drv.Get(), 9, true);
    std::printf("missing port %ld %d\n", ResultCode(drv.Get()),
                Described(drv.Get(), L"\x041f\x043e\x0440\x0442 \x043d\x0435\x0434\x043e\x0441\x0442\x0443\x043f\x0435\x043d"));

    // No forms library in this build: "Не найдена библиотека окон драйвера <path>: <reason>".
    Check(drv->AboutBox(), "AboutBox");
    {
      const std::wstring missing = L"\x041d\x0435 \x043d\x0430\x0439\x0434\x0435\x043d\x0430 "
                                   L"\x0431\x0438\x0431\x043b\x0438\x043e\x0442\x0435\x043a\x0430 "
                                   L"\x043e\x043a\x043e\x043d \x0434\x0440\x0430\x0439\x0432\x0435\x0440\x0430 ";
      const LONG code = ResultCode(drv.Get());
      const std::wstring text = Description(drv.Get());
      const std::size_t at = text.find(L"\\ZelvoDrvForms.dll: ");
      const int position = at != std::wstring::npos && text.compare(0, missing.size(), missing) == 0
                               ? static_cast<int>(at) + 1
                               : -1;
      std::printf("forms %ld %d\n", code, position);
    }

    Enable(drv.Get(), port, true);
    std::printf("enabled %ld\n", ResultCode(drv.Get()));

    TComPtr<IECRState> state;
    Check(drv->get_ECRState(state.Put()), "ECRState");
    LONG result = 0, mode = 0;
    Check(state->Read(&result), "ECRState.Read");
    Check(state->get_Mode(&mode), "Mode");
    TBStr version;
    Check(state->get_SoftwareVersion(version.Put()), "SoftwareVersion");
    std::printf("ECRState.Read %ld mode %ld version %s\n", result, mode, version.ToAnsi().c_str());

    TComPtr<IECRTable> table;
    Check(drv->get_ECRTable(table.Put()), "ECRTable");
    Check(table->put_Table(1), "Table");
    Check(table->put_Row(1), "Row");
    Check(table->put_Field(1), "Field");
    Check(table->Read(&result), "ECRTable.Read");
    TBStr value;
    Check(table->get_Value(value.Put()), "Value");
    std::printf("ECRTable.Read %ld value %s\n", result, value.ToAnsi().c_str());

    TComPtr<IDump> dump;
    Check(drv->get_Dump(dump.Put()), "Dump");
    LONG blocks = 0;
    Check(dump->Read(1, 7, &result), "Dump.Read");
    Check(dump->get_BlockCount(&blocks), "BlockCount");
    TBStr data;
    Check(dump->get_Data(data.Put()), "Data");
    std::printf("Dump.Read %ld blocks %ld data %u\n", result, blocks, data.Length());

    Enable(drv.Get(), 0, false);
    Check(state->Read(&result), "ECRState.Read");
    std::printf("closed %ld %ld %d\n", result, ResultCode(drv.Get()),
                Described(drv.Get(), L"\x0423\x0441\x0442\x0440\x043e\x0439\x0441\x0442\x0432\x043e \x043d\x0435 "
                                     L"\x0432\x043a\x043b\x044e\x0447\x0435\x043d\x043e"));
  }
  CoUninitialize();
  return Failures ? 1 : 0;
}
