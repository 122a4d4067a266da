#pragma once
// The companion library of the driver's windows, libZelvoDrvForms.so: the
// property frame, the property page, the device list editor and the About
// box, in Qt Widgets, so that libZelvoDrv.so itself loads no GUI stack. The
// driver opens it (dlopen) on the first call that needs a window and finds
// everything through one table of C entry points.
//
// Every entry runs on the calling thread; a failure comes back as an HRESULT
// with the thread's error information describing it (OleCheck raises it).
// Texts are 8-bit, as inside the driver.
#include "platform/Com.h"

extern "C" {

struct TZelvoFormsEntries {
  // sizeof(TZelvoFormsEntries) of the library, so that a driver can tell an
  // older table.
  unsigned Size;
  // The modal property frame for object, with one page per class ID, each
  // created through the registry; owned by the active window, at (x, y).
  HRESULT (*ShowPropertyFrame)(IUnknown* object, ULONG pageCount, const CLSID* pages,
                               LCID locale, int x, int y);
  // A new driver property page object, queried for iid (its class factory in
  // the driver hands the creation over to this).
  HRESULT (*CreatePropertyPage)(REFIID iid, void** page);
  // The About box with its title and version lines, modal.
  HRESULT (*ShowAboutBox)(const char* title, const char* const* lines, int lineCount);
};

// The one exported symbol.
const TZelvoFormsEntries* ZelvoFormsEntries();
}

// The file name the driver looks for beside itself.
#ifdef _WIN32
inline constexpr const char* ZelvoFormsLibraryName = "ZelvoDrvForms.dll";
#else
inline constexpr const char* ZelvoFormsLibraryName = "libZelvoDrvForms.so";
#endif
