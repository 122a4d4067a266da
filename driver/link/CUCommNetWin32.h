#pragma once
// The Windows network backend. Network ports have no Windows implementation
// yet: CUCommDevice::OpenNetworkDevice, defined here for Windows builds,
// refuses a tcp:// or rfc2217:// port map value with -3 "Порт недоступен"
// and the reason on the trace, as for any port that cannot be opened.
#include "driver/link/CUCommDevice.h"
