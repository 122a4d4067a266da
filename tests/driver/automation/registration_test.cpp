// The server as the registry knows it: class, program identifier, type
// library, and the driver object reached late-bound by name.
#include "tests/driver/automation/AutomationTest.h"

#include "platform/CodePage.h"

namespace AutomationTest {
namespace {

// Looks at the registered server from the outside, as a client without its headers would, and then
// at the interfaces a container asks for. The program identifier leads to the class and the
// library identifier to the type library, whose descriptions are compared with expected names and
// help texts. Late-bound calls then reach properties, methods and a sub-object by name, including
// both ways a failure can come back. The last test queries one driver object for persistence,
// property pages and its connection point.
TEST(Registration, ClassAndTypeLibraryAreRegistered) {
  CLSID clsid{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"Addin.Zelvo", &clsid));
  EXPECT_EQ(CLSID_Zelvo, clsid);

  TComPtr<ITypeLib> lib;
  // Version 1.0 is requested, with 0x409 (US English) as the locale, although the help texts are
  // Russian.
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_ZelvoDrv, 1, 0, 0x409, lib.Put()));
  TBStr name, help;
  // Member identifier -1 asks for the documentation of the library itself rather than of one of
  // its types.
  ASSERT_EQ(S_OK, lib->GetDocumentation(-1, name.Put(), help.Put(), nullptr, nullptr));
  EXPECT_EQ("ZelvoDrv", name.ToAnsi());
  EXPECT_EQ("Kelvora: драйвер ККМ Zelvo 88", AnsiToUtf8(help.ToAnsi()));

  // Every interface of the driver, found by its identifier, dual.
  for (const IID* iid :
       {&IID_IZelvo, &IID_IECRState, &IID_IECRState2, &IID_IDump, &IID_IBitName, &IID_IFMState,
        &IID_IECRPort, &IID_ICashRegister, &IID_IOptnRegister, &IID_IRestRegister,
        &IID_IECRTable, &IID_ITableStructure, &IID_IFieldStructure, &IID_IDeviceInfo,
        &IID_ISearchEvent, &IID_IEvents, &IID_IPortSettings}) {
    TComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(*iid, info.Put())) << GUIDToString(*iid);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    // The dual flag says that the interface can be called both through its vtable and through
    // IDispatch, which the late-bound test depends on.
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL) << GUIDToString(*iid);
    // The TYPEATTR belongs to the type information and has to be handed back to the same object,
    // before info goes out of scope.
    info->ReleaseTypeAttr(attr);
  }
}

TEST(Registration, TypeInformationNamesMembersByDispId) {
  TComPtr<IZelvo> drv = CreateDriver();
  TComPtr<ITypeInfo> info;
  ASSERT_EQ(S_OK, drv->GetTypeInfo(0, 0x409, info.Put()));
  // The identifiers are part of the contract with clients that bind by number: 0x15 is 21 and has
  // to stay TableStructure. Renumbering a member breaks this table even if its name is unchanged.
  const struct {
    MEMBERID Id;
    const char* Name;
    const char* Help;
  } members[] = {{0x1, "ResultCode", "Код ошибки"},
                 {0x15, "TableStructure", "Структура таблиц"},
                 {0x10, "SetPoint", "Запись положения десятичной точки (0 - 0 разряд, 1 - 2 разряд)"},
                 {0x27, "ECRState2", "Запрос состояния ККМ"},
                 {DISPID_ABOUTBOX, "AboutBox", "Окно \"О программе\""}};
  for (const auto& m : members) {
    TBStr name, help;
    ASSERT_EQ(S_OK, info->GetDocumentation(m.Id, name.Put(), help.Put(), nullptr, nullptr));
    EXPECT_EQ(m.Name, name.ToAnsi());
    EXPECT_EQ(m.Help, AnsiToUtf8(help.ToAnsi()));
  }
}

TEST(Registration, LateBoundByName) {
  TComPtr<IDispatch> drv = CreateOleObject("Addin.Zelvo");
  EXPECT_EQ(0, OleGetProperty(drv.Get(), "ResultCode").AsInteger());
  // The argument is an index into the baud rates, not a rate: 8 gives 115200.
  EXPECT_EQ("115200", OleCallMethod(drv.Get(), "BaudRateToStr", {TOleVariant(LONG(8))}).AsString());

  // SetPoint reports its bad argument as its value.
  EXPECT_EQ(E_FAIL, OleCallMethod(drv.Get(), "SetPoint", {TOleVariant(LONG(2))}).AsInteger());
  // The same failure is also kept in ResultCode, so a client can read it after the call.
  EXPECT_EQ(E_FAIL, OleGetProperty(drv.Get(), "ResultCode").AsInteger());

  // A sub-object by name, and its members by name.
  TOleVariant dump = OleGetProperty(drv.Get(), "Dump");
  // Fatal on purpose, because pdispVal is a valid member of the variant only when vt is
  // VT_DISPATCH.
  ASSERT_EQ(VT_DISPATCH, dump.vt);
  EXPECT_EQ("часы", AnsiToUtf8(OleCallMethod(dump.pdispVal, "GetDeviceName",
                                             {TOleVariant(LONG(2))}).AsString()));

  // The policy off: the failure comes back as an automation error with the
  // driver's message.
  OleSetProperty(drv.Get(), "HandleExceptions", TOleVariant(false));
  // With HandleExceptions off, the assignment has to throw, so reaching ADD_FAILURE means the
  // error was swallowed.
  try {
    OleSetProperty(drv.Get(), "ECRAddress", TOleVariant(LONG(1)));
    ADD_FAILURE() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ("Недопустимое значение", AnsiToUtf8(e.Message()));
  }
  EXPECT_EQ(-6, OleGetProperty(drv.Get(), "ResultCode").AsInteger());
  // The refused value 1 was not stored; the address still reads 2.
  EXPECT_EQ(2, OleGetProperty(drv.Get(), "ECRAddress").AsInteger());
}

TEST(Registration, ContainerInterfaces) {
  TComPtr<IZelvo> drv = CoZelvo::Create();
  ASSERT_TRUE(drv);

  TComPtr<IPersistMemory> persist = drv.As<IPersistMemory>();
  ASSERT_TRUE(persist);
  CLSID clsid{};
  EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
  EXPECT_EQ(CLSID_Zelvo, clsid);

  TComPtr<ISpecifyPropertyPages> pages = drv.As<ISpecifyPropertyPages>();
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_EQ(S_OK, pages->GetPages(&list));
  ASSERT_EQ(1u, list.cElems);
  EXPECT_EQ(CLSID_ZelvoPropPage, list.pElems[0]);
  // GetPages allocates the array with the COM task allocator and the caller owns it.
  CoTaskMemFree(list.pElems);

  TComPtr<IPropertyPageHost> host = drv.As<IPropertyPageHost>();
  ASSERT_TRUE(host);
  // Starts at 1 so that the 0 expected below can only come from the call.
  BYTE showing = 1;
  EXPECT_EQ(S_OK, host->IsShowingProperties(&showing));
  EXPECT_EQ(0, showing);

  // One connection point, for ISearchEvent, taking one sink.
  TComPtr<IConnectionPointContainer> container = drv.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  TComPtr<IConnectionPoint> point;
  // IEvents is declared in the same library, but the driver object offers no connection point for
  // it.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IEvents, point.Put()));
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_ISearchEvent, point.Put()));
  TComPtr<TSearchSink> first = MakeComObject<TSearchSink>(), second = MakeComObject<TSearchSink>();
  DWORD cookie = 0, other = 0;
  EXPECT_EQ(S_OK, point->Advise(static_cast<ISearchEvent*>(first.Get()), &cookie));
  // The second sink is refused only while the first is connected; after Unadvise the same Advise
  // succeeds.
  EXPECT_EQ(CONNECT_E_ADVISELIMIT, point->Advise(static_cast<ISearchEvent*>(second.Get()), &other));
  EXPECT_EQ(S_OK, point->Unadvise(cookie));
  EXPECT_EQ(S_OK, point->Advise(static_cast<ISearchEvent*>(second.Get()), &other));
  EXPECT_EQ(S_OK, point->Unadvise(other));
}

}  // namespace
}  // namespace AutomationTest
