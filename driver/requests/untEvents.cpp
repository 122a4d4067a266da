/*
 * Carries one decoded request to the client's COM sink and brings the answers back. Dispatch
 * chooses by request code, and a short-lived TDispatcher makes the matching IEvents call. Its
 * methods share one pattern: numbers go out as decimal strings, out-parameters land in locals,
 * OleCheck raises on a failed call, and only then are the locals converted and stored in the
 * request. Any exception leaves through Dispatch, so the request cycle never gets to build a
 * reply.
 */
#include "driver/requests/untEvents.h"

#include <cstdint>

#include "driver/requests/untECRCmd.h"
#include "platform/Com.h"

namespace untEvents {

using namespace untECRCmd;
using ZelvoDrv_TLB::IEvents;

namespace {

// Integer fields reach the client as the decimal text of their unsigned value.
TBStr Number(std::int64_t value) {
  // The cast matters for negative values: -1 becomes 18446744073709551615, not "-1".
  return TBStr(std::to_string(static_cast<std::uint64_t>(value)));
}

// VARIANT_TRUE is -1, so a C++ bool, which converts to 1, must not be passed straight through.
VARIANT_BOOL Flag(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

LONG Addr(const TEcrCmd& request) { return request.Addr; }

// Number answers: signed 64-bit decimal; PaySumm a signed 32-bit one.
std::int64_t Int64Answer(const TBStr& text) { return StrToInt64(text.ToAnsi()); }
// Narrower than Int64Answer: "2147483647" is accepted, while "2147483648" raises.
std::int64_t Int32Answer(const TBStr& text) { return StrToInt(text.ToAnsi()); }

// The string out-parameters of one call, all empty before it.
template <std::size_t N>
struct TStrings {
  // Under COM rules the caller owns strings returned through out-parameters. They stay here until
  // the calling method has converted them.
  TBStr Items[N];
  BSTR* Put(std::size_t i) { return Items[i].Put(); }
  const TBStr& operator[](std::size_t i) const { return Items[i]; }
};

// The answer to a ware look-up, by code or by barcode.
struct TWare {
  // Zeros stand for values that a sink leaves unwritten although its call succeeds.
  BYTE Result = 0;
  BYTE Department = 0;
  BYTE Tax[4] = {};

  // A template because TRCode and TRBCode have the same answer fields but no common base that
  // declares them.
  template <class R>
  void StoreIn(R& r, const TBStr& name, const TBStr& price) const {
    r.Result = Result;
    r.WareName = name.ToAnsi();
    // May raise after Result and WareName are already stored. The request is then half filled, but
    // the exception also prevents its reply.
    r.Price = Int64Answer(price);
    r.Department = Department;
    r.Tax1 = Tax[0];
    r.Tax2 = Tax[1];
    r.Tax3 = Tax[2];
    r.Tax4 = Tax[3];
  }
};

class TDispatcher {
public:
  explicit TDispatcher(IEvents& sink) : FSink(sink) {}

  // One body for three events: the member pointer has the type of IEvents::PayIn, so PayOut and
  // SClose must keep exactly the same signature.
  void Pay(decltype(&IEvents::PayIn) method, TPayCmd& r) {
    BYTE result = 0;
    // The temporary string made by Number lives until the end of the full expression, so the
    // pointer from Get stays valid for the whole call. Keeping that pointer in a variable
    // beforehand would leave it dangling.
    OleCheck((FSink.*method)(Addr(r), Number(r.Summ).Get(), r.Day, r.Month, r.Year, r.Hour,
                             r.Min, r.Sec, r.Operator, r.DocNum, r.Number, Flag(r.Commit),
                             Flag(r.Rollback), &result));
    r.Result = result;
  }

  void RFree(TRFree& r) {
    BYTE result = 0;
    OleCheck(FSink.RFree(Addr(r), r.RegType, r.RegSign, Number(r.Quantity).Get(),
                         Number(r.Price).Get(), r.Department, r.Operator, Flag(r.Commit),
                         Flag(r.Rollback), &result));
    r.Result = result;
  }

  void RCode(TRCode& r) {
    TWare ware;
    // The numbers are the indexes used with Put and out, so this order must match both the call
    // and StoreIn.
    TStrings<2> out;  // WareName, Price
    OleCheck(FSink.RCode(Addr(r), r.RegType, r.RegSign, Number(r.Quantity).Get(),
                         Number(r.Code).Get(), r.Operator, Flag(r.Commit), Flag(r.Rollback),
                         &ware.Result, out.Put(0), out.Put(1), &ware.Department, &ware.Tax[0],
                         &ware.Tax[1], &ware.Tax[2], &ware.Tax[3]));
    ware.StoreIn(r, out[0], out[1]);
  }

  void RBCode(TRBCode& r) {
    TWare ware;
    BYTE barcodeType = 0;
    TStrings<3> out;  // WareName, Price, Weight
    OleCheck(FSink.RBCode(Addr(r), r.RegType, r.RegSign, Number(r.Quantity).Get(),
                          TBStr(r.Barcode).Get(), r.Operator, Flag(r.Commit), Flag(r.Rollback),
                          &ware.Result, &barcodeType, out.Put(0), out.Put(1), &ware.Department,
                          &ware.Tax[0], &ware.Tax[1], &ware.Tax[2], &ware.Tax[3], out.Put(2)));
    // Barcode type and weight are stored here because TWare holds only what both ware look-ups
    // return.
    r.BarcodeType = barcodeType;
    ware.StoreIn(r, out[0], out[1]);
    r.Weight = Int64Answer(out[2]);
  }

  void DFree(TDFree& r) {
    BYTE result = 0;
    // The sink takes the register sign before the discount sign, the reverse of the wire order
    // that Decode follows. Both are bytes, so the compiler would not notice a swap. The other
    // discount calls do the same.
    OleCheck(FSink.DFree(Addr(r), r.RegType, r.RegSign, r.DscSign, Number(r.Summ).Get(),
                         r.Operator, Flag(r.Commit), Flag(r.Rollback), &result));
    r.Result = result;
  }

  // DCode, DBCode and DQuery answer alike.
  template <class TRequest, class FCall>
  void Discount(TRequest& r, FCall&& call) {
    BYTE result = 0;
    TStrings<2> out;  // DscText, DscSumm
    // The caller's lambda supplies the request's own arguments, and this method supplies the three
    // out-pointers. The call runs at once, so what the lambda captures by reference is still
    // alive.
    OleCheck(call(&result, out.Put(0), out.Put(1)));
    r.Result = result;
    r.DscText = out[0].ToAnsi();
    r.DscSumm = Int64Answer(out[1]);
  }

  // Passes both the code and the receipt sum as decimal text, in that order.
  void DCode(TDCode& r) {
    Discount(r, [&](BYTE* result, BSTR* text, BSTR* summ) {
      return FSink.DCode(Addr(r), r.RegType, r.RegSign, r.DscSign, Number(r.Code).Get(),
                         Number(r.RecSumm).Get(), r.Operator, Flag(r.Commit), Flag(r.Rollback),
                         result, text, summ);
    });
  }

  // Differs from DCode in passing the barcode text where the code would stand.
  void DBCode(TDBCode& r) {
    Discount(r, [&](BYTE* result, BSTR* text, BSTR* summ) {
      return FSink.DBCode(Addr(r), r.RegType, r.RegSign, r.DscSign, TBStr(r.Barcode).Get(),
                          Number(r.RecSumm).Get(), r.Operator, Flag(r.Commit),
                          Flag(r.Rollback), result, text, summ);
    });
  }

  // Has no key to look up by: the client gets only the receipt sum to decide on.
  void DQuery(TDQuery& r) {
    Discount(r, [&](BYTE* result, BSTR* text, BSTR* summ) {
      return FSink.DQuery(Addr(r), r.RegType, r.RegSign, r.DscSign, Number(r.RecSumm).Get(),
                          r.Operator, Flag(r.Commit), Flag(r.Rollback), result, text, summ);
    });
  }

  void PFree(TPFree& r) {
    BYTE result = 0;
    // The payment type is an input here, read from the wire. In PQuery the client chooses it.
    OleCheck(FSink.PFree(Addr(r), r.PayType, r.RegType, r.RegSign, Number(r.Summ).Get(),
                         r.Operator, Flag(r.Commit), Flag(r.Rollback), &result));
    r.Result = result;
  }

  void PQuery(TPQuery& r) {
    BYTE result = 0, payType = 0;
    TStrings<1> out;  // PaySumm
    OleCheck(FSink.PQuery(Addr(r), r.RegType, r.RegSign, Number(r.RecSumm).Get(), r.Operator,
                          Flag(r.Commit), Flag(r.Rollback), &result, &payType, out.Put(0)));
    r.Result = result;
    r.PayType = payType;
    // The only answer read as 32-bit, although the field and its five wire bytes could hold more.
    r.PaySumm = Int32Answer(out[0]);
  }

  void RClose(TRClose& r) {
    const TReceiptRec& c = r.Receipt;
    BYTE result = 0;
    TStrings<4> out;  // Tax1Summ .. Tax4Summ
    OleCheck(FSink.RClose(Addr(r), c.Operator, c.RegType, c.Day, c.Month, c.Year, c.Hour, c.Min,
                          c.Sec, c.DocNum, c.RecNum, Flag(r.Commit), Flag(r.Rollback), &result,
                          out.Put(0), out.Put(1), out.Put(2), out.Put(3)));
    r.Result = result;
    // Each sum must be an integer text, since one that fails to convert raises and cancels the
    // reply for the whole receipt.
    r.Tax1Summ = Int64Answer(out[0]);
    r.Tax2Summ = Int64Answer(out[1]);
    r.Tax3Summ = Int64Answer(out[2]);
    r.Tax4Summ = Int64Answer(out[3]);
  }

  // Sends the same receipt fields as RClose, but only the result byte comes back.
  void RCancel(TRCancel& r) {
    const TReceiptRec& c = r.Receipt;
    BYTE result = 0;
    OleCheck(FSink.RCancel(Addr(r), c.Operator, c.RegType, c.Day, c.Month, c.Year, c.Hour,
                           c.Min, c.Sec, c.DocNum, c.RecNum, Flag(r.Commit), Flag(r.Rollback),
                           &result));
    r.Result = result;
  }

private:
  // Takes no COM reference of its own. The TEvents object that creates the dispatcher holds the
  // sink for the length of the call.
  IEvents& FSink;
};

template <class T>
T& As(TEcrCmd& request) {
  // Unchecked: it is correct only while each case in Dispatch names the class that owns the code,
  // or a base of it.
  return static_cast<T&>(request);
}

}  // namespace

void TEvents::Dispatch(TEcrCmd& request) {
  TDispatcher d(*FSink);
  switch (request.GetCode()) {
    // The three payment kinds are cast to their common base, as all their fields are declared
    // there. Only the method pointer tells the client which one it is.
    case TPayIn::RequestCode: d.Pay(&IEvents::PayIn, As<TPayCmd>(request)); break;
    case TPayOut::RequestCode: d.Pay(&IEvents::PayOut, As<TPayCmd>(request)); break;
    case TSClose::RequestCode: d.Pay(&IEvents::SClose, As<TPayCmd>(request)); break;
    case TRFree::RequestCode: d.RFree(As<TRFree>(request)); break;
    case TRCode::RequestCode: d.RCode(As<TRCode>(request)); break;
    case TRBCode::RequestCode: d.RBCode(As<TRBCode>(request)); break;
    case TDFree::RequestCode: d.DFree(As<TDFree>(request)); break;
    case TDCode::RequestCode: d.DCode(As<TDCode>(request)); break;
    case TDBCode::RequestCode: d.DBCode(As<TDBCode>(request)); break;
    case TDQuery::RequestCode: d.DQuery(As<TDQuery>(request)); break;
    case TPFree::RequestCode: d.PFree(As<TPFree>(request)); break;
    case TPQuery::RequestCode: d.PQuery(As<TPQuery>(request)); break;
    case TRClose::RequestCode: d.RClose(As<TRClose>(request)); break;
    case TRCancel::RequestCode: d.RCancel(As<TRCancel>(request)); break;
    // The request stays untouched, so a Result that nobody has set remains 0.
    default: break;
  }
}

}  // namespace untEvents
