#pragma once
// Safe arrays as a host in C or Pascal builds them in its own memory, for
// tests that hand such arrays to the runtime and the servers.
#include <cstring>

#include "platform/OleAuto.h"

namespace HostArrays {

// One block of the host's: the documented 16-byte prefix (the VARTYPE in
// its last four bytes), the descriptor, then the elements.
template <class T, std::size_t N>
struct THostArray {
  explicit THostArray(USHORT features, VARTYPE vt = VT_EMPTY) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    std::memcpy(Prefix + 12, &vt, sizeof(vt));  // the low word of the DWORD at -4
    Descriptor.cDims = 1;
    Descriptor.fFeatures = features;
    Descriptor.cbElements = sizeof(T);
    Descriptor.pvData = Elements;
    Descriptor.rgsabound[0] = {N, 0};
  }
  alignas(16) BYTE Prefix[16];
  SAFEARRAY Descriptor;
  T Elements[N];
};

// A stack array: nothing of the host's lies before the descriptor.
template <class T, std::size_t N>
struct TStackArray {
  explicit TStackArray(USHORT features) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    Descriptor.cDims = 1;
    Descriptor.fFeatures = features;
    Descriptor.cbElements = sizeof(T);
    Descriptor.pvData = Elements;
    Descriptor.rgsabound[0] = {N, 0};
  }
  SAFEARRAY Descriptor;
  T Elements[N];
};

}  // namespace HostArrays
