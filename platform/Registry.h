#pragma once
// The registry store, with the Win32 names and semantics the system relies on.
//
// HKEY_CURRENT_USER is a per-user file, by default
// $XDG_CONFIG_HOME/kelvora/registry.reg (~/.config/... when unset), or the path
// in ZELVO_REGISTRY. HKEY_LOCAL_MACHINE is /etc/kelvora/registry.reg, read
// when present and written only through RegSetMachineWrites(true).
// HKEY_CLASSES_ROOT is the merged view of both stores' Software\Classes,
// per-user first; writes through it go to the per-user store.
// Deleting through it removes the per-user part (and the machine's when
// machine writes are on).
// Key names are case-insensitive and case-preserving; strings are 8-bit
// (Windows-1251) like the Win32 ANSI calls. Every change is on disk when the
// call returns; see platform/README.md for the file and its damage handling.
// A handle holds a path: it fails with ERROR_KEY_DELETED while its key is
// gone, and one opened with KEY_READ refuses writes (ERROR_ACCESS_DENIED).
#include <string>
#include <vector>
#include "platform/WinTypes.h"

#ifdef _WIN32
// The system's names of these calls are macros that choose its ANSI or wide
// calls; with this header they are the calls below, which take
// Windows-1251 text whatever the system's code page. RegCloseKey, the keys,
// access rights and value types are the system's own.
#undef RegOpenKeyEx
#undef RegCreateKeyEx
#undef RegEnumKeyEx
#undef RegEnumValue
#undef RegQueryValueEx
#undef RegSetValueEx
#undef RegDeleteValue
#undef RegDeleteKey
#undef RegDeleteTree
#else
struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
#endif

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options,
                    REGSAM sam, void* security, HKEY* result, DWORD* disposition);
#ifndef _WIN32
LONG RegCloseKey(HKEY key);
#endif
// *nameLength is the size of the name buffer in characters, terminator
// included (as in Win32); on return it is the length without it.
// ERROR_MORE_DATA when it does not fit, ERROR_NO_MORE_ITEMS past the end.
// Order is stable (the order of creation).
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                  char* className, DWORD* classLength, void* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* dataLength);
// REG_SZ data is given and returned with its terminating zero counted;
// REG_DWORD data is exactly four bytes. Writes that cannot reach the disk fail
// with ERROR_ACCESS_DENIED, ERROR_DISK_FULL (no space, or over a quota) or
// ERROR_WRITE_FAULT, and leave the store as it was; RegStoreFailure() says why.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* dataLength);
LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataLength);
LONG RegDeleteValue(HKEY key, const char* name);
// Fails with ERROR_ACCESS_DENIED when the key has subkeys.
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes the subkey and everything below it, in one change of the file.
// Without a subkey (nullptr or "") the key's values and subkeys go and the key
// stays, as in Win32.
LONG RegDeleteTree(HKEY key, const char* subKey);

// Lets HKEY_LOCAL_MACHINE be written (a system-wide install). Off by default.
void RegSetMachineWrites(bool enabled);
// Forgets the cached stores and the paths taken from the environment, so that
// a changed ZELVO_REGISTRY takes effect (tests, the demo). Within a
// transaction nothing is forgotten.
void RegReloadStores();

// Several changes of the per-user store as one. From the beginning to the
// end the store's lock is held (other processes' changes wait, and other
// threads' calls too); reads see the file as it was when the lock was taken
// with the changes made since, and the end writes them all at once when
// commit is set, or drops them. Transactions on one thread nest: only the
// outermost writes, and writes nothing when any inner one was dropped.
// With machine writes on, the machine store's changes go in the same way.
// Errors of the end: ERROR_WRITE_FAULT, ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
// or ERROR_INVALID_PARAMETER without a transaction.
LONG RegBeginTransaction();
LONG RegEndTransaction(bool commit);

// Why this thread's last registry call failed on a store file, naming the
// file and the reason ("Cannot write the registry store
// /home/u/.config/kelvora/registry.reg: No space left on device"; 8-bit);
// empty when it did not fail there.
std::string RegStoreFailure();

// TRegistry and TRegTransaction over these calls.
#include "platform/RegObject.h"
