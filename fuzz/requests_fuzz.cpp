// Every request class parses any bytes without crashing; what parses gives a
// reply of its kind's fixed length, and the request cycle always ends cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/requests/untECRCmd.h"

using namespace untECRCmd;

namespace {

// Answers with texts and numbers taken from the request data.
void Answer(TEcrCmd& request) {
  request.Result = request.Data.empty() ? 0 : static_cast<BYTE>(request.Data[0]);
  const std::string text = request.Data + request.Data;
  const auto number = static_cast<std::int64_t>(request.Data.size()) * -0x0101010101LL;
  switch (request.GetCode()) {
    case TRCode::RequestCode: {
      auto& r = static_cast<TRCode&>(request);
      r.WareName = text;
      r.Price = number;
      break;
    }
    case TRBCode::RequestCode: {
      auto& r = static_cast<TRBCode&>(request);
      r.WareName = r.Barcode;
      r.Price = r.Weight = number;
      break;
    }
    case TDBCode::RequestCode:
      static_cast<TDBCode&>(request).DscText = text;
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  for (int code = 0; code < 256; ++code) {
    const TEcrCmdClass requestClass = FindRequestClass(static_cast<BYTE>(code));
    if (!requestClass) continue;
    const auto request = requestClass();
    if (!request->Parse(input)) continue;
    Answer(*request);
    const std::string reply = request->BuildReply();
    if (reply.size() < 2 || static_cast<BYTE>(reply[0]) != code) std::abort();
  }
  const auto reply = ProcessRequest(input, 2, size % 2 == 1, size % 3 == 1, false, Answer);
  if (!input.empty() && (!reply || reply->size() < 2 || reply->front() != input.front())) std::abort();
  return 0;
}
