/*
 * Turns calls on a COM event interface into text lines and plays back prepared answers, so that a
 * test can check a whole call with one string comparison. A macro generates the interface methods,
 * which all pass their name and arguments to Record. Record appends the in-parameters to the line,
 * fills the out-parameters from the answer tables, stores the line and then delays, calls back or
 * fails as configured. One mutex guards the answers, the lines and the out-string flag; it is not
 * held while the delay or the callback runs. Answers must be set before the call they are meant
 * for has started.
 */
#pragma once
// A client's IEvents sink for the tests of the event dispatch and the Port
// object: it writes each call as one line of its arguments ("PFree 200 3 1 2
// '50' 9 -1 0": texts quoted, Booleans -1/0) and answers from its tables.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/CodePage.h"
#include "platform/Com.h"

namespace EventsSink {

// Called on the port's event thread while the test sets its answers and
// reads its record on its own: all of it is kept under the lock, and a call
// answers from a copy of the tables taken when it starts.
class TRecordingSink : public TAutoObject<ZelvoDrv_TLB::IEvents> {
public:
  // Goes to the out-parameter named Result in each method; an entry "Result" in the byte table is
  // not consulted for it.
  void SetResultByte(BYTE value) { Locked([&] { FAnswers.ResultByte = value; }); }
  // Replaces the whole table, so names from an earlier call of this setter are forgotten. An
  // out-byte without an entry is answered with 0.
  void SetByteAnswers(std::map<std::string, BYTE> answers) {
    Locked([&] { FAnswers.Bytes = std::move(answers); });
  }
  // Also replaces the whole table. A name without an entry leaves the caller's string as it came
  // in, which is how a test plays a client that forgets an answer.
  void SetTextAnswers(std::map<std::string, std::string> answers) {  // UTF-8
    Locked([&] { FAnswers.Texts = std::move(answers); });
  }
  // A failing code is returned only after the call has been recorded and its out-parameters
  // filled, so the caller gets both the answers and the failure.
  void SetFailure(HRESULT value) { Locked([&] { FAnswers.Failure = value; }); }
  // The first call sleeps this long (the register then repeats its request).
  void SetFirstCallDelay(int ms) { Locked([&] { FAnswers.FirstCallDelayMs = ms; }); }
  // Called inside each call, after it is recorded (e.g. to let go of the
  // object that called).
  void SetOnCall(std::function<void()> onCall) {
    // The callback runs without the lock held, so it may use the setters and Calls of this sink.
    Locked([&] { FAnswers.OnCall = std::move(onCall); });
  }

  // The sink as the client connects it.
  IUnknown* Unknown() { return static_cast<ZelvoDrv_TLB::IEvents*>(this); }

  // Returns a copy, so the test can walk through it while the event thread appends further calls.
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCalls;
  }
  // No string out-parameter came in set, in any call so far.
  bool OutStringsWereEmpty() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FOutStringsWereEmpty;
  }

// #Name makes the recorded name the method's own name. Params comes with its parentheses, and the
// variadic part lets the argument list carry its commas. The list must repeat the in-parameters in
// the order the expected lines use, with out-parameters wrapped in Out.
#define ZELVO_SINK_METHOD(Name, Params, ...)                                     \
  HRESULT STDMETHODCALLTYPE Name Params override {                               \
    return Record(#Name, __VA_ARGS__);                                           \
  }
  // The line holds 13 values after the name, from Addr to Rollback, as in "PayIn 200 '0' 31 12 26
  // 23 59 58 7 4660 65535 -1 0"; Result is answered but not printed.
  ZELVO_SINK_METHOD(PayIn,
                    (LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min,
                     BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit,
                     VARIANT_BOOL Rollback, BYTE* Result),
                    Addr, Summ, Day, Month, Year, Hour, Min, Sec, Operator, DocNum, Number, Commit,
                    Rollback, Out("Result", Result))
  ZELVO_SINK_METHOD(PayOut,
                    (LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min,
                     BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit,
                     VARIANT_BOOL Rollback, BYTE* Result),
                    Addr, Summ, Day, Month, Year, Hour, Min, Sec, Operator, DocNum, Number, Commit,
                    Rollback, Out("Result", Result))
  ZELVO_SINK_METHOD(SClose,
                    (LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min,
                     BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit,
                     VARIANT_BOOL Rollback, BYTE* Result),
                    Addr, Summ, Day, Month, Year, Hour, Min, Sec, Operator, DocNum, Number, Commit,
                    Rollback, Out("Result", Result))
  ZELVO_SINK_METHOD(RFree,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Price,
                     BYTE Department, BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback,
                     BYTE* Result),
                    Addr, RegType, RegSign, Quantity, Price, Department, Operator, Commit,
                    Rollback, Out("Result", Result))
  ZELVO_SINK_METHOD(RCode,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Code,
                     BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,
                     BSTR* WareName, BSTR* Price, BYTE* Department, BYTE* Tax1, BYTE* Tax2,
                     BYTE* Tax3, BYTE* Tax4),
                    Addr, RegType, RegSign, Quantity, Code, Operator, Commit, Rollback,
                    Out("Result", Result), Out("WareName", WareName), Out("Price", Price),
                    Out("Department", Department), Out("Tax1", Tax1), Out("Tax2", Tax2),
                    Out("Tax3", Tax3), Out("Tax4", Tax4))
  ZELVO_SINK_METHOD(RBCode,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Barcode,
                     BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,
                     BYTE* BarcodeType, BSTR* WareName, BSTR* Price, BYTE* Department,
                     BYTE* Tax1, BYTE* Tax2, BYTE* Tax3, BYTE* Tax4, BSTR* Weight),
                    Addr, RegType, RegSign, Quantity, Barcode, Operator, Commit, Rollback,
                    Out("Result", Result), Out("BarcodeType", BarcodeType),
                    Out("WareName", WareName), Out("Price", Price), Out("Department", Department),
                    Out("Tax1", Tax1), Out("Tax2", Tax2), Out("Tax3", Tax3), Out("Tax4", Tax4),
                    Out("Weight", Weight))
  ZELVO_SINK_METHOD(DFree,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Summ,
                     BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result),
                    Addr, RegType, RegSign, DscSign, Summ, Operator, Commit, Rollback,
                    Out("Result", Result))
  ZELVO_SINK_METHOD(DCode,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Code,
                     BSTR RecSumm, BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback,
                     BYTE* Result, BSTR* DscText, BSTR* DscSumm),
                    Addr, RegType, RegSign, DscSign, Code, RecSumm, Operator, Commit, Rollback,
                    Out("Result", Result), Out("DscText", DscText), Out("DscSumm", DscSumm))
  ZELVO_SINK_METHOD(DBCode,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Barcode,
                     BSTR RecSumm, BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback,
                     BYTE* Result, BSTR* DscText, BSTR* DscSumm),
                    Addr, RegType, RegSign, DscSign, Barcode, RecSumm, Operator, Commit,
                    Rollback, Out("Result", Result), Out("DscText", DscText),
                    Out("DscSumm", DscSumm))
  ZELVO_SINK_METHOD(DQuery,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR RecSumm,
                     BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,
                     BSTR* DscText, BSTR* DscSumm),
                    Addr, RegType, RegSign, DscSign, RecSumm, Operator, Commit, Rollback,
                    Out("Result", Result), Out("DscText", DscText), Out("DscSumm", DscSumm))
  ZELVO_SINK_METHOD(PFree,
                    (LONG Addr, BYTE PayType, BYTE RegType, BYTE RegSign, BSTR Summ,
                     BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result),
                    Addr, PayType, RegType, RegSign, Summ, Operator, Commit, Rollback,
                    Out("Result", Result))
  ZELVO_SINK_METHOD(PQuery,
                    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR RecSumm, BYTE Operator,
                     VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BYTE* PayType,
                     BSTR* PaySumm),
                    Addr, RegType, RegSign, RecSumm, Operator, Commit, Rollback,
                    Out("Result", Result), Out("PayType", PayType), Out("PaySumm", PaySumm))
  ZELVO_SINK_METHOD(RClose,
                    (LONG Addr, BYTE Operator, BYTE RegType, BYTE Day, BYTE Month, BYTE Year,
                     BYTE Hour, BYTE Min, BYTE Sec, USHORT DocNum, USHORT RecNum,
                     VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BSTR* Tax1Summ,
                     BSTR* Tax2Summ, BSTR* Tax3Summ, BSTR* Tax4Summ),
                    Addr, Operator, RegType, Day, Month, Year, Hour, Min, Sec, DocNum, RecNum,
                    Commit, Rollback, Out("Result", Result), Out("Tax1Summ", Tax1Summ),
                    Out("Tax2Summ", Tax2Summ), Out("Tax3Summ", Tax3Summ),
                    Out("Tax4Summ", Tax4Summ))
  ZELVO_SINK_METHOD(RCancel,
                    (LONG Addr, BYTE Operator, BYTE RegType, BYTE Day, BYTE Month, BYTE Year,
                     BYTE Hour, BYTE Min, BYTE Sec, USHORT DocNum, USHORT RecNum,
                     VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result),
                    Addr, Operator, RegType, Day, Month, Year, Hour, Min, Sec, DocNum, RecNum,
                    Commit, Rollback, Out("Result", Result))
#undef ZELVO_SINK_METHOD

private:
  // Kept in one copyable struct so that Record can take a consistent snapshot with a single
  // assignment.
  struct TAnswers {
    BYTE ResultByte = 0;
    // Keyed by the out-parameter's name as the macro lists give it to Out, e.g. "Department".
    std::map<std::string, BYTE> Bytes;
    std::map<std::string, std::string> Texts;
    HRESULT Failure = S_OK;
    // Zero means no delay.
    int FirstCallDelayMs = 0;
    std::function<void()> OnCall;
  };
  // An out-parameter: answered after the in-parameters are recorded.
  struct TOut {
    // Exactly one of Byte and Text is meant to be set, and Arg tells the two kinds apart by
    // testing Byte. The pointers a caller passes for out-parameters therefore must not be null.
    const char* Name;
    BYTE* Byte;
    BSTR* Text;
  };
  // The pointer type selects the overload, so the macro lists can write Out the same way for bytes
  // and strings.
  static TOut Out(const char* name, BYTE* value) { return {name, value, nullptr}; }
  static TOut Out(const char* name, BSTR* value) { return {name, nullptr, value}; }

  // The mutex is not recursive: change must not call a member that takes the lock itself, or the
  // thread would block on its own lock.
  template <class F>
  void Locked(F&& change) {
    std::lock_guard<std::mutex> lock(FLock);
    change();
  }

  // One call: its line and its answers, from the tables of when it started.
  struct TCall {
    std::ostringstream Line;
    TAnswers Answers;
    // Noted here first because Arg runs without the lock; Record carries it over to the shared
    // flag.
    bool OutStringSet = false;
  };
  // The overloads put the space before the value, so the name comes first and the line has no
  // trailing blank.
  static void Arg(TCall& call, LONG v) { call.Line << ' ' << v; }
  // BYTE is a character type to a stream: without the conversion 7 would be written as a control
  // character instead of the digit.
  static void Arg(TCall& call, BYTE v) { call.Line << ' ' << int(v); }
  static void Arg(TCall& call, USHORT v) { call.Line << ' ' << v; }
  static void Arg(TCall& call, SHORT v) { call.Line << ' ' << v; }  // VARIANT_BOOL
  // Converted to UTF-8 to match the literals of the tests. An empty string still shows as '',
  // which keeps the positions of the later arguments readable.
  static void Arg(TCall& call, BSTR v) { call.Line << " '" << AnsiToUtf8(BStrToAnsi(v)) << "'"; }
  // Writes nothing to the line; it only answers the caller.
  static void Arg(TCall& call, TOut out) {
    if (out.Byte) {
      auto it = call.Answers.Bytes.find(out.Name);
      *out.Byte = std::string(out.Name) == "Result" ? call.Answers.ResultByte
                  : it != call.Answers.Bytes.end()  ? it->second
                                                    : 0;
    } else {
      // Has to be tested before the answer is written. An allocated string of length zero counts
      // as set too, since only the pointer is looked at.
      if (*out.Text) call.OutStringSet = true;
      // The UTF-8 answer passes through the ANSI code page, so only characters of that page arrive
      // unchanged. By COM's rules the string then belongs to the caller.
      auto it = call.Answers.Texts.find(out.Name);
      if (it != call.Answers.Texts.end()) *out.Text = AnsiToBStr(Utf8ToAnsi(it->second));
    }
  }
  template <class... A>
  HRESULT Record(const char* name, A... args) {
    // Lives on the stack of this call, so calls that overlap do not mix their lines or answers.
    TCall call;
    {
      // Held just for the copy; a setter used later affects the next call, not this one.
      std::lock_guard<std::mutex> lock(FLock);
      call.Answers = FAnswers;
    }
    // The fold over the comma operator below runs from left to right, so the values appear in the
    // order of the macro's list.
    call.Line << name;
    (Arg(call, args), ...);
    bool first;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Read under the same lock as the append, so only one call can find the list empty. A delay
      // set after that call has no effect.
      first = FCalls.empty();
      FCalls.push_back(call.Line.str());
      // Only ever cleared, so one bad call stays visible however many good ones follow.
      if (call.OutStringSet) FOutStringsWereEmpty = false;
    }
    // Sleeping without the lock lets the test read the record, which already holds this call,
    // during the delay.
    if (first && call.Answers.FirstCallDelayMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(call.Answers.FirstCallDelayMs));
    // Runs the copy of the callback, so it stays valid even if the callback replaces the one in
    // FAnswers. After it returns, only the local call is used and no member is touched.
    if (call.Answers.OnCall) call.Answers.OnCall();
    // The error text is set just before returning, so that nothing in between can replace it. A
    // success code other than S_OK is returned without any text.
    if (FAILED(call.Answers.Failure))
      SetOleErrorInfo(ZelvoDrv_TLB::IID_IEvents, "sink", "the client says no");
    return call.Answers.Failure;
  }

  // Mutable because the const readers have to lock it as well.
  mutable std::mutex FLock;
  TAnswers FAnswers;
  std::vector<std::string> FCalls;
  bool FOutStringsWereEmpty = true;
};

}  // namespace EventsSink
