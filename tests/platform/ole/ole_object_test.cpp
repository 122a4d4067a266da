// Objects of the automation layer made inside the program: identity,
// counting, the exception guard and its override, declarations.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/Com.h"

namespace {

// DISPID_VALUE makes Value the default property, the one that conversions of an object to a plain
// value read.
#define ITestValue_MEMBERS(M)                                  \
  M(Get, DISPID_VALUE, Value, (LONG* Value), "Значение")       \
  M(Put, DISPID_VALUE, Value, (LONG Value), "")                \
  M(Func, 1, Birthday, (DATE* Value), "")                      \
  M(Call, 2, Raise, (LONG Kind), "")
ZELVO_DUAL_INTERFACE(ITestValue, IDispatch, "{7D41C2A0-0B43-4C88-8E2B-55D1E07A0001}", "",
                     ITestValue_MEMBERS)

struct ITestExtra : IUnknown {
  // Derives from IUnknown directly, not from IDispatch. An object with both this and ITestValue
  // therefore has two IUnknown bases at different addresses, which the identity test depends on.
  ZELVO_COM_INTERFACE(ITestExtra, IUnknown, "{7D41C2A0-0B43-4C88-8E2B-55D1E07A0002}")
  virtual LONG STDMETHODCALLTYPE Twice(LONG x) = 0;
};

// The object most tests here work on. The destructor sets the optional flag, so a test can see the
// moment the last reference goes; the flag has to outlive the object.
class TValue : public TAutoObject<ITestValue> {
public:
  explicit TValue(bool* destroyed = nullptr) : FDestroyed(destroyed) {}
  ~TValue() override {
    if (FDestroyed) *FDestroyed = true;
  }
  HRESULT STDMETHODCALLTYPE get_Value(LONG* Value) override {
    *Value = FValue;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Value(LONG Value) override {
    FValue = Value;
    return S_OK;
  }
  // The date the fields hold; zeros before they are set.
  HRESULT STDMETHODCALLTYPE Birthday(DATE* Value) override {
    // With year, month and day at zero EncodeDate throws, and the guard turns that into
    // E_UNEXPECTED.
    return SafeCall([&] { *Value = EncodeDate(FYear, FMonth, FDay); });
  }
  HRESULT STDMETHODCALLTYPE Raise(LONG Kind) override {
    return SafeCall([&] {
      // The cases cover the library's exception without a code and with one, two standard
      // exceptions, and a thrown int, which carries no message at all.
      switch (Kind) {
        case 0: throw Exception("plain");
        case 1: throw EOleSysError("own code", E_INVALIDARG);
        case 2: throw std::bad_alloc();
        case 3: throw std::runtime_error("standard");
        default: throw 42;
      }
    });
  }
  // Counts its calls, so that a test can check that MakeComObject runs it exactly once.
  void Initialize() override { ++Initialized; }
  int Initialized = 0;

private:
  LONG FValue = 0;
  WORD FYear = 0, FMonth = 0, FDay = 0;
  bool* FDestroyed;
};

// Adds an interface to an object class and overrides the conversion, as the
// driver object does: the failure is kept and the call succeeds.
class TTolerant : public TImplements<TValue, ITestExtra> {
public:
  LONG STDMETHODCALLTYPE Twice(LONG x) override { return 2 * x; }
  // The guard passes in the exception it caught, and the value returned here becomes the result of
  // the COM call. It applies to the methods inherited from TValue too, so Raise reports S_OK.
  HRESULT SafeCallException(std::exception_ptr error) override {
    LastError = ExceptionMessage(error);
    return S_OK;
  }
  std::string LastError;
};

TEST(ComObject, IdentityAndInterfaces) {
  TComPtr<TTolerant> object = MakeComObject<TTolerant>();
  EXPECT_EQ(object->Initialized, 1);
  // COM requires that asking for IUnknown gives the same pointer whichever interface is asked. The
  // two queries start from different bases of the object.
  TComPtr<IUnknown> fromValue = TComPtr<ITestValue>(object.Get()).As<IUnknown>();
  TComPtr<IUnknown> fromExtra = TComPtr<ITestExtra>(object.Get()).As<IUnknown>();
  EXPECT_EQ(fromValue.Get(), fromExtra.Get());
  EXPECT_EQ(object.As<IDispatch>().Get(), static_cast<IDispatch*>(static_cast<ITestValue*>(object.Get())));
  ASSERT_TRUE(object.As<ITestExtra>());
  EXPECT_EQ(object.As<ITestExtra>()->Twice(21), 42);
  EXPECT_TRUE(object.As<ISupportErrorInfo>());
  // Starts out non-null to show that a refused query clears the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComObject, CountedAndFreedWithItsLastReference) {
  // Only the difference is checked, as other objects of the program may be alive.
  const LONG before = ThisComModule().ObjectCount();
  bool destroyed = false;
  {
    TComPtr<ITestValue> value = MakeComObject<TValue>(&destroyed);
    EXPECT_EQ(ThisComModule().ObjectCount(), before + 1);
    TComPtr<ITestValue> copy = value;
    // The copy still holds a reference, so the object must live until the block ends.
    value.Reset();
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ThisComModule().ObjectCount(), before);
  // The layer's own objects count in its own module, not the program's.
  SetOleErrorInfo(GUID_NULL, "", "kept");
  EXPECT_EQ(ThisComModule().ObjectCount(), before);
  // Takes the error off the thread, so that it does not show up in a later test.
  SetErrorInfo(0, nullptr);
}

TEST(ComObject, StandardConversionOfEscapingExceptions) {
  TComPtr<TValue> object = MakeComObject<TValue>();
  struct TCase {
    LONG Kind;
    HRESULT Code;
    const char* Message;
  };
  // An exception with its own code keeps it, and bad_alloc becomes E_OUTOFMEMORY. The others give
  // E_UNEXPECTED, with their message if they have one and the system's text for that code if not.
  for (const TCase& c : {TCase{0, E_UNEXPECTED, "plain"}, TCase{1, E_INVALIDARG, "own code"},
                         TCase{2, E_OUTOFMEMORY, "Not enough storage is available to complete this operation"},
                         TCase{3, E_UNEXPECTED, "standard"}, TCase{4, E_UNEXPECTED, "Catastrophic failure"}}) {
    EXPECT_EQ(object->Raise(c.Kind), c.Code) << c.Kind;
    TComPtr<IErrorInfo> info;
    // GetErrorInfo also removes the error from the thread, so each turn sees only its own. The
    // check is fatal because info is used right after.
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    TBStr description;
    GUID guid{};
    info->GetDescription(description.Put());
    info->GetGUID(&guid);
    EXPECT_EQ(description.ToAnsi(), c.Message);
    // The error names the interface whose method failed, not the class.
    EXPECT_EQ(guid, IID_ITestValue);
  }
  // A getter of a date that does not exist (all zeros) fails the same way.
  DATE date = 0;
  EXPECT_EQ(object->Birthday(&date), E_UNEXPECTED);
  try {
    // The late-bound call turns the failure code and its description back into a C++ exception.
    OleCallMethod(object.As<IDispatch>().Get(), "Birthday");
    FAIL() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode, E_UNEXPECTED);
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
}

TEST(ComObject, OverriddenConversion) {
  TComPtr<TTolerant> object = MakeComObject<TTolerant>();
  EXPECT_EQ(object->Raise(0), S_OK);
  EXPECT_EQ(object->LastError, "plain");
  // Kind 3 throws inside the object, but the override returns S_OK, so the caller has nothing to
  // raise.
  EXPECT_NO_THROW(OleCallMethod(object.As<IDispatch>().Get(), "Raise", {TOleVariant(LONG(3))}));
  EXPECT_EQ(object->LastError, "standard");
}

TEST(ComObject, ValueOfAnObjectInConversions) {
  TComPtr<TValue> object = MakeComObject<TValue>();
  object->put_Value(1234);
  TOleVariant holder(static_cast<IDispatch*>(static_cast<ITestValue*>(object.Get())));
  // An object has no text of its own; the conversion reads its default property, 1234.
  EXPECT_EQ(holder.AsString(), "1234");
  TOleVariant result;
  // VARIANT_NOVALUEPROP forbids reading the default property, which leaves no way from an object
  // to a number.
  EXPECT_EQ(VariantChangeType(&result, &holder, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  // Only another interface of the same object is wanted here, so no property is read.
  EXPECT_EQ(VariantChangeType(&result, &holder, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(result.punkVal, object.As<IUnknown>().Get());
  // The DISPID_VALUE property is also the default for late binding.
  OleSetProperty(holder.pdispVal, "value", TOleVariant(LONG(5)));
  // Set as "value" and read as "Value": names are matched without regard to case.
  EXPECT_EQ(OleGetProperty(holder.pdispVal, "Value").AsInteger(), 5);
}

// A hand-written interface for declarations that must be refused.
struct ITestBad : IDispatch {
  // No object implements this interface; Member uses just the signatures of its methods, to
  // compare them with the declared text.
  ZELVO_COM_INTERFACE(ITestBad, IDispatch, "{7D41C2A0-0B43-4C88-8E2B-55D1E07A0003}")
  virtual HRESULT STDMETHODCALLTYPE get_A(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_B(DOUBLE* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Put(LONG Value) = 0;
};

TEST(TypeInformation, DeclarationsThatContradictThemselvesAreRefused) {
  using namespace TypeInfoDetail;
  // The checks run in the constructor of TInterfaceInfo, which throws std::logic_error, so the
  // object itself is not needed.
  auto build = [](std::vector<TMemberDecl> members) {
    TInterfaceInfo info("ITestBad", ITestBad::Iid, nullptr, "", std::move(members));
  };
  // Always describes get_A, which takes a LONG*, while kind, DISPID, name and parameter text vary.
  // A text that says otherwise contradicts the signature.
  auto a = [](TMemberKind kind, DISPID id, const char* name, const char* params) {
    return Member<&ITestBad::get_A>(kind, id, name, params, "");
  };
  EXPECT_NO_THROW(build({a(TMemberKind::Get, 1, "A", "(LONG* Value)")}));
  // This and the next four lines each change one thing in the valid declaration above: no pointer,
  // another type, a parameter too many, a missing name, and a Put that takes a pointer.
  EXPECT_THROW(build({a(TMemberKind::Get, 1, "A", "(LONG Value)")}), std::logic_error);
  EXPECT_THROW(build({a(TMemberKind::Get, 1, "A", "(ULONG* Value)")}), std::logic_error);
  EXPECT_THROW(build({a(TMemberKind::Get, 1, "A", "(LONG* Value, LONG X)")}), std::logic_error);
  EXPECT_THROW(build({a(TMemberKind::Get, 1, "A", "(LONG*)")}), std::logic_error);
  EXPECT_THROW(build({a(TMemberKind::Put, 1, "A", "(LONG* Value)")}), std::logic_error);
  EXPECT_THROW(build({a(TMemberKind::Get, 1, "A", "(LONG* Value)"),
                      Member<&ITestBad::get_B>(TMemberKind::Get, 1, "B", "(DOUBLE* Value)", "")}),
               std::logic_error) << "DISPID used twice";
  EXPECT_THROW(build({a(TMemberKind::Get, 1, "A", "(LONG* Value)"), a(TMemberKind::Get, 2, "A", "(LONG* Value)")}),
               std::logic_error) << "name used twice";
  // The same C++ type as DOUBLE, but the text must use the automation name, from which the VARTYPE
  // is derived.
  EXPECT_THROW(build({Member<&ITestBad::get_B>(TMemberKind::Get, 1, "B", "(double* Value)", "")}),
               std::logic_error) << "automation names only";
  // DATE and DOUBLE are the same type in C++, so either name fits get_B; only the text tells them
  // apart.
  EXPECT_NO_THROW(build({Member<&ITestBad::get_B>(TMemberKind::Get, 1, "B", "(DATE* Value)", ""),
                         Member<&ITestBad::Put>(TMemberKind::Call, 2, "Put", "(LONG Value)", "")}));
}

TEST(TypeInformation, DeclarationGivesVtableOrderAndTypes) {
  const TInterfaceInfo& info = ITestValue::InterfaceInfo();
  ASSERT_EQ(info.Members().size(), 4u);
  // IUnknown has three methods and IDispatch four more, slots 0 to 6, so the first member gets
  // slot 7 and the fourth slot 10.
  EXPECT_EQ(info.Members()[0].VtblIndex, 7);
  EXPECT_EQ(info.Members()[3].VtblIndex, 10);
  EXPECT_EQ(info.Members()[2].RetVal()->Type, VT_DATE);
  EXPECT_EQ(info.Members()[0].HelpString, Utf8ToAnsi("Значение"));
  EXPECT_EQ(info.FindByName("BIRTHDAY")->DispId, 1);
  // Value has two members under one DISPID; the flags choose between reading and writing.
  EXPECT_EQ(info.FindForInvoke(DISPID_VALUE, DISPATCH_PROPERTYPUT)->Kind, TMemberKind::Put);
  // Birthday is a method, so a request for a property alone finds nothing. Callers that cannot
  // tell the two apart send both flags, and then it is found.
  EXPECT_EQ(info.FindForInvoke(1, DISPATCH_PROPERTYGET), nullptr);
  EXPECT_EQ(info.FindForInvoke(1, DISPATCH_METHOD | DISPATCH_PROPERTYGET)->Name, "Birthday");
  EXPECT_EQ(ITestValue::DispId_Raise, 2);
}

}  // namespace
