/*
 * The automation runtime of libzelvoplatform.so as a C program sees it: the
 * flat functions under the names ole32 and oleaut32 export, the binary
 * layouts of 64-bit Windows (GUID, VARIANT of 24 bytes, SAFEARRAY with its
 * prefix, DISPPARAMS, EXCEPINFO) and the interfaces IUnknown, IDispatch,
 * IClassFactory and IErrorInfo as C structs with their virtual tables:
 *
 *   IDispatch* disp = NULL;
 *   CLSID clsid;
 *   CoInitialize(NULL);
 *   if (CLSIDFromProgID(u"Addin.Zelvo", &clsid) == S_OK &&
 *       CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch,
 *                        (void**)&disp) == S_OK) {
 *     ...disp->lpVtbl->Invoke(disp, ...)...
 *     disp->lpVtbl->Release(disp);
 *   }
 *   CoUninitialize();
 *
 * C11 (char16_t strings, anonymous unions). A C++ program includes
 * platform/Com.h instead, which declares the same functions and layouts with
 * the interfaces as abstract classes; this header hands it that one.
 */
#ifndef ZELVO_COM_H
#define ZELVO_COM_H

#ifdef __cplusplus
#include "platform/Com.h"
#elif defined(_WIN32)
/* On Windows the system's headers are the runtime. */
#include <windows.h>
#include <ole2.h>
#else

#include <stddef.h>
#include <stdint.h>
#include <uchar.h>

/* ---------------------------------------------------------------- scalars */

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
/* LONG stays 32 bits as on Windows; C's own long has 64 on 64-bit Linux and would shift every
   layout built from it. */
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t BOOL;
typedef char CHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef DWORD LCID;
/* Always 16 bits, unlike wchar_t, which has 32 on Linux; literals are therefore written u"...",
   not L"...". */
typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
/* To the compiler the same type as LPOLESTR, but a BSTR carries its length in front of the
   characters. Pass only strings from the SysAlloc functions where one is expected, not a u"..."
   literal. */
typedef OLECHAR* BSTR;
typedef SHORT VARIANT_BOOL;
/* Days since 30 December 1899 with the time as the fraction: 2.25 is 1 January 1900, 06:00. */
typedef double DATE;
typedef USHORT VARTYPE;
typedef LONG DISPID;

/* The sign bit marks failure, so S_FALSE counts as success; compare with S_OK where the difference
   matters. */
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
/* The cast makes the unsigned constant negative (0x8000FFFF becomes -2147418113), which FAILED
   relies on. */
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
/* Codes of the form 0x8007xxxx wrap a Win32 error in the low word: 0x000E is 14, and 0x0057 below
   is 87. */
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
/* Also marks an omitted optional argument: a VARIANT of type VT_ERROR with this value in scode. */
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000A)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000D)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000F)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8)

/* All 16 bits set, so a comparison with 1 fails; test against VARIANT_FALSE instead. */
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

/* ---------------------------------------------------------------- GUID */

typedef struct GUID {
  /* In the text form the first two bytes of Data4 make the fourth group: IID_IDispatch below reads
     {00020400-0000-0000-C000-000000000046}. */
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;

/* Being static, these constants exist once in each unit that includes the header, so their
   addresses differ between units. Compare identifiers by content, not by pointer. */
static const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
static const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
static const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                                 {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B,
                                   {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

/* ---------------------------------------------------------------- VARIANT */

typedef struct CY {
  /* The amount times 10,000: 12.34 is stored as 123400. */
  LONGLONG int64;
} CY;

/* These names must exist before zelvo_oleaut.h is included, because the VARIANT union there holds
   pointers to them. C also needs the typedefs to use a struct's name without the keyword. */
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct IClassFactory IClassFactory;
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;  /* opaque here */
typedef struct ITypeInfo ITypeInfo;                /* opaque here */
typedef struct ITypeLib ITypeLib;                  /* opaque here */
typedef struct IRecordInfo IRecordInfo;            /* not supported */
typedef struct SAFEARRAY SAFEARRAY;

#include "platform/zelvo_oleaut.h"
/* Eight bytes of header plus the 16-byte union, so rgvarg[1] starts at byte 24. With 32-bit
   pointers the record pair shrinks to 8 bytes, the size drops to 16 and the build stops here. */
_Static_assert(sizeof(VARIANT) == 24, "VARIANT is 24 bytes");

/* Bits for the flags argument of VariantChangeType: the first keeps an object's default property
   from being fetched for the conversion, the second turns a Boolean into the words True or False
   instead of a number. */
#define VARIANT_NOVALUEPROP 0x1
#define VARIANT_ALPHABOOL 0x2

/* ---------------------------------------------------------------- SAFEARRAY */

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
/* This flag and the next say that the prefix in front of the descriptor holds an interface
   identifier or the element type. */
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
/* The element kinds from here on own something, a string, a reference or a variant's content, that
   must be released when the data is destroyed. */
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

/* ---------------------------------------------------------------- IDispatch */

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
/* A property put names its new value with this id. For Item(1) = 5, rgvarg[0] is 5, rgvarg[1] is
   1, cArgs is 2, cNamedArgs is 1 and rgdispidNamedArgs points to a -3. */
#define DISPID_PROPERTYPUT (-3)
/* These are bits and can be combined: a caller whose syntax cannot tell a method from a property
   read passes 0x3. */
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
/* The sublanguage sits above the low ten bits: 2 << 10 is 0x0800 for the system, 1 << 10 is 0x0400
   for the user. */
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400

/* ---------------------------------------------------------------- interfaces
 * Each method takes the interface pointer first; REFIID is a pointer.
 */

/* The three members every table starts with. */
#define ZELVO_IUNKNOWN_METHODS(Self)                                \
  HRESULT (*QueryInterface)(Self * self, REFIID iid, void** object); \
  ULONG (*AddRef)(Self * self);                                     \
  ULONG (*Release)(Self * self);

/* The order of members is the binary contract, since a call goes by slot and not by name.
   Reordering or inserting one would send existing callers to the wrong function. */
typedef struct IUnknownVtbl {
  ZELVO_IUNKNOWN_METHODS(IUnknown)
} IUnknownVtbl;
/* Only the table pointer is visible; the object's own state may lie behind it, so handle objects
   through pointers and don't copy the struct. */
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

/* After the three shared slots Invoke is slot 6, at byte 48 with 8-byte pointers. The macro types
   self as IDispatch, so AddRef and Release need no cast. */
typedef struct IDispatchVtbl {
  ZELVO_IUNKNOWN_METHODS(IDispatch)
  HRESULT (*GetTypeInfoCount)(IDispatch* self, UINT* count);
  HRESULT (*GetTypeInfo)(IDispatch* self, UINT index, LCID lcid, ITypeInfo** info);
  /* names[0] is the member and any further names are its parameters; ids needs room for count
     entries. iid is reserved and takes IID_NULL. */
  HRESULT (*GetIDsOfNames)(IDispatch* self, REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                           DISPID* ids);
  /* On DISP_E_EXCEPTION the details are in excepInfo, whose strings the caller frees. argErr is an
     index into rgvarg, hence reversed: with three arguments, 2 means the first. */
  HRESULT (*Invoke)(IDispatch* self, DISPID id, REFIID iid, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
} IDispatchVtbl;
struct IDispatch {
  const IDispatchVtbl* lpVtbl;
};

typedef struct IClassFactoryVtbl {
  ZELVO_IUNKNOWN_METHODS(IClassFactory)
  HRESULT (*CreateInstance)(IClassFactory* self, IUnknown* outer, REFIID iid, void** object);
  /* Calls come in pairs: each nonzero lock, which keeps the server loaded without any object,
     needs a later call with 0. */
  HRESULT (*LockServer)(IClassFactory* self, BOOL lock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

typedef struct IErrorInfoVtbl {
  ZELVO_IUNKNOWN_METHODS(IErrorInfo)
  HRESULT (*GetGUID)(IErrorInfo* self, GUID* guid);
  /* The strings handed out here and by the next two methods belong to the caller, who frees them
     with SysFreeString. */
  HRESULT (*GetSource)(IErrorInfo* self, BSTR* source);
  HRESULT (*GetDescription)(IErrorInfo* self, BSTR* description);
  HRESULT (*GetHelpFile)(IErrorInfo* self, BSTR* helpFile);
  HRESULT (*GetHelpContext)(IErrorInfo* self, DWORD* helpContext);
} IErrorInfoVtbl;
struct IErrorInfo {
  const IErrorInfoVtbl* lpVtbl;
};

/* ---------------------------------------------------------------- functions */

#define COINIT_APARTMENTTHREADED 0x2
/* Zero, so it cannot be tested with &; it is the absence of COINIT_APARTMENTTHREADED. */
#define COINIT_MULTITHREADED 0x0
#define CLSCTX_INPROC_SERVER 0x1

/* Counts per thread. A repeated call returns S_FALSE, which is also a success and needs its own
   CoUninitialize. */
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize(void);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* serverInfo, REFIID iid,
                         void** object);
/* The object arrives with one reference that the caller releases. outer is NULL except for
   aggregation. */
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid,
                         void** object);
void CoFreeUnusedLibraries(void);
/* Blocks that cross an interface come from this allocator; release them with CoTaskMemFree, not
   with free(). */
void* CoTaskMemAlloc(size_t size);
void* CoTaskMemRealloc(void* block, size_t size);
void CoTaskMemFree(void* block);

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId); /* CoTaskMemFree it */
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text); /* CoTaskMemFree it */
/* cch counts characters with the terminator: the braced text takes 38 + 1 = 39. A smaller buffer
   gives 0. */
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cch);

BSTR SysAllocString(LPCOLESTR text);
/* Copies exactly length characters, embedded nulls included, where SysAllocString stops at the
   first null. */
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
/* Characters here, bytes in the next function: u"abc" gives 3 and 6. */
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);
/* Returns a truth value, not an HRESULT: 0 is failure, which SUCCEEDED would take for success. */
INT SysReAllocString(BSTR* target, LPCOLESTR text);
INT SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length);

/* Needed before a fresh VARIANT reaches VariantClear or VariantCopy as the target: both release
   what vt says it holds, and stack garbage would be taken for a pointer. */
void VariantInit(VARIANTARG* v);
HRESULT VariantClear(VARIANTARG* v);
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source);
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* source);
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID lcid, USHORT flags,
                            VARTYPE vt);
HRESULT VarCyFromR8(DOUBLE value, CY* result);
HRESULT VarR8FromCy(CY value, DOUBLE* result);

/* bounds runs from the leftmost dimension, the reverse of rgsabound in the descriptor. */
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array);
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array);
HRESULT SafeArrayAllocData(SAFEARRAY* array);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayDestroyData(SAFEARRAY* array);
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array);
/* Only the rightmost dimension can change, which is why there is a single bound. */
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayGetIID(SAFEARRAY* array, GUID* iid);
HRESULT SafeArraySetIID(SAFEARRAY* array, REFGUID iid);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
/* dim counts from 1. The result is lLbound + cElements - 1, so lower bound 1 with 5 elements gives
   5, and an empty dimension gives one less than its lower bound. */
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
/* For strings and interfaces value is the BSTR or interface pointer itself, not its address; the
   array stores its own copy or reference. */
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
/* Locks the array until SafeArrayUnaccessData; while locked it can be neither resized nor
   destroyed. */
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
HRESULT SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target);

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
/* Takes the calling thread's error object and clears it, so a second call returns S_FALSE. */
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids);
/* position counts from the first argument, undoing the reversal: with three positional arguments,
   0 reads rgvarg[2]. */
HRESULT DispGetParam(DISPPARAMS* params, UINT position, VARTYPE vt, VARIANT* result,
                     UINT* argErr);
HRESULT LoadRegTypeLib(REFGUID libid, WORD majorVersion, WORD minorVersion, LCID lcid,
                       ITypeLib** lib);
/* ITypeLib is opaque in C, so release the library through a cast to IUnknown*, whose three slots
   every interface shares. */
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);

#endif /* __cplusplus, _WIN32 */
#endif /* ZELVO_COM_H */
