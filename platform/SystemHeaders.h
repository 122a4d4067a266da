#pragma once
// The system's headers, as the project's own headers include them on
// Windows: without the rarely used parts (whose macros, such as the print
// spooler's AddPort or DeletePort, would rename members of the driver's
// interfaces) and without the min and max macros.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>
#include <olectl.h>
