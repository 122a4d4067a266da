/*
 * Reads the ECR's state through the driver and shows it as names and values on a state page. A
 * press of the base page's start button arrives at ReadState through ReadPage; it enables the
 * device, reads the device information and the state, then fills the value column. Names and
 * values are tied by position alone: the first string of RowNames labels row 1, so both lists must
 * change together.
 */
#include "testapp/fmuECRState.h"

namespace fmuECRState {

using untTypes::Prop;

// Takes properties only and reads nothing from the device, so info must have been read before.
// Model 1 behind matching type and protocol gives 2; model 3 gives 0.
int GetECRType(IDeviceInfo* info) {
  // Asked in this order; the first mismatch settles it.
  if (Prop(info, &IDeviceInfo::get_DeviceType) != 0 || Prop(info, &IDeviceInfo::get_DeviceSubType) != 3 ||
      Prop(info, &IDeviceInfo::get_ProtocolVersion) != 1 || Prop(info, &IDeviceInfo::get_ProtocolSubVersion) != 0)
    return 0;
  switch (Prop(info, &IDeviceInfo::get_Model)) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
  }
}

QStringList TfmECRState::RowNames() const {
  return {"Номер оператора", "Версия ПО ККМ", "Сборка ПО ККМ", "Дата ПО ККМ", "Номер документа", "Флаги ККМ",
          "Режим ККМ",       "Подрежим ККМ",  "Порт ККМ",      "Дата ККМ",    "Время ККМ"};
}

void TfmECRState::ReadState() {
  const TComPtr<IZelvo> driver = GetDriver();
  IZelvo* d = driver.Get();
  untTypes::EnableDevice(d);
  // The device information is read for row 7 alone: the name of a mode depends on the ECR type.
  const TComPtr<IDeviceInfo> info = untTypes::Sub(d, &IZelvo::get_DeviceInfo);
  untTypes::Run(d, [&](LONG* code) { return info->Read(code); });
  const TComPtr<IECRState> state = untTypes::Sub(d, &IZelvo::get_ECRState);
  IECRState* s = state.Get();
  untTypes::Run(d, [&](LONG* code) { return s->Read(code); });
  const auto number = [](LONG value) { return QString::number(value); };
  SetCell(1, 1, number(Prop(s, &IECRState::get_Operator)));
  SetCell(2, 1, untTypes::Text(s, &IECRState::get_SoftwareVersion));
  SetCell(3, 1, number(Prop(s, &IECRState::get_SoftwareBuild)));
  SetCell(4, 1, untTypes::DateTimeText(Prop(s, &IECRState::get_SoftwareDate)));
  SetCell(5, 1, number(Prop(s, &IECRState::get_DocNumber)));
  SetCell(6, 1, number(Prop(s, &IECRState::get_Flags)));
  SetCell(7, 1, untTypes::GetModeName(GetECRType(info.Get()), Prop(s, &IECRState::get_Mode)));
  SetCell(8, 1, number(Prop(s, &IECRState::get_SubMode)));
  SetCell(9, 1, number(Prop(s, &IECRState::get_Port)));
  // Asked once, so that the date and time rows come from the same value.
  const DATE now = Prop(s, &IECRState::get_ECRDate);
  SetCell(10, 1, untTypes::DateText(now));
  SetCell(11, 1, untTypes::TimeText(now));
}

}  // namespace fmuECRState
