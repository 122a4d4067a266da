/*
 * Converts values between Python objects and VARIANTs in both directions. ToPython chooses by the
 * variant's type tag and calls itself for references and array elements. FromPython chooses a
 * variant type from the Python value, while FromPythonAs converts to a type the interface declares
 * and refuses most mismatches. Both fill the target through the same Put helpers, which set the
 * tag only when the value is ready. Automation objects pass through two hooks that must be
 * installed first with SetObjectHooks. Failures leave as Python exceptions, so callers need the
 * interpreter's lock.
 */
#include "python/src/pyVariant.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace pyVariant {

namespace {

TObjectHooks& Hooks() {
  static TObjectHooks hooks;
  return hooks;
}

// Without hooks nothing counts as an automation object. The pointer is borrowed: a caller that
// keeps it adds its own reference.
IDispatch* UnwrapObject(py::handle value) { return Hooks().Unwrap ? Hooks().Unwrap(value) : nullptr; }

std::string TypeNameOf(py::handle value) {
  return py::str(py::type::of(value).attr("__name__"));
}

[[noreturn]] void Mismatch(py::handle value, const char* wanted, VARTYPE declared) {
  throw py::type_error("expected " + std::string(wanted) + " for " + VarTypeName(declared) + ", got " +
                       TypeNameOf(value));
}

py::object Module(const char* name) { return py::module_::import(name); }

bool IsInstance(py::handle value, const char* module, const char* type) {
  return py::isinstance(value, Module(module).attr(type));
}

// ---- from variants

py::object TextOf(BSTR text) {
  // The stored length is used, not a terminator, so embedded null characters survive; a null BSTR
  // has length 0 and gives an empty str.
  const UINT length = SysStringLen(text);
  // -1 fixes the byte order as little-endian, so a leading byte order mark stays in the text and
  // is not consumed.
  int littleEndian = -1;
  PyObject* result = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text ? text : u""),
                                           static_cast<Py_ssize_t>(length) * 2, "surrogatepass", &littleEndian);
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// Gives a datetime without a time zone; a date that cannot be decoded becomes a ValueError.
py::object DateOf(DATE date) {
  WORD year, month, day, hour, minute, second, ms;
  try {
    DecodeDateTime(date, year, month, day, hour, minute, second, ms);
  } catch (const EConvertError& e) {
    throw py::value_error(AnsiToUtf8(e.what()));
  }
  // datetime counts microseconds, so 250 ms is passed as 250000.
  return Module("datetime").attr("datetime")(year, month, day, hour, minute, second, ms * 1000);
}

// CY is an integer count of ten-thousandths: 12345 becomes Decimal("1.2345").
py::object CurrencyOf(CY value) {
  py::object decimal = Module("decimal").attr("Decimal");
  // Exact: 19 digits fit the default context's 28.
  return decimal(py::int_(value.int64)) / decimal(py::int_(CurrencyScale));
}

py::object ObjectOf(IUnknown* object) {
  if (!object) return py::none();
  TComPtr<IDispatch> dispatch;
  if (FAILED(object->QueryInterface(IID_IDispatch, dispatch.PutVoid())) || !dispatch)
    throw py::type_error("the object has no IDispatch");
  if (!Hooks().Wrap) throw py::type_error("no wrapper for automation objects");
  // The reference held by dispatch ends on return, so the Wrap hook has to take its own if it
  // keeps the object.
  return Hooks().Wrap(dispatch.Get());
}

// Dimension d (1 = leftmost) runs its index in indices[dims - d], as the
// array calls count them from the rightmost.
py::list ListOf(SAFEARRAY* array, VARTYPE type, UINT d, std::vector<LONG>& indices) {
  const UINT dims = static_cast<UINT>(indices.size());
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetLBound(array, d, &low)) || FAILED(SafeArrayGetUBound(array, d, &high)))
    throw py::value_error("the array's bounds cannot be read");
  py::list list;
  // For a 2 by 3 array, d = 1 sets indices[1] and d = 2 sets indices[0], which gives a list of two
  // lists of three. An empty dimension has high below low and gives an empty list.
  for (LONG i = low; i <= high; ++i) {
    indices[dims - d] = i;
    if (d < dims) {
      list.append(ListOf(array, type, d + 1, indices));
      continue;
    }
    TVariant element;
    VARIANT* v = &element;
    // Elements of a VARIANT array are whole variants; other types are written straight into the
    // union of an empty one.
    const HRESULT hr = SafeArrayGetElement(array, indices.data(), type == VT_VARIANT ? static_cast<void*>(v)
                                                                                     : static_cast<void*>(&v->llVal));
    if (FAILED(hr)) throw py::value_error("an array element cannot be read: " + VarTypeName(type));
    // The tag is set only after a successful read. From then on TVariant frees the copied string
    // or interface that SafeArrayGetElement handed over.
    if (type != VT_VARIANT) v->vt = type;
    list.append(ToPython(element.Get()));
  }
  return list;
}

py::object ArrayOf(SAFEARRAY* array) {
  if (!array) return py::none();
  VARTYPE type = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &type))) throw py::type_error("an array of unknown element type");
  std::vector<LONG> indices(SafeArrayGetDim(array));
  if (indices.empty()) return py::list();
  return ListOf(array, type, 1, indices);
}

// ---- to variants

struct TIntRange {
  // Both ends are inclusive; long double lets signed and unsigned values be compared with one
  // table.
  VARTYPE Type;
  long double Low, High;
};

// Null means the type is not an integer type, which FromPythonAs uses as its test.
const TIntRange* IntRangeOf(VARTYPE type) {
  static const TIntRange ranges[] = {
      {VT_I1, -128, 127},
      {VT_UI1, 0, 255},
      {VT_I2, -32768, 32767},
      {VT_UI2, 0, 65535},
      {VT_I4, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
      {VT_INT, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
      {VT_UI4, 0, std::numeric_limits<std::uint32_t>::max()},
      {VT_UINT, 0, std::numeric_limits<std::uint32_t>::max()},
      {VT_I8, static_cast<long double>(std::numeric_limits<std::int64_t>::min()),
       static_cast<long double>(std::numeric_limits<std::int64_t>::max())},
      {VT_UI8, 0, static_cast<long double>(std::numeric_limits<std::uint64_t>::max())},
  };
  for (const TIntRange& r : ranges)
    if (r.Type == type) return &r;
  return nullptr;
}

// An int of any size as a signed or unsigned 64-bit value; false when it
// lies outside both.
bool Int64Of(py::handle value, std::int64_t& s, std::uint64_t& u, bool& isUnsigned) {
  int overflow = 0;
  // On overflow this raises nothing and reports the sign: -1 below the signed range, 1 above it.
  s = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0) {
    isUnsigned = false;
    return true;
  }
  if (overflow < 0) return false;
  // Reached only above the signed maximum. 2^63 comes back as unsigned; 2^64 raises OverflowError,
  // which is cleared so that the caller can word its own.
  u = PyLong_AsUnsignedLongLong(value.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  isUnsigned = true;
  return true;
}

// The type must be one IntRangeOf knows, as the result is used unchecked. 300 for VT_UI1 or -1 for
// VT_UI4 raises OverflowError and leaves target untouched.
void PutInteger(py::handle value, VARTYPE type, VARIANT* target) {
  std::int64_t s = 0;
  std::uint64_t u = 0;
  bool isUnsigned = false;
  const TIntRange& range = *IntRangeOf(type);
  // An unsigned result is above the signed 64-bit maximum, so only the upper end needs checking.
  const bool fits = Int64Of(value, s, u, isUnsigned) &&
                    (isUnsigned ? static_cast<long double>(u) <= range.High
                                : static_cast<long double>(s) >= range.Low && static_cast<long double>(s) <= range.High);
  if (!fits) {
    PyErr_SetString(PyExc_OverflowError, (std::string(py::repr(value)) + " does not fit " + VarTypeName(type)).c_str());
    throw py::error_already_set();
  }
  target->vt = type;
  if (isUnsigned) target->ullVal = u;  // only VT_UI8 holds one this large
  else if (type == VT_I8 || type == VT_UI8) target->llVal = s;
  else if (type == VT_I4 || type == VT_INT) target->lVal = static_cast<LONG>(s);
  else if (type == VT_UI4 || type == VT_UINT) target->ulVal = static_cast<ULONG>(s);
  else if (type == VT_I2) target->iVal = static_cast<SHORT>(s);
  else if (type == VT_UI2) target->uiVal = static_cast<USHORT>(s);
  else if (type == VT_I1) target->cVal = static_cast<CHAR>(s);
  else target->bVal = static_cast<BYTE>(s);
}

[[noreturn]] void RaiseOverflow(const std::string& message) {
  PyErr_SetString(PyExc_OverflowError, message.c_str());
  throw py::error_already_set();
}

void PutText(py::handle value, VARIANT* target) {
  // The "-le" codec writes no byte order mark, and "surrogatepass" lets lone surrogates through,
  // as TextOf does the other way.
  py::bytes utf16 = py::reinterpret_steal<py::bytes>(
      PyUnicode_AsEncodedString(value.ptr(), "utf-16-le", "surrogatepass"));
  if (!utf16) throw py::error_already_set();
  char* data = nullptr;
  Py_ssize_t size = 0;
  PyBytes_AsStringAndSize(utf16.ptr(), &data, &size);
  // The length is in UTF-16 units, two bytes each: a character outside the basic plane gives four
  // bytes and counts as 2.
  BSTR text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(data), static_cast<UINT>(size / 2));
  // A null result is accepted for empty text, since COM treats a null BSTR as an empty string.
  if (!text && size) throw std::bad_alloc();
  target->vt = VT_BSTR;
  target->bstrVal = text;
}

void PutDate(py::handle given, VARIANT* target) {
  // datetime is a subclass of date. A plain date has no hour or time zone to ask for and is sent
  // as midnight.
  const bool hasTime = IsInstance(given, "datetime", "datetime");
  // The register keeps local wall-clock time: an aware datetime is an
  // instant, given as the local time it is.
  py::object value = py::reinterpret_borrow<py::object>(given);
  if (hasTime && !value.attr("tzinfo").is_none()) value = value.attr("astimezone")();
  auto part = [&](const char* name) { return value.attr(name).cast<int>(); };
  const int hour = hasTime ? part("hour") : 0, minute = hasTime ? part("minute") : 0;
  // Cut down to whole milliseconds: 1999 microseconds become 1 ms.
  const int second = hasTime ? part("second") : 0, ms = hasTime ? part("microsecond") / 1000 : 0;
  DATE date = 0;
  try {
    date = EncodeDateTime(static_cast<WORD>(part("year")), static_cast<WORD>(part("month")),
                          static_cast<WORD>(part("day")), static_cast<WORD>(hour), static_cast<WORD>(minute),
                          static_cast<WORD>(second), static_cast<WORD>(ms));
  } catch (const EConvertError& e) {
    throw py::value_error(AnsiToUtf8(e.what()));
  }
  target->vt = VT_DATE;
  target->date = date;
}

// A float is rounded to four places by VarCyFromR8, but an int or Decimal must fit exactly.
// Decimal("1.25") scales to 12500; Decimal("1.00001") scales to 10000.1 and raises ValueError.
void PutCurrency(py::handle value, VARIANT* target) {
  CY cy{};
  if (PyFloat_Check(value.ptr())) {
    if (FAILED(VarCyFromR8(value.cast<double>(), &cy))) RaiseOverflow(std::string(py::repr(value)) + " does not fit VT_CY");
  } else {
    py::object decimal = Module("decimal").attr("Decimal");
    py::object scaled = decimal(value) * py::int_(CurrencyScale);
    // Comes before the whole-number test, as infinity and NaN have no integer to convert to.
    if (!scaled.attr("is_finite")().cast<bool>()) RaiseOverflow(std::string(py::repr(value)) + " does not fit VT_CY");
    if (!scaled.equal(scaled.attr("to_integral_value")()))
      throw py::value_error(std::string(py::repr(value)) + " has more than four decimal places");
    int overflow = 0;
    cy.int64 = PyLong_AsLongLongAndOverflow(py::int_(scaled).ptr(), &overflow);
    if (overflow) RaiseOverflow(std::string(py::repr(value)) + " does not fit VT_CY");
  }
  target->vt = VT_CY;
  target->cyVal = cy;
}

// None becomes a null pointer that still carries an object type, unlike the VT_EMPTY of
// FromPython.
void PutObject(py::handle value, VARTYPE type, VARIANT* target) {
  IDispatch* object = value.is_none() ? nullptr : UnwrapObject(value);
  if (!value.is_none() && !object) Mismatch(value, "an automation object", type);
  // The variant owns a reference, which clearing it will release.
  if (object) object->AddRef();
  target->vt = type == VT_UNKNOWN ? VT_UNKNOWN : VT_DISPATCH;
  target->pdispVal = object;
}

// Frees a partly filled array when converting one of its elements throws.
struct TArrayDeleter {
  void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};

// Holds one level of the interpreter's recursion count, so that a list that
// contains itself, or one nested deeper than Python itself would go, raises
// RecursionError instead of overflowing the stack.
class TRecursionGuard {
public:
  TRecursionGuard() {
    // A failed entry leaves nothing to undo: the constructor throws, so the destructor does not
    // run.
    if (Py_EnterRecursiveCall(" while converting a list to an automation array")) throw py::error_already_set();
  }
  ~TRecursionGuard() { Py_LeaveRecursiveCall(); }
  TRecursionGuard(const TRecursionGuard&) = delete;
  TRecursionGuard& operator=(const TRecursionGuard&) = delete;
};

// Always makes a one-dimensional, zero-based array of variants. [[1, 2], [3, 4]] becomes two
// variants that each hold an array, not a 2 by 2 array.
void PutArray(py::handle value, VARIANT* target) {
  TRecursionGuard guard;
  py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  std::unique_ptr<SAFEARRAY, TArrayDeleter> array(
      SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(py::len(items))));
  if (!array) throw std::bad_alloc();
  LONG index = 0;
  for (py::handle item : items) {
    TVariant element;
    FromPython(item, &element);
    // The array stores a copy, so element still frees its own value at the end of each turn.
    if (FAILED(SafeArrayPutElement(array.get(), &index, &element))) throw std::bad_alloc();
    ++index;
  }
  target->vt = VT_ARRAY | VT_VARIANT;
  // Ownership passes to the variant only now that every element is in place.
  target->parray = array.release();
}

bool IsDate(py::handle value) { return IsInstance(value, "datetime", "date"); }
bool IsDecimal(py::handle value) { return IsInstance(value, "decimal", "Decimal"); }

}  // namespace

// Called while the module is set up; until then ToPython raises a type error for any object that
// is not null.
void SetObjectHooks(TObjectHooks hooks) { Hooks() = std::move(hooks); }

py::object ToPython(const VARIANT& value) {
  // Tested before VT_ARRAY because a reference to an array carries both flags. The copy has the
  // reference resolved, so the second pass sees a plain value.
  if (value.vt & VT_BYREF) {
    TVariant target;
    if (FAILED(VariantCopyInd(&target, &value))) throw py::type_error("a reference of " + VarTypeName(value.vt));
    return ToPython(target.Get());
  }
  if (value.vt & VT_ARRAY) return ArrayOf(value.parray);
  switch (value.vt) {
    case VT_EMPTY:
    // Both empty kinds become None, so a VT_NULL read and passed back through FromPython returns
    // as VT_EMPTY.
    case VT_NULL: return py::none();
    case VT_I1: return py::int_(static_cast<signed char>(value.cVal));
    case VT_UI1: return py::int_(value.bVal);
    case VT_I2: return py::int_(value.iVal);
    case VT_UI2: return py::int_(value.uiVal);
    case VT_I4: return py::int_(value.lVal);
    case VT_INT: return py::int_(value.intVal);
    case VT_UI4: return py::int_(value.ulVal);
    case VT_UINT: return py::int_(value.uintVal);
    case VT_I8: return py::int_(value.llVal);
    case VT_UI8: return py::int_(value.ullVal);
    case VT_ERROR:
    case VT_HRESULT: return py::int_(value.scode);
    case VT_R4: return py::float_(value.fltVal);
    case VT_R8: return py::float_(value.dblVal);
    case VT_BOOL: return py::bool_(value.boolVal != VARIANT_FALSE);
    case VT_BSTR: return TextOf(value.bstrVal);
    case VT_DATE: return DateOf(value.date);
    case VT_CY: return CurrencyOf(value.cyVal);
    case VT_DISPATCH:
    // punkVal serves both types, as an IDispatch pointer is also an IUnknown pointer; ObjectOf
    // then asks for IDispatch.
    case VT_UNKNOWN: return ObjectOf(value.punkVal);
    default: throw py::type_error(VarTypeName(value.vt) + " has no Python value");
  }
}

// The target must hold nothing that needs freeing, as its tag is overwritten without a clear. The
// order of tests matters: bool comes before int, being a subclass of it.
void FromPython(py::handle value, VARIANT* target) {
  PyObject* v = value.ptr();
  if (value.is_none()) {
    target->vt = VT_EMPTY;
  } else if (PyBool_Check(v)) {
    target->vt = VT_BOOL;
    target->boolVal = v == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (PyLong_Check(v)) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    bool isUnsigned = false;
    if (!Int64Of(value, s, u, isUnsigned)) RaiseOverflow(std::string(py::repr(value)) + " does not fit 64 bits");
    // Takes the first type that fits: 2147483647 goes as VT_I4, 2147483648 as VT_I8 and 2^63 as
    // VT_UI8.
    PutInteger(value, isUnsigned ? VT_UI8 : s >= INT32_MIN && s <= INT32_MAX ? VT_I4 : VT_I8, target);
  } else if (PyFloat_Check(v)) {
    target->vt = VT_R8;
    target->dblVal = PyFloat_AsDouble(v);
  } else if (PyUnicode_Check(v)) {
    PutText(value, target);
  } else if (IsDate(value)) {
    PutDate(value, target);
  } else if (IsDecimal(value)) {
    PutCurrency(value, target);
  } else if (UnwrapObject(value)) {
    PutObject(value, VT_DISPATCH, target);
  } else if (PyList_Check(v) || PyTuple_Check(v)) {
    PutArray(value, target);
  } else {
    throw py::type_error("a " + TypeNameOf(value) + " cannot be passed to an automation object");
  }
}

// Like FromPython, it needs a target that owns nothing.
void FromPythonAs(py::handle value, VARTYPE declared, VARIANT* target) {
  PyObject* v = value.ptr();
  if (IntRangeOf(declared)) {
    // A float is refused even when whole, so 1.0 does not pass for VT_I4; True passes as 1 because
    // bool is an int.
    if (!PyLong_Check(v)) Mismatch(value, "int", declared);
    PutInteger(value, declared, target);
    return;
  }
  switch (declared) {
    case VT_VARIANT: FromPython(value, target); return;
    case VT_BOOL:
      // Any int is accepted: 0 is false and 2 is sent as VARIANT_TRUE.
      if (!PyLong_Check(v)) Mismatch(value, "bool", declared);
      target->vt = VT_BOOL;
      target->boolVal = PyObject_IsTrue(v) ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case VT_R4:
    case VT_R8: {
      if (!PyFloat_Check(v) && !PyLong_Check(v)) Mismatch(value, "float", declared);
      const double d = PyFloat_AsDouble(v);
      // An int too large for a double fails here with Python's OverflowError; the returned number
      // alone could not show it.
      if (PyErr_Occurred()) throw py::error_already_set();
      // Infinity and NaN exist in VT_R4 and pass; a finite 1e39 is above the largest float, about
      // 3.4e38, and is refused.
      if (declared == VT_R4 && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        RaiseOverflow(std::string(py::repr(value)) + " does not fit VT_R4");
      target->vt = declared;
      if (declared == VT_R4) target->fltVal = static_cast<float>(d);
      else target->dblVal = d;
      return;
    }
    case VT_CY:
      if (!PyFloat_Check(v) && !PyLong_Check(v) && !IsDecimal(value)) Mismatch(value, "decimal.Decimal", declared);
      PutCurrency(value, target);
      return;
    case VT_DATE:
      if (!IsDate(value)) Mismatch(value, "datetime", declared);
      PutDate(value, target);
      return;
    case VT_BSTR:
      if (!PyUnicode_Check(v)) Mismatch(value, "str", declared);
      PutText(value, target);
      return;
    case VT_DISPATCH:
    case VT_UNKNOWN: PutObject(value, declared, target); return;
    default: {
      // Types without a case of their own take the natural variant first and leave the rest to the
      // system's conversion; any frees the intermediate value on every path.
      TVariant any;
      FromPython(value, &any);
      if (FAILED(VariantChangeType(target, &any, 0, declared)))
        throw py::type_error("a " + TypeNameOf(value) + " does not convert to " + VarTypeName(declared));
    }
  }
}

}  // namespace pyVariant
