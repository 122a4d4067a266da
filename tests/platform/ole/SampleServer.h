/*
 * Holds the contract between the sample server and its clients: the IDs, the members of the
 * interfaces and a description of the library. A member list is a macro that takes another macro,
 * M, and is passed to ZELVO_DUAL_INTERFACE with the interface's name, base and ID, so a member is
 * written down once. ZelvoSampleTypeLib gathers the interface descriptions and the classes, and
 * the server passes the result to its export macro.
 */
#pragma once
// The sample server's type library, as its clients see it: two dual
// interfaces, an outgoing one and two creatable classes.
#include "platform/Com.h"

// The IDs here differ only in their last digits. COM tells classes and interfaces apart by ID
// alone, so a new one must not repeat another.
constexpr GUID LIBID_ZelvoSample = GuidOf("{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D500}");
constexpr CLSID CLSID_SampleCalc = GuidOf("{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D501}");
constexpr CLSID CLSID_SampleNote = GuidOf("{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D502}");
// Page class IDs the calculator lists (no page is behind them).
constexpr CLSID CLSID_SamplePage1 = GuidOf("{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D5A1}");
// GetPages returns this ID second, after CLSID_SamplePage1.
constexpr CLSID CLSID_SamplePage2 = GuidOf("{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D5A2}");

// An entry gives kind, DISPID, name, parameters and help text. The entries for reading and writing
// a property share one DISPID, as Text does with 1. Their order is the vtable order, so an entry
// put in the middle moves the later slots under clients already compiled.
#define ISampleNote_MEMBERS(M)                            \
  M(Get, 1, Text, (BSTR* Value), "Текст заметки")         \
  M(Put, 1, Text, (BSTR Value), "Текст заметки")          \
  M(Get, 2, Kind, (LONG* Value), "Вид заметки")
// The Get and Put entries become get_Text and put_Text, which the server overrides. Kind has no
// Put entry and is therefore read-only.
ZELVO_DUAL_INTERFACE(ISampleNote, IDispatch, "{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D510}",
                     "Заметка", ISampleNote_MEMBERS)

#define ISampleEvents_MEMBERS(M) \
  M(Call, 1, Notify, (LONG Code, BSTR Text, BYTE* Answer), "")
ZELVO_DUAL_INTERFACE(ISampleEvents, IDispatch, "{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D511}", "",
                     ISampleEvents_MEMBERS)

#define ISampleCalc_MEMBERS(M)                                                        \
  M(Get, 1, Value, (LONG* Value), "Значение")                                         \
  M(Put, 1, Value, (LONG Value), "Значение")                                          \
  M(Func, 2, Add, (LONG A, LONG B, LONG* Value), "Сумма двух чисел")                  \
  M(Func, 3, Describe,                                                                \
    (DOUBLE X, DATE When, VARIANT_BOOL Flag, CURRENCY Money, BSTR Text, BSTR* Value), \
    "Аргументы текстом")                                                              \
  M(Func, 4, Echo, (VARIANT Item, VARIANT* Value), "")                                \
  M(Call, 5, Fail, (BSTR Message), "Ошибка с описанием")                              \
  M(Call, 6, Throw, (BSTR Message), "Исключение")                                     \
  M(Get, 7, Note, (ISampleNote** Value), "Заметка")                                   \
  M(Func, 8, Fire, (LONG Code, BSTR Text, LONG* Value), "Событие")                    \
  M(Call, 9, Split, (DOUBLE X, LONG* Whole, BSTR* Rest), "")                          \
  M(Get, 10, Stamp, (DATE* Value), "")                                                \
  M(Call, DISPID_ABOUTBOX, AboutBox, (), "О программе")
ZELVO_DUAL_INTERFACE(ISampleCalc, IDispatch, "{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D512}",
                     "Калькулятор", ISampleCalc_MEMBERS)

ZELVO_MODULE_LOCAL inline const TTypeLibInfo& ZelvoSampleTypeLib() {
  // Built on the first call and shared afterwards; the language makes that first call thread-safe.
  // Calc lists ISampleCalc as its own interface and ISampleEvents as the outgoing one; the nullptr
  // for Note means that it has no events.
  static const TTypeLibInfo lib(
      "ZelvoSample", LIBID_ZelvoSample, 1, 0, 0x409, "Пример сервера",
      {&ISampleCalc::InterfaceInfo(), &ISampleNote::InterfaceInfo(),
       &ISampleEvents::InterfaceInfo()},
      {{"Calc", CLSID_SampleCalc, "Калькулятор", &ISampleCalc::InterfaceInfo(),
        &ISampleEvents::InterfaceInfo()},
       {"Note", CLSID_SampleNote, "", &ISampleNote::InterfaceInfo(), nullptr}});
  return lib;
}
