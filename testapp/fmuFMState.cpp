/*
 * Reads the fiscal memory's state through the driver and shows it as eleven rows of a state page.
 * ReadPage leads to ReadFMState, which enables the device, reads the state once and then takes
 * each row's value from that one object. Rows 3, 8 and 11 have a validity flag beside the value
 * and show a fixed text when it is not set. Row numbers follow the order of RowNames, so a name
 * moved there needs its SetCell moved too.
 */
#include "testapp/fmuFMState.h"

namespace fmuFMState {

using namespace ZelvoDrv_TLB;
using untTypes::Prop;

QStringList TfmFMState::RowNames() const {
  return {"Версия ПО ФП",
          "Сборка ПО ФП",
          "Заводской номер",
          "Последняя смена",
          "Свободно записей",
          "Количество перерегистраций",
          "Осталось перерегистраций",
          "ИНН",
          "Количество активизаций",
          "Осталось активизаций",
          "Регистрационный номер ЭКЛЗ"};
}

void TfmFMState::ReadFMState() {
  const TComPtr<IZelvo> driver = GetDriver();
  IZelvo* d = driver.Get();
  untTypes::EnableDevice(d);
  const TComPtr<IFMState> state = untTypes::Sub(d, &IZelvo::get_FMState);
  IFMState* f = state.Get();
  untTypes::Run(d, [&](LONG* code) { return f->Read(code); });
  const auto number = [](LONG value) { return QString::number(value); };
  // The value of a number not entered is not asked at all.
  const auto entered = [f](HRESULT (STDMETHODCALLTYPE IFMState::*valid)(VARIANT_BOOL*), const auto& value) {
    // The value comes as a callable, not as a ready string: an argument would be evaluated before
    // the flag is tested. For row 8 with get_INNValid at VARIANT_FALSE, get_INN is never called.
    return Prop(f, valid) ? value() : QStringLiteral("не введен");
  };
  SetCell(1, 1, untTypes::Text(f, &IFMState::get_SoftwareVersion));
  SetCell(2, 1, number(Prop(f, &IFMState::get_SoftwareBuild)));
  SetCell(3, 1, entered(&IFMState::get_SerialValid, [&] { return number(Prop(f, &IFMState::get_Serial)); }));
  SetCell(4, 1, number(Prop(f, &IFMState::get_ShiftNumber)));
  SetCell(5, 1, number(Prop(f, &IFMState::get_FreeRecords)));
  SetCell(6, 1, number(Prop(f, &IFMState::get_FiscCount)));
  SetCell(7, 1, number(Prop(f, &IFMState::get_RestFiscCount)));
  SetCell(8, 1, entered(&IFMState::get_INNValid, [&] { return untTypes::Text(f, &IFMState::get_INN); }));
  SetCell(9, 1, number(Prop(f, &IFMState::get_ECLActCount)));
  SetCell(10, 1, number(Prop(f, &IFMState::get_ECLRestActCount)));
  SetCell(11, 1, entered(&IFMState::get_ECLNumberValid, [&] { return untTypes::Text(f, &IFMState::get_ECLNumber); }));
}

}  // namespace fmuFMState
