/*
 * Frames outgoing Telnet bytes, decodes incoming ones and keeps the option states. TDecoder::Feed
 * is a byte-by-byte state machine whose state outlives the call; it appends to data and commands
 * without clearing them. Negotiations it yields are meant for TOptions::Receive, which returns the
 * reply. TOptions changes its state as it returns the bytes, so the caller has to send whatever is
 * not empty.
 */
#include "driver/link/CUTelnet.h"

#include <algorithm>

namespace CUTelnet {

std::string Escape(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 16);
  for (char c : data) {
    out += c;
    if (static_cast<unsigned char>(c) == IAC) out += c;
  }
  return out;
}

std::string Command(unsigned char verb, unsigned char option) {
  return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

std::string Subnegotiation(unsigned char option, std::string_view payload) {
  std::string out = Command(SB, option);
  out += Escape(payload);
  out += static_cast<char>(IAC);
  out += static_cast<char>(SE);
  return out;
}

void TDecoder::Feed(std::string_view bytes, std::string& data, std::vector<TCommand>& commands) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (FState) {
      case sData:
        if (b == IAC)
          FState = sIac;
        else
          data += c;
        break;
      case sIac:
        // A doubled 0xFF is one data byte: FF FF adds a single FF to data.
        if (b == IAC) {
          data += c;
          FState = sData;
        } else if (b == SB) {
          FState = sSbOption;
        } else if (b >= WILL) {  // WILL, WONT, DO, DONT
          FCommand = TCommand{b, 0, {}};
          FState = sOption;
        } else {
          FState = sData;  // a command without option: nothing to act on
        }
        break;
      case sOption:
        FCommand.Option = b;
        commands.push_back(FCommand);
        FState = sData;
        break;
      case sSbOption:
        FCommand = TCommand{SB, b, {}};
        FState = sSbData;
        break;
      case sSbData:
        // Bytes over the limit are dropped, but the state stays here, so the rest of a long
        // payload is not taken for data.
        if (b == IAC)
          FState = sSbIac;
        else if (FCommand.Payload.size() < MaxSubnegotiation)
          FCommand.Payload += c;
        break;
      case sSbIac:
        if (b == IAC) {
          if (FCommand.Payload.size() < MaxSubnegotiation) FCommand.Payload += c;
          FState = sSbData;
        } else {
          // IAC SE ends it; any other command inside is a peer's mistake
          // that ends it as well rather than swallowing the data after it.
          commands.push_back(std::move(FCommand));
          // A moved-from string has no specified content, so the command is reset.
          FCommand = TCommand{};
          FState = sData;
        }
        break;
    }
  }
}

TOptions::TOptions(std::vector<unsigned char> local, std::vector<unsigned char> remote)
    : FAcceptLocal(std::move(local)), FAcceptRemote(std::move(remote)) {}

bool TOptions::Listed(const std::vector<unsigned char>& list, unsigned char option) {
  return std::find(list.begin(), list.end(), option) != list.end();
}

std::string TOptions::RequestLocal(unsigned char option) {
  // Only qNo sends a request; repeating one that is on or still unanswered would invite another
  // reply.
  if (FLocal[option] != qNo) return {};
  FLocal[option] = qWantYes;
  return Command(WILL, option);
}

std::string TOptions::RequestRemote(unsigned char option) {
  if (FRemote[option] != qNo) return {};
  FRemote[option] = qWantYes;
  return Command(DO, option);
}

std::string TOptions::Answer(std::array<TQ, 256>& state, bool accept, bool enable, unsigned char yes,
                             unsigned char no, unsigned char option, bool* refused) {
  TQ& q = state[option];
  if (enable) {
    if (q == qYes) return {};
    // This comes before the accept test, so an option this end asked for turns on even if it is
    // not in the accept list.
    if (q == qWantYes) {  // the answer to this end's request
      q = qYes;
      return {};
    }
    // The state stays qNo, so a peer that asks again is refused again.
    if (!accept) return Command(no, option);
    q = qYes;
    return Command(yes, option);
  }
  if (q == qNo) return {};
  // A refusal of this end's own request is already the answer, so it is recorded and nothing is
  // sent; only switching off an option that was on is acknowledged.
  if (q == qWantYes && refused) *refused = true;
  const bool acknowledge = q == qYes;
  q = qNo;
  return acknowledge ? Command(no, option) : std::string();
}

std::string TOptions::Receive(unsigned char verb, unsigned char option) {
  switch (verb) {
    case DO:
    case DONT:
      // DO and DONT concern this end's options and are answered with WILL or WONT; the peer's
      // options below use the reverse pairs.
      return Answer(FLocal, Listed(FAcceptLocal, option), verb == DO, WILL, WONT, option,
                    &FLocalRefused[option]);
    case WILL:
    case WONT:
      return Answer(FRemote, Listed(FAcceptRemote, option), verb == WILL, DO, DONT, option, nullptr);
    default:
      return {};
  }
}

}  // namespace CUTelnet
