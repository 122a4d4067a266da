/*
 * Describes the driver's COM surface once, as member lists, and derives from them both the C++
 * interfaces and the run-time type library. Each list is a macro taking another macro M, and
 * ZELVO_DUAL_INTERFACE turns it into an interface with its IID, DISPIDs and InterfaceInfo().
 * ZelvoDrvTypeLib() gathers those descriptions with the two classes for the server's exports. A
 * client goes the other way: CoZelvo or CoPort creates the object, and from IZelvo it reaches
 * sub-objects such as ECRState or ECRTable through property getters. Two plain IUnknown interfaces
 * at the end serve the driver's own parts and stay out of the library.
 */
#pragma once
// The type library ZelvoDrv: every automation interface of the driver, its two
// creatable classes and the identifiers of everything the driver registers.
// This one header is both the server's declaration and the client header: a
// client includes it, creates the objects with CoZelvo / CoPort and calls
// them early-bound through the interfaces below or late-bound by name.
//
// All GUIDs of the driver are written here and nowhere else.
#include "platform/ComReg.h"
#include "platform/TypeInfo.h"

namespace oleMain {
// Declared ahead so that IOwnerLink::SetOwner can take a ToleMain pointer without this header
// including the driver object's own header, which a client has no use for. A pointer to an
// incomplete type is enough there. The declaration has to stand in namespace oleMain, outside
// ZelvoDrv_TLB, or it would name a different class.
class ToleMain;
}

namespace ZelvoDrv_TLB {

// GuidOf is evaluated at compile time here, so no identifier depends on the order in which static
// initialisers run; that matters because the start-up steps are themselves registered by static
// initialisers. Being inline, the constant is one object shared by the units that include this
// header, not a copy in each.
inline constexpr GUID LIBID_ZelvoDrv = GuidOf("{99F298F4-BFA1-4F3B-A21E-DE87B6B294E0}");
// COM identifies a type library by its LIBID together with the major and minor version, here 1.0,
// so these numbers are part of the library's identity and not just information. ZelvoDrvTypeLib()
// passes both on. A client that asks for the library by LIBID and version finds it under the
// numbers given here.
inline constexpr WORD ZelvoDrvMajorVersion = 1;
// By COM convention a compatible addition to the library raises the minor number, while a change
// that breaks existing clients calls for a new major number or new identifiers.
inline constexpr WORD ZelvoDrvMinorVersion = 0;
// 0x409 is the standard locale identifier for English (United States). It states the locale the
// library is declared under and has no effect on the help strings, which are written in Russian.
// Like the version, it is part of how a type library is looked up, so changing it changes where
// clients find the library.
inline constexpr LCID ZelvoDrvLcid = 0x409;

// Two start-up steps stand for this class: ssDriverObject with rank 100 and ssAddin with rank 200.
// Steps run in ascending rank and the factory registered last serves the class ID, so creating
// this class gives the add-in object, not the plain driver object. Swapping the two ranks would
// reverse that. TCoClassCreator takes the CLSID as a reference template argument, which needs an
// object with static storage duration, as this namespace-scope constant is.
inline constexpr CLSID CLSID_Zelvo = GuidOf("{BA73D2C6-32F7-45DA-B31F-7146CCFF8A96}");
// Class Port is registered by its own start-up step, ssPort with rank 300. Its default interface
// is IPortSettings and its outgoing one IEvents, as the class row in ZelvoDrvTypeLib() says, so a
// client that wants the petrol-mode requests connects its sink to this object and not to Zelvo,
// whose outgoing interface is ISearchEvent.
inline constexpr CLSID CLSID_Port = GuidOf("{3EC6974D-93A0-452E-BE18-BFBC54F078EA}");
// The driver's property page (not a class of the type library; the page
// registers its own factory).
inline constexpr CLSID CLSID_ZelvoPropPage = GuidOf("{6B33AB8F-2D64-4F86-9DC3-D0B0963364B1}");

// ---------------------------------------------------------------- query interfaces

#define IECRState_MEMBERS(M)                                                    \
  M(Func, 1, Read, (LONG* Result), "Запрос состояния ККМ")                      \
  M(Get, 2, Operator, (LONG* Value), "Порядковый номер оператора")              \
  M(Get, 3, SoftwareVersion, (BSTR* Value), "Версия ПО ККМ")                    \
  M(Get, 4, SoftwareBuild, (LONG* Value), "Сборка ПО ККМ")                      \
  M(Get, 5, SoftwareDate, (DATE* Value), "Дата ПО ККМ")                         \
  M(Get, 6, DocNumber, (LONG* Value), "Сквозной номер текущего документа")      \
  M(Get, 7, Mode, (LONG* Value), "Режим ККМ")                                   \
  M(Get, 8, SubMode, (LONG* Value), "Подрежим ККМ")                             \
  M(Get, 9, Port, (LONG* Value), "Порт ККМ")                                    \
  M(Get, 10, ECRDate, (DATE* Value), "Дата и время ККМ")                        \
  M(Get, 11, Flags, (LONG* Value), "Флаги ККМ")
// An entry reads M(kind, DISPID, name, parameters, help string). Get becomes a getter such as
// get_PortNumber, Func a method whose last parameter is the result, and Call a method without one,
// such as AboutBox. A Get and Put of one property share a DISPID: PortNumber in IZelvo has 0xC in
// both. Numbers need not follow list order: there TableStructure, 0x15, stands between 0xB and
// 0xD. Early-bound clients depend on the order of the members and late-bound ones on the numbers,
// so a published list cannot be reordered or renumbered without breaking one or the other.
ZELVO_DUAL_INTERFACE(IECRState, IDispatch, "{B5C2E278-61E3-4AFC-96EF-A76E56BCA54A}",
                     "Запрос состояния ККМ", IECRState_MEMBERS)

#define IECRState2_MEMBERS(M)                                                   \
  M(Func, 1, Read, (LONG* Result), "Запрос состояния ККМ")                      \
  M(Get, 2, Operator, (BYTE* Value), "Порядковый номер оператора")              \
  M(Get, 3, SWVersion, (BSTR* Value), "Версия ПО ККМ")                          \
  M(Get, 4, SWBuild, (BYTE* Value), "Сборка ПО ККМ")                            \
  M(Get, 5, SWDay, (BYTE* Value), "День ПО ККМ")                                \
  M(Get, 6, SWMonth, (BYTE* Value), "Месяц ПО ККМ")                             \
  M(Get, 7, SWYear, (BYTE* Value), "Год ПО ККМ")                                \
  M(Get, 8, DocID, (LONG* Value), "Сквозной номер текущего документа")          \
  M(Get, 9, Mode, (LONG* Value), "Режим ККМ")                                   \
  M(Get, 10, SubMode, (LONG* Value), "Подрежим ККМ")                            \
  M(Get, 11, Port, (LONG* Value), "Порт ККМ")                                   \
  M(Get, 12, ECRDay, (BYTE* Value), "День ККМ")                                 \
  M(Get, 13, ECRMonth, (BYTE* Value), "Месяц ККМ")                              \
  M(Get, 14, ECRYear, (BYTE* Value), "Год ККМ")                                 \
  M(Get, 15, ECRHour, (BYTE* Value), "Час ККМ")                                 \
  M(Get, 16, ECRMinute, (BYTE* Value), "Минуты ККМ")                            \
  M(Get, 17, ECRSecond, (BYTE* Value), "Секунды ККМ")                           \
  M(Get, 18, Flags, (LONG* Value), "Флаги ККМ")
ZELVO_DUAL_INTERFACE(IECRState2, IDispatch, "{406783A0-1CFB-437C-B9FF-4D2E68C671AA}",
                     "Запрос состояния ККМ", IECRState2_MEMBERS)

#define IDump_MEMBERS(M)                                                        \
  M(Func, 1, Read, (LONG DeviceID, LONG BlockID, LONG* Result), "Запрос дампа") \
  M(Get, 2, BlockCount, (LONG* Value), "Количество блоков данных")              \
  M(Get, 3, Data, (BSTR* Value), "Данные блока (32 байта)")                     \
  M(Func, 4, GetDeviceName, (LONG DeviceID, BSTR* Result), "")
ZELVO_DUAL_INTERFACE(IDump, IDispatch, "{5F860B78-D5DE-4F1A-A5B3-30C1BA1FAD6F}",
                     "Запрос дампа", IDump_MEMBERS)

#define IBitName_MEMBERS(M)                                                     \
  M(Func, 1, Read, (LONG BitID, LONG* Result), "Запрос названия бита (номер бита 0..15)") \
  M(Get, 2, Name, (BSTR* Value), "Название бита")
ZELVO_DUAL_INTERFACE(IBitName, IDispatch, "{966CD26B-785F-46DE-974D-049BC8FF2D69}",
                     "Запрос названия бита", IBitName_MEMBERS)

#define IFMState_MEMBERS(M)                                                     \
  M(Func, 1, Read, (LONG* Result), "Запрос состояния ФП")                       \
  M(Get, 2, SoftwareVersion, (BSTR* Value), "Версия ПО ФП")                     \
  M(Get, 3, SoftwareBuild, (LONG* Value), "Сборка ПО ФП")                       \
  M(Get, 4, Serial, (LONG* Value), "Заводской номер")                           \
  M(Get, 5, SerialValid, (VARIANT_BOOL* Value), "")                             \
  M(Get, 6, ShiftNumber, (LONG* Value), "Номер последней закрытой смены")       \
  M(Get, 7, FreeRecords, (LONG* Value), "Количество свободных записей в ФП")    \
  M(Get, 8, FiscCount, (LONG* Value), "Количество перерегистраций (фискализаций)") \
  M(Get, 9, RestFiscCount, (LONG* Value),                                       \
    "Количество оставшихся перерегистраций (фискализаций)")                     \
  M(Get, 10, INN, (BSTR* Value), "ИНН")                                         \
  M(Get, 11, INNValid, (VARIANT_BOOL* Value), "")                               \
  M(Get, 12, ECLActCount, (LONG* Value), "Количество активизаций ЭКЛЗ")         \
  M(Get, 13, ECLRestActCount, (LONG* Value), "Количество оставшихся активизаций ЭКЛЗ") \
  M(Get, 14, ECLNumber, (BSTR* Value), "Регистрационный номер ЭКЛЗ")            \
  M(Get, 15, ECLNumberValid, (VARIANT_BOOL* Value), "")
ZELVO_DUAL_INTERFACE(IFMState, IDispatch, "{AA77AA1E-0254-49A3-A020-65FB5B9822DE}",
                     "Запрос состояния ФП", IFMState_MEMBERS)

// Port, BaudRate and TimeOut are bytes inside; the setters take LONG so that
// a value out of range is reported as written, not wrapped.
#define IECRPort_MEMBERS(M)                                                     \
  M(Func, 1, Read, (LONG* Result), "Чтение параметров обмена")                  \
  M(Func, 2, Write, (LONG* Result), "Запись параметров обмена")                 \
  M(Get, 3, Port, (LONG* Value), "Номер порта ККМ")                             \
  M(Put, 3, Port, (LONG Value), "Номер порта ККМ")                              \
  M(Get, 4, BaudRate, (LONG* Value), "Код скорости обмена порта ККМ")           \
  M(Put, 4, BaudRate, (LONG Value), "Код скорости обмена порта ККМ")            \
  M(Get, 5, TimeOut, (LONG* Value), "Тайм аут приема байта порта ККМ")          \
  M(Put, 5, TimeOut, (LONG Value), "Тайм аут приема байта порта ККМ")
ZELVO_DUAL_INTERFACE(IECRPort, IDispatch, "{904C470C-9F8C-49AA-B2F4-3B4BDCDFCDA3}",
                     "Параметры обмена", IECRPort_MEMBERS)

#define ICashRegister_MEMBERS(M)                                                \
  M(Func, 1, Read, (LONG RegisterID, LONG* Result), "Запрос денежного регистра") \
  M(Get, 2, Value, (CURRENCY* Value), "Значение регистра")
ZELVO_DUAL_INTERFACE(ICashRegister, IDispatch, "{A8B830D5-60A5-464A-8E96-809DA4580B01}",
                     "Денежный регистр", ICashRegister_MEMBERS)

#define IOptnRegister_MEMBERS(M)                                                \
  M(Func, 1, Read, (LONG RegisterID, LONG* Result), "Запрос операционного регистра") \
  M(Get, 2, Value, (LONG* Value), "Значение регистра")
ZELVO_DUAL_INTERFACE(IOptnRegister, IDispatch, "{7AC03AC5-8486-4479-AF78-F9AE6BAF66DB}",
                     "Операционный регистр", IOptnRegister_MEMBERS)

#define IRestRegister_MEMBERS(M)                                                \
  M(Func, 1, Read, (LONG RegisterID, LONG* Result), "Чтение регистра остатков") \
  M(Func, 2, Write, (LONG RegisterID, LONG* Result), "Запись регистра остатков") \
  M(Get, 3, Value, (DOUBLE* Value), "Значение регистра")                        \
  M(Put, 3, Value, (DOUBLE Value), "Значение регистра")
ZELVO_DUAL_INTERFACE(IRestRegister, IDispatch, "{7856CB97-0BD6-42CB-A017-1560F5CCF1F2}",
                     "Регистр остатков", IRestRegister_MEMBERS)

#define IECRTable_MEMBERS(M)                                                    \
  M(Func, 1, Read, (LONG* Result), "Чтение таблицы ККМ")                        \
  M(Func, 2, Write, (LONG* Result), "Запись таблицы ККМ")                       \
  M(Get, 3, Table, (LONG* Value), "Номер таблицы")                              \
  M(Put, 3, Table, (LONG Value), "Номер таблицы")                               \
  M(Get, 4, Row, (LONG* Value), "Ряд")                                          \
  M(Put, 4, Row, (LONG Value), "Ряд")                                           \
  M(Get, 5, Field, (LONG* Value), "Поле")                                       \
  M(Put, 5, Field, (LONG Value), "Поле")                                        \
  M(Get, 6, FieldType, (LONG* Value), "Тип поля")                               \
  M(Put, 6, FieldType, (LONG Value), "Тип поля")                                \
  M(Get, 7, Value, (BSTR* Value), "Значение поля")                              \
  M(Put, 7, Value, (BSTR Value), "Значение поля")
ZELVO_DUAL_INTERFACE(IECRTable, IDispatch, "{83847777-8E20-4F7D-B2FC-E34734E7A6A4}",
                     "Таблица ККМ", IECRTable_MEMBERS)

#define ITableStructure_MEMBERS(M)                                              \
  M(Func, 1, Read, (LONG Table, LONG* Result), "Запрос структуры таблицы")      \
  M(Get, 2, TableName, (BSTR* Value), "Название таблицы")                       \
  M(Get, 3, RowCount, (LONG* Value), "Количество рядов")                        \
  M(Get, 4, FieldCount, (LONG* Value), "Количество полей")
ZELVO_DUAL_INTERFACE(ITableStructure, IDispatch, "{4F6E19BA-9269-475B-8792-C63142B8BF33}",
                     "Структура таблиц", ITableStructure_MEMBERS)

#define IFieldStructure_MEMBERS(M)                                              \
  M(Func, 1, Read, (LONG Table, LONG Field, LONG* Result), "Запрос структуры поля") \
  M(Get, 2, Name, (BSTR* Value), "Название поля (40 символов)")                 \
  M(Get, 3, FieldType, (LONG* Value), "Тип поля (0 - числовое, 1 - символьное)") \
  M(Get, 4, Size, (LONG* Value), "Размер поля")                                 \
  M(Get, 5, MinValue, (LONG* Value), "Минимальное значение (для числовых полей)") \
  M(Get, 6, MaxValue, (LONG* Value), "Максимальное значение (для числовых полей)")
ZELVO_DUAL_INTERFACE(IFieldStructure, IDispatch, "{DBD595AF-4568-4509-A49F-952BCB04AEAF}",
                     "Структура поля", IFieldStructure_MEMBERS)

#define IDeviceInfo_MEMBERS(M)                                                  \
  M(Func, 1, Read, (LONG* Result), "Запрос типа устройства")                    \
  M(Get, 2, DeviceType, (LONG* Value), "Тип устройства")                        \
  M(Get, 3, DeviceSubType, (LONG* Value), "Подтип устройства")                  \
  M(Get, 4, ProtocolVersion, (LONG* Value), "Версия протокола")                 \
  M(Get, 5, ProtocolSubVersion, (LONG* Value), "Подверсия протокола")           \
  M(Get, 6, Model, (LONG* Value), "Модель устройства")                          \
  M(Get, 7, Language, (LONG* Value), "Язык устройства")                         \
  M(Get, 8, Name, (BSTR* Value), "Название устройства")
ZELVO_DUAL_INTERFACE(IDeviceInfo, IDispatch, "{45EA7944-64FA-481B-8A26-5E213435A3A0}",
                     "Тип устройства", IDeviceInfo_MEMBERS)

// ---------------------------------------------------------------- the driver object

// The [out,retval] of a command member is the ResultCode it leaves.
#define IZelvo_MEMBERS(M)                                                       \
  M(Get, 0x1, ResultCode, (LONG* Value), "Код ошибки")                          \
  M(Get, 0x2, ResultDescription, (BSTR* Value), "Текст ошибки")                 \
  M(Get, 0x3, ECRState, (IECRState**Value), "Запрос состояния ККМ")             \
  M(Get, 0x4, Dump, (IDump**Value), "Запрос дампа")                             \
  M(Get, 0x5, BitName, (IBitName**Value), "Запрос названия бита")               \
  M(Get, 0x6, FMState, (IFMState**Value), "Запрос состояния ФП")                \
  M(Get, 0x7, ECRPort, (IECRPort**Value), "Параметры обмена")                   \
  M(Get, 0x8, CashRegister, (ICashRegister**Value), "Денежный регистр")         \
  M(Get, 0x9, OptnRegister, (IOptnRegister**Value), "Операционный регистр")     \
  M(Get, 0xA, RestRegister, (IRestRegister**Value), "Регистр остатков")         \
  M(Get, 0xB, ECRTable, (IECRTable**Value), "Таблица ККМ")                      \
  M(Get, 0x15, TableStructure, (ITableStructure**Value), "Структура таблиц")    \
  M(Get, 0xD, FieldStructure, (IFieldStructure**Value), "Структура поля")       \
  M(Get, 0xE, DeviceInfo, (IDeviceInfo**Value), "Тип устройства")               \
  M(Func, 0xF, Beep, (LONG* Result), "Команда \"Гудок\"")                       \
  M(Func, 0x10, SetPoint, (LONG Position, LONG* Result),                        \
    "Запись положения десятичной точки (0 - 0 разряд, 1 - 2 разряд)")           \
  M(Func, 0x11, SetTime, (DATE Value, LONG* Result), "Запись времени ККМ")      \
  M(Func, 0x12, SetDate, (DATE Value, LONG* Result), "Запись даты ККМ")         \
  M(Func, 0x13, InitTables, (LONG* Result), "Инициализация таблиц начальными значениями") \
  M(Get, 0xC, PortNumber, (LONG* Value), "Номер COM порта")                     \
  M(Put, 0xC, PortNumber, (LONG Value), "Номер COM порта")                      \
  M(Get, 0x16, BaudRate, (LONG* Value), "Скорость COM порта")                   \
  M(Put, 0x16, BaudRate, (LONG Value), "Скорость COM порта")                    \
  M(Get, 0x17, DeviceEnabled, (VARIANT_BOOL* Value), "COM порт открыт")         \
  M(Put, 0x17, DeviceEnabled, (VARIANT_BOOL Value), "COM порт открыт")          \
  M(Get, 0x18, ECRAddress, (LONG* Value), "Сетевой адрес ККМ")                  \
  M(Put, 0x18, ECRAddress, (LONG Value), "Сетевой адрес ККМ")                   \
  M(Get, 0x19, Data, (BSTR* Value), "Данные, которые вернуло устройство")       \
  M(Func, 0x14, BaudRateToStr, (LONG Val, BSTR* Result), "")                    \
  M(Get, 0x1A, RepeatCount, (LONG* Value), "")                                  \
  M(Put, 0x1A, RepeatCount, (LONG Value), "")                                   \
  M(Get, 0x1B, HandleExceptions, (VARIANT_BOOL* Value), "")                     \
  M(Put, 0x1B, HandleExceptions, (VARIANT_BOOL Value), "")                      \
  M(Get, 0x1C, Version, (BSTR* Value), "")                                      \
  M(Func, 0x1D, Search, (LONG* Result), "")                                     \
  M(Get, 0x1E, Fuel, (VARIANT_BOOL* Value), "")                                 \
  M(Put, 0x1E, Fuel, (VARIANT_BOOL Value), "")                                  \
  M(Get, 0x1F, CurrentDeviceIndex, (LONG* Value),                               \
    "Индекс текущего устройства в списке (0..DeviceCount)")                     \
  M(Put, 0x1F, CurrentDeviceIndex, (LONG Value),                                \
    "Индекс текущего устройства в списке (0..DeviceCount)")                     \
  M(Get, 0x20, CurrentDeviceNumber, (LONG* Value), "ID текущего устройства")    \
  M(Put, 0x20, CurrentDeviceNumber, (LONG Value), "ID текущего устройства")     \
  M(Get, 0x21, CurrentDeviceName, (BSTR* Value), "Название текущего устройства") \
  M(Put, 0x21, CurrentDeviceName, (BSTR Value), "Название текущего устройства") \
  M(Get, 0x22, DeviceCount, (LONG* Value), "Количество логических устройств")   \
  M(Get, 0x23, LockDevices, (VARIANT_BOOL* Value), "Блокировка устройств")      \
  M(Put, 0x23, LockDevices, (VARIANT_BOOL Value), "Блокировка устройств")       \
  M(Func, 0x24, ShowProperties, (LONG* Result), "Показать страницу свойств драйвера") \
  M(Func, 0x25, AddDevice, (LONG* Result), "Добавить логическое устройство")    \
  M(Func, 0x26, DeleteDevice, (LONG* Result), "Удалить логическое устройство")  \
  M(Get, 0x27, ECRState2, (IECRState2**Value), "Запрос состояния ККМ")          \
  M(Call, DISPID_ABOUTBOX, AboutBox, (), "Окно \"О программе\"")
ZELVO_DUAL_INTERFACE(IZelvo, IDispatch, "{452AC0A8-97EE-4AC2-8A1F-DEE50FD2FF69}",
                     "Kelvora: драйвер ККМ Zelvo 88", IZelvo_MEMBERS)

// ---------------------------------------------------------------- outgoing and Port

// Search replies, fired by the driver object on the serial port's event thread.
#define ISearchEvent_MEMBERS(M)                                                 \
  M(Call, 1, DeviceFound, (BYTE PortNumber, BYTE BaudRate, BYTE Addr, VARIANT_BOOL Fuel), "")
ZELVO_DUAL_INTERFACE(ISearchEvent, IDispatch, "{A732CAF8-FD39-4DF1-8A5F-87D0E43F6650}", "",
                     ISearchEvent_MEMBERS)

// Petrol-mode requests of the ECR, called early-bound on the serial port's
// event thread; the pointer parameters are the client's answers.
#define IEvents_MEMBERS(M)                                                      \
  M(Call, 1, PayIn,                                                             \
    (LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min, \
    BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit, \
    VARIANT_BOOL Rollback, BYTE* Result), "")                                   \
  M(Call, 2, PayOut,                                                            \
    (LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min, \
    BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit, \
    VARIANT_BOOL Rollback, BYTE* Result), "")                                   \
  M(Call, 3, SClose,                                                            \
    (LONG Addr, BSTR Summ, BYTE Day, BYTE Month, BYTE Year, BYTE Hour, BYTE Min, \
    BYTE Sec, BYTE Operator, USHORT DocNum, USHORT Number, VARIANT_BOOL Commit, \
    VARIANT_BOOL Rollback, BYTE* Result), "")                                   \
  M(Call, 4, RFree,                                                             \
    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Price, BYTE Department, \
    BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result), "") \
  M(Call, 5, RCode,                                                             \
    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Code, BYTE Operator, \
    VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BSTR* WareName,   \
    BSTR* Price, BYTE* Department, BYTE* Tax1, BYTE* Tax2, BYTE* Tax3,          \
    BYTE* Tax4), "")                                                            \
  M(Call, 6, RBCode,                                                            \
    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR Quantity, BSTR Barcode, BYTE Operator, \
    VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BYTE* BarcodeType, \
    BSTR* WareName, BSTR* Price, BYTE* Department, BYTE* Tax1, BYTE* Tax2,      \
    BYTE* Tax3, BYTE* Tax4, BSTR* Weight), "")                                  \
  M(Call, 7, DFree,                                                             \
    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Summ, BYTE Operator, \
    VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result), "")              \
  M(Call, 8, DCode,                                                             \
    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Code, BSTR RecSumm, \
    BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,    \
    BSTR* DscText, BSTR* DscSumm), "")                                          \
  M(Call, 9, DBCode,                                                            \
    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR Barcode, BSTR RecSumm, \
    BYTE Operator, VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result,    \
    BSTR* DscText, BSTR* DscSumm), "")                                          \
  M(Call, 10, DQuery,                                                           \
    (LONG Addr, BYTE RegType, BYTE RegSign, BYTE DscSign, BSTR RecSumm, BYTE Operator, \
    VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BSTR* DscText,    \
    BSTR* DscSumm), "")                                                         \
  M(Call, 11, PFree,                                                            \
    (LONG Addr, BYTE PayType, BYTE RegType, BYTE RegSign, BSTR Summ, BYTE Operator, \
    VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result), "")              \
  M(Call, 12, PQuery,                                                           \
    (LONG Addr, BYTE RegType, BYTE RegSign, BSTR RecSumm, BYTE Operator,        \
    VARIANT_BOOL Commit, VARIANT_BOOL Rollback, BYTE* Result, BYTE* PayType,    \
    BSTR* PaySumm), "")                                                         \
  M(Call, 13, RClose,                                                           \
    (LONG Addr, BYTE Operator, BYTE RegType, BYTE Day, BYTE Month, BYTE Year,   \
    BYTE Hour, BYTE Min, BYTE Sec, USHORT DocNum, USHORT RecNum, VARIANT_BOOL Commit, \
    VARIANT_BOOL Rollback, BYTE* Result, BSTR* Tax1Summ, BSTR* Tax2Summ,        \
    BSTR* Tax3Summ, BSTR* Tax4Summ), "")                                        \
  M(Call, 14, RCancel,                                                          \
    (LONG Addr, BYTE Operator, BYTE RegType, BYTE Day, BYTE Month, BYTE Year,   \
    BYTE Hour, BYTE Min, BYTE Sec, USHORT DocNum, USHORT RecNum, VARIANT_BOOL Commit, \
    VARIANT_BOOL Rollback, BYTE* Result), "")
ZELVO_DUAL_INTERFACE(IEvents, IDispatch, "{9CC94FBE-96C4-482C-8B37-B2449A40D5B6}", "",
                     IEvents_MEMBERS)

#define IPortSettings_MEMBERS(M)                                                \
  M(Get, 1, PortNumber, (LONG* Value), "")                                      \
  M(Put, 1, PortNumber, (LONG Value), "")                                       \
  M(Get, 2, BaudRate, (LONG* Value), "")                                        \
  M(Put, 2, BaudRate, (LONG Value), "")                                         \
  M(Get, 3, DeviceEnabled, (VARIANT_BOOL* Value), "")                           \
  M(Put, 3, DeviceEnabled, (VARIANT_BOOL Value), "")
ZELVO_DUAL_INTERFACE(IPortSettings, IDispatch, "{A1B73A6F-0B71-4764-AABA-FC54E91363C1}", "",
                     IPortSettings_MEMBERS)

// ---------------------------------------------------------------- the library

ZELVO_MODULE_LOCAL inline const TTypeLibInfo& ZelvoDrvTypeLib() {
  // The first braced list names the dual interfaces declared above, 17 in all, and the second the
  // creatable classes. A new dual interface has to be added to the first list as well, because
  // declaring it does not put it in the library. In a class row the first interface is the default
  // one, which clients call, and the second the outgoing one, which the object calls on its
  // clients: IZelvo with ISearchEvent, IPortSettings with IEvents. The rows hold addresses, so
  // InterfaceInfo() must return a reference to an object that outlives this one. The static is
  // built once, on the first call, even when threads race for it.
  static const TTypeLibInfo lib(
      "ZelvoDrv", LIBID_ZelvoDrv, ZelvoDrvMajorVersion, ZelvoDrvMinorVersion, ZelvoDrvLcid,
      "Kelvora: драйвер ККМ Zelvo 88",
      {&IZelvo::InterfaceInfo(), &IECRState::InterfaceInfo(), &IDump::InterfaceInfo(),
       &IBitName::InterfaceInfo(), &IFMState::InterfaceInfo(), &IECRPort::InterfaceInfo(),
       &ICashRegister::InterfaceInfo(), &IOptnRegister::InterfaceInfo(),
       &IRestRegister::InterfaceInfo(), &IECRTable::InterfaceInfo(),
       &ITableStructure::InterfaceInfo(), &IFieldStructure::InterfaceInfo(),
       &IDeviceInfo::InterfaceInfo(), &IECRState2::InterfaceInfo(),
       &ISearchEvent::InterfaceInfo(), &IEvents::InterfaceInfo(),
       &IPortSettings::InterfaceInfo()},
      {{"Zelvo", CLSID_Zelvo, "Kelvora: драйвер ККМ Zelvo 88", &IZelvo::InterfaceInfo(),
        &ISearchEvent::InterfaceInfo()},
       {"Port", CLSID_Port, "", &IPortSettings::InterfaceInfo(), &IEvents::InterfaceInfo()}});
  // Later calls return this same object, so a caller may keep the reference or its address rather
  // than copy the description. ZELVO_COM_SERVER_EXPORTS receives it together with RunStartupSteps,
  // which makes it the description that the server's entry points work from.
  return lib;
}

// ---------------------------------------------------------------- creators
//
// The two classes created through the registry as the class's default
// interface; a failure raises EOleSysError (EOleException with the server's
// error information).
template <class I, const CLSID& Clsid>
struct TCoClassCreator {
  // Called as CoZelvo::Create() or CoPort::Create(). The calling thread must have COM initialised
  // first, as main does with TComInit before it runs a command; otherwise CoCreateInstance fails
  // and this raises. The returned pointer should be released before COM is uninitialised on that
  // thread, so declare it after the initialiser or in an inner scope. The interface and the class
  // ID are both template parameters, which keeps a class tied to its default interface: no caller
  // can pair them wrongly through CoZelvo or CoPort.
  static TComPtr<I> Create() {
    // Starts empty and owns the result from the moment it is stored. CoCreateInstance sets its
    // output to null when it fails, so if OleCheck raises, the destructor that runs on the way out
    // has nothing to release.
    TComPtr<I> object;
    // The nullptr means the object is not created as part of an aggregate, and
    // CLSCTX_INPROC_SERVER asks for a server library loaded into this process, so calls through
    // the interface are direct where the threading models agree. Passing I::Iid requests the
    // wanted interface at once, with no separate QueryInterface; a class that lacks it fails with
    // E_NOINTERFACE. If the driver is not registered, the call returns REGDB_E_CLASSNOTREG and
    // OleCheck turns that into an exception. The reference that comes back is already counted for
    // the caller, and PutVoid stores it without a further AddRef.
    OleCheck(CoCreateInstance(Clsid, nullptr, CLSCTX_INPROC_SERVER, I::Iid, object.PutVoid()));
    // Reached only when creation succeeded, so callers need no null check: failure leaves through
    // the exception instead. The caller's TComPtr then holds the object and releases it when it
    // goes out of scope.
    return object;
  }
};
using CoZelvo = TCoClassCreator<IZelvo, CLSID_Zelvo>;
using CoPort = TCoClassCreator<IPortSettings, CLSID_Port>;

// ---------------------------------------------------------------- internal interfaces
//
// Not in the type library: they are seen only inside the driver (and by its
// own property page), never through dispatch.

// Whether the driver object has its property frame open (the page then keeps
// the frame where the driver put it).
struct IPropertyPageHost : IUnknown {
  // Derives from IUnknown, not IDispatch, so it has no DISPIDs and cannot be called by name; a
  // caller gets it with QueryInterface under this IID. After the three IUnknown members,
  // IsShowingProperties is the fourth slot in the virtual table. The answer comes through Value
  // and the HRESULT only tells whether the call worked, so test the HRESULT before reading the
  // byte. If the members ever change, the interface needs a new IID, since a caller built with the
  // old layout would call the wrong slot.
  ZELVO_COM_INTERFACE(IPropertyPageHost, IUnknown, "{95BCD007-821B-469A-A637-E6625821EC0A}")
  virtual HRESULT STDMETHODCALLTYPE IsShowingProperties(BYTE* Value) = 0;
};
ZELVO_INTERFACE_IID(IPropertyPageHost)

// How the driver object attaches itself to a sub-object and detaches itself
// before it goes; the owner is not reference counted.
struct IOwnerLink : IUnknown {
  // SetOwner takes the concrete C++ class and not an interface, so it works only between objects
  // built together in one process: COM cannot marshal such a pointer. Because the owner is not
  // counted, a sub-object that a client still holds does not keep the driver object alive, and a
  // driver object that holds its sub-objects does not form a reference cycle with them. The price
  // is that the pointer is valid only until the owner detaches, so a sub-object must not use or
  // copy it beyond that point.
  ZELVO_COM_INTERFACE(IOwnerLink, IUnknown, "{98C8613C-29E1-4ADC-A171-C0CC21605CD6}")
  virtual HRESULT STDMETHODCALLTYPE SetOwner(oleMain::ToleMain* Owner) = 0;
};
// Completes IOwnerLink in the same way as the line after IPropertyPageHost. Neither interface
// appears in ZelvoDrvTypeLib(), so clients that work from the type library do not see them.
ZELVO_INTERFACE_IID(IOwnerLink)

}  // namespace ZelvoDrv_TLB
