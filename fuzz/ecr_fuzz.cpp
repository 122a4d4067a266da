// The frame codec's receiver on arbitrary bytes: nothing crashes, and every
// frame it delivers is exactly the wire bytes it came from, re-encoded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/link/untECR.h"

using namespace untECR;

namespace {

struct TWireFrame {
  TRawFrame Frame;
  std::string Wire;  // from its start byte to its last checksum byte
};

// The good, non-empty frames of input with the bytes they were read from.
std::vector<TWireFrame> LocateFrames(const std::string& input) {
  std::vector<TWireFrame> frames;
  TFrameReceiver receiver;
  std::size_t start = 0, at = 0;
  receiver.OnFrame = [&](const TRawFrame& frame) {
    if (frame.ChecksumOk && !frame.Data.empty())
      frames.push_back({frame, input.substr(start, at + 1 - start)});
  };
  for (at = 0; at < input.size(); ++at) {
    if (static_cast<BYTE>(input[at]) == FrameStart) start = at;
    receiver.Feed(static_cast<BYTE>(input[at]));
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is chunked.
  const std::size_t chunk = data[0] % 17 + 1;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  TECR codec(std::make_unique<TCounters>(std::vector<std::string>{}));
  std::vector<FrameRecord> delivered;
  codec.OnFrame = [&](const FrameRecord& frame) { delivered.push_back(frame); };
  for (std::size_t at = 0; at < input.size(); at += chunk) codec.Feed(input.substr(at, chunk));

  const std::vector<TWireFrame> located = LocateFrames(input);
  if (delivered.size() != located.size()) __builtin_trap();
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    const TRawFrame& raw = located[i].Frame;
    const FrameRecord& got = delivered[i];
    if (got.Data != raw.Data || got.Source != raw.Source || got.Destination != raw.Destination ||
        got.IsReply != raw.IsReply())
      __builtin_trap();
    if (EncodeFrame(raw.Destination, raw.Source, raw.Type, raw.N1, raw.N2, raw.Data) != located[i].Wire)
      __builtin_trap();
  }
  return 0;
}
