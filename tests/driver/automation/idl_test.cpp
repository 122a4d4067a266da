// The IDL the Windows build compiles into the type library is the C++
// declaration's own text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driver/automation/ZelvoDrv_TLB.h"
#include "platform/TypeLibIdl.h"

namespace {

// Renders the type library declaration to IDL text and checks that text from two sides. The first
// test compares it whole with the file at ZELVO_IDL_PATH, so a changed declaration fails until
// that file agrees. The second looks for single fragments, which pin dispatch identifiers,
// property kinds and parameter directions without relying on the kept file.
TEST(TypeLibraryIdl, TheIdlFileIsTheDeclaration) {
  const std::string idl = TypeLibIdl::IdlOf(ZelvoDrv_TLB::ZelvoDrvTypeLib());
  // Binary mode leaves line endings untranslated, so the comparison is byte for byte. A file that
  // cannot be opened leaves kept empty and counts as a difference.
  std::ifstream in(ZELVO_IDL_PATH, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  if (kept.str() != idl) {
    // Written before FAIL, which returns from the test.
    std::ofstream(ZELVO_IDL_NEW, std::ios::binary) << idl;
    FAIL() << ZELVO_IDL_PATH << " differs from the declaration in ZelvoDrv_TLB.h; its text is in "
           << ZELVO_IDL_NEW;
  }
}

TEST(TypeLibraryIdl, MembersCarryTheirDispIdsKindsAndDirections) {
  const std::string idl = TypeLibIdl::IdlOf(ZelvoDrv_TLB::ZelvoDrvTypeLib());
  for (const char* line : {
           "library ZelvoDrv\n",
           "  interface IZelvo : IDispatch\n",
           "    [id(1), propget, helpstring(\"Код ошибки\")]\n    HRESULT ResultCode([out, retval] long* Value);\n",
           "    [id(12), propput, helpstring(\"Номер COM порта\")]\n    HRESULT PortNumber([in] long Value);\n",
           "    [id(-552), helpstring(\"Окно \\\"О программе\\\"\")]\n    HRESULT AboutBox();\n",
           "    HRESULT Read([in] long DeviceID, [in] long BlockID, [out, retval] long* Result);\n",
           "    HRESULT get_ECRState",  // must not appear: the property's name is ECRState
       }) {
    // This is a prefix test, so only the get_ECRState entry expects absence.
    const bool wanted = std::string(line).rfind("    HRESULT get_", 0) != 0;
    EXPECT_EQ(idl.find(line) != std::string::npos, wanted) << line;
  }
  EXPECT_NE(idl.find("HRESULT ECRState([out, retval] IECRState** Value);"), std::string::npos);
  EXPECT_NE(idl.find("[out] unsigned char* Result);"), std::string::npos);  // IEvents, by reference
  EXPECT_NE(idl.find("  coclass Zelvo\n  {\n    [default] interface IZelvo;\n"
                     "    [default, source] interface ISearchEvent;\n  };\n"),
            std::string::npos);
}

}  // namespace
