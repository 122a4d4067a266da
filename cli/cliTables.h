#pragma once
// The register's tables through the table definition cache: the table and
// field descriptions come from the registry when this firmware build's set is
// there, otherwise from the register (and are then saved), and the reads and
// writes run as the driver's background table jobs with a progress bar.
#include "cli/cliContext.h"

namespace cliTables {

using cliContext::TContext;

void Tables(TContext& c);
// table N [--refresh] [--set [ROW:]FIELD=VALUE,... | --set-file FILE]
void Table(TContext& c);

}  // namespace cliTables
