/*
 * Turns named JSON fields into the byte payload of a petrol request and a reply payload back into
 * named fields. One table, Kinds, drives both directions: it gives each code its name and the
 * order and width of its fields. EncodePetrolRequest walks the request layout and fills gaps from
 * the register's state; DecodePetrolReply walks the reply layout chosen by the first byte. A
 * change of order or width in the table therefore changes the wire format.
 */
#include "emulator/EmuPetrol.h"

#include <ctime>
#include <vector>

#include "driver/commands/untCUtil.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace EmuPetrol {

namespace {

// A field of a request or reply: name and width; Text is a 40-character text
// in a reply and the rest of the request for a barcode (Size 0).
struct TFieldDef {
  const char* Name;
  int Size;
  // A text in a request goes out without length or padding, so it has to be the last field.
  bool Text = false;
};

struct TKindDef {
  TPetrolKind Kind;
  const char* Name;
  std::vector<TFieldDef> Request;
  std::vector<TFieldDef> Reply;
};

// Shared by PayIn, PayOut and SClose. Fields go out in this order, 17 bytes in all, so with the
// code byte the payload is 18 bytes long.
const std::vector<TFieldDef> PayLayout = {{"Summ", 6},   {"Day", 1},   {"Month", 1}, {"Year", 1},
                                          {"Hour", 1},   {"Min", 1},   {"Sec", 1},   {"Operator", 1},
                                          {"DocNum", 2}, {"Number", 2}};
const std::vector<TFieldDef> CloseLayout = {{"Operator", 1}, {"RegType", 1}, {"Day", 1}, {"Month", 1},
                                            {"Year", 1},     {"Hour", 1},    {"Min", 1}, {"Sec", 1},
                                            {"DocNum", 2},   {"RecNum", 2}};
const std::vector<TFieldDef> DiscountReply = {{"DscText", 40, true}, {"DscSumm", 5}};

const std::vector<TKindDef>& Kinds() {
  // Built once, on the first call, from copies of the layouts above. FindKind hands out pointers
  // into it, so it must not change afterwards. A new enumerator needs a row here, or
  // EncodePetrolRequest refuses it.
  static const std::vector<TKindDef> kinds = {
      {TPetrolKind::PayIn, "PayIn", PayLayout, {}},
      {TPetrolKind::PayOut, "PayOut", PayLayout, {}},
      {TPetrolKind::SClose, "SClose", PayLayout, {}},
      {TPetrolKind::RFree,
       "RFree",
       {{"RegType", 1}, {"RegSign", 1}, {"Quantity", 5}, {"Price", 5}, {"Department", 1}, {"Operator", 1}},
       {}},
      {TPetrolKind::RCode,
       "RCode",
       {{"RegType", 1}, {"RegSign", 1}, {"Quantity", 5}, {"Code", 5}, {"Operator", 1}},
       {{"WareName", 40, true},
        {"Price", 5},
        {"Department", 1},
        {"Tax1", 1},
        {"Tax2", 1},
        {"Tax3", 1},
        {"Tax4", 1}}},
      {TPetrolKind::RBCode,
       "RBCode",
       {{"RegType", 1}, {"RegSign", 1}, {"Quantity", 5}, {"Operator", 1}, {"Barcode", 0, true}},
       {{"BarcodeType", 1},
        {"WareName", 40, true},
        {"Price", 5},
        {"Department", 1},
        {"Tax1", 1},
        {"Tax2", 1},
        {"Tax3", 1},
        {"Tax4", 1},
        {"Weight", 5}}},
      {TPetrolKind::DFree,
       "DFree",
       {{"RegType", 1}, {"DscSign", 1}, {"RegSign", 1}, {"Summ", 5}, {"Operator", 1}},
       {}},
      {TPetrolKind::DCode,
       "DCode",
       {{"RegType", 1}, {"DscSign", 1}, {"RegSign", 1}, {"Code", 5}, {"RecSumm", 5}, {"Operator", 1}},
       DiscountReply},
      {TPetrolKind::DBCode,
       "DBCode",
       {{"RegType", 1},
        {"DscSign", 1},
        {"RegSign", 1},
        {"RecSumm", 5},
        {"Operator", 1},
        {"Barcode", 0, true}},
       DiscountReply},
      {TPetrolKind::DQuery,
       "DQuery",
       {{"RegType", 1}, {"DscSign", 1}, {"RegSign", 1}, {"RecSumm", 5}, {"Operator", 1}},
       DiscountReply},
      {TPetrolKind::PFree,
       "PFree",
       {{"PayType", 1}, {"RegType", 1}, {"RegSign", 1}, {"Summ", 5}, {"Operator", 1}},
       {}},
      {TPetrolKind::PQuery,
       "PQuery",
       {{"RegType", 1}, {"RegSign", 1}, {"RecSumm", 5}, {"Operator", 1}},
       {{"PayType", 1}, {"PaySumm", 5}}},
      {TPetrolKind::RClose,
       "RClose",
       CloseLayout,
       {{"Tax1Summ", 5}, {"Tax2Summ", 5}, {"Tax3Summ", 5}, {"Tax4Summ", 5}}},
      {TPetrolKind::RCancel, "RCancel", CloseLayout, {}},
  };
  return kinds;
}

// Looks up by the raw byte, since a reply can carry a code that is no TPetrolKind; the result is
// then null.
const TKindDef* FindKind(BYTE code) {
  for (const TKindDef& k : Kinds())
    if (static_cast<BYTE>(k.Kind) == code) return &k;
  return nullptr;
}

// Defaults from the register: its clock, operator and document number.
std::optional<std::uint64_t> StateDefault(const std::string& name, const EmuState::TState* state) {
  if (!state) return std::nullopt;
  if (name == "Operator") return state->Operator;
  if (name == "DocNum") return state->DocNumber;
  // The register's clock is kept as an offset in seconds from the host's; the fields are local
  // time.
  const std::time_t now = std::time(nullptr) + state->ClockOffset;
  std::tm tm{};
  localtime_r(&now, &tm);
  if (name == "Day") return tm.tm_mday;
  if (name == "Month") return tm.tm_mon + 1;
  // tm_year counts from 1900, so 2024 is 124 and goes out as 24.
  if (name == "Year") return tm.tm_year % 100;
  if (name == "Hour") return tm.tm_hour;
  if (name == "Min") return tm.tm_min;
  if (name == "Sec") return tm.tm_sec;
  return std::nullopt;
}

}  // namespace

std::optional<TPetrolKind> PetrolKindByName(const std::string& name) {
  for (const TKindDef& k : Kinds())
    if (name == k.Name) return k.Kind;
  return std::nullopt;
}

std::string PetrolKindName(TPetrolKind kind) {
  const TKindDef* k = FindKind(static_cast<BYTE>(kind));
  return k ? k->Name : Format("0x%02X", static_cast<BYTE>(kind));
}

std::string EncodePetrolRequest(TPetrolKind kind, const nlohmann::json& fields,
                                const EmuState::TState* state) {
  const TKindDef* def = FindKind(static_cast<BYTE>(kind));
  if (!def) throw Exception(Format("no petrol request has the code 0x%02X", static_cast<BYTE>(kind)));
  if (!fields.is_object()) throw Exception("the fields of a petrol request must be an object");
  // Checking the names first catches a misspelt field, which would otherwise go out silently as 0
  // or a default.
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    bool known = false;
    for (const TFieldDef& f : def->Request) known = known || it.key() == f.Name;
    if (!known) throw Exception(Format("%s has no field \"%s\"", def->Name, it.key().c_str()));
  }
  std::string payload(1, static_cast<char>(kind));
  for (const TFieldDef& f : def->Request) {
    const auto it = fields.find(f.Name);
    if (f.Text) {
      std::string ansi;
      // The type test must precede get, which throws on a value that is no string. A text left out
      // adds no bytes.
      if (it != fields.end() && (!it->is_string() || !TryUtf8ToAnsi(it->get<std::string>(), ansi)))
        throw Exception(Format("%s.%s must be a text in the register's code page", def->Name, f.Name));
      payload += ansi;
      continue;
    }
    std::uint64_t value = StateDefault(f.Name, state).value_or(0);
    if (it != fields.end()) {
      // The largest value that fits: 255 for one byte, 65535 for two. A shift by 64 would be
      // undefined, hence the separate case for 8 bytes and more.
      const std::uint64_t limit = f.Size >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * f.Size)) - 1;
      // An integer made from a signed C++ value counts as signed even when positive, so both forms
      // are accepted. Fractions, negatives and strings are not, and testing whole first guards the
      // get below.
      const bool whole =
          it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
      if (!whole || it->get<std::uint64_t>() > limit)
        throw Exception(Format("%s.%s must be a whole number from 0 to %llu", def->Name, f.Name,
                               static_cast<unsigned long long>(limit)));
      value = it->get<std::uint64_t>();
    }
    payload += untCUtil::IntToBytes(f.Size, static_cast<std::int64_t>(value));
  }
  return payload;
}

TPetrolReply DecodePetrolReply(const std::string& payload) {
  TPetrolReply reply;
  reply.Data = payload;
  // A short payload is no error: an empty one leaves Code and Result at 0, and Data holds the raw
  // bytes in each case.
  if (!payload.empty()) reply.Code = static_cast<BYTE>(payload[0]);
  if (payload.size() > 1) reply.Result = static_cast<BYTE>(payload[1]);
  const TKindDef* def = FindKind(reply.Code);
  if (!def) return reply;
  // Two bytes for code and result, then the answer: an RCode reply needs 2 + 40 + 5 + 1 + 4 = 52
  // bytes. A shorter one yields no fields at all instead of some of them; extra bytes at the end
  // are ignored.
  std::size_t need = 2;
  for (const TFieldDef& f : def->Reply) need += f.Size;
  if (payload.size() < need) return reply;
  std::size_t at = 2;
  for (const TFieldDef& f : def->Reply) {
    if (f.Text)
      reply.Fields[f.Name] = AnsiToUtf8(TrimRight(payload.substr(at, f.Size)));
    else
      reply.Fields[f.Name] = untCUtil::GetIntN(payload, at, f.Size);
    at += f.Size;
  }
  return reply;
}

std::string FormatPetrolReply(const TPetrolReply& reply) {
  const TKindDef* def = FindKind(reply.Code);
  // The string made by the inner Format lives until the end of the whole expression, so its
  // c_str() is still valid inside the outer one.
  std::string line =
      Format("%s result 0x%02X", def ? def->Name : Format("0x%02X", reply.Code).c_str(), reply.Result);
  if (!reply.Fields.empty()) line += " " + reply.Fields.dump();
  return line;
}

}  // namespace EmuPetrol
