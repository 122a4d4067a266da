#pragma once
// The commands that talk to the register through the driver object: device
// information, state, flags, fiscal memory, registers, dumps, single table values, date,
// time, beep and table initialisation.
#include "cli/cliContext.h"

namespace cliEcr {

using cliContext::TContext;

void Info(TContext& c);
void State(TContext& c);
void Flags(TContext& c);
void FiscalMemory(TContext& c);
void Registers(TContext& c);
void Dump(TContext& c);
void GetField(TContext& c);
void SetField(TContext& c);
void Beep(TContext& c);
void SetDate(TContext& c);
void SetTime(TContext& c);
void InitTables(TContext& c);

}  // namespace cliEcr
