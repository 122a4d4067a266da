/*
 * Fills both columns of the flags page from the device: the bit names one by one, then the flags
 * as 1 or 0. As the names come with the read, the page overrides no RowNames and its name column
 * starts empty.
 */
#include "testapp/fmuFlags.h"

namespace fmuFlags {

using namespace ZelvoDrv_TLB;

void TfmFlags::ReadFlags() {
  const TComPtr<IZelvo> driver = GetDriver();
  IZelvo* d = driver.Get();
  untTypes::EnableDevice(d);
  // The names first, sixteen exchanges, then the state with the flags.
  const TComPtr<IBitName> names = untTypes::Sub(d, &IZelvo::get_BitName);
  for (LONG bit = 0; bit < BitCount; ++bit) {
    untTypes::Run(d, [&](LONG* code) { return names->Read(bit, code); });
    SetCell(bit + 1, 0, untTypes::Text(names.Get(), &IBitName::get_Name));
  }
  const TComPtr<IECRState> state = untTypes::Sub(d, &IZelvo::get_ECRState);
  untTypes::Run(d, [&](LONG* code) { return state->Read(code); });
  const LONG flags = untTypes::Prop(state.Get(), &IECRState::get_Flags);
  // Bit 0 goes to row 1, below the heading: flags of 33 (32 + 1) put 1 into rows 1 and 6 and 0
  // into the others.
  for (int bit = 0; bit < BitCount; ++bit)
    SetCell(bit + 1, 1, (flags & (1L << bit)) ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace fmuFlags
