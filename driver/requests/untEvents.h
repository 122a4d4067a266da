#pragma once
// The dispatcher between the petrol-mode request cycle and the client's
// IEvents sink: each request becomes one early-bound call of the sink's
// method for its kind, and the client's answers go back into the request.
#include "driver/automation/ZelvoDrv_TLB.h"

namespace untECRCmd {
class TEcrCmd;
}

namespace untEvents {

class TEvents {
public:
  explicit TEvents(ZelvoDrv_TLB::IEvents* sink) : FSink(sink) {}

  // Calls the sink for the request and stores Result and the answers, in
  // the order of the method's parameters, once the call has succeeded. A
  // failing call raises with the sink's error information; an answer that is
  // not an integer (PaySumm: not a 32-bit one) raises EConvertError. Either
  // way no reply is due. A code that is no request does nothing.
  void Dispatch(untECRCmd::TEcrCmd& request);

private:
  TComPtr<ZelvoDrv_TLB::IEvents> FSink;
};

}  // namespace untEvents
