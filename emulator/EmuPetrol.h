#pragma once
// The petrol-mode requests a register sends to the PC and the PC's replies,
// from the register's side: requests built from named fields, replies
// decoded into named fields.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/EmuState.h"
#include "platform/WinTypes.h"

namespace EmuPetrol {

enum class TPetrolKind : BYTE {
  PayIn = 0x50,
  PayOut = 0x51,
  SClose = 0x52,
  RFree = 0x80,
  RCode = 0x81,
  RBCode = 0x82,
  DFree = 0x83,
  DCode = 0x84,
  DBCode = 0x85,
  DQuery = 0x86,
  PFree = 0x87,
  PQuery = 0x88,
  RClose = 0x90,
  RCancel = 0x91,
};

// Names as the client's event methods have them ("PayIn", "RBCode").
std::optional<TPetrolKind> PetrolKindByName(const std::string& name);
std::string PetrolKindName(TPetrolKind kind);

// The request payload, code byte first, from fields named as the client's
// event parameters (Summ, Quantity, Price, Code, Barcode, Operator, DocNum,
// Day ... Sec, ...). Fields left out are 0, except that Day ... Sec come from
// the register's clock and Operator and DocNum from its state when state is
// given. Texts are UTF-8. Unknown fields or values that do not fit raise
// Exception.
std::string EncodePetrolRequest(TPetrolKind kind, const nlohmann::json& fields,
                                const EmuState::TState* state = nullptr);

struct TPetrolReply {
  BYTE Code = 0;
  BYTE Result = 0;
  std::string Data;  // the whole reply payload
  // The decoded answer: WareName, Price, Department, Tax1..Tax4,
  // BarcodeType, Weight, DscText, DscSumm, PayType, PaySumm,
  // Tax1Summ..Tax4Summ as the request's kind has them; texts as UTF-8 with
  // the padding blanks removed. Empty for a reply too short for its kind.
  nlohmann::json Fields = nlohmann::json::object();
  int Transmissions = 0;  // how often the request went out
  BYTE N1 = 0, N2 = 0;    // sequence bytes of the reply
};

// Decodes a reply payload (code, result, answer) by its code.
TPetrolReply DecodePetrolReply(const std::string& payload);

// One line of text for the program's output: kind, result and fields.
std::string FormatPetrolReply(const TPetrolReply& reply);

}  // namespace EmuPetrol
