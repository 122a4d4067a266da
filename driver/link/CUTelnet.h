#pragma once
// Telnet framing (RFC 854/855) as a serial-over-network connection uses it:
// data with every 0xFF byte doubled, option negotiation (WILL, WONT, DO,
// DONT) and subnegotiations (IAC SB option ... IAC SE). Both ends of a
// connection use it: the network port and the emulator's listener.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace CUTelnet {

constexpr unsigned char IAC = 255;
constexpr unsigned char DONT = 254;
constexpr unsigned char DO = 253;
constexpr unsigned char WONT = 252;
constexpr unsigned char WILL = 251;
constexpr unsigned char SB = 250;
constexpr unsigned char SE = 240;

constexpr unsigned char OptBinary = 0;
constexpr unsigned char OptEcho = 1;
constexpr unsigned char OptSuppressGoAhead = 3;
constexpr unsigned char OptComPort = 44;

// A subnegotiation longer than this is cut: a peer cannot make the decoder
// hold an unbounded amount.
constexpr std::size_t MaxSubnegotiation = 256;

// Data bytes as they go on the connection.
std::string Escape(std::string_view data);
// IAC verb option.
std::string Command(unsigned char verb, unsigned char option);
// IAC SB option payload IAC SE, the payload escaped.
std::string Subnegotiation(unsigned char option, std::string_view payload);

// One command from the peer: a negotiation (Verb WILL, WONT, DO or DONT) or
// a subnegotiation (Verb SB, with its unescaped Payload). Other commands
// (NOP, GA, ...) are dropped by the decoder.
struct TCommand {
  unsigned char Verb = 0;
  unsigned char Option = 0;
  std::string Payload;
  bool operator==(const TCommand&) const = default;
};

// Splits what arrives from the peer into data bytes and commands. A
// sequence split across reads is completed by the next Feed.
class TDecoder {
public:
  void Feed(std::string_view bytes, std::string& data, std::vector<TCommand>& commands);

private:
  enum TState { sData, sIac, sOption, sSbOption, sSbData, sSbIac };
  TState FState = sData;
  TCommand FCommand;
};

// The option states of both ends (RFC 1143's "Q method" without its queue
// bits): answers the peer's negotiation once, so that two ends never loop,
// and lets this end ask for an option.
class TOptions {
public:
  // The options this end enables on itself when asked (DO) and those it
  // wants the peer to enable (WILL).
  TOptions(std::vector<unsigned char> local, std::vector<unsigned char> remote);

  // The request to send for enabling option on this end (WILL) or on the
  // peer (DO); empty when it is already on or asked for.
  std::string RequestLocal(unsigned char option);
  std::string RequestRemote(unsigned char option);
  // The answer to the peer's negotiation (possibly empty).
  std::string Receive(unsigned char verb, unsigned char option);

  bool LocalOn(unsigned char option) const { return FLocal[option] == qYes; }
  bool RemoteOn(unsigned char option) const { return FRemote[option] == qYes; }
  // The peer refused a request of this end for option.
  bool LocalRefused(unsigned char option) const { return FLocalRefused[option]; }

private:
  enum TQ : unsigned char { qNo, qYes, qWantYes };
  static bool Listed(const std::vector<unsigned char>& list, unsigned char option);
  std::string Answer(std::array<TQ, 256>& state, bool accept, bool enable, unsigned char yes,
                     unsigned char no, unsigned char option, bool* refused);

  std::vector<unsigned char> FAcceptLocal;
  std::vector<unsigned char> FAcceptRemote;
  std::array<TQ, 256> FLocal{};
  std::array<TQ, 256> FRemote{};
  std::array<bool, 256> FLocalRefused{};
};

}  // namespace CUTelnet
