// The client's answers file on arbitrary text: read, or refused with its own
// error (EAnswersError) naming the file; what was read answers every look-up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/cliAnswers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const cliAnswers::TAnswers answers = cliAnswers::TAnswers::Parse(text, "answers.json");
    answers.WareByCode(1);
    answers.WareByBarcode("4601234567893");
    answers.DiscountByCode(1);
    answers.DiscountByBarcode("2000000000077");
    answers.Result("RCode");
  } catch (const cliAnswers::EAnswersError& e) {
    if (std::string(e.what()).rfind("answers.json:", 0) != 0) std::abort();
  }
  return 0;
}
