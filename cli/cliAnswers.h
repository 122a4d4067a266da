#pragma once
// The answers of `zelvo listen` to the register's petrol-mode requests, from
// a JSON file: wares by code and barcode, discounts, the payment, the tax
// sums of a closed receipt and the result byte of every other request.
// Format: cli/README.md; example: cli/answers-example.json.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cliAnswers {

// A file that cannot be used: "FILE: reason" (UTF-8).
class EAnswersError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TWare {
  std::uint64_t Code = 0;       // 0: no code
  std::string Barcode;          // empty: no barcode
  std::string Name;             // UTF-8, at most 40 characters
  std::int64_t Price = 0;       // in the register's units (hundredths)
  int Department = 0;
  int Taxes[4] = {0, 0, 0, 0};  // tax group bytes Tax1..Tax4
  int BarcodeType = 0;
  std::int64_t Weight = 0;
};

struct TDiscount {
  std::uint64_t Code = 0;
  std::string Barcode;
  std::string Text;  // UTF-8, at most 40 characters
  std::int64_t Summ = 0;
};

class TAnswers {
public:
  // Only a regular file of at most MaxFileSize bytes is read.
  static constexpr std::size_t MaxFileSize = 32 << 20;
  static TAnswers Load(const std::string& fileName);
  // source names the text in errors.
  static TAnswers Parse(const std::string& jsonText, const std::string& source);

  const TWare* WareByCode(std::uint64_t code) const;
  const TWare* WareByBarcode(const std::string& barcode) const;
  const TDiscount* DiscountByCode(std::uint64_t code) const;
  const TDiscount* DiscountByBarcode(const std::string& barcode) const;

  // The result byte for a request kind ("PayIn", "RFree", ...): 0 unless
  // the file says otherwise.
  int Result(const std::string& kind) const;
  // The result byte for a code or barcode that is not in the file.
  int NotFound() const { return FNotFound; }
  // The answer to a discount query.
  const TDiscount& DiscountQuery() const { return FDiscountQuery; }
  int PayType() const { return FPayType; }
  // The payment sum; none: the receipt's sum.
  std::optional<std::int64_t> PaySumm() const { return FPaySumm; }
  const std::int64_t* TaxSums() const { return FTaxSums; }

private:
  std::vector<TWare> FWares;
  std::vector<TDiscount> FDiscounts;
  TDiscount FDiscountQuery;
  int FPayType = 0;
  std::optional<std::int64_t> FPaySumm;
  std::int64_t FTaxSums[4] = {0, 0, 0, 0};
  std::map<std::string, int> FResults;
  int FNotFound = 1;
};

}  // namespace cliAnswers
