/*
 * Builds the two constant tables that tie the add-in's bilingual names to DISPIDs of IZelvo. Prop
 * and Method fill one record each; a table is a function-local static, built on the first call and
 * returned by reference from then on. TAddinList copies the records in table order, so a row's
 * place here is the number the host uses.
 */
#include "driver/automation/AddinTyp.h"

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/CodePage.h"

namespace AddinTyp {

using ZelvoDrv_TLB::IZelvo;

namespace {

TAddinPropRec Prop(const char* english, const char* russian, bool writable, LONG id) {
  // The source text is UTF-8 while TAddinList::Find compares 8-bit names, so the Russian name is
  // converted here; the English one is plain ASCII.
  return {english, Utf8ToAnsi(russian), true, writable, id};
}

TAddinMethodRec Method(const char* english, const char* russian, bool hasRetVal, LONG id) {
  // ParamCount is fixed at 0, so this helper suits only methods without parameters.
  return {english, Utf8ToAnsi(russian), 0, hasRetVal, id};
}

}  // namespace

const std::vector<TAddinPropRec>& AddinPropTable() {
  // Inserting a row shifts the numbers after it: Address is 11 now and would become 12 after an
  // insertion above it.
  static const std::vector<TAddinPropRec> table = {
      Prop("ResultCode", "Результат", false, IZelvo::DispId_ResultCode),
      Prop("ResultDescription", "ОписаниеРезультата", false, IZelvo::DispId_ResultDescription),
      Prop("CurrentDeviceName", "НаименованиеТекущегоУстройства", true,
           IZelvo::DispId_CurrentDeviceName),
      Prop("CurrentDeviceNumber", "НомерТекущегоУстройства", true,
           IZelvo::DispId_CurrentDeviceNumber),
      Prop("CurrentDeviceIndex", "ИндексТекущегоУстройства", true,
           IZelvo::DispId_CurrentDeviceIndex),
      Prop("DeviceCount", "КоличествоУстройств", false, IZelvo::DispId_DeviceCount),
      Prop("PortNumber", "НомерПорта", true, IZelvo::DispId_PortNumber),
      Prop("BaudRate", "СкоростьОбмена", true, IZelvo::DispId_BaudRate),
      Prop("DeviceEnabled", "УстройствоВключено", true, IZelvo::DispId_DeviceEnabled),
      Prop("LockDevices", "БлокироватьУстройства", true, IZelvo::DispId_LockDevices),
      Prop("Version", "Версия", false, IZelvo::DispId_Version),
      Prop("Address", "Адрес", true, IZelvo::DispId_ECRAddress),
      Prop("HandleExceptions", "ОбрабатыватьИсключения", true, IZelvo::DispId_HandleExceptions),
  };
  return table;
}

const std::vector<TAddinMethodRec>& AddinMethodTable() {
  static const std::vector<TAddinMethodRec> table = {
      Method("AddDevice", "ДобавитьУстройство", true, IZelvo::DispId_AddDevice),
      Method("DeleteDevice", "УдалитьУстройство", true, IZelvo::DispId_DeleteDevice),
      Method("ShowProperties", "СтраницаСвойств", false, IZelvo::DispId_ShowProperties),
  };
  return table;
}

}  // namespace AddinTyp
