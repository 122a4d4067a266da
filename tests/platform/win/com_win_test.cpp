// The automation layer over the system's own COM: objects built from the
// project's templates answer for the system's interfaces and their bases,
// and strings, variants and error information are the system's.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/Com.h"

namespace {

// An object with a system interface whose base is not IUnknown.
class TPersisted : public TImplements<TComObject, IPersistMemory> {
public:
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(void*, ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Save(void*, BOOL, ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULONG* size) override {
    *size = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
};

TEST(ComWinTest, AnObjectAnswersForTheSystemsInterfacesAndTheirBases) {
  TComPtr<IPersistMemory> object = MakeComObject<TPersisted>();
  for (const IID* iid : {&IID_IUnknown, &IID_IPersist, &IID_IPersistMemory}) {
    IUnknown* found = nullptr;
    EXPECT_EQ(object->QueryInterface(*iid, reinterpret_cast<void**>(&found)), S_OK);
    if (found) found->Release();
  }
  EXPECT_FALSE(object.As<IDispatch>());
  EXPECT_EQ(UuidOf<IPersistMemory>(), IID_IPersistMemory);
}

TEST(ComWinTest, StringsAndVariantsAreTheSystemsOwn) {
  // "Касса" in Windows-1251, and as the system's wide characters.
  const std::string ansi = "\xCA\xE0\xF1\xF1\xE0";
  BSTR text = AnsiToBStr(ansi);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text, SysStringLen(text)), L"\x041a\x0430\x0441\x0441\x0430");
  EXPECT_EQ(SysStringByteLen(text), 10u);
  EXPECT_EQ(BStrToAnsi(text), ansi);
  SysFreeString(text);

  TOleVariant value(ansi);
  ASSERT_EQ(value.vt, VT_BSTR);
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantChangeType(&copy, &value, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::wstring(copy.bstrVal), L"\x041a\x0430\x0441\x0441\x0430");
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(TOleVariant(LONG(42)).AsString(), "42");
}

TEST(ComWinTest, ErrorInformationReachesTheSystemsGetErrorInfo) {
  SetOleErrorInfo(IID_IDispatch, "Zelvo", "\xCE\xF8\xE8\xE1\xEA\xE0");  // "Ошибка"
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  BSTR description = nullptr, source = nullptr;
  EXPECT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(info->GetSource(&source), S_OK);
  EXPECT_EQ(std::wstring(description), L"\x041e\x0448\x0438\x0431\x043a\x0430");
  EXPECT_EQ(std::wstring(source), L"Zelvo");
  SysFreeString(description);
  SysFreeString(source);
  info->Release();
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

}  // namespace
