// The 1C:Enterprise add-in as its host sees it: "Addin.Zelvo" created
// through the registry, every member of IInitDone and ILanguageExtender
// called through the virtual table.
#include "tests/driver/automation/AutomationTest.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/automation/AddinIntf.h"
#include "platform/CodePage.h"
#include "tests/platform/ole/HostArrays.h"

namespace AutomationTest {
namespace {

using AddinIntf::IID_IInitDone;
using AddinIntf::IID_ILanguageExtender;
using AddinIntf::IInitDone;
using AddinIntf::ILanguageExtender;

struct TName {
  const char* English;
  const char* Russian;  // UTF-8
};

// The position is the property number used by the tests: "Address" stands at 11, so FindProp must
// give 11. Reordering breaks PropWritable and the literal numbers below.
const TName PropNames[] = {
    {"ResultCode", "Результат"},
    {"ResultDescription", "ОписаниеРезультата"},
    {"CurrentDeviceName", "НаименованиеТекущегоУстройства"},
    {"CurrentDeviceNumber", "НомерТекущегоУстройства"},
    {"CurrentDeviceIndex", "ИндексТекущегоУстройства"},
    {"DeviceCount", "КоличествоУстройств"},
    {"PortNumber", "НомерПорта"},
    {"BaudRate", "СкоростьОбмена"},
    {"DeviceEnabled", "УстройствоВключено"},
    {"LockDevices", "БлокироватьУстройства"},
    {"Version", "Версия"},
    {"Address", "Адрес"},
    {"HandleExceptions", "ОбрабатыватьИсключения"},
};
// Parallel to PropNames. The zeros at 0, 1, 5 and 10 are ResultCode, ResultDescription,
// DeviceCount and Version. Flags are compared as 0 or 1, not as VARIANT_TRUE, which is -1.
const BOOL PropWritable[] = {0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};

const TName MethodNames[] = {
    {"AddDevice", "ДобавитьУстройство"},
    {"DeleteDevice", "УдалитьУстройство"},
    {"ShowProperties", "СтраницаСвойств"},
};
// Parallel to MethodNames: AddDevice and DeleteDevice return a value, ShowProperties does not.
const BOOL MethodHasRetVal[] = {1, 1, 0};

// The temporary lives to the end of the full expression, so Text(...).Get() stays valid during the
// call it is passed to.
TBStr Text(const std::string& utf8) { return TBStr(Utf8ToAnsi(utf8)); }
// Takes over the BSTR and releases it, so the caller's pointer must be filled again before its
// next use.
std::string Utf8(BSTR text) { return AnsiToUtf8(TBStr::Attach(text).ToAnsi()); }

// Needs no emulated line, as no test here enables the device. Lang and Init are further interfaces
// of the object in Drv, so a test can write through the add-in and read the effect back through
// the driver's own getters.
class TAddinHost : public ::testing::Test {
protected:
  void SetUp() override {
    Drv = CreateDriver();
    ASSERT_TRUE(Drv);
    Init = Drv.As<IInitDone>();
    Lang = Drv.As<ILanguageExtender>();
    ASSERT_TRUE(Init);
    ASSERT_TRUE(Lang);
  }

  // The property through GetPropVal, S_OK expected.
  TOleVariant Get(LONG number) {
    TOleVariant value;
    EXPECT_EQ(S_OK, Lang->GetPropVal(number, &value));
    return value;
  }
  // Taken by value so that a temporary can be passed while SetPropVal still gets the address of a
  // modifiable variant.
  HRESULT Set(LONG number, TOleVariant value) { return Lang->SetPropVal(number, &value); }
  LONG ResultCode() { return Get(0).lVal; }
  std::string ResultDescription() { return AnsiToUtf8(Get(1).AsString()); }

  TComPtr<IZelvo> Drv;
  TComPtr<IInitDone> Init;
  TComPtr<ILanguageExtender> Lang;
};

TEST_F(TAddinHost, InitDoneAndRegistration) {
  EXPECT_EQ(S_OK, Init->Init(Drv.As<IDispatch>().Get()));
  // The caller supplies a one-element array and GetInfo fills element 0; the array stays the
  // caller's to destroy.
  SAFEARRAY* info = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  ASSERT_EQ(S_OK, Init->GetInfo(&info));
  TOleVariant version;
  const LONG index = 0;
  ASSERT_EQ(S_OK, SafeArrayGetElement(info, &index, &version));
  EXPECT_EQ(VT_BSTR, version.vt);  // a text, not a number
  EXPECT_EQ("1000", version.AsString());
  SafeArrayDestroy(info);
  EXPECT_EQ(S_FALSE, Init->GetInfo(nullptr));
  EXPECT_EQ(S_OK, Init->Done());

  // The second pass asks again after Utf8 has released the first string, so each call must hand
  // out a string of its own.
  for (int i = 0; i < 2; ++i) {
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, Lang->RegisterExtensionAs(&name));
    EXPECT_EQ("Zelvo88", Utf8(name));
  }
  LONG count = 0;
  ASSERT_EQ(S_OK, Lang->GetNProps(&count));
  EXPECT_EQ(13, count);
  ASSERT_EQ(S_OK, Lang->GetNMethods(&count));
  EXPECT_EQ(3, count);
}

TEST_F(TAddinHost, PropertyNamesAndFlags) {
  for (LONG n = 0; n < 13; ++n) {
    SCOPED_TRACE(n);
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, Lang->GetPropName(n, 0, &name));
    EXPECT_EQ(PropNames[n].English, Utf8(name));
    ASSERT_EQ(S_OK, Lang->GetPropName(n, 1, &name));
    EXPECT_EQ(PropNames[n].Russian, Utf8(name));
    // Name variant 0 is English and 1 is Russian; 7 shows that a number beyond these two still
    // gives the Russian name instead of a failure.
    ASSERT_EQ(S_OK, Lang->GetPropName(n, 7, &name));
    EXPECT_EQ(PropNames[n].Russian, Utf8(name));
    LONG found = -1;
    EXPECT_EQ(S_OK, Lang->FindProp(Text(PropNames[n].English).Get(), &found));
    EXPECT_EQ(n, found);
    // Reset so that the number found by the English name cannot pass for the Russian one.
    found = -1;
    EXPECT_EQ(S_OK, Lang->FindProp(Text(PropNames[n].Russian).Get(), &found));
    EXPECT_EQ(n, found);
    // Starts at 5, neither false nor true, to show that the call writes the flag.
    BOOL flag = 5;
    ASSERT_EQ(S_OK, Lang->IsPropReadable(n, &flag));
    EXPECT_EQ(1, flag);
    ASSERT_EQ(S_OK, Lang->IsPropWritable(n, &flag));
    EXPECT_EQ(PropWritable[n], flag);
  }
  // Any letter case, Cyrillic included; only the table's names.
  LONG found = -1;
  EXPECT_EQ(S_OK, Lang->FindProp(Text("адрес").Get(), &found));
  EXPECT_EQ(11, found);
  found = -1;
  EXPECT_EQ(S_OK, Lang->FindProp(Text("ADDRESS").Get(), &found));
  EXPECT_EQ(11, found);
  EXPECT_EQ(S_OK, Lang->FindProp(Text("оПиСаНиЕрЕзУлЬтАтА").Get(), &found));
  EXPECT_EQ(1, found);
  // A failed search must leave the output alone, so 77 has to survive. ECRAddress is the driver's
  // name for the property that the add-in's table calls Address.
  found = 77;
  EXPECT_EQ(S_FALSE, Lang->FindProp(Text("ECRAddress").Get(), &found));
  EXPECT_EQ(77, found);
  EXPECT_EQ(S_FALSE, Lang->FindProp(nullptr, &found));
  EXPECT_EQ(77, found);

  // The nearest numbers outside the valid range 0 to 12.
  for (LONG n : {-1, 13}) {
    SCOPED_TRACE(n);
    // leftOver keeps ownership and name just borrows its pointer. The callee must overwrite name
    // with null without freeing the old string, or leftOver would free it a second time.
    const TBStr leftOver("left over");
    BSTR name = leftOver.Get();
    EXPECT_EQ(S_FALSE, Lang->GetPropName(n, 0, &name));
    EXPECT_EQ(nullptr, name);
    BOOL flag = 5;
    EXPECT_EQ(S_FALSE, Lang->IsPropReadable(n, &flag));
    EXPECT_EQ(0, flag);
    flag = 5;
    EXPECT_EQ(S_FALSE, Lang->IsPropWritable(n, &flag));
    EXPECT_EQ(0, flag);
  }
}

TEST_F(TAddinHost, MethodNamesAndFlags) {
  for (LONG n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, Lang->GetMethodName(n, 0, &name));
    EXPECT_EQ(MethodNames[n].English, Utf8(name));
    ASSERT_EQ(S_OK, Lang->GetMethodName(n, 1, &name));
    EXPECT_EQ(MethodNames[n].Russian, Utf8(name));
    LONG found = -1;
    EXPECT_EQ(S_OK, Lang->FindMethod(Text(MethodNames[n].Russian).Get(), &found));
    EXPECT_EQ(n, found);
    // AnsiUpperCase works on ANSI text, hence the conversion there and back; "ADDDEVICE" must
    // still find method 0.
    EXPECT_EQ(S_OK, Lang->FindMethod(Text(AnsiToUtf8(AnsiUpperCase(
                                              Utf8ToAnsi(MethodNames[n].English)))).Get(),
                                     &found));
    EXPECT_EQ(n, found);
    LONG count = 9;
    ASSERT_EQ(S_OK, Lang->GetNParams(n, &count));
    EXPECT_EQ(0, count);
    BOOL flag = 5;
    ASSERT_EQ(S_OK, Lang->HasRetVal(n, &flag));
    EXPECT_EQ(MethodHasRetVal[n], flag);
  }
  LONG found = 9;
  EXPECT_EQ(S_FALSE, Lang->FindMethod(Text("Beep").Get(), &found));
  EXPECT_EQ(9, found);
  BSTR name = nullptr;
  EXPECT_EQ(S_FALSE, Lang->GetMethodName(3, 1, &name));
  EXPECT_EQ(nullptr, name);
  LONG count = 9;
  EXPECT_EQ(S_FALSE, Lang->GetNParams(3, &count));
  EXPECT_EQ(0, count);
  BOOL flag = 5;
  EXPECT_EQ(S_FALSE, Lang->HasRetVal(-1, &flag));
  EXPECT_EQ(0, flag);
  // Unlike the other method queries, this one answers S_OK even for the unknown numbers 3 and -1,
  // and it empties the variant each time.
  for (LONG method : {0, 2, 3, -1}) {
    TOleVariant value(LONG(5));
    EXPECT_EQ(S_OK, Lang->GetParamDefValue(method, 4, &value));
    EXPECT_EQ(VT_EMPTY, value.vt);
  }
}

TEST_F(TAddinHost, PropertyValuesInTheirTypes) {
  // The state of a new driver object: one device, number 1 at index 0, on port 1 with address 2.
  // The type is checked apart from the text, since "1" alone would not tell a number from a
  // string.
  struct {
    LONG Number;
    VARTYPE Type;
    const char* Text;  // as AsString gives it (Booleans by name)
  } expected[] = {
      {0, VT_I4, "0"},    {1, VT_BSTR, ""},   {2, VT_BSTR, "Без названия"},
      {3, VT_I4, "1"},    {4, VT_I4, "0"},    {5, VT_I4, "1"},
      {6, VT_I4, "1"},    {7, VT_I4, "3"},    {8, VT_BOOL, "False"},
      {9, VT_BOOL, "False"},  {10, VT_BSTR, ZELVO_VERSION_TEXT},
      {11, VT_I4, "2"},   {12, VT_BOOL, "True"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.Number);
    const TOleVariant value = Get(e.Number);
    EXPECT_EQ(e.Type, value.vt);
    EXPECT_EQ(e.Text, AnsiToUtf8(value.AsString()));
  }
  TOleVariant value(LONG(5));
  // An unknown number also empties the variant, so the old 5 cannot be taken for a value.
  EXPECT_EQ(S_FALSE, Lang->GetPropVal(13, &value));
  EXPECT_EQ(VT_EMPTY, value.vt);
  EXPECT_EQ(S_FALSE, Lang->GetPropVal(0, nullptr));
}

TEST_F(TAddinHost, WritingProperties) {
  // Read-only and unknown properties change nothing.
  EXPECT_EQ(S_FALSE, Set(0, TOleVariant(LONG(5))));
  EXPECT_EQ(S_FALSE, Set(5, TOleVariant(LONG(5))));
  EXPECT_EQ(S_FALSE, Set(13, TOleVariant(LONG(5))));
  EXPECT_EQ(S_FALSE, Lang->SetPropVal(6, nullptr));
  // Refused writes leave no error behind: the code is still 0 after four S_FALSE results.
  EXPECT_EQ(0, ResultCode());

  // Values converted to the member's type.
  EXPECT_EQ(S_OK, Set(6, TOleVariant(std::string("5"))));
  EXPECT_EQ(5, Prop(Drv, &IZelvo::get_PortNumber));
  EXPECT_EQ(S_OK, Set(7, TOleVariant(DOUBLE(4.0))));
  EXPECT_EQ(4, Prop(Drv, &IZelvo::get_BaudRate));
  EXPECT_EQ(S_OK, Set(11, TOleVariant(LONG(77))));
  EXPECT_EQ(77, Prop(Drv, &IZelvo::get_ECRAddress));
  EXPECT_EQ(S_OK, Set(2, TOleVariant(Utf8ToAnsi("Касса"))));
  EXPECT_EQ("Касса", Prop(Drv, &IZelvo::get_CurrentDeviceName));
  EXPECT_EQ(S_OK, Set(9, TOleVariant(true)));
  EXPECT_EQ(VARIANT_TRUE, Prop(Drv, &IZelvo::get_LockDevices));
  // With one device, number 1 and index 0 are already current; selecting them again must succeed.
  EXPECT_EQ(S_OK, Set(3, TOleVariant(LONG(1))));
  EXPECT_EQ(S_OK, Set(4, TOleVariant(LONG(0))));
  EXPECT_EQ(0, ResultCode());

  // A value out of range: recorded by the driver object, which handles it.
  EXPECT_EQ(S_OK, Set(6, TOleVariant(LONG(40))));
  EXPECT_EQ(-6, ResultCode());
  EXPECT_EQ("Недопустимое значение", ResultDescription());
  EXPECT_EQ(5, Prop(Drv, &IZelvo::get_PortNumber));
  EXPECT_EQ(S_OK, Set(3, TOleVariant(LONG(5))));
  EXPECT_EQ(-9, ResultCode());

  // Without exception handling the adaptor records the failure itself.
  EXPECT_EQ(S_OK, Set(12, TOleVariant(false)));
  EXPECT_EQ(VARIANT_FALSE, Prop(Drv, &IZelvo::get_HandleExceptions));
  // The same write now returns S_FALSE and the code is E_FAIL instead of -6, while the description
  // stays the same.
  EXPECT_EQ(S_FALSE, Set(6, TOleVariant(LONG(40))));
  EXPECT_EQ(E_FAIL, ResultCode());
  EXPECT_EQ("Недопустимое значение", ResultDescription());
  EXPECT_EQ(5, Prop(Drv, &IZelvo::get_PortNumber));

  // A value that does not convert, whatever the policy.
  for (bool handle : {false, true}) {
    ASSERT_EQ(S_OK, Set(12, TOleVariant(handle)));
    // Text that is no number gives E_FAIL even with handling on, where an out-of-range number gave
    // -6. The last pass leaves handling on.
    EXPECT_EQ(S_FALSE, Set(6, TOleVariant(std::string("abc"))));
    EXPECT_EQ(E_FAIL, ResultCode());
    EXPECT_EQ(5, Prop(Drv, &IZelvo::get_PortNumber));
  }
}

TEST_F(TAddinHost, CallingMethods) {
  // Starts as a string, so the VT_I4 check fails if the call leaves the result as it was.
  TOleVariant result(std::string("left over"));
  ASSERT_EQ(S_OK, Lang->CallAsFunc(0, &result, nullptr));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(0, result.lVal);
  EXPECT_EQ(2, Prop(Drv, &IZelvo::get_DeviceCount));

  // ShowProperties is a procedure, the others functions.
  EXPECT_EQ(S_FALSE, Lang->CallAsFunc(2, &result, nullptr));
  EXPECT_EQ(VT_EMPTY, result.vt);
  EXPECT_EQ(S_FALSE, Lang->CallAsFunc(3, &result, nullptr));
  // Functions called as procedures are refused without being run: the device count stays at 2.
  EXPECT_EQ(S_FALSE, Lang->CallAsProc(0, nullptr));
  EXPECT_EQ(S_FALSE, Lang->CallAsProc(1, nullptr));
  EXPECT_EQ(2, Prop(Drv, &IZelvo::get_DeviceCount));
  EXPECT_EQ(S_OK, Lang->CallAsProc(2, nullptr));

  // An empty parameter array is accepted just as a null pointer is in the calls around it.
  SAFEARRAY* params = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  ASSERT_EQ(S_OK, Lang->CallAsFunc(1, &result, &params));
  SafeArrayDestroy(params);
  EXPECT_EQ(0, result.lVal);
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_DeviceCount));

  // The last device stays: recorded, and a failure only without handling.
  ASSERT_EQ(S_OK, Lang->CallAsFunc(1, &result, nullptr));
  EXPECT_EQ(-8, ResultCode());
  EXPECT_EQ("Невозможно удалить устройство", ResultDescription());
  ASSERT_EQ(S_OK, Set(12, TOleVariant(false)));
  EXPECT_EQ(S_FALSE, Lang->CallAsFunc(1, &result, nullptr));
  EXPECT_EQ(E_FAIL, ResultCode());
  EXPECT_EQ("Невозможно удалить устройство", ResultDescription());
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_DeviceCount));
}

}  // namespace
}  // namespace AutomationTest

namespace AutomationTest {
namespace {

// Arrays the host made in its own memory, as the 1C host does on its stack:
// every member that takes an array or a variant leaves them the host's.
class THostArrayCase {
public:
  // The cases are deleted through unique_ptr to this base, so the destructor must be virtual.
  virtual ~THostArrayCase() = default;
  virtual const char* Name() const = 0;
  virtual SAFEARRAY* Array() = 0;
  virtual VARTYPE ElementType() const = 0;
  // Element 0 as text; the host's own clean-up of it.
  virtual std::string First() = 0;
  virtual void Free() = 0;
};

// Serves any array type with a Descriptor and Elements, so the stack and heap variants share one
// set of checks.
template <class TArray>
class TVariantCase : public THostArrayCase {
public:
  // Passes on whatever the array's constructor takes: flags alone for the stack array, flags and
  // an element type for the heap one.
  template <class... A>
  TVariantCase(const char* name, A... args) : FName(name), FArray(args...) {}
  const char* Name() const override { return FName; }
  SAFEARRAY* Array() override { return &FArray.Descriptor; }
  VARTYPE ElementType() const override { return VT_VARIANT; }
  std::string First() override {
    VARIANT& v = FArray.Elements[0];
    // An element without a string yields its type's name, so a cleared element reads as something
    // other than "1000".
    return v.vt == VT_BSTR ? BStrToAnsi(v.bstrVal) : VarTypeName(v.vt);
  }
  void Free() override {
    for (VARIANT& v : FArray.Elements) VariantClear(&v);
  }

private:
  const char* FName;
  TArray FArray;
};

class TStringCase : public THostArrayCase {
public:
  const char* Name() const override { return "stack FADF_AUTO|FADF_BSTR"; }
  SAFEARRAY* Array() override { return &FArray.Descriptor; }
  VARTYPE ElementType() const override { return VT_BSTR; }
  std::string First() override { return BStrToAnsi(FArray.Elements[0]); }
  void Free() override {
    // Clears the slot as it frees the string, so no stale pointer stays in the array;
    // SysFreeString accepts null.
    for (BSTR& s : FArray.Elements) SysFreeString(std::exchange(s, nullptr));
  }

private:
  HostArrays::TStackArray<BSTR, 2> FArray{FADF_AUTO | FADF_BSTR};
};

// Each case runs the same sequence on one driver object, so a pass must put back what it changes:
// exception handling on, one device, and no strings left in the array.
TEST_F(TAddinHost, ArraysTheHostMade) {
  std::vector<std::unique_ptr<THostArrayCase>> cases;
  cases.push_back(std::make_unique<TVariantCase<HostArrays::TStackArray<VARIANT, 2>>>(
      "stack FADF_AUTO|FADF_VARIANT", USHORT(FADF_AUTO | FADF_VARIANT)));
  cases.push_back(std::make_unique<TVariantCase<HostArrays::THostArray<VARIANT, 2>>>(
      "heap FADF_HAVEVARTYPE", FADF_HAVEVARTYPE, VARTYPE(VT_VARIANT)));
  cases.push_back(std::make_unique<TStringCase>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c->Name());
    SAFEARRAY* array = c->Array();
    // Kept to compare with pvData later: a changed address would mean that the host's memory had
    // been released or replaced.
    void* const storage = array->pvData;
    VARIANT holder;  // the host's variant around its array
    // VariantInit does not free what holder had, so a string in it must be cleared before hold is
    // called again. The type combines VT_ARRAY with the element type, for example VT_ARRAY |
    // VT_BSTR for the string case.
    auto hold = [&] {
      VariantInit(&holder);
      holder.vt = VT_ARRAY | c->ElementType();
      holder.parray = array;
      return &holder;
    };

    // GetInfo writes its text into element 0, in the element's own type.
    ASSERT_EQ(S_OK, Init->GetInfo(&array));
    EXPECT_EQ("1000", c->First());

    // A number wanted, an array given: a type mismatch, the array untouched.
    ASSERT_EQ(S_OK, Set(12, TOleVariant(false)));
    EXPECT_EQ(S_FALSE, Lang->SetPropVal(6, hold()));
    EXPECT_EQ(E_FAIL, ResultCode());
    EXPECT_EQ("Type mismatch", ResultDescription());
    EXPECT_EQ("1000", c->First());
    // Handling is switched back on because the setting stays with the driver into the following
    // calls and cases.
    ASSERT_EQ(S_OK, Set(12, TOleVariant(true)));

    // Procedures and functions never read their parameter array.
    EXPECT_EQ(S_FALSE, Lang->CallAsProc(0, &array));
    EXPECT_EQ("1000", c->First());

    // Out-variants are cleared first: the host's array loses its elements
    // but keeps its memory, which only the host frees.
    EXPECT_EQ(S_OK, Lang->GetPropVal(10, hold()));
    EXPECT_EQ(VT_BSTR, holder.vt);
    // Frees the version string before hold wraps the array again.
    VariantClear(&holder);
    EXPECT_EQ(array->pvData, storage);
    EXPECT_NE("1000", c->First());
    // Fills element 0 again, so the next call once more has an output variant with content to
    // clear.
    ASSERT_EQ(S_OK, Init->GetInfo(&array));
    // The same array is both the old content of the result and the parameter list. Clearing the
    // result empties the array in the middle of the call, which must still add a device and return
    // VT_I4.
    ASSERT_EQ(S_OK, Lang->CallAsFunc(0, hold(), &array));
    EXPECT_EQ(VT_I4, holder.vt);
    EXPECT_EQ(array->pvData, storage);
    ASSERT_EQ(S_OK, Lang->CallAsFunc(1, &holder, &array));  // the device added goes again
    c->Free();
  }
  // Each case adds one device and deletes one, so the count after three cases is the one it
  // started with.
  EXPECT_EQ(1, Prop(Drv, &IZelvo::get_DeviceCount));
}

}  // namespace
}  // namespace AutomationTest
