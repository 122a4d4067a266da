// The petrol-mode replies, from the client's answers to the register's
// reading of them: answers taken from the input are written into every
// request class, and the reply built from them must have its kind's length
// and decode, as the register reads it, to exactly those answers (texts cut
// to 40 bytes, numbers to their 5 low bytes). Any bytes given to the
// register's decoder as a reply decode to all of a kind's fields or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/requests/untECRCmd.h"
#include "emulator/EmuPetrol.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

using namespace untECRCmd;
using nlohmann::json;

namespace {

// Answers drawn from the input, zeros once it is used up.
class TAnswers {
public:
  TAnswers(const std::uint8_t* bytes, std::size_t size) : FBytes(bytes), FSize(size) {}

  BYTE Byte() { return FAt < FSize ? FBytes[FAt++] : 0; }
  std::int64_t Number() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    return static_cast<std::int64_t>(value);
  }
  // Up to 63 bytes of any value, so that texts both longer and shorter than
  // the field come up.
  std::string Text() {
    const std::size_t length = Byte() % 64;
    std::string text;
    while (text.size() < length && FAt < FSize) text.push_back(static_cast<char>(Byte()));
    return text;
  }

private:
  const std::uint8_t* FBytes;
  std::size_t FSize;
  std::size_t FAt = 0;
};

// What the register must read back.
json AsRead(const std::string& text) {
  std::string field = text.substr(0, TextFieldSize);
  field.resize(TextFieldSize, ' ');
  return AnsiToUtf8(TrimRight(field));
}
json AsRead(std::int64_t number) { return static_cast<std::uint64_t>(number) & 0xFFFFFFFFFFull; }

template <class T>
void AnswerWare(T& r, TAnswers& in, json& expected) {
  r.WareName = in.Text();
  r.Price = in.Number();
  r.Department = in.Byte();
  r.Tax1 = in.Byte(), r.Tax2 = in.Byte(), r.Tax3 = in.Byte(), r.Tax4 = in.Byte();
  expected["WareName"] = AsRead(r.WareName);
  expected["Price"] = AsRead(r.Price);
  expected["Department"] = r.Department;
  expected["Tax1"] = r.Tax1, expected["Tax2"] = r.Tax2, expected["Tax3"] = r.Tax3, expected["Tax4"] = r.Tax4;
}

template <class T>
void AnswerDiscount(TEcrCmd& request, TAnswers& in, json& expected) {
  auto& r = static_cast<T&>(request);
  r.DscText = in.Text();
  r.DscSumm = in.Number();
  expected["DscText"] = AsRead(r.DscText);
  expected["DscSumm"] = AsRead(r.DscSumm);
}

// Fills the answer fields of the request's kind; returns what the register
// reads back.
json Answer(TEcrCmd& request, TAnswers& in) {
  json expected = json::object();
  request.Result = in.Byte();
  switch (request.GetCode()) {
    case TRCode::RequestCode: AnswerWare(static_cast<TRCode&>(request), in, expected); break;
    case TRBCode::RequestCode: {
      auto& r = static_cast<TRBCode&>(request);
      r.BarcodeType = in.Byte();
      expected["BarcodeType"] = r.BarcodeType;
      AnswerWare(r, in, expected);
      r.Weight = in.Number();
      expected["Weight"] = AsRead(r.Weight);
      break;
    }
    case TDCode::RequestCode: AnswerDiscount<TDCode>(request, in, expected); break;
    case TDBCode::RequestCode: AnswerDiscount<TDBCode>(request, in, expected); break;
    case TDQuery::RequestCode: AnswerDiscount<TDQuery>(request, in, expected); break;
    case TPQuery::RequestCode: {
      auto& r = static_cast<TPQuery&>(request);
      r.PayType = in.Byte();
      r.PaySumm = in.Number();
      expected["PayType"] = r.PayType;
      expected["PaySumm"] = AsRead(r.PaySumm);
      break;
    }
    case TRClose::RequestCode: {
      auto& r = static_cast<TRClose&>(request);
      std::int64_t* sums[] = {&r.Tax1Summ, &r.Tax2Summ, &r.Tax3Summ, &r.Tax4Summ};
      for (int i = 0; i < 4; ++i) {
        *sums[i] = in.Number();
        expected["Tax" + std::to_string(i + 1) + "Summ"] = AsRead(*sums[i]);
      }
      break;
    }
    default: break;
  }
  return expected;
}

// Reply payload lengths after the code and result bytes.
const std::map<int, std::size_t> AnswerLengths = {{0x81, 50}, {0x82, 56}, {0x84, 45}, {0x85, 45},
                                                  {0x86, 45}, {0x88, 6},  {0x90, 20}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  for (int code = 0; code < 256; ++code) {
    const TEcrCmdClass requestClass = FindRequestClass(static_cast<BYTE>(code));
    if (!requestClass) continue;
    const auto request = requestClass();
    TAnswers in(bytes, size);
    const json expected = Answer(*request, in);
    const std::string reply = request->BuildReply();
    const auto length = AnswerLengths.find(code);
    if (reply.size() != 2 + (length == AnswerLengths.end() ? 0 : length->second)) std::abort();
    const EmuPetrol::TPetrolReply read = EmuPetrol::DecodePetrolReply(reply);
    if (read.Code != code || read.Result != request->Result || read.Fields != expected) std::abort();
  }

  const std::string raw(reinterpret_cast<const char*>(bytes), size);
  const EmuPetrol::TPetrolReply read = EmuPetrol::DecodePetrolReply(raw);
  if (read.Data != raw || !read.Fields.is_object()) std::abort();
  if (!read.Fields.empty()) {
    const auto length = AnswerLengths.find(read.Code);
    if (length == AnswerLengths.end() || raw.size() < 2 + length->second) std::abort();
  }
  return 0;
}
