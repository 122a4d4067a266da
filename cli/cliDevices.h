#pragma once
// The logical devices of the driver (listed through the driver object,
// committed through its IPersistMemory as the property page commits them)
// and the serial ports of this machine with the COM map.
#include <string>
#include <vector>

#include "cli/cliContext.h"

namespace cliDevices {

using cliContext::TContext;

void List(TContext& c);
void Add(TContext& c);
void Delete(TContext& c);
void Select(TContext& c);
void Rename(TContext& c);
void Set(TContext& c);
void Export(TContext& c);
void Import(TContext& c);

void Ports(TContext& c);
void MapPort(TContext& c);
void UnmapPort(TContext& c);

// The COM numbers 1..32 that lead to a serial device of this machine (a
// port map entry or the system's default, /dev/ttyS<N-1> or \\.\COM<N>),
// ascending.
std::vector<int> PresentComPorts();

// The stored image of the device list and loading one (which writes the
// registry), through the driver object's IPersistMemory.
std::string SaveImage(cliDriver::TZelvo& z);
void LoadImage(cliDriver::TZelvo& z, const std::string& image);

}  // namespace cliDevices
