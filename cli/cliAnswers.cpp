/*
 * Turns a JSON text of wares, discounts, payment, tax sums and result codes into a TAnswers that
 * can be searched by code or barcode. Load reads the file under a size limit and hands its text to
 * Parse, which checks each value through a TReader before storing it. The first bad value ends the
 * parse with an EAnswersError naming the source and, for a value inside the JSON, its place, so a
 * caller gets a complete object or none. In the lookups a code of 0 or an empty barcode means "not
 * given" and matches nothing.
 */
#include "cli/cliAnswers.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "emulator/EmuJson.h"
#include "platform/BoundedFile.h"
#include "platform/CodePage.h"

namespace cliAnswers {

namespace {

using json = nlohmann::json;

// Replies carry 5-byte numbers and 40-character texts.
constexpr std::int64_t MaxNumber = (std::int64_t(1) << 40) - 1;
// Counted in Windows-1251 bytes, one per character, and not in the UTF-8 bytes of the JSON.
constexpr std::size_t MaxText = 40;

// The names accepted as keys of "results"; a misspelt one is refused there instead of being
// silently ignored.
const std::set<std::string> RequestKinds = {"PayIn", "PayOut", "SClose", "RFree", "DFree", "PFree", "RCancel",
                                            "RCode", "RBCode", "DCode", "DBCode", "DQuery", "PQuery", "RClose"};

// Holds only the source name for messages. The reading methods return a default when the key is
// absent and go through Fail when the value is unfit, so callers need no error checks.
class TReader {
public:
  explicit TReader(std::string source) : FSource(std::move(source)) {}

  // With source a.json and where "wares[2].price" the message starts "a.json: wares[2].price: ";
  // an empty where, used for the root, leaves out the middle part.
  [[noreturn]] void Fail(const std::string& where, const std::string& reason) const {
    throw EAnswersError(FSource + ": " + (where.empty() ? "" : where + ": ") + reason);
  }

  // Must run before the other readers on the same object: it establishes that the value is an
  // object at all.
  void Keys(const json& object, const std::string& where, const std::set<std::string>& allowed) const {
    if (!object.is_object()) Fail(where, "must be an object");
    for (const auto& [key, value] : object.items())
      if (!allowed.count(key)) Fail(where, "unknown key \"" + key + "\"");
  }

  // The bounds lo and hi are inclusive and apply to a value that is present; fallback is returned
  // unchecked, so it may lie outside them, as Code relies on.
  std::int64_t Integer(const json& object, const std::string& where, const char* key, std::int64_t lo,
                       std::int64_t hi, std::int64_t fallback) const {
    // Indexing a const json object with a missing key is undefined behaviour, hence this test
    // before the access.
    if (!object.contains(key)) return fallback;
    const json& v = object[key];
    if (!v.is_number_integer()) Fail(where + "." + key, "must be a whole number");
    // JSON numbers can be unsigned up to 2^64-1; one above INT64_MAX is clamped rather than
    // wrapped to a negative, so it fails the upper bound below.
    const std::int64_t n = v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                               ? INT64_MAX
                               : v.get<std::int64_t>();
    if (n < lo || n > hi)
      Fail(where + "." + key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
  }

  // A text the register can show: Windows-1251, at most MaxText characters.
  std::string Text(const json& object, const std::string& where, const char* key) const {
    if (!object.contains(key)) return {};
    const json& v = object[key];
    if (!v.is_string()) Fail(where + "." + key, "must be a text");
    std::string ansi;
    if (!TryUtf8ToAnsi(v.get<std::string>(), ansi)) Fail(where + "." + key, "has characters the register cannot show");
    if (ansi.find('\0') != std::string::npos) Fail(where + "." + key, "holds a NUL character, which would cut the text short");
    if (ansi.size() > MaxText) Fail(where + "." + key, "is longer than 40 characters");
    // The converted text served only for the checks; the UTF-8 original is returned, so 40
    // Cyrillic letters pass although they take 80 bytes here.
    return v.get<std::string>();
  }

  // An empty result stands for "no barcode", which is why an empty text written in the file is
  // refused.
  std::string Barcode(const json& object, const std::string& where) const {
    if (!object.contains("barcode")) return {};
    const json& v = object["barcode"];
    if (!v.is_string() || v.get<std::string>().empty()) Fail(where + ".barcode", "must be a non-empty text");
    return v.get<std::string>();
  }

  // Returns 0 when the key is absent. An explicit 0 is below the lower bound of 1 and is refused,
  // so 0 can only mean "no code".
  std::uint64_t Code(const json& object, const std::string& where) const {
    return static_cast<std::uint64_t>(Integer(object, where, "code", 1, MaxNumber, 0));
  }

  // Leaves values untouched when the key is absent; otherwise values must have room for count
  // elements, and the list must have exactly that length.
  void Bytes(const json& object, const std::string& where, const char* key, int* values, std::size_t count) const {
    if (!object.contains(key)) return;
    const json& v = object[key];
    if (!v.is_array() || v.size() != count) Fail(where + "." + key, "must be a list of " + std::to_string(count) + " numbers");
    for (std::size_t i = 0; i < count; ++i) {
      if (!v[i].is_number_integer() || v[i].get<std::int64_t>() < 0 || v[i].get<std::int64_t>() > 255)
        Fail(where + "." + key, "must hold numbers from 0 to 255");
      values[i] = v[i].get<int>();
    }
  }

private:
  std::string FSource;
};

}  // namespace

TAnswers TAnswers::Load(const std::string& fileName) {
  std::string text;
  try {
    text = BoundedFile::Read(fileName, MaxFileSize);
  } catch (const BoundedFile::EFileError& e) {
    // Rethrown as EAnswersError so that an unreadable file reaches the caller as the same type as
    // bad content.
    throw EAnswersError(fileName + ": cannot be read: " + e.Reason);
  }
  return Parse(text, fileName);
}

// The checks below keep the library's exceptions out; the try block is for a
// value one of them let through unfit.
TAnswers TAnswers::Parse(const std::string& jsonText, const std::string& source) try {
  TReader r(source);
  json root;
  EmuJson::TError error;
  if (!EmuJson::Parse(jsonText, root, error))
    throw EAnswersError(source + ":" + std::to_string(error.Line) + ": not JSON: " + error.Reason);
  r.Keys(root, "", {"wares", "discounts", "discountQuery", "payment", "taxSums", "results", "notFound"});
  TAnswers a;
  if (root.contains("wares")) {
    if (!root["wares"].is_array()) r.Fail("wares", "must be a list");
    for (std::size_t i = 0; i < root["wares"].size(); ++i) {
      const json& w = root["wares"][i];
      const std::string where = "wares[" + std::to_string(i) + "]";
      r.Keys(w, where, {"code", "barcode", "name", "price", "department", "taxes", "barcodeType", "weight"});
      TWare ware;
      ware.Code = r.Code(w, where);
      ware.Barcode = r.Barcode(w, where);
      // An entry with neither key could not be found by any of the lookups.
      if (!ware.Code && ware.Barcode.empty()) r.Fail(where, "needs a code or a barcode");
      ware.Name = r.Text(w, where, "name");
      ware.Price = r.Integer(w, where, "price", 0, MaxNumber, 0);
      ware.Department = static_cast<int>(r.Integer(w, where, "department", 0, 255, 0));
      r.Bytes(w, where, "taxes", ware.Taxes, 4);
      ware.BarcodeType = static_cast<int>(r.Integer(w, where, "barcodeType", 0, 255, 0));
      ware.Weight = r.Integer(w, where, "weight", 0, MaxNumber, 0);
      a.FWares.push_back(ware);
    }
  }
  // Shared by the "discounts" list, whose entries are searched and so need a key, and the single
  // "discountQuery", where keyed is false and a code or barcode is refused as an unknown key.
  auto discount = [&](const json& d, const std::string& where, bool keyed) {
    r.Keys(d, where, keyed ? std::set<std::string>{"code", "barcode", "text", "summ"} : std::set<std::string>{"text", "summ"});
    TDiscount result;
    if (keyed) {
      result.Code = r.Code(d, where);
      result.Barcode = r.Barcode(d, where);
      if (!result.Code && result.Barcode.empty()) r.Fail(where, "needs a code or a barcode");
    }
    result.Text = r.Text(d, where, "text");
    result.Summ = r.Integer(d, where, "summ", 0, MaxNumber, 0);
    return result;
  };
  if (root.contains("discounts")) {
    if (!root["discounts"].is_array()) r.Fail("discounts", "must be a list");
    for (std::size_t i = 0; i < root["discounts"].size(); ++i)
      a.FDiscounts.push_back(discount(root["discounts"][i], "discounts[" + std::to_string(i) + "]", true));
  }
  if (root.contains("discountQuery")) a.FDiscountQuery = discount(root["discountQuery"], "discountQuery", false);
  if (root.contains("payment")) {
    // A null summ counts as absent and leaves FPaySumm at its initial value; a null payType is
    // refused.
    const json& p = root["payment"];
    r.Keys(p, "payment", {"payType", "summ"});
    a.FPayType = static_cast<int>(r.Integer(p, "payment", "payType", 0, 255, 0));
    // The driver takes a payment sum as a signed 32-bit number.
    if (p.contains("summ") && !p["summ"].is_null()) a.FPaySumm = r.Integer(p, "payment", "summ", 0, INT32_MAX, 0);
  }
  if (root.contains("taxSums")) {
    const json& t = root["taxSums"];
    if (!t.is_array() || t.size() != 4) r.Fail("taxSums", "must be a list of 4 numbers");
    for (std::size_t i = 0; i < 4; ++i) {
      if (!t[i].is_number_integer() || t[i].get<std::int64_t>() < 0 || t[i].get<std::int64_t>() > MaxNumber)
        r.Fail("taxSums", "must hold numbers from 0 to " + std::to_string(MaxNumber));
      a.FTaxSums[i] = t[i].get<std::int64_t>();
    }
  }
  if (root.contains("results")) {
    const json& results = root["results"];
    if (!results.is_object()) r.Fail("results", "must be an object");
    for (const auto& [kind, value] : results.items()) {
      if (!RequestKinds.count(kind)) r.Fail("results", "unknown request \"" + kind + "\"");
      // Read again by its key, not from value, so that Integer can check the range and name the
      // place, such as "results.PayIn".
      a.FResults[kind] = static_cast<int>(r.Integer(results, "results", kind.c_str(), 0, 255, 0));
    }
  }
  // Defaults to 1 when absent, unlike the other numbers here, which default to 0.
  a.FNotFound = static_cast<int>(r.Integer(root, "", "notFound", 0, 255, 1));
  return a;
} catch (const json::exception& e) {
  // The locals of a function try block are out of scope in its handler, so the message is built
  // from the parameter source and not through r.
  throw EAnswersError(source + ": " + EmuJson::Reason(e));
}

// Parse does not refuse duplicate codes; the first ware in file order wins. The pointer refers
// into FWares, so it must not outlive this object; nullptr means no match.
const TWare* TAnswers::WareByCode(std::uint64_t code) const {
  auto it = std::find_if(FWares.begin(), FWares.end(), [&](const TWare& w) { return w.Code && w.Code == code; });
  return it == FWares.end() ? nullptr : &*it;
}

const TWare* TAnswers::WareByBarcode(const std::string& barcode) const {
  auto it = std::find_if(FWares.begin(), FWares.end(),
                         [&](const TWare& w) { return !w.Barcode.empty() && w.Barcode == barcode; });
  return it == FWares.end() ? nullptr : &*it;
}

const TDiscount* TAnswers::DiscountByCode(std::uint64_t code) const {
  auto it = std::find_if(FDiscounts.begin(), FDiscounts.end(),
                         [&](const TDiscount& d) { return d.Code && d.Code == code; });
  return it == FDiscounts.end() ? nullptr : &*it;
}

const TDiscount* TAnswers::DiscountByBarcode(const std::string& barcode) const {
  auto it = std::find_if(FDiscounts.begin(), FDiscounts.end(),
                         [&](const TDiscount& d) { return !d.Barcode.empty() && d.Barcode == barcode; });
  return it == FDiscounts.end() ? nullptr : &*it;
}

// A kind with no entry gives 0, the same as one listed with 0.
int TAnswers::Result(const std::string& kind) const {
  auto it = FResults.find(kind);
  return it == FResults.end() ? 0 : it->second;
}

}  // namespace cliAnswers
