#pragma once
// The address of a network port as the port map names it: "tcp://HOST:PORT"
// (a raw byte stream to a serial converter) or "rfc2217://HOST:PORT" (Telnet
// with the COM-PORT-OPTION). HOST is a name, an IPv4 address or an IPv6
// address in brackets; PORT 1 to 65535.
#include <string>

namespace CUNetAddress {

enum TScheme { nsTcp, nsRfc2217 };

struct TNetAddress {
  TScheme Scheme = nsTcp;
  std::string Host;  // without the brackets of an IPv6 address
  int Port = 0;
};

// Whether a port map value names a network port ("scheme://..."), valid or
// not; anything else is a device path.
bool IsNetworkUrl(const std::string& value);
// Parses a network port's URL; false with the reason in error.
bool ParseUrl(const std::string& url, TNetAddress& address, std::string& error);

}  // namespace CUNetAddress
