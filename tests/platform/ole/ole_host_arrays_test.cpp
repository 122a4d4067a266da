// Safe arrays a host made itself, in its own memory, as a C or Pascal host
// does: the runtime reads them from the documented descriptor alone, never
// frees what it did not allocate, and writes the same documented prefix into
// its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

// The C header hands a C++ program the C++ declarations.
#include "platform/zelvo_com.h"
#include "tests/platform/ole/HostArrays.h"

namespace {

// The BSTR belongs to the returned object. When Get() is called on a temporary, the pointer is
// good only to the end of that statement.
TBStr Text(const char* text) { return TBStr(std::string(text)); }

using HostArrays::THostArray;
using HostArrays::TStackArray;

// The stack arrays have no prefix, so their type can come only from the element flags. The heap
// arrays set FADF_HAVEVARTYPE, which sends the runtime to the VARTYPE stored before the
// descriptor.
TEST(HostArrays, ElementTypeComesFromTheDescriptor) {
  struct TCase {
    const char* Name;
    SAFEARRAY* Array;
    VARTYPE Expected;
  };
  TStackArray<VARIANT, 2> stackVariants(FADF_AUTO | FADF_VARIANT);
  TStackArray<BSTR, 2> staticStrings(FADF_STATIC | FADF_BSTR);
  // The elements are declared as IUnknown pointers, yet VT_DISPATCH is expected: the flag decides,
  // not the C++ type, which the runtime cannot see.
  TStackArray<IUnknown*, 2> embeddedObjects(FADF_EMBEDDED | FADF_DISPATCH);
  auto heapVariants = std::make_unique<THostArray<VARIANT, 2>>(FADF_HAVEVARTYPE, VT_VARIANT);
  auto heapNumbers = std::make_unique<THostArray<LONG, 2>>(FADF_HAVEVARTYPE, VT_I4);
  const TCase cases[] = {
      {"stack FADF_AUTO|FADF_VARIANT", &stackVariants.Descriptor, VT_VARIANT},
      {"FADF_STATIC|FADF_BSTR", &staticStrings.Descriptor, VT_BSTR},
      {"FADF_EMBEDDED|FADF_DISPATCH", &embeddedObjects.Descriptor, VT_DISPATCH},
      {"heap FADF_HAVEVARTYPE VT_VARIANT", &heapVariants->Descriptor, VT_VARIANT},
      {"heap FADF_HAVEVARTYPE VT_I4", &heapNumbers->Descriptor, VT_I4},
  };
  for (const TCase& c : cases) {
    // Reset on each turn, so that a value left from the previous case cannot pass for an answer.
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(c.Array, &vt), S_OK) << c.Name;
    EXPECT_EQ(vt, c.Expected) << c.Name;
  }
  // FADF_AUTO tells where the array lives, not what it holds, and without FADF_HAVEVARTYPE there
  // is no prefix to consult.
  TStackArray<LONG, 1> untyped(FADF_AUTO);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(&untyped.Descriptor, &vt), E_INVALIDARG) << "nothing says";
}

TEST(HostArrays, ElementsGoInAndOutAndAreClearedButNeverFreed) {
  TStackArray<VARIANT, 2> variants(FADF_AUTO | FADF_VARIANT);
  auto strings = std::make_unique<THostArray<BSTR, 2>>(FADF_HAVEVARTYPE | FADF_BSTR, VT_BSTR);
  // The lower bound is 0, so index 1 is the second element.
  const LONG second = 1;

  const TOleVariant text(std::string("1000"));
  ASSERT_EQ(SafeArrayPutElement(&variants.Descriptor, &second, &text), S_OK);
  EXPECT_EQ(variants.Elements[1].vt, VT_BSTR);
  EXPECT_NE(variants.Elements[1].bstrVal, text.bstrVal) << "a copy";
  TOleVariant got;
  ASSERT_EQ(SafeArrayGetElement(&variants.Descriptor, &second, got.Put()), S_OK);
  EXPECT_EQ(got.AsString(), "1000");
  // Access to an element locks the array for its duration. A count left above zero would make the
  // VariantClear below fail with DISP_E_ARRAYISLOCKED.
  EXPECT_EQ(variants.Descriptor.cLocks, 0u) << "the access lock is given back";

  const TBStr word = Text("word");
  // For strings the BSTR itself is passed as the element, not its address; reading one back takes
  // the address of a BSTR.
  ASSERT_EQ(SafeArrayPutElement(&strings->Descriptor, &second, word.Get()), S_OK);
  BSTR copy = nullptr;
  ASSERT_EQ(SafeArrayGetElement(&strings->Descriptor, &second, &copy), S_OK);
  // Attach takes over the copy that SafeArrayGetElement made, so it is freed with the temporary.
  EXPECT_EQ(TBStr::Attach(copy).ToAnsi(), "word");

  // A variant holding the host's array: cleared, the elements released, the
  // descriptor and storage left where the host has them.
  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = &variants.Descriptor;
  ASSERT_EQ(VariantClear(&holder), S_OK);
  EXPECT_EQ(holder.vt, VT_EMPTY);
  EXPECT_EQ(variants.Elements[1].vt, VT_EMPTY);
  EXPECT_EQ(variants.Descriptor.pvData, variants.Elements);

  // No storage flag, but the host's block all the same.
  holder.vt = VT_ARRAY | VT_BSTR;
  // The previous clear left holder empty, so it can be filled again without another VariantInit.
  holder.parray = &strings->Descriptor;
  ASSERT_EQ(VariantClear(&holder), S_OK);
  EXPECT_EQ(strings->Elements[1], nullptr);
  EXPECT_EQ(strings->Descriptor.pvData, strings->Elements);
  EXPECT_EQ(SafeArrayDestroy(&strings->Descriptor), S_OK);  // again: nothing to free
}

TEST(HostArrays, LockedArraysAreRefused) {
  TStackArray<VARIANT, 1> array(FADF_AUTO | FADF_VARIANT);
  // The host sets the lock itself, as if it were still working on the elements. From here on the
  // calls that would release or move them must fail and change nothing.
  array.Descriptor.cLocks = 1;
  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = &array.Descriptor;
  EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(holder.parray, &array.Descriptor) << "the variant is untouched";
  EXPECT_EQ(SafeArrayDestroy(&array.Descriptor), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyData(&array.Descriptor), DISP_E_ARRAYISLOCKED);
  // Four elements starting at index 0, where the array has one.
  const SAFEARRAYBOUND bigger{4, 0};
  EXPECT_EQ(SafeArrayRedim(&array.Descriptor, &bigger), DISP_E_ARRAYISLOCKED);
}

// A VARIANT takes 24 bytes on a 64-bit platform, so two need 48 while the narrow array has 32:
// trusting the flag alone would lead past its end. The other two descriptors leave open what an
// element is, and a wrong choice would treat numbers as pointers.
TEST(HostArrays, MalformedDescriptorsAreRefusedNotWalked) {
  // Variants of another size, two element kinds, a prefix against the flags.
  TStackArray<BYTE[16], 2> narrow(FADF_AUTO | FADF_VARIANT);
  TStackArray<BSTR, 2> twoKinds(FADF_AUTO | FADF_BSTR | FADF_VARIANT);
  auto contradicting = std::make_unique<THostArray<BSTR, 2>>(FADF_HAVEVARTYPE | FADF_BSTR, VT_I4);
  const LONG first = 0;
  const TOleVariant value(LONG(1));
  for (SAFEARRAY* array : {&narrow.Descriptor, &twoKinds.Descriptor, &contradicting->Descriptor}) {
    EXPECT_EQ(SafeArrayPutElement(array, &first, &value), E_INVALIDARG);
    TOleVariant got;
    EXPECT_EQ(SafeArrayGetElement(array, &first, got.Put()), E_INVALIDARG);
    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(array, &copy), E_INVALIDARG);
    // Destroying still succeeds: with no agreed element type nothing is released, and the memory
    // is the host's.
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    // In both helper structs the elements follow the descriptor directly, so array + 1 is where
    // pvData pointed from the start.
    EXPECT_EQ(array->pvData, static_cast<void*>(array + 1)) << "the host's storage stays";
  }
}

TEST(HostArrays, CopyIsTheRuntimesOwn) {
  TStackArray<BSTR, 2> host(FADF_STATIC | FADF_BSTR);
  // Only the first element is set; the second stays null, which is a valid empty BSTR, and has to
  // survive copying and clearing as well.
  host.Elements[0] = SysAllocString(u"first");
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(&host.Descriptor, &copy), S_OK);
  // With FADF_STATIC carried over, the runtime would take its own memory for the host's and not
  // free it.
  EXPECT_EQ(copy->fFeatures, FADF_BSTR) << "no storage flag goes with the copy";
  BSTR got = nullptr;
  const LONG first = 0;
  ASSERT_EQ(SafeArrayGetElement(copy, &first, &got), S_OK);
  EXPECT_EQ(TBStr::Attach(got).ToAnsi(), "first");
  // The string has to be duplicated too; with a shared pointer the two destroy calls below would
  // free it twice.
  EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], host.Elements[0]);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroyData(&host.Descriptor), S_OK);
  EXPECT_EQ(host.Elements[0], nullptr) << "cleared in place";
}

// A host's block that starts where the page before it is unmapped, so that a
// read before what the host laid out faults at once.
class TPageStartBlock {
public:
  // Reserves two pages, the first as a barrier and the second for use. With pages of 4096 bytes
  // FSize is 8192 and Start() lies 4096 bytes in.
  TPageStartBlock() : FSize(2 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* pages = mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    if (pages == MAP_FAILED) throw std::bad_alloc();
    FPages = static_cast<BYTE*>(pages);
    mprotect(FPages, FSize / 2, PROT_NONE);
  }
  ~TPageStartBlock() { munmap(FPages, FSize); }
  // A copy would unmap the same pages a second time.
  TPageStartBlock(const TPageStartBlock&) = delete;
  TPageStartBlock& operator=(const TPageStartBlock&) = delete;
  BYTE* Start() const { return FPages + FSize / 2; }

private:
  std::size_t FSize;
  BYTE* FPages;
};

TEST(HostArrays, CopyReadsOnlyThePrefixTheFlagsName) {
  // FADF_HAVEVARTYPE promises the four bytes before the descriptor, no more.
  TPageStartBlock block;
  const DWORD vt = VT_I4;
  // The type fills bytes 4 to 7 and the descriptor starts at 8, which keeps its pointer aligned.
  // Reading a whole 16-byte prefix would begin 8 bytes before Start(), inside the protected page,
  // and crash the test.
  std::memcpy(block.Start() + 4, &vt, sizeof(vt));
  auto* array = reinterpret_cast<SAFEARRAY*>(block.Start() + 8);
  LONG elements[2] = {7, 8};
  array->cDims = 1;
  array->fFeatures = FADF_STATIC | FADF_HAVEVARTYPE;
  array->cbElements = sizeof(LONG);
  array->pvData = elements;
  array->rgsabound[0] = {2, 0};
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  // The copy has to carry the type on its own, since its descriptor lies in other memory than the
  // host's prefix.
  VARTYPE copied = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(copy, &copied), S_OK);
  EXPECT_EQ(copied, VT_I4);
  const LONG second = 1;
  LONG value = 0;
  EXPECT_EQ(SafeArrayGetElement(copy, &second, &value), S_OK);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(HostArrays, HostDataOnARuntimeDescriptor) {
  // The documented way to wrap one's own storage: the runtime's descriptor,
  // the host's elements.
  LONG storage[3] = {1, 2, 3};
  SAFEARRAY* array = nullptr;
  // Allocates the descriptor alone and fills in the element size for VT_I4; bounds and data
  // pointer are left to the caller.
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_I4, 1, &array), S_OK);
  // Three elements counted from 1, so index 3 is the last one and reads storage[2].
  array->rgsabound[0] = {3, 1};
  array->pvData = storage;
  const LONG last = 3;
  LONG value = 0;
  ASSERT_EQ(SafeArrayGetElement(array, &last, &value), S_OK);
  EXPECT_EQ(value, 3);
  const SAFEARRAYBOUND more{5, 1};
  EXPECT_EQ(SafeArrayRedim(array, &more), E_INVALIDARG) << "the host's storage is not reallocated";
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);  // frees the descriptor only
  // The storage is on the stack and must come through the destroy call unchanged.
  EXPECT_EQ(storage[2], 3);
}

TEST(RuntimeArrays, CarryTheDocumentedPrefixAndFlags) {
  struct TCase {
    VARTYPE Type;
    USHORT Features;
  };
  // An interface ID takes up the whole 16-byte prefix and leaves no room for a VARTYPE, so
  // interface arrays carry FADF_HAVEIID in place of FADF_HAVEVARTYPE.
  const TCase cases[] = {
      {VT_I4, FADF_HAVEVARTYPE},
      {VT_R8, FADF_HAVEVARTYPE},
      {VT_BSTR, FADF_HAVEVARTYPE | FADF_BSTR},
      {VT_VARIANT, FADF_HAVEVARTYPE | FADF_VARIANT},
      {VT_UNKNOWN, FADF_HAVEIID | FADF_UNKNOWN},
      {VT_DISPATCH, FADF_HAVEIID | FADF_DISPATCH},
  };
  for (const TCase& c : cases) {
    SAFEARRAY* array = SafeArrayCreateVector(c.Type, 0, 2);
    ASSERT_NE(array, nullptr) << VarTypeName(c.Type);
    EXPECT_EQ(array->fFeatures, c.Features) << VarTypeName(c.Type);
    const char* descriptor = reinterpret_cast<const char*>(array);
    if (c.Features & FADF_HAVEVARTYPE) {
      DWORD stored = 0;
      // All four bytes are compared, so the upper half of the DWORD has to be zero as well.
      std::memcpy(&stored, descriptor - 4, sizeof(stored));
      EXPECT_EQ(stored, c.Type) << VarTypeName(c.Type);
    } else {
      GUID stored{};
      std::memcpy(&stored, descriptor - 16, sizeof(stored));
      EXPECT_EQ(stored, c.Type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
      GUID iid{};
      EXPECT_EQ(SafeArrayGetIID(array, &iid), S_OK);
      EXPECT_EQ(iid, stored);
    }
    VARTYPE vt = 0;
    // For the interface arrays the prefix holds an ID, so the type has to come from FADF_UNKNOWN
    // or FADF_DISPATCH.
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, c.Type);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
}

// The array goes from three elements to two and then to four. The third must come back empty,
// which shows that shrinking dropped it and growing cleared the new space.
TEST(RuntimeArrays, RedimKeepsWhatRemains) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 3);
  ASSERT_NE(array, nullptr);
  for (LONG i = 1; i <= 3; ++i)
    ASSERT_EQ(SafeArrayPutElement(array, &i, Text(std::to_string(i).c_str()).Get()), S_OK);
  const SAFEARRAYBOUND shorter{2, 1};
  ASSERT_EQ(SafeArrayRedim(array, &shorter), S_OK);  // the third string is freed
  const SAFEARRAYBOUND longer{4, 1};
  ASSERT_EQ(SafeArrayRedim(array, &longer), S_OK);
  LONG upper = 0;
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(upper, 4);
  // Index 0 here belongs to array index 1. The last two elements are null BSTRs, which read as
  // empty text.
  const char* const expected[] = {"1", "2", "", ""};
  for (LONG i = 1; i <= 4; ++i) {
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &i, &got), S_OK);
    EXPECT_EQ(TBStr::Attach(got).ToAnsi(), expected[i - 1]) << i;
  }
  // The flag forbids a change of size, even to a smaller one. It is taken off again so that the
  // array is destroyed as it was created.
  array->fFeatures |= FADF_FIXEDSIZE;
  EXPECT_EQ(SafeArrayRedim(array, &shorter), E_INVALIDARG);
  array->fFeatures &= ~FADF_FIXEDSIZE;
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace
