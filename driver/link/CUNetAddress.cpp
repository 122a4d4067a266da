/*
 * Tells a network URL from a device path and splits it into scheme, host and port. ParseUrl works
 * from left to right and stops at the first part that fails, leaving the reason in error. It fills
 * address as it goes, so after false the scheme and host of a rejected text may remain there.
 * Hosts are checked by their characters only; nothing is looked up.
 */
#include "driver/link/CUNetAddress.h"

#include <algorithm>
#include <cctype>

namespace CUNetAddress {

namespace {

// Letters, digits, '-' and '_' in labels that dots separate, none empty.
bool ValidHostName(const std::string& host) {
  return !host.empty() && host.size() <= 253 && host.front() != '.' && host.find("..") == std::string::npos &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
         });
}

bool ValidIPv6(const std::string& host) {
  // Letters beyond f have to pass because a zone name may follow '%', as in fe80::1%eth0.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%';
         });
}

}  // namespace

bool IsNetworkUrl(const std::string& value) {
  const std::size_t colon = value.find("://");
  return colon != std::string::npos && colon > 0 &&
         std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool ParseUrl(const std::string& url, TNetAddress& address, std::string& error) {
  const std::size_t mark = url.find("://");
  if (mark == std::string::npos) {
    error = "not a URL (tcp://HOST:PORT or rfc2217://HOST:PORT)";
    return false;
  }
  const std::string scheme = url.substr(0, mark);
  if (scheme == "tcp") {
    address.Scheme = nsTcp;
  } else if (scheme == "rfc2217") {
    address.Scheme = nsRfc2217;
  } else {
    error = "unknown scheme \"" + scheme + "\" (tcp or rfc2217)";
    return false;
  }
  const std::string rest = url.substr(mark + 3);
  std::size_t portAt;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || !ValidIPv6(rest.substr(1, close - 1))) {
      error = "bad IPv6 address";
      return false;
    }
    address.Host = rest.substr(1, close - 1);
    portAt = close + 1;
  } else {
    // Without a colon portAt is npos: the host is then all of rest, and the size test below
    // reports the missing port. An IPv6 address without brackets fails too: "fe80::1" gives host
    // "fe80" and port ":1".
    portAt = rest.find(':');
    address.Host = rest.substr(0, portAt);
    if (!ValidHostName(address.Host)) {
      error = address.Host.empty() ? "no host" : "bad host name \"" + address.Host + "\"";
      return false;
    }
  }
  if (portAt >= rest.size() || rest[portAt] != ':') {
    error = "no port (HOST:PORT)";
    return false;
  }
  const std::string port = rest.substr(portAt + 1);
  // Five digits at most keep stoi within int; 70000 gets through to the range test, while text
  // that is no number becomes 0 and fails there too.
  const bool digits = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  const int number = digits ? std::stoi(port) : 0;
  if (number < 1 || number > 65535) {
    error = "bad port \"" + port + "\" (1-65535)";
    return false;
  }
  address.Port = number;
  return true;
}

}  // namespace CUNetAddress
