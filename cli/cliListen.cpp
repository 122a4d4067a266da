#include "cli/cliListen.h"

#include <ctime>
#include <iostream>
#include <mutex>

#include "cli/cliSystem.h"
#include "cli/cliText.h"
#include "platform/CodePage.h"

namespace cliListen {

using cliAnswers::TAnswers;
using cliArgs::EUsage;
using cliDriver::TZelvo;
using cliOutput::Json;
using namespace ZelvoDrv_TLB;

namespace {

std::string Text(BSTR value) { return cliDriver::Utf8Of(value); }

// Text that does not parse as a number becomes 0, so such a request is still looked up and
// answered under code 0 instead of failing the call.
std::uint64_t Number(BSTR value) {
  try {
    return StrToUInt64(BStrToAnsi(value));
  } catch (const EConvertError&) {
    return 0;
  }
}

// The old value of the target is overwritten, not freed: by COM's rules an out BSTR holds nothing
// on entry, and whoever receives the new string frees it.
void Put(BSTR* target, const std::string& utf8) { *target = Utf8ToBStr(utf8); }
void Put(BSTR* target, std::int64_t number) { *target = AnsiToBStr(std::to_string(number)); }

// The widths are minimums: day 5, month 3, year 24 at 9:07:00 gives "05.03.24 09:07:00". The
// values are not checked, so whatever bytes the register sent appear as they are.
Json Date(BYTE day, BYTE month, BYTE year, BYTE hour, BYTE min, BYTE sec) {
  return Format("%02u.%02u.%02u %02u:%02u:%02u", day, month, year, hour, min, sec);
}

// The sink: every request is answered from the file and reported.
class TEventsSink : public TAutoObject<IEvents> {
public:
  TEventsSink(const TAnswers& answers, std::function<void(Json)> served)
      : FAnswers(answers), FServed(std::move(served)) {}

  HRESULT STDMETHODCALLTYPE PayIn(LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min,
                                  BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit,
                                  VARIANT_BOOL Rollback, BYTE* Result) override {
    return Pay("PayIn", Addr, Summ, Date(Day, Month, Year, Hour, Min, Sec), Operator, DocNum, Number, Commit,
               Rollback, Result);
  }
  HRESULT STDMETHODCALLTYPE PayOut(LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min,
                                   BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit,
                                   VARIANT_BOOL Rollback, BYTE* Result) override {
    return Pay("PayOut", Addr, Summ, Date(Day, Month, Year, Hour, Min, Sec), Operator, DocNum, Number, Commit,
               Rollback, Result);
  }
  HRESULT STDMETHODCALLTYPE SClose(LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min,
                                   BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit,
                                   VARIANT_BOOL Rollback, BYTE* Result) override {
    return Pay("SClose", Addr, Summ, Date(Day, Month, Year, Hour, Min, Sec), Operator, DocNum, Number, Commit,
               Rollback, Result);
  }
  HRESULT STDMETHODCALLTYPE RFree(LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Price, BYTE Department,
                                  BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result) override {
    return Serve("RFree", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["Quantity"] = Text(Quantity), f["Price"] = Text(Price);
      f["Department"] = Department, f["Operator"] = Operator;
      // The chained assignment narrows first, then writes the out-parameter, then the record, so
      // the report shows the very byte that was returned. The other events use the same form.
      a["Result"] = *Result = Byte(FAnswers.Result("RFree"));
    });
  }
  HRESULT STDMETHODCALLTYPE RCode(LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Code, BYTE Operator,
                                  VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BSTR* WareName,
                                  BSTR* Price, BYTE* Department, BYTE* Tax1, BYTE* Tax2, BYTE* Tax3,
                                  BYTE* Tax4) override {
    return Serve("RCode", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["Quantity"] = Text(Quantity), f["Code"] = Text(Code);
      f["Operator"] = Operator;
      // The tax pointers are matched to the ware's taxes by position, so their order in this list
      // has to stay Tax1 to Tax4.
      Ware(FAnswers.WareByCode(Number(Code)), a, Result, WareName, Price, Department, {Tax1, Tax2, Tax3, Tax4});
    });
  }
  HRESULT STDMETHODCALLTYPE RBCode(LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Barcode,
                                   BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,
                                   BYTE* BarcodeType, BSTR* WareName, BSTR* Price, BYTE* Department, BYTE* Tax1,
                                   BYTE* Tax2, BYTE* Tax3, BYTE* Tax4, BSTR* Weight) override {
    return Serve("RBCode", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["Quantity"] = Text(Quantity), f["Barcode"] = Text(Barcode);
      f["Operator"] = Operator;
      // Null when the barcode is not found; Ware handles that itself, but the barcode type and
      // weight below are outside it and need their own fallback to 0.
      const cliAnswers::TWare* ware = FAnswers.WareByBarcode(Text(Barcode));
      Ware(ware, a, Result, WareName, Price, Department, {Tax1, Tax2, Tax3, Tax4});
      a["BarcodeType"] = *BarcodeType = Byte(ware ? ware->BarcodeType : 0);
      const std::int64_t weight = ware ? ware->Weight : 0;
      // The driver takes the weight as decimal text, while the record keeps it as a number.
      Put(Weight, weight);
      a["Weight"] = weight;
    });
  }
  HRESULT STDMETHODCALLTYPE DFree(LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Summ, BYTE Operator,
                                  VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result) override {
    return Serve("DFree", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["DscSign"] = DscSign, f["Summ"] = Text(Summ);
      f["Operator"] = Operator;
      a["Result"] = *Result = Byte(FAnswers.Result("DFree"));
    });
  }
  HRESULT STDMETHODCALLTYPE DCode(LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Code, BSTR RecSumm,
                                  BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,
                                  BSTR* DscText, BSTR* DscSumm) override {
    return Serve("DCode", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["DscSign"] = DscSign, f["Code"] = Text(Code);
      f["RecSumm"] = Text(RecSumm), f["Operator"] = Operator;
      Discount(FAnswers.DiscountByCode(Number(Code)), a, Result, DscText, DscSumm);
    });
  }
  HRESULT STDMETHODCALLTYPE DBCode(LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Barcode, BSTR RecSumm,
                                   BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,
                                   BSTR* DscText, BSTR* DscSumm) override {
    return Serve("DBCode", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["DscSign"] = DscSign, f["Barcode"] = Text(Barcode);
      f["RecSumm"] = Text(RecSumm), f["Operator"] = Operator;
      Discount(FAnswers.DiscountByBarcode(Text(Barcode)), a, Result, DscText, DscSumm);
    });
  }
  HRESULT STDMETHODCALLTYPE DQuery(LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR RecSumm, BYTE Operator,
                                   VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BSTR* DscText,
                                   BSTR* DscSumm) override {
    return Serve("DQuery", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["DscSign"] = DscSign, f["RecSumm"] = Text(RecSumm);
      f["Operator"] = Operator;
      // There is no code to look up here, so the result comes from the answers by request name,
      // and the discount's text and sum are filled in whatever that result is.
      a["Result"] = *Result = Byte(FAnswers.Result("DQuery"));
      DiscountAnswer(FAnswers.DiscountQuery(), a, DscText, DscSumm);
    });
  }
  HRESULT STDMETHODCALLTYPE PFree(LONG Addr, BYTE PayType, BYTE RegType, BYTE RegSign, BSTR Summ, BYTE Operator,
                                  VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result) override {
    return Serve("PFree", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["PayType"] = PayType, f["RegType"] = RegType, f["RegSign"] = RegSign, f["Summ"] = Text(Summ);
      f["Operator"] = Operator;
      a["Result"] = *Result = Byte(FAnswers.Result("PFree"));
    });
  }
  HRESULT STDMETHODCALLTYPE PQuery(LONG Addr, BYTE RegType, BYTE RegSign, BSTR RecSumm, BYTE Operator,
                                   VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BYTE* PayType,
                                   BSTR* PaySumm) override {
    return Serve("PQuery", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      f["RegType"] = RegType, f["RegSign"] = RegSign, f["RecSumm"] = Text(RecSumm), f["Operator"] = Operator;
      a["Result"] = *Result = Byte(FAnswers.Result("PQuery"));
      a["PayType"] = *PayType = Byte(FAnswers.PayType());
      // Without a sum of its own the payment covers the receipt (the driver
      // takes at most a signed 32-bit sum).
      const std::int64_t summ =
          FAnswers.PaySumm().value_or(std::min<std::int64_t>(static_cast<std::int64_t>(Number(RecSumm)), INT32_MAX));
      // With no PaySumm in the answers, a RecSumm of "1500" is paid as 1500 and "3000000000" is
      // cut to 2147483647. A PaySumm that is given is used as it stands, since the limit applies
      // to the fallback alone.
      Put(PaySumm, summ);
      a["PaySumm"] = summ;
    });
  }
  HRESULT STDMETHODCALLTYPE RClose(LONG Addr, BYTE Operator, BYTE RegType, BYTE Day, BYTE Month, BYTE Year,
                                   BYTE Hour, BYTE Min, BYTE Sec, USHORT DocNum, USHORT RecNum, VARIANT_BOOL Commit,
                                   VARIANT_BOOL Rollback, BYTE* Result, BSTR* Tax1Summ, BSTR* Tax2Summ,
                                   BSTR* Tax3Summ, BSTR* Tax4Summ) override {
    return Serve("RClose", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      Receipt(f, Operator, RegType, Date(Day, Month, Year, Hour, Min, Sec), DocNum, RecNum);
      a["Result"] = *Result = Byte(FAnswers.Result("RClose"));
      // The array lets the loop pair each out-parameter with the sum of the same index, so
      // Tax3Summ receives TaxSums()[2].
      BSTR* targets[4] = {Tax1Summ, Tax2Summ, Tax3Summ, Tax4Summ};
      Json sums = Json::array();
      for (int i = 0; i < 4; ++i) {
        Put(targets[i], FAnswers.TaxSums()[i]);
        sums.push_back(FAnswers.TaxSums()[i]);
      }
      a["TaxSums"] = sums;
    });
  }
  HRESULT STDMETHODCALLTYPE RCancel(LONG Addr, BYTE Operator, BYTE RegType, BYTE Day, BYTE Month, BYTE Year,
                                    BYTE Hour, BYTE Min, BYTE Sec, USHORT DocNum, USHORT RecNum, VARIANT_BOOL Commit,
                                    VARIANT_BOOL Rollback, BYTE* Result) override {
    return Serve("RCancel", Addr, Commit, Rollback, [&](Json& f, Json& a) {
      Receipt(f, Operator, RegType, Date(Day, Month, Year, Hour, Min, Sec), DocNum, RecNum);
      a["Result"] = *Result = Byte(FAnswers.Result("RCancel"));
    });
  }

private:
  // Keeps the low eight bits: 0 to 255 pass unchanged, while 256 would become 0.
  static BYTE Byte(int value) { return static_cast<BYTE>(value); }

  // Fills fields and answer, then reports the record; an exception fails the
  // call, and the register then gets no reply.
  template <class F>
  HRESULT Serve(const char* kind, LONG addr, VARIANT_BOOL commit, VARIANT_BOOL rollback, F&& answer) {
    // The answer callback runs before Serve returns, which is why the event methods can let their
    // lambdas capture parameters by reference. Reporting comes last, so a request whose answer
    // throws is neither printed nor counted.
    return SafeCall([&] {
      Json fields = {{"Addr", addr}}, reply = Json::object();
      answer(fields, reply);
      // VARIANT_TRUE is -1, so the comparison is what makes the record show true or false instead
      // of a number. Both flags are just recorded: the answer does not depend on them, and a
      // request repeated with Commit set is looked up and counted again.
      fields["Commit"] = commit != VARIANT_FALSE;
      fields["Rollback"] = rollback != VARIANT_FALSE;
      FServed({{"Request", kind}, {"Fields", fields}, {"Answer", reply}});
    });
  }

  // The common body of PayIn, PayOut and SClose. The kind serves twice, as the record's request
  // name and as the key for the result, so it has to match the name the answers use.
  HRESULT Pay(const char* kind, LONG addr, BSTR summ, Json date, BYTE op, USHORT docNum, USHORT number,
              VARIANT_BOOL commit, VARIANT_BOOL rollback, BYTE* result) {
    return Serve(kind, addr, commit, rollback, [&](Json& f, Json& a) {
      f["Summ"] = Text(summ), f["Date"] = std::move(date), f["Operator"] = op, f["DocNum"] = docNum;
      f["Number"] = number;
      a["Result"] = *result = Byte(FAnswers.Result(kind));
    });
  }

  static void Receipt(Json& f, BYTE op, BYTE regType, Json date, USHORT docNum, USHORT recNum) {
    f["Operator"] = op, f["RegType"] = regType, f["Date"] = std::move(date), f["DocNum"] = docNum;
    f["RecNum"] = recNum;
  }

  // Fills the reply for a ware, or for none when the pointer is null. Then the result is the
  // NotFound code, and the remaining out-parameters are still set, from a default TWare, so the
  // caller never reads an unset string or byte.
  void Ware(const cliAnswers::TWare* ware, Json& a, BYTE* result, BSTR* name, BSTR* price, BYTE* department,
            std::initializer_list<BYTE*> taxes) {
    a["Result"] = *result = Byte(ware ? 0 : FAnswers.NotFound());
    const cliAnswers::TWare none;
    const cliAnswers::TWare& w = ware ? *ware : none;
    Put(name, w.Name);
    Put(price, w.Price);
    a["WareName"] = w.Name, a["Price"] = w.Price;
    a["Department"] = *department = Byte(w.Department);
    Json taxList = Json::array();
    int i = 0;
    // Relies on w.Taxes having an entry for each pointer passed; the callers pass four.
    for (BYTE* tax : taxes) taxList.push_back(*tax = Byte(w.Taxes[i++]));
    a["Taxes"] = taxList;
  }

  void Discount(const cliAnswers::TDiscount* discount, Json& a, BYTE* result, BSTR* text, BSTR* summ) {
    a["Result"] = *result = Byte(discount ? 0 : FAnswers.NotFound());
    DiscountAnswer(discount ? *discount : cliAnswers::TDiscount{}, a, text, summ);
  }

  // Leaves the result alone because its callers choose it differently: Discount by whether the
  // lookup succeeded, DQuery from the answers.
  static void DiscountAnswer(const cliAnswers::TDiscount& d, Json& a, BSTR* text, BSTR* summ) {
    Put(text, d.Text);
    Put(summ, d.Summ);
    a["DscText"] = d.Text, a["DscSumm"] = d.Summ;
  }

  // Held by reference, so the TAnswers given to the listener must live until the sink is released.
  const TAnswers& FAnswers;
  std::function<void(Json)> FServed;
};

// Puts a space before each pair, so {"Addr": 1, "Code": "42"} gives " Addr=1 Code=42". Strings
// lose their quotes; other values, such as the tax arrays, appear as JSON.
std::string FieldsLine(const Json& object) {
  std::string line;
  for (const auto& [key, value] : object.items())
    line += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  return line;
}

}  // namespace

// Gives lines such as "RFree: Addr=1 -> Result=0". The record must hold all three keys, as Serve
// builds it, because reading a missing key of a const JSON object is undefined.
std::string RecordLine(const Json& record) {
  return record["Request"].get<std::string>() + ":" + FieldsLine(record["Fields"]) + " ->" +
         FieldsLine(record["Answer"]);
}

TListener::TListener(const TAnswers& answers, TPrinter printer, std::optional<int> port, std::optional<int> baud)
    : FPort(cliDriver::CreateByProgId<IPortSettings>(cliDriver::PortProgId)) {
  if (port) cliDriver::CheckHr(FPort->put_PortNumber(*port));
  if (baud) cliDriver::CheckHr(FPort->put_BaudRate(*baud));
  LONG value = 0;
  cliDriver::CheckHr(FPort->get_PortNumber(&value));
  FPortNumber = value;
  cliDriver::CheckHr(FPort->get_BaudRate(&value));
  FBaudRate = value;
  FSink = TComPtr<IUnknown>(static_cast<IEvents*>(
      MakeComObject<TEventsSink>(answers, [this, printer = std::move(printer)](Json record) {
        printer(record);
        // A request the register repeats (its answer came too late for it)
        // is answered and printed again but is one request: only a new one,
        // with Commit, counts.
        if (record["Fields"].value("Commit", false)) ++FServed;
        FServedEvent.SetEvent();
      }).Get()));
  try {
    FCookie = InterfaceConnect(FPort.Get(), IID_IEvents, FSink.Get());
  } catch (const EOleSysError& e) {
    throw cliDriver::ECliError(e.ErrorCode, AnsiToUtf8(e.Message()));
  }
  const HRESULT hr = FPort->put_DeviceEnabled(VARIANT_TRUE);
  if (FAILED(hr)) {
    InterfaceDisconnect(FPort.Get(), IID_IEvents, FCookie);
    cliDriver::CheckHr(hr);
  }
}

TListener::~TListener() {
  // The reverse of the constructor: the port stops before its sink is taken away. The result is
  // ignored, as a destructor should not throw.
  FPort->put_DeviceEnabled(VARIANT_FALSE);
  InterfaceDisconnect(FPort.Get(), IID_IEvents, FCookie);
}

// The count is the total since the listener was created, not a number of further requests. With a
// timeout of 0 it simply tells whether that total has been reached.
bool TListener::WaitServed(int count, std::uint32_t timeoutMs) {
  const std::uint64_t end = GetTickCount64() + timeoutMs;
  while (FServed < count) {
    const std::uint64_t now = GetTickCount64();
    if (now >= end) return false;
    FServedEvent.ResetEvent();
    // Checked again after the reset, because a request served between the loop's test and
    // ResetEvent would have its signal wiped, and the wait could then run to the timeout.
    if (FServed >= count) break;
    // Waits just for what is left: with a 500 ms timeout, waking after 200 ms with too few
    // requests leaves 300 ms.
    FServedEvent.WaitFor(static_cast<std::uint32_t>(end - now));
  }
  return true;
}

void Listen(TContext& c) {
  const cliDriver::TSelection& selection = c.Selection();
  if (selection.Address || selection.Fuel)
    throw EUsage("--address and --fuel do not apply to listen: requests come from any register on the line");
  const std::string file = c.Args().Value("answers");
  if (file.empty()) throw EUsage("give the answers file with --answers FILE");
  const std::optional<int> count = c.Args().Int("count", 1, 1000000);
  const std::optional<int> seconds = c.Args().Int("timeout", 1, 86400);
  const TAnswers answers = TAnswers::Load(file);

  // A logical device other than the current one lends its port settings;
  // the Port object itself always starts from the current device.
  std::optional<int> port = selection.Port, baud = selection.Baud;
  if (selection.Device) {
    TZelvo& z = c.Driver();
    z.Check(z->put_CurrentDeviceNumber(*selection.Device));
    if (!port) port = z.Get(z.Get(), &IZelvo::get_PortNumber);
    if (!baud) baud = z.Get(z.Get(), &IZelvo::get_BaudRate);
  }

  // Before the listener starts the port's thread.
  cliSystem::TStopWait signals;
  std::mutex outputLock;
  std::ostream& out = c.Out();
  const bool json = c.Json();
  TListener listener(
      answers,
      [&](const Json& record) {
        std::lock_guard<std::mutex> lock(outputLock);
        // Fields from the register may hold control characters.
        out << (json ? record.dump(-1, ' ', false, Json::error_handler_t::replace)
                     : cliText::Printable(RecordLine(record)))
            << std::endl;
      },
      port, baud);
  {
    std::lock_guard<std::mutex> lock(outputLock);
    std::cerr << "listening on COM" << listener.PortNumber() << "; Ctrl+C ends" << std::endl;
  }
  const std::uint64_t end = seconds ? GetTickCount64() + std::uint64_t(*seconds) * 1000 : UINT64_MAX;
  while (!(count && listener.Served() >= *count) && GetTickCount64() < end)
    if (signals.Wait(100)) break;
}

}  // namespace cliListen
