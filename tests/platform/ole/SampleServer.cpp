// The sample in-process server of the automation tests.
#include "tests/platform/ole/SampleServer.h"

#include <cmath>

#include "platform/CodePage.h"

namespace {

// A note with a text that can be changed and a kind fixed at construction. The kind tells a client
// which class served the request: 1 for this one, 2 for TSampleNote2. The text is kept as an ANSI
// string and converted to and from BSTR on the way.
class TSampleNote : public TAutoObject<ISampleNote> {
public:
  explicit TSampleNote(LONG kind = 1) : FKind(kind) {}
  HRESULT STDMETHODCALLTYPE get_Text(BSTR* Value) override {
    // The conversion can throw, and an exception must not cross a COM call; SafeCall turns it into
    // a failure code.
    return SafeCall([&] { *Value = AnsiToBStr(FText); });
  }
  HRESULT STDMETHODCALLTYPE put_Text(BSTR Value) override {
    return SafeCall([&] { FText = BStrToAnsi(Value); });
  }
  HRESULT STDMETHODCALLTYPE get_Kind(LONG* Value) override {
    *Value = FKind;
    return S_OK;
  }

private:
  std::string FText;
  LONG FKind;
};

// Registered later for the same class, so it serves CLSID_SampleNote.
class TSampleNote2 : public TSampleNote {
public:
  TSampleNote2() : TSampleNote(2) {}
};

class TSampleCalc
    : public TAutoObject<ISampleCalc, IConnectionPointContainer, ISpecifyPropertyPages> {
public:
  // FEvents borrows the connection point made here, and Fire uses it without a check, so this must
  // run before the first Fire.
  void Initialize() override {
    FConnectionPoints = std::make_unique<TConnectionPoints>(*this);
    FEvents = &FConnectionPoints->CreateConnectionPoint(IID_ISampleEvents, 1);
  }
  ZELVO_CONNECTION_POINT_CONTAINER(FConnectionPoints)

  HRESULT STDMETHODCALLTYPE get_Value(LONG* Value) override {
    *Value = FValue;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Value(LONG Value) override {
    FValue = Value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Add(LONG A, LONG B, LONG* Value) override {
    *Value = A + B;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Describe(DOUBLE X, DATE When, VARIANT_BOOL Flag, CURRENCY Money,
                                     BSTR Text, BSTR* Value) override {
    // Money is printed as its raw integer, which counts ten-thousandths: 1.5 appears as 15000. A
    // true Flag appears as -1, the value of VARIANT_TRUE.
    return SafeCall([&] {
      *Value = AnsiToBStr(Format("%.4f|%.4f|%d|%lld|%s", X, When, Flag,
                                 static_cast<long long>(Money.int64), BStrToAnsi(Text).c_str()));
    });
  }
  HRESULT STDMETHODCALLTYPE Echo(VARIANT Item, VARIANT* Value) override {
    // VariantCopy clears its destination first, and an out parameter arrives with undefined
    // contents, so it has to be made empty beforehand.
    VariantInit(Value);
    return VariantCopy(Value, &Item);
  }
  // Reports an error by hand: the description is set first, then the failure code returned. Throw
  // takes the other way and lets SafeCall convert an exception.
  HRESULT STDMETHODCALLTYPE Fail(BSTR Message) override {
    SetOleErrorInfo(IID_ISampleCalc, "Sample.Calc", BStrToAnsi(Message));
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Throw(BSTR Message) override {
    return SafeCall([&] { throw Exception(BStrToAnsi(Message)); });
  }
  HRESULT STDMETHODCALLTYPE get_Note(ISampleNote** Value) override {
    return SafeCall([&] {
      // The note is made on the first request and kept, so later calls hand out the same object
      // with its text.
      if (!FNote) FNote = MakeComObject<TSampleNote>();
      FNote.CopyTo(Value);
    });
  }
  HRESULT STDMETHODCALLTYPE Fire(LONG Code, BSTR Text, LONG* Value) override {
    return SafeCall([&] {
      // With no sink connected the call still succeeds and gives -1. A real answer is a BYTE, 0 to
      // 255, and cannot be confused with that.
      TComPtr<ISampleEvents> sink = FEvents->Sink<ISampleEvents>();
      *Value = -1;
      if (!sink) return;
      BYTE answer = 0;
      OleCheck(sink->Notify(Code, Text, &answer));
      *Value = answer;
    });
  }
  // Truncation goes toward zero, so the rest keeps the sign of X: -2.75 gives -2 and "-0.75".
  HRESULT STDMETHODCALLTYPE Split(DOUBLE X, LONG* Whole, BSTR* Rest) override {
    return SafeCall([&] {
      *Whole = static_cast<LONG>(std::trunc(X));
      *Rest = AnsiToBStr(Format("%.2f", X - std::trunc(X)));
    });
  }
  HRESULT STDMETHODCALLTYPE get_Stamp(DATE* Value) override {
    // A leap day with a time on it: the fraction of the DATE is 12.5 / 24, about 0.5208.
    return SafeCall([&] { *Value = EncodeDateTime(2008, 2, 29, 12, 30, 0, 0); });
  }
  HRESULT STDMETHODCALLTYPE AboutBox() override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
    if (!pages) return E_POINTER;
    // The caller frees this array with CoTaskMemFree, so it has to come from the matching
    // allocator. The count is set only once the memory is there.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->cElems = 2;
    pages->pElems[0] = CLSID_SamplePage1;
    pages->pElems[1] = CLSID_SamplePage2;
    return S_OK;
  }

private:
  LONG FValue = 0;
  TComPtr<ISampleNote> FNote;
  std::unique_ptr<TConnectionPoints> FConnectionPoints;
  TConnectionPoint* FEvents = nullptr;
};

void Startup() {
  ThisComModule().SetServerName("Sample");
  RegisterComFactory<TSampleCalc>(CLSID_SampleCalc, "Calc");
  RegisterComFactory<TSampleNote>(CLSID_SampleNote, "Note", "", TThreadingModel::tmSingle);
  // This registration has to stay after the one above for the same class ID, since the later one
  // is meant to serve it.
  RegisterComFactory<TSampleNote2>(CLSID_SampleNote, "Note", Utf8ToAnsi("Заметка 2"));
}

}  // namespace

ZELVO_COM_SERVER_EXPORTS(ZelvoSampleTypeLib(), Startup)
