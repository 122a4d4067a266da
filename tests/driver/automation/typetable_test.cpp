// The type information of IZelvo and IEvents, member by member in virtual
// table order, against the interface as clients were given it: a name, a
// dispatch identifier, a type or a help string changed or swapped breaks
// every client that binds early or caches identifiers.
#include "tests/driver/automation/AutomationTest.h"

#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace AutomationTest {
namespace {

// Splits a VARTYPE into base type and by-reference flag: VT_BYREF | VT_UI1 becomes "BYTE*". A type
// without a name here comes out as "vt" and its number, so an unexpected type shows up as a
// readable difference in the comparison instead of stopping the listing.
std::string TypeName(VARTYPE vt) {
  std::string name;
  switch (vt & VT_TYPEMASK) {
    case VT_I4: name = "long"; break;
    case VT_BSTR: name = "BSTR"; break;
    case VT_BOOL: name = "VARIANT_BOOL"; break;
    case VT_DATE: name = "DATE"; break;
    case VT_DISPATCH: name = "IDispatch*"; break;
    case VT_UI1: name = "BYTE"; break;
    case VT_UI2: name = "USHORT"; break;
    case VT_VOID: name = "void"; break;
    default: name = "vt" + std::to_string(vt & VT_TYPEMASK); break;
  }
  return vt & VT_BYREF ? name + "*" : name;
}

// Negative identifiers stay decimal, as for AboutBox's -552; the others are in upper-case hex, so
// 31 becomes "0x1F".
std::string DispId(MEMBERID id) { return id < 0 ? std::to_string(id) : Format("0x%X", id); }

// "IZelvo | help" for the interface, then "0x10 func SetPoint(long Position):
// long | help" for each of its own members (not IDispatch's), in virtual
// table order.
std::vector<std::string> Members(const IID& iid) {
  // The library is loaded through its registration, so it must be registered for LIBID_ZelvoDrv,
  // version 1.0, before these tests run.
  TComPtr<ITypeLib> lib;
  EXPECT_EQ(S_OK, LoadRegTypeLib(ZelvoDrv_TLB::LIBID_ZelvoDrv, 1, 0, 0x409, lib.Put()));
  TComPtr<ITypeInfo> info;
  EXPECT_EQ(S_OK, lib->GetTypeInfoOfGuid(iid, info.Put()));
  // ASSERT macros cannot be used in a function that returns a value, so the failed EXPECT does not
  // stop it. Returning no rows avoids using a null pointer, and ExpectMembers then reports every
  // expected row against "(none)".
  if (!info) return {};
  TBStr name, help;
  // MEMBERID_NIL asks for the name and help of the interface itself, which become row 0; members
  // follow from row 1.
  EXPECT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, name.Put(), help.Put(), nullptr, nullptr));
  std::vector<std::string> rows = {name.ToAnsi() + " | " + AnsiToUtf8(help.ToAnsi())};
  TYPEATTR* attr = nullptr;
  EXPECT_EQ(S_OK, info->GetTypeAttr(&attr));
  // The attribute block belongs to the type info and is invalid after ReleaseTypeAttr, so the
  // count is copied out first.
  const WORD count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < count; ++i) {
    // Each FUNCDESC obtained here has to be given back with ReleaseFuncDesc, on the skipping path
    // as well as at the end of the loop.
    FUNCDESC* desc = nullptr;
    EXPECT_EQ(S_OK, info->GetFuncDesc(i, &desc));
    // oVft is a byte offset into the virtual table. IUnknown takes three slots and IDispatch four,
    // so the interface's own members start at slot 7, which is offset 56 with 8-byte pointers.
    if (desc->oVft < static_cast<SHORT>(7 * sizeof(void*))) {  // IUnknown and IDispatch
      info->ReleaseFuncDesc(desc);
      continue;
    }
    // GetNames puts the member's name first and its parameter names after it. The longest lists
    // expected here have 18 parameters, so 19 names, and fit into the 32 entries; a longer list
    // would be cut off and print "?" for the rest.
    BSTR names[32] = {};
    UINT named = 0;
    EXPECT_EQ(S_OK, info->GetNames(desc->memid, names, 32, &named));
    std::vector<std::string> name;
    // The caller owns the strings GetNames returns. Attach takes each one over without copying,
    // and the temporary frees it once the text has been converted.
    for (UINT n = 0; n < named; ++n) name.push_back(TBStr::Attach(names[n]).ToAnsi());
    TBStr help;
    // Help is looked up by identifier, so the get and put of one property, which share an
    // identifier, also share their help text.
    EXPECT_EQ(S_OK, info->GetDocumentation(desc->memid, nullptr, help.Put(), nullptr, nullptr));
    std::string row = DispId(desc->memid) + " ";
    // Property accessors show only the value's type: a getter has it as its return type, a setter
    // as its first parameter. Everything else is printed as a method with its full parameter list.
    switch (desc->invkind) {
      case INVOKE_PROPERTYGET: row += "get " + name[0] + ": " + TypeName(desc->elemdescFunc.vt); break;
      case INVOKE_PROPERTYPUT:
        row += "put " + name[0] + ": " + TypeName(desc->lprgelemdescParam[0].vt);
        break;
      default: {
        row += "func " + name[0] + "(";
        for (SHORT p = 0; p < desc->cParams; ++p) {
          if (p) row += ", ";
          // Parameter p has its name at index p + 1, behind the member's own name. If the type
          // library supplied fewer names than parameters, "?" keeps the row printable and makes it
          // differ from the expected one.
          const std::string param = static_cast<std::size_t>(p + 1) < name.size() ? name[p + 1] : "?";
          row += TypeName(desc->lprgelemdescParam[p].vt) + " " + param;
        }
        row += "): " + TypeName(desc->elemdescFunc.vt);
      }
    }
    row += " | " + AnsiToUtf8(help.ToAnsi());
    rows.push_back(row);
    // Released only now, because the identifier, the kind and the parameter types are read from
    // the descriptor while the row is built.
    info->ReleaseFuncDesc(desc);
  }
  return rows;
}

// Compares row by row, so order matters as much as content. One inserted or removed member shifts
// all rows after it, and the first reported index is the place to look.
void ExpectMembers(const std::vector<std::string>& expected, const IID& iid) {
  const std::vector<std::string> actual = Members(iid);
  // Runs to the longer of the two lists, so surplus members fail just as absent ones do; the
  // shorter side prints "(none)".
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i)
    EXPECT_EQ(i < expected.size() ? expected[i] : "(none)", i < actual.size() ? actual[i] : "(none)")
        << "member " << i;
}

// Rows follow virtual table order, not identifier order: 0x15 stands between 0xB and 0xD, and 0xC
// comes later with PortNumber. A property's get and put take one row each because they occupy
// separate slots, even though they share an identifier.
TEST(TypeTable, IZelvo) {
  const std::vector<std::string> expected = {
      "IZelvo | Kelvora: драйвер ККМ Zelvo 88",
      "0x1 get ResultCode: long | Код ошибки",
      "0x2 get ResultDescription: BSTR | Текст ошибки",
      "0x3 get ECRState: IDispatch* | Запрос состояния ККМ",
      "0x4 get Dump: IDispatch* | Запрос дампа",
      "0x5 get BitName: IDispatch* | Запрос названия бита",
      "0x6 get FMState: IDispatch* | Запрос состояния ФП",
      "0x7 get ECRPort: IDispatch* | Параметры обмена",
      "0x8 get CashRegister: IDispatch* | Денежный регистр",
      "0x9 get OptnRegister: IDispatch* | Операционный регистр",
      "0xA get RestRegister: IDispatch* | Регистр остатков",
      "0xB get ECRTable: IDispatch* | Таблица ККМ",
      "0x15 get TableStructure: IDispatch* | Структура таблиц",
      "0xD get FieldStructure: IDispatch* | Структура поля",
      "0xE get DeviceInfo: IDispatch* | Тип устройства",
      "0xF func Beep(): long | Команда \"Гудок\"",
      "0x10 func SetPoint(long Position): long | "
      "Запись положения десятичной точки (0 - 0 разряд, 1 - 2 разряд)",
      "0x11 func SetTime(DATE Value): long | Запись времени ККМ",
      "0x12 func SetDate(DATE Value): long | Запись даты ККМ",
      "0x13 func InitTables(): long | Инициализация таблиц начальными значениями",
      "0xC get PortNumber: long | Номер COM порта",
      "0xC put PortNumber: long | Номер COM порта",
      "0x16 get BaudRate: long | Скорость COM порта",
      "0x16 put BaudRate: long | Скорость COM порта",
      "0x17 get DeviceEnabled: VARIANT_BOOL | COM порт открыт",
      "0x17 put DeviceEnabled: VARIANT_BOOL | COM порт открыт",
      "0x18 get ECRAddress: long | Сетевой адрес ККМ",
      "0x18 put ECRAddress: long | Сетевой адрес ККМ",
      "0x19 get Data: BSTR | Данные, которые вернуло устройство",
      "0x14 func BaudRateToStr(long Val): BSTR | ",
      "0x1A get RepeatCount: long | ",
      "0x1A put RepeatCount: long | ",
      "0x1B get HandleExceptions: VARIANT_BOOL | ",
      "0x1B put HandleExceptions: VARIANT_BOOL | ",
      "0x1C get Version: BSTR | ",
      "0x1D func Search(): long | ",
      "0x1E get Fuel: VARIANT_BOOL | ",
      "0x1E put Fuel: VARIANT_BOOL | ",
      "0x1F get CurrentDeviceIndex: long | Индекс текущего устройства в списке (0..DeviceCount)",
      "0x1F put CurrentDeviceIndex: long | Индекс текущего устройства в списке (0..DeviceCount)",
      "0x20 get CurrentDeviceNumber: long | ID текущего устройства",
      "0x20 put CurrentDeviceNumber: long | ID текущего устройства",
      "0x21 get CurrentDeviceName: BSTR | Название текущего устройства",
      "0x21 put CurrentDeviceName: BSTR | Название текущего устройства",
      "0x22 get DeviceCount: long | Количество логических устройств",
      "0x23 get LockDevices: VARIANT_BOOL | Блокировка устройств",
      "0x23 put LockDevices: VARIANT_BOOL | Блокировка устройств",
      "0x24 func ShowProperties(): long | Показать страницу свойств драйвера",
      "0x25 func AddDevice(): long | Добавить логическое устройство",
      "0x26 func DeleteDevice(): long | Удалить логическое устройство",
      "0x27 get ECRState2: IDispatch* | Запрос состояния ККМ",
      "-552 func AboutBox(): void | Окно \"О программе\"",
  };
  ExpectMembers(expected, ZelvoDrv_TLB::IID_IZelvo);
}

TEST(TypeTable, IEvents) {
  // The client's answers are [out] parameters, none of them a return value.
  const std::string receipt =
      "long Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min, BYTE Sec, "
      "BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, "
      "BYTE* Result";
  // Shared by RClose and RCancel. RClose appends four tax sums behind Result, so its common part
  // must end exactly here.
  const std::string close =
      "long Addr, BYTE Operator, BYTE RegType, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, "
      "BYTE Min, BYTE Sec, USHORT DocNum, USHORT RecNum, VARIANT_BOOL Commit, "
      "VARIANT_BOOL Rollback, BYTE* Result";
  // The tail common to the registration, discount and payment events. Any further answers of the
  // client come after Result.
  const std::string flags = "BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result";
  // The ware's details as the client fills them in, hence pointers throughout. RBCode puts
  // BarcodeType before this group and Weight after it, while RCode uses the group alone.
  const std::string ware = "BSTR* WareName, BSTR* Price, BYTE* Department, BYTE* Tax1, BYTE* Tax2, "
                           "BYTE* Tax3, BYTE* Tax4";
  const std::string discount = "BSTR* DscText, BSTR* DscSumm";
  // The heading takes index 0 and the identifiers run without gaps, so here the member index in a
  // failure message equals the dispatch identifier.
  const std::vector<std::string> expected = {
      "IEvents | ",
      "0x1 func PayIn(" + receipt + "): void | ",
      "0x2 func PayOut(" + receipt + "): void | ",
      "0x3 func SClose(" + receipt + "): void | ",
      "0x4 func RFree(long Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Price, "
      "BYTE Department, " + flags + "): void | ",
      "0x5 func RCode(long Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Code, " + flags +
          ", " + ware + "): void | ",
      "0x6 func RBCode(long Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Barcode, " +
          flags + ", BYTE* BarcodeType, " + ware + ", BSTR* Weight): void | ",
      "0x7 func DFree(long Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Summ, " + flags +
          "): void | ",
      "0x8 func DCode(long Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Code, "
      "BSTR RecSumm, " + flags + ", " + discount + "): void | ",
      "0x9 func DBCode(long Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Barcode, "
      "BSTR RecSumm, " + flags + ", " + discount + "): void | ",
      "0xA func DQuery(long Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR RecSumm, " +
          flags + ", " + discount + "): void | ",
      "0xB func PFree(long Addr, BYTE PayType, BYTE RegType, BYTE RegSign, BSTR Summ, " + flags +
          "): void | ",
      "0xC func PQuery(long Addr, BYTE RegType, BYTE RegSign, BSTR RecSumm, " + flags +
          ", BYTE* PayType, BSTR* PaySumm): void | ",
      "0xD func RClose(" + close + ", BSTR* Tax1Summ, BSTR* Tax2Summ, BSTR* Tax3Summ, "
      "BSTR* Tax4Summ): void | ",
      "0xE func RCancel(" + close + "): void | ",
  };
  ExpectMembers(expected, ZelvoDrv_TLB::IID_IEvents);
}

}  // namespace
}  // namespace AutomationTest
