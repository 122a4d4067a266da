#pragma once
// A type library's declaration as IDL, for MIDL or widl to compile into the
// binary type library that Windows tools and languages read (early binding
// in VBA, Delphi, C#). Written from the same TTypeLibInfo the server answers
// IDispatch from, so that a test holds the IDL file kept in the sources to it.
#include <string>

#include "platform/TypeInfo.h"

namespace TypeLibIdl {

// UTF-8 text: the library with its interfaces (dual, own members only, in
// virtual-table order with their DISPIDs and help strings) and classes.
std::string IdlOf(const TTypeLibInfo& lib);

}  // namespace TypeLibIdl
