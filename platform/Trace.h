#pragma once
// The debug-output channel: one call writes one line. It goes nowhere, at next
// to no cost, unless ZELVO_TRACE names a target: "stderr", "syslog" or the path
// of a file to append to. Lines are 8-bit texts, written out as UTF-8.
#include <functional>
#include <string>

#ifdef _WIN32
// The system's name is a macro for its ANSI or wide call; with this header it
// is the channel's (which reaches the system's debug output when asked to).
#include "platform/SystemHeaders.h"
#undef OutputDebugString
#endif

void OutputDebugString(const std::string& line);
// True when a line would go anywhere; lets callers skip building it.
bool TraceEnabled();

// Tests install an in-memory sink; it receives every line in place of the
// configured target. An empty function removes it. The sink runs under the
// channel's lock and must not write trace lines itself.
using TTraceSink = std::function<void(const std::string& line)>;
void SetTraceSink(TTraceSink sink);
// Re-reads ZELVO_TRACE (after a program changed it, e.g. for --trace).
void ReloadTraceTarget();
