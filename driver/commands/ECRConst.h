#pragma once
// Command codes of the ECR: the first byte of a request and of its reply.
#include "platform/WinTypes.h"

namespace ECRConst {

constexpr BYTE cmdDump = 0x01;
constexpr BYTE cmdBitName = 0x10;
constexpr BYTE cmdECRState = 0x11;
constexpr BYTE cmdFMState = 0x12;
constexpr BYTE cmdBeep = 0x13;
constexpr BYTE cmdSetPort = 0x14;
constexpr BYTE cmdGetPort = 0x15;
constexpr BYTE cmdCashRegister = 0x1A;
constexpr BYTE cmdActionRegister = 0x1B;
constexpr BYTE cmdGetRestRegister = 0x1C;
constexpr BYTE cmdSetRestRegister = 0x1D;
constexpr BYTE cmdSetTable = 0x1E;
constexpr BYTE cmdGetTable = 0x1F;
constexpr BYTE cmdSetPoint = 0x20;
constexpr BYTE cmdSetTime = 0x21;
constexpr BYTE cmdSetDate = 0x22;
constexpr BYTE cmdInitTables = 0x24;
constexpr BYTE cmdTableInfo = 0x2D;
constexpr BYTE cmdFieldInfo = 0x2E;
constexpr BYTE cmdSearch = 0xFA;
constexpr BYTE cmdDeviceInfo = 0xFC;

// Table field types.
constexpr BYTE ftNumeric = 0;
constexpr BYTE ftText = 1;

}  // namespace ECRConst
