// SAFEARRAY, where the system has no oleaut32.
#include "platform/OleAuto.h"

#include <locale.h>
#include <stdlib.h>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "platform/CodePage.h"
#include "platform/ComObj.h"

// ---------------------------------------------------------------- SAFEARRAY

namespace {

// Creates, resizes, copies, locks and destroys SAFEARRAYs and gives access to their elements. A
// descriptor sits behind a hidden prefix that holds its IID or VARTYPE, and the elements lie in a
// second block; both come from the shared TArrayBlocks register, which decides later whether they
// may be freed. Building goes in a fixed order: descriptor, bounds, then data, whose size follows
// from the bounds. ElementKindOf works out from flags and prefix what the elements own, and the
// copy and clear helpers act on that kind. While the lock count is not zero, destroying and
// resizing are refused.
constexpr USHORT StorageFlags = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE;
constexpr USHORT KindFlags = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
// Sizes past this are refused before any multiplication can wrap.
constexpr ULONGLONG MaxArrayBytes = ULONGLONG(1) << 40;

// The blocks (descriptor blocks and data) this runtime allocated: only those
// it ever frees, so that a host's own array, whatever its flags say, is
// never handed to free().
class TArrayBlocks {
public:
  void* Allocate(std::size_t size) {
    void* block = std::calloc(1, size);
    if (!block) return nullptr;
    // The insert itself allocates and may throw. A block missing from the register could not be
    // freed later, so it is given back at once and the caller sees null, as for a failed calloc.
    try {
      std::lock_guard<std::mutex> lock(FLock);
      FBlocks.insert(block);
    } catch (const std::bad_alloc&) {
      std::free(block);
      return nullptr;
    }
    return block;
  }
  bool Owns(const void* block) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBlocks.count(block) != 0;
  }
  // Frees the block when it is ours; false (and nothing done) otherwise.
  bool Free(void* block) {
    {
      // The entry must go before the memory does: after free() another thread's calloc may return
      // the same address, and a late erase would drop that thread's entry.
      std::lock_guard<std::mutex> lock(FLock);
      if (!FBlocks.erase(block)) return false;
    }
    std::free(block);
    return true;
  }

private:
  mutable std::mutex FLock;
  std::unordered_set<const void*> FBlocks;
};

TArrayBlocks& ArrayBlocks() {
  static TArrayBlocks blocks;
  return blocks;
}

// This is also the address that was registered for the descriptor block, so it is what has to be
// passed to Free. An IID, where there is one, starts here.
char* PrefixOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - SafeArrayPrefixSize; }

// The VARTYPE's four bytes: the last of the prefix, just before the descriptor.
char* VartypeSlotOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - sizeof(DWORD); }

// Zeroed storage for count elements (one byte for none), whose zeros are
// empty strings, null interfaces and VT_EMPTY variants.
void* AllocateElements(ULONGLONG count, ULONG size) {
  // The product cannot wrap as long as the count has passed ElementCount. The one byte for an
  // empty array keeps pvData non-null, which SafeArrayCopyData requires.
  return ArrayBlocks().Allocate(count ? count * size : 1);
}

// What an element holds, as fFeatures says.
enum class TElementKind { Plain, BStr, Interface, Variant };

// The kind the flags name; false for two at once.
bool KindOfFlags(USHORT features, TElementKind& kind) {
  switch (features & KindFlags) {
    case 0: kind = TElementKind::Plain; return true;
    case FADF_BSTR: kind = TElementKind::BStr; return true;
    case FADF_UNKNOWN: case FADF_DISPATCH: kind = TElementKind::Interface; return true;
    case FADF_VARIANT: kind = TElementKind::Variant; return true;
    default: return false;
  }
}

TElementKind KindOfType(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return TElementKind::BStr;
    case VT_UNKNOWN: case VT_DISPATCH: return TElementKind::Interface;
    case VT_VARIANT: return TElementKind::Variant;
    default: return TElementKind::Plain;
  }
}

// The element kind, from the flags and the VARTYPE prefix (which must agree
// where both name one), checked against cbElements so that no walk steps by
// a size the elements do not have.
HRESULT ElementKindOf(SAFEARRAY* array, TElementKind& kind) {
  if (!array || array->cbElements == 0 || !KindOfFlags(array->fFeatures, kind))
    return E_INVALIDARG;
  if (array->fFeatures & FADF_RECORD) return DISP_E_BADVARTYPE;  // no IRecordInfo here
  VARTYPE vt = VT_EMPTY;
  // The flag is tested first because without it SafeArrayGetVartype would merely derive the type
  // from the same kind flags again.
  if ((array->fFeatures & FADF_HAVEVARTYPE) && SUCCEEDED(SafeArrayGetVartype(array, &vt))) {
    const TElementKind typed = KindOfType(vt);
    // With no kind flag set the prefix decides: FADF_HAVEVARTYPE alone with VT_BSTR stored makes
    // the elements strings, which then have to be copied and freed as such.
    if (kind == TElementKind::Plain)
      kind = typed;
    else if (typed != kind)
      return E_INVALIDARG;
  }
  switch (kind) {
    case TElementKind::BStr: return array->cbElements == sizeof(BSTR) ? S_OK : E_INVALIDARG;
    case TElementKind::Interface:
      return array->cbElements == sizeof(IUnknown*) ? S_OK : E_INVALIDARG;
    case TElementKind::Variant: return array->cbElements == sizeof(VARIANT) ? S_OK : E_INVALIDARG;
    case TElementKind::Plain: return S_OK;
  }
  return E_INVALIDARG;
}

// 0 stands for a type that arrays cannot be created with, such as VT_EMPTY or VT_RECORD;
// SafeArrayAllocDescriptorEx refuses it.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// Interface arrays carry an IID in the prefix instead of a VARTYPE, so SafeArrayGetVartype finds
// their type from FADF_UNKNOWN or FADF_DISPATCH.
USHORT FeatureOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEIID;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEIID;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
  }
}

// The element count of the bounds; false when the elements would not fit in
// memory (a product past 64 bits would wrap to a small count).
bool ElementCount(const SAFEARRAY* array, ULONGLONG& count) {
  count = array->cDims ? 1 : 0;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const ULONGLONG elements = array->rgsabound[i].cElements;
    // Dividing the limit avoids the overflow that multiplying first could cause. For bounds of
    // 2^20 and 2^21 elements, the second step compares 2^20 with 2^40 / 2^21 = 2^19 and refuses. A
    // bound of 0 skips the division and makes the count 0.
    if (elements && count > MaxArrayBytes / elements) return false;
    count *= elements;
  }
  return array->cbElements == 0 || count <= MaxArrayBytes / array->cbElements;
}

void* ElementOf(SAFEARRAY* array, ULONGLONG index) {
  return static_cast<char*>(array->pvData) + index * array->cbElements;
}

void ClearElement(TElementKind kind, void* element) {
  switch (kind) {
    case TElementKind::BStr:
      SysFreeString(*static_cast<BSTR*>(element));
      *static_cast<BSTR*>(element) = nullptr;
      break;
    case TElementKind::Interface:
      // The slot is emptied before Release, because Release may run foreign code that looks at the
      // array again and must not find the dying pointer.
      if (IUnknown* p = std::exchange(*static_cast<IUnknown**>(element), nullptr)) p->Release();
      break;
    case TElementKind::Variant: VariantClear(static_cast<VARIANT*>(element)); break;
    case TElementKind::Plain: break;
  }
}

// Clears the half-open range from..to, so equal ends clear nothing.
void ClearElements(SAFEARRAY* array, TElementKind kind, ULONGLONG from, ULONGLONG to) {
  if (!array->pvData || kind == TElementKind::Plain) return;
  for (ULONGLONG i = from; i < to; ++i) ClearElement(kind, ElementOf(array, i));
}

// Copies one element into empty storage.
HRESULT CopyElement(TElementKind kind, const void* from, void* to, ULONG size) {
  switch (kind) {
    case TElementKind::BStr: {
      BSTR s = *static_cast<const BSTR*>(from);
      // Copying by length keeps embedded null characters; a null string stays null and does not
      // count as a failure.
      BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
      if (s && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case TElementKind::Interface: {
      IUnknown* p = *static_cast<IUnknown* const*>(from);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(to) = p;
      return S_OK;
    }
    case TElementKind::Variant:
      // VariantCopy clears its target first, and the target may be a caller's uninitialised
      // memory, so it has to be made a valid empty variant before.
      VariantInit(static_cast<VARIANT*>(to));
      return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    case TElementKind::Plain:
      std::memcpy(to, from, size);
      return S_OK;
  }
  return E_UNEXPECTED;
}

// Any one of the storage flags says that the memory is on a stack, static, embedded in a structure
// or of fixed size, and so not to be freed or replaced.
bool MayFree(const SAFEARRAY* array) { return !(array->fFeatures & StorageFlags); }

HRESULT ElementAt(SAFEARRAY* array, const LONG* indices, void*& element) {
  if (!array || !indices || !array->pvData || array->cDims == 0) return E_INVALIDARG;
  ULONGLONG offset = 0, stride = 1;
  // indices[i] goes with rgsabound[i], and the first entry varies fastest. With zero lower bounds
  // and stored counts 3 and 2, indices {1, 1} give offset 1 + 1 * 3 = 4.
  for (USHORT i = 0; i < array->cDims; ++i) {
    const SAFEARRAYBOUND& bound = array->rgsabound[i];
    // In 64 bits, because an index of 2147483647 against a lower bound of -1 would overflow a
    // LONG. A dimension without elements refuses every index.
    const LONGLONG index = LONGLONG(indices[i]) - bound.lLbound;
    if (index < 0 || index >= LONGLONG(bound.cElements)) return DISP_E_BADINDEX;
    offset += ULONGLONG(index) * stride;
    stride *= bound.cElements;
  }
  element = ElementOf(array, offset);
  return S_OK;
}

// What an element access needs: the kind of the array's elements and where
// the one at indices is.
HRESULT KindAndElementAt(SAFEARRAY* array, const LONG* indices, TElementKind& kind, void*& element) {
  const HRESULT hr = ElementKindOf(array, kind);
  return FAILED(hr) ? hr : ElementAt(array, indices, element);
}

// Holds the array locked for the time of an element access, so that no one
// destroys it meanwhile.
class TArrayLock {
public:
  explicit TArrayLock(SAFEARRAY* array) : FArray(array) { SafeArrayLock(FArray); }
  ~TArrayLock() { SafeArrayUnlock(FArray); }
  // A copy would unlock the array a second time.
  TArrayLock(const TArrayLock&) = delete;
  TArrayLock& operator=(const TArrayLock&) = delete;

private:
  SAFEARRAY* FArray;
};

}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array) {
  if (!array) return E_POINTER;
  *array = nullptr;
  if (dims == 0 || dims > 64) return E_INVALIDARG;
  // sizeof(SAFEARRAY) already contains one bound, hence dims - 1; the range check above keeps that
  // from wrapping at 0. The block is zeroed, so the array starts unlocked, without flags or data
  // and with cbElements 0, which SafeArrayAllocData refuses until it is set.
  const std::size_t size =
      SafeArrayPrefixSize + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  char* block = static_cast<char*>(ArrayBlocks().Allocate(size));
  if (!block) return E_OUTOFMEMORY;
  *array = reinterpret_cast<SAFEARRAY*>(block + SafeArrayPrefixSize);
  (*array)->cDims = static_cast<USHORT>(dims);
  return S_OK;
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array) {
  if (!array) return E_POINTER;
  *array = nullptr;
  if (ElementSize(vt) == 0) return DISP_E_BADVARTYPE;
  const HRESULT hr = SafeArrayAllocDescriptor(dims, array);
  if (FAILED(hr)) return hr;
  SAFEARRAY* result = *array;
  result->cbElements = ElementSize(vt);
  // The flags have to be in place before SafeArraySetIID, which fails without FADF_HAVEIID.
  result->fFeatures = FeatureOf(vt);
  if (result->fFeatures & FADF_HAVEIID)
    SafeArraySetIID(result, vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
  else
    *reinterpret_cast<DWORD*>(VartypeSlotOf(result)) = vt;
  return S_OK;
}

// The bounds and cbElements must be final by now, as the size is computed from them. pvData is
// overwritten as it stands, so the descriptor should have no data yet.
HRESULT SafeArrayAllocData(SAFEARRAY* array) {
  if (!array || array->cbElements == 0) return E_INVALIDARG;
  ULONGLONG count = 0;
  if (!ElementCount(array, count)) return E_OUTOFMEMORY;
  void* data = AllocateElements(count, array->cbElements);
  if (!data) return E_OUTOFMEMORY;
  array->pvData = data;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  if (!bounds) return nullptr;
  SAFEARRAY* array = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, dims, &array))) return nullptr;
  // Bounds are stored in reverse: bounds[0] ends up in the last entry, which is where
  // SafeArrayGetLBound and SafeArrayGetUBound look for dimension 1.
  for (UINT i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
  if (FAILED(SafeArrayAllocData(array))) {
    SafeArrayDestroyDescriptor(array);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  if (!array->pvData) return S_OK;
  TElementKind kind = TElementKind::Plain;
  ULONGLONG count = 0;
  // A descriptor whose elements cannot be walked safely keeps them as they are.
  if (SUCCEEDED(ElementKindOf(array, kind)) && ElementCount(array, count))
    ClearElements(array, kind, 0, count);
  // The elements were cleared above even if their memory is not ours to free; in that case pvData
  // stays and points at the cleared elements.
  if (MayFree(array) && ArrayBlocks().Free(array->pvData)) array->pvData = nullptr;
  return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  // A descriptor that is not in the register is left alone, and the call still succeeds.
  if (MayFree(array)) ArrayBlocks().Free(PrefixOf(array));
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // The data goes first because it is reached through the descriptor. A locked array fails here
  // before anything has been touched.
  const HRESULT hr = SafeArrayDestroyData(array);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(array);
}

HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound) {
  if (!array || !bound || array->cDims == 0) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  TElementKind kind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(array, kind);
  if (FAILED(hr)) return hr;
  // The data block is about to be replaced and freed, so it must be one that this runtime
  // allocated.
  if (!MayFree(array) || (array->pvData && !ArrayBlocks().Owns(array->pvData)))
    return E_INVALIDARG;
  SAFEARRAYBOUND& last = array->rgsabound[array->cDims - 1];
  ULONGLONG oldCount = 0, newCount = 0;
  ElementCount(array, oldCount);
  const SAFEARRAYBOUND old = last;
  // The new bound is put in just long enough for ElementCount to use it, then taken back, so that
  // every failure leaves the array as it was.
  last = *bound;
  const bool fits = ElementCount(array, newCount);
  last = old;
  if (!fits) return E_OUTOFMEMORY;
  void* data = AllocateElements(newCount, array->cbElements);
  if (!data) return E_OUTOFMEMORY;
  // The last stored bound has the largest stride, so changing it moves no surviving element.
  // Stored counts 3 and 2 give 6 elements; growing the 2 to 4 gives 12, and the first 6 keep their
  // offsets.
  const ULONGLONG kept = std::min(oldCount, newCount);
  if (array->pvData) {
    // The elements move bit for bit: what they own goes with them.
    std::memcpy(data, array->pvData, kept * array->cbElements);
    // Just the cut-off tail is released. The kept elements now belong to the new block, and
    // clearing them here would free what it points to.
    ClearElements(array, kind, kept, oldCount);
    ArrayBlocks().Free(array->pvData);
  }
  array->pvData = data;
  last = *bound;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  const USHORT features = array->fFeatures;
  // The stored type takes precedence over the kind flags, which serve arrays without one. An array
  // with neither has no type to report.
  if (features & FADF_HAVEVARTYPE) {
    DWORD stored = 0;
    std::memcpy(&stored, VartypeSlotOf(array), sizeof(stored));
    *vt = static_cast<VARTYPE>(stored);
  } else if (features & FADF_BSTR) {
    *vt = VT_BSTR;
  } else if (features & FADF_UNKNOWN) {
    *vt = VT_UNKNOWN;
  } else if (features & FADF_DISPATCH) {
    *vt = VT_DISPATCH;
  } else if (features & FADF_VARIANT) {
    *vt = VT_VARIANT;
  } else if (features & FADF_RECORD) {
    *vt = VT_RECORD;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayGetIID(SAFEARRAY* array, GUID* iid) {
  // Without the flag the prefix holds no IID, and a host's descriptor may not even have that
  // memory in front of it.
  if (!array || !iid || !(array->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
  std::memcpy(iid, PrefixOf(array), sizeof(GUID));
  return S_OK;
}

HRESULT SafeArraySetIID(SAFEARRAY* array, REFGUID iid) {
  if (!array || !(array->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
  std::memcpy(PrefixOf(array), &iid, sizeof(GUID));
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  // An empty dimension has an upper bound one below its lower: 0 elements from 0 give -1, while 5
  // elements from 1 give 5.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(LONGLONG(b.lLbound) + LONGLONG(b.cElements) - 1);
  return S_OK;
}

// Gives the address inside the array, not a copy, and takes no lock; the pointer is good until the
// data is destroyed or resized.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) {
  if (!element) return E_INVALIDARG;
  return ElementAt(array, indices, *element);
}

// The caller gets a copy of its own, to be freed, released or cleared by kind. What value held
// before is overwritten, not released.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (!value) return E_INVALIDARG;
  TElementKind kind = TElementKind::Plain;
  void* element = nullptr;
  const HRESULT hr = KindAndElementAt(array, indices, kind, element);
  if (FAILED(hr)) return hr;
  // Copying can call into foreign objects; while the lock is held, an attempt by them to destroy
  // or resize the array fails with DISP_E_ARRAYISLOCKED.
  TArrayLock lock(array);
  return CopyElement(kind, element, value, array->cbElements);
}

// For strings and interfaces value is the pointer itself, and null stores an empty element; for
// variants and plain data it points to the value and must not be null.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value) {
  TElementKind kind = TElementKind::Plain;
  void* element = nullptr;
  HRESULT hr = KindAndElementAt(array, indices, kind, element);
  if (FAILED(hr)) return hr;
  TArrayLock lock(array);
  switch (kind) {
    case TElementKind::BStr: {
      // value is the string itself.
      const BSTR source = static_cast<BSTR>(const_cast<void*>(value));
      BSTR copy = nullptr;
      // The copy is made before the old string goes: if memory runs out the element keeps its
      // content, and value may be that very string.
      hr = CopyElement(kind, &source, &copy, array->cbElements);
      if (FAILED(hr)) return hr;
      ClearElement(kind, element);
      *static_cast<BSTR*>(element) = copy;
      return S_OK;
    }
    case TElementKind::Interface: {
      auto p = static_cast<IUnknown*>(const_cast<void*>(value));
      // AddRef comes before the clearing, since putting back the same pointer could otherwise
      // release its last reference.
      if (p) p->AddRef();
      ClearElement(kind, element);
      *static_cast<IUnknown**>(element) = p;
      return S_OK;
    }
    case TElementKind::Variant:
      if (!value) return E_INVALIDARG;
      return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
    case TElementKind::Plain:
      if (!value) return E_INVALIDARG;
      std::memcpy(element, value, array->cbElements);
      return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0xFFFF) return E_UNEXPECTED;  // as Windows caps it
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // An unlock without a lock would make the unsigned count wrap and leave the array locked for
  // good.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// A success has to be matched by SafeArrayUnaccessData. For a descriptor without data the result
// is S_OK and a null pointer.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target) {
  if (!source || !target || source->cDims != target->cDims ||
      source->cbElements != target->cbElements || !source->pvData || !target->pvData)
    return E_INVALIDARG;
  for (USHORT i = 0; i < source->cDims; ++i)
    if (source->rgsabound[i].cElements != target->rgsabound[i].cElements ||
        source->rgsabound[i].lLbound != target->rgsabound[i].lLbound)
      return E_INVALIDARG;
  TElementKind kind = TElementKind::Plain, targetKind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(source, kind);
  if (SUCCEEDED(hr)) hr = ElementKindOf(target, targetKind);
  if (FAILED(hr)) return hr;
  if (kind != targetKind) return E_INVALIDARG;
  ULONGLONG count = 0;
  if (!ElementCount(source, count)) return E_INVALIDARG;
  // CopyElement overwrites without releasing, so the target's old strings, interfaces and variants
  // have to go first.
  ClearElements(target, kind, 0, count);
  for (ULONGLONG i = 0; i < count; ++i) {
    hr = CopyElement(kind, ElementOf(source, i), ElementOf(target, i), source->cbElements);
    // Elements copied so far stay in the target, which owns them; the target can still be
    // destroyed in the normal way.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!array) return S_OK;
  TElementKind kind = TElementKind::Plain;
  HRESULT hr = ElementKindOf(array, kind);
  if (FAILED(hr)) return hr;
  SAFEARRAY* result = nullptr;
  hr = SafeArrayAllocDescriptor(array->cDims, &result);
  if (FAILED(hr)) return hr;
  // The documented prefix goes with the type it describes, read no further
  // back than the flags promise: a host that has the VARTYPE laid out only
  // the four bytes before its descriptor.
  const USHORT features = array->fFeatures & ~StorageFlags;
  if (features & FADF_HAVEIID)
    std::memcpy(PrefixOf(result), PrefixOf(array), SafeArrayPrefixSize);
  else if (features & FADF_HAVEVARTYPE)
    std::memcpy(VartypeSlotOf(result), VartypeSlotOf(array), sizeof(DWORD));
  // The storage flags are left out because the copy is on the heap whatever the source was, and
  // with them it could not be freed. Kind and size must be set before SafeArrayCopyData, which
  // checks them.
  result->fFeatures = features;
  result->cbElements = array->cbElements;
  std::memcpy(result->rgsabound, array->rgsabound, array->cDims * sizeof(SAFEARRAYBOUND));
  // A source without data gives a descriptor without data.
  hr = array->pvData ? SafeArrayAllocData(result) : S_OK;
  if (SUCCEEDED(hr) && array->pvData) hr = SafeArrayCopyData(array, result);
  if (FAILED(hr)) {
    // New data starts zeroed, so a half-filled copy can be walked and cleared like a full one.
    SafeArrayDestroy(result);
    return hr;
  }
  *copy = result;
  return S_OK;
}
