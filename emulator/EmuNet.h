#pragma once
// The emulator's end of a network line: a TCP port on which it accepts one PC
// at a time (the next waits in the backlog until the first goes), as a raw
// byte stream ("tcp:PORT") or as an RFC 2217 server ("rfc2217:PORT") that
// runs its line at the speed the PC sends, as a terminal server would.
// "KIND:HOST:PORT" listens on HOST instead of 127.0.0.1; PORT 0 takes a free
// port, kept when the line is reopened.
#include <string>

#include "driver/link/CUTelnet.h"

namespace EmuNet {

class TListener {
public:
  // value is what --listen was given: tcp:[HOST:]PORT or rfc2217:[HOST:]PORT.
  // Raises Exception when it is malformed.
  explicit TListener(const std::string& value);
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // Raises Exception with the system's message.
  void Open();
  void Close();
  bool IsOpen() const { return FListen >= 0; }
  // The descriptor to wait on: the PC's connection, or the listener.
  int Fd() const { return FPeer >= 0 ? FPeer : FListen; }
  // What the PC maps: "tcp://HOST:PORT" or "rfc2217://HOST:PORT".
  std::string Url() const;

  enum class TRead { Data, Settings, Nothing };
  // Takes a waiting PC, or reads what the PC sent (data, and over RFC 2217
  // its settings). A PC that goes is Nothing: the next one is awaited.
  TRead Read(std::string& data);
  // Bytes for the PC: all taken, or 0 while earlier ones still wait. With no
  // PC connected they are lost, as on a line nobody listens to.
  std::size_t Write(const char* bytes, std::size_t count);
  // The speed an RFC 2217 PC set; 0 when none is known.
  int ObservedRate() const { return FRate; }

private:
  void Accept();
  void Drop();
  bool Flush();
  void Handle(const CUTelnet::TCommand& command, bool& settings);
  // A terminal server's: binary both ways, no go-ahead, the PC's COM port
  // option.
  static CUTelnet::TOptions ServerOptions();

  bool FRfc2217 = false;
  std::string FHost = "127.0.0.1";
  int FPort = 0;
  int FListen = -1;
  int FPeer = -1;
  int FRate = 0;
  std::string FOut;  // bytes for the PC the socket has not taken yet
  CUTelnet::TDecoder FDecoder;
  CUTelnet::TOptions FOptions = ServerOptions();
};

}  // namespace EmuNet
