#pragma once
// One emulated register: executes the PC's commands on its state and keeps
// what the link needs from the register's side (the last reply for a
// retransmission, the sequence numbers of its own petrol-mode requests).
// Not thread-safe: the line serialises the calls.
#include <cstdint>
#include <string>

#include "emulator/EmuState.h"
#include "platform/WinTypes.h"

namespace EmuRegister {

// Result bytes the register answers with.
constexpr BYTE rbOk = 0x00;
constexpr BYTE rbBadParameters = 0x01;
constexpr BYTE rbBadDateTime = 0x07;
constexpr BYTE rbBadRegister = 0x81;
constexpr BYTE rbBadTable = 0x82;
constexpr BYTE rbBadRow = 0x83;
constexpr BYTE rbBadField = 0x84;
constexpr BYTE rbBadDevice = 0x85;
constexpr BYTE rbBadBlock = 0x86;
constexpr BYTE rbBadBit = 0x87;
constexpr BYTE rbBadPort = 0x88;
constexpr BYTE rbBadSpeed = 0x89;
constexpr BYTE rbNotAvailable = 0x8A;
constexpr BYTE rbBadFieldType = 0x8B;
constexpr BYTE rbBadValue = 0x8C;

constexpr BYTE cmdSearch = 0xFA;

// The reply to one request frame.
struct TAnswer {
  std::string Data;  // code, result byte, payload
  BYTE N1 = 0;
  BYTE N2 = 0;
  bool Repeated = false;  // a retransmission, answered from memory
};

class TRegister {
public:
  explicit TRegister(EmuState::TState state);

  BYTE Address() const { return FState.Address; }
  EmuState::TState& State() { return FState; }
  const EmuState::TState& State() const { return FState; }
  // Bit/s of the register's port that faces the PC.
  int LineRate() const;

  // A request frame from the PC. A request with the sequence bytes of the
  // one before it from the same station is a retransmission: it gets the
  // same reply again and is not executed twice.
  TAnswer Answer(BYTE source, BYTE n1, BYTE n2, const std::string& request);
  // The reply payload (code, result, payload) of one command; changes the state.
  std::string Execute(const std::string& request);

  // Sequence bytes of a new petrol-mode request: N1 + 1 and the N2 of the
  // PC's last reply.
  void NextPetrolNumbers(BYTE& n1, BYTE& n2);
  void PetrolReplyReceived(BYTE n2) { FPetrolN2 = n2; }

private:
  EmuState::TState FState;
  bool FHasLast = false;
  BYTE FLastSource = 0, FLastN1 = 0, FLastN2 = 0;
  TAnswer FLast;
  BYTE FReplyNo = 0;  // N2 of the register's replies, one up per executed request
  BYTE FPetrolN1 = 0, FPetrolN2 = 0;
};

}  // namespace EmuRegister
