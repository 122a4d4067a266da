// The frame codec: checksum, encoding and stuffing, the receiver, and the
// PC's side with its sequence numbers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/link/CRC.h"
#include "driver/link/untECR.h"
#include "platform/SysUtils.h"

using namespace untECR;

namespace {

// Builds a string from byte values. Zero bytes are kept, whereas a plain literal turned into
// std::string would end at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A codec with counters in memory that records what it delivers and sends.
struct CodecProbe {
  TECR Codec{std::make_unique<TCounters>(std::vector<std::string>{})};
  std::vector<FrameRecord> Frames;
  std::vector<BYTE> Errors;
  std::vector<std::string> Sent;
  CodecProbe() {
    // The callbacks hold this, so a probe has to stay where it was constructed.
    Codec.OnFrame = [this](const FrameRecord& f) { Frames.push_back(f); };
    Codec.OnFrameError = [this](BYTE kind) { Errors.push_back(kind); };
    Codec.OnSendBytes = [this](const std::string& b) { Sent.push_back(b); };
  }
};

// A request as a device sends it to the PC: the destination comes first in EncodeFrame, so source
// is the device's address.
std::string Request(BYTE source, BYTE n1, BYTE n2, const std::string& data) {
  return EncodeFrame(PCAddress, source, FrameTypeRequest, n1, n2, data);
}

}  // namespace

TEST(Checksum, MatchesTheLinkVectors) {
  EXPECT_EQ(CRC::CRCTable[0], 0x0000);
  EXPECT_EQ(CRC::CRCTable[1], 0x1021);
  // Entry 2 is entry 1 shifted left by one bit, as no bit leaves the 16-bit value.
  EXPECT_EQ(CRC::CRCTable[2], 0x2042);
  EXPECT_EQ(CRC::CRCTable[255], 0x1EF0);
  EXPECT_EQ(CRC::GetCRC("abc"), 0x1EE4);
  EXPECT_EQ(CRC::GetCRC(""), 0x0000);
}

TEST(Encoding, LaysOutHeaderPayloadAndChecksumLowFirst) {
  // In order: destination 2, source 1, request type 0, N1 5, N2 6, payload length 1, then the
  // payload byte 0x11.
  const std::string block = Bytes({0x02, 0x01, 0x00, 0x05, 0x06, 0x01, 0x11});
  const WORD crc = CRC::GetCRC(block);
  EXPECT_EQ(BuildBlock(2, 1, FrameTypeRequest, 5, 6, "\x11"), block);
  // The start byte stands outside the checksum, which is computed over the block alone. A checksum
  // of 0x1EE4 would be sent as E4 1E.
  const std::string expected = "\x7E" + block + Bytes({crc & 0xFF, crc >> 8});
  // This block's checksum happens to need no stuffing; guard the assumption.
  ASSERT_EQ(expected.find_first_of("\x7D\x7E", 1), std::string::npos);
  EXPECT_EQ(EncodeFrame(2, 1, FrameTypeRequest, 5, 6, "\x11"), expected);
}

TEST(Encoding, StuffsFlagAndEscapeBytesEverywhere) {
  // A 0x7E or 0x7D inside the frame is sent as 0x7D followed by the byte plus 0x20, giving 7D 9E
  // or 7D 9D. The first eleven bytes are the start byte, two addresses and two numbers of two
  // bytes each, the type and the length. That length is 3, the payload before stuffing, though it
  // takes five bytes on the line.
  const std::string frame = EncodeFrame(0x7E, 0x7D, FrameTypeReply, 0x7E, 0x7D, Bytes({0x7E, 0x41, 0x7D}));
  EXPECT_EQ(frame.substr(0, 11),
            Bytes({0x7E, 0x7D, 0x9E, 0x7D, 0x9D, 0x01, 0x7D, 0x9E, 0x7D, 0x9D, 0x03}));
  EXPECT_EQ(frame.substr(11, 5), Bytes({0x7D, 0x9E, 0x41, 0x7D, 0x9D}));
  // The search starts at 1 to pass the start byte. A 0x7E anywhere later would look like the start
  // of another frame.
  EXPECT_EQ(frame.find('\x7E', 1), std::string::npos);

  TFrameReceiver receiver;
  std::vector<TRawFrame> frames;
  receiver.OnFrame = [&](const TRawFrame& f) { frames.push_back(f); };
  receiver.Feed(frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].ChecksumOk);
  EXPECT_EQ(frames[0].Destination, 0x7E);
  EXPECT_EQ(frames[0].Source, 0x7D);
  EXPECT_EQ(frames[0].N1, 0x7E);
  EXPECT_EQ(frames[0].N2, 0x7D);
  EXPECT_EQ(frames[0].Data, Bytes({0x7E, 0x41, 0x7D}));
}

TEST(Encoding, StuffsAChecksumByteOf7E) {
  // Find a one-byte payload whose checksum has a 0x7E byte.
  for (int b = 0; b < 256; ++b) {
    const std::string data(1, static_cast<char>(b));
    // The checksum is taken over the block before stuffing, and its own two bytes are stuffed
    // afterwards like the rest.
    const WORD crc = CRC::GetCRC(BuildBlock(2, 1, FrameTypeRequest, 0, 0, data));
    if ((crc & 0xFF) != 0x7E && (crc >> 8) != 0x7E) continue;
    const std::string frame = EncodeFrame(2, 1, FrameTypeRequest, 0, 0, data);
    EXPECT_EQ(frame.find('\x7E', 1), std::string::npos);
    // Index 7 is the first byte after the start byte and the six header bytes, none of which needs
    // stuffing here.
    EXPECT_NE(frame.find("\x7D\x9E", 7), std::string::npos);
    CodecProbe probe;
    probe.Codec.Feed(frame);
    ASSERT_EQ(probe.Frames.size(), 1u);
    EXPECT_EQ(probe.Frames[0].Data, data);
    return;
  }
  FAIL() << "no one-byte payload gives a checksum byte 0x7E";
}

TEST(Encoding, Accepts255BytesAndRefuses256) {
  CodecProbe probe;
  // The worst case for size: every byte needs an escape, so 255 payload bytes take 510 on the line
  // while the length byte still says 255.
  const std::string longest(255, '\x7E');
  probe.Codec.Send(longest, 2, false);
  ASSERT_EQ(probe.Sent.size(), 1u);
  probe.Codec.Feed(EncodeFrame(PCAddress, 2, FrameTypeReply, 0, 0, longest));
  ASSERT_EQ(probe.Frames.size(), 1u);
  EXPECT_EQ(probe.Frames[0].Data, longest);

  try {
    probe.Codec.Send(std::string(256, 'x'), 2, false);
    FAIL() << "a 256-byte payload was sent";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid data length: 256");
  }
  // The count is still 1, so the refused payload put nothing on the line.
  EXPECT_EQ(probe.Sent.size(), 1u);
}

TEST(Receiver, DropsBadFramesAndRecoversAtTheNextStartByte) {
  CodecProbe probe;
  std::string bad = Request(5, 0, 0, "\x50");
  // One flipped bit in the last byte makes the received checksum differ from the computed one.
  bad.back() = static_cast<char>(bad.back() ^ 0x01);
  std::string badEscape = Request(5, 0, 0, "\x51\x52");
  // Index 8 lies between the two payload bytes, 0x51 at 7 and 0x52 at 8, so the receiver meets the
  // bad escape in the middle of a frame.
  badEscape.insert(8, "\x7D\x41");  // an escape that means nothing
  const std::string empty = Request(5, 0, 0, "");
  const std::string good = Request(5, 0, 0, "\x53");
  probe.Codec.Feed(bad + "\x11\x22" + badEscape + empty + good);
  // Just two errors: the stray bytes 11 22 and the frame with an empty payload are passed over
  // without an error and without being delivered.
  EXPECT_EQ(probe.Errors, (std::vector<BYTE>{feChecksum, feEscape}));
  ASSERT_EQ(probe.Frames.size(), 1u);
  EXPECT_EQ(probe.Frames[0].Data, "\x53");
  EXPECT_EQ(probe.Frames[0].Source, 5);
  EXPECT_EQ(probe.Frames[0].Destination, PCAddress);
  EXPECT_FALSE(probe.Frames[0].IsReply);
}

TEST(Receiver, AnyChunkingGivesTheSameFrames) {
  const std::string stream = "\x01\x7D" + Request(5, 0, 0, "\x50\x7E\x7D") + "\xFF" +
                             EncodeFrame(PCAddress, 9, 0x80, 3, 4, std::string(200, '\x7D')) +
                             EncodeFrame(7, 9, FrameTypeReply, 1, 2, "\x11\x00") + Request(5, 1, 1, "\x7E");
  // Each call uses a new receiver, so nothing left from one way of splitting can affect the next.
  // Within a call the receiver has to carry an unfinished frame from chunk to chunk.
  auto frames = [](const std::vector<std::string>& chunks) {
    std::vector<TRawFrame> out;
    TFrameReceiver receiver;
    receiver.OnFrame = [&](const TRawFrame& f) { out.push_back(f); };
    for (const std::string& c : chunks) receiver.Feed(c);
    return out;
  };
  const std::vector<TRawFrame> whole = frames({stream});
  // The noise before the first start byte and the 0xFF between frames add no frames. The second
  // frame's type, 0x80, is neither constant used here, yet it is delivered and counts as a reply.
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[1].Type, 0x80);
  EXPECT_TRUE(whole[1].IsReply());
  for (const TRawFrame& f : whole) EXPECT_TRUE(f.ChecksumOk);

  // The fixed seed makes a failing split repeatable.
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < stream.size();) {
      // Pieces of 1 to 9 bytes can end inside a header, a checksum or an escape pair; the payload
      // of 200 bytes 0x7D alone is 200 such pairs. At the end substr returns just what is left.
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 9)(random);
      chunks.push_back(stream.substr(at, n));
      at += n;
    }
    const std::vector<TRawFrame> split = frames(chunks);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(split.size(), whole.size());
    for (std::size_t i = 0; i < split.size(); ++i) {
      EXPECT_EQ(split[i].Data, whole[i].Data);
      EXPECT_EQ(split[i].Source, whole[i].Source);
      EXPECT_EQ(split[i].Destination, whole[i].Destination);
      EXPECT_EQ(split[i].N1, whole[i].N1);
      EXPECT_EQ(split[i].N2, whole[i].N2);
      EXPECT_EQ(split[i].Checksum, whole[i].Checksum);
    }
  }
}

// ---- Sequence numbers -------------------------------------------------------

struct JudgementCase {
  // The numbers carried by the incoming request, then the two counters held for that peer, then
  // the expected verdict.
  BYTE N1, N2, PeerRequestNo, PeerReplyNo;
  bool Commit, Rollback, OutOfSequence;
};

TEST(Sequence, JudgesRequestsAgainstThePeerCounters) {
  const JudgementCase cases[] = {
      {7, 3, 7, 3, true, true, false},    // new request after our reply: commit, may roll back
      {7, 2, 7, 3, false, false, false},  // same N1, other N2: a repetition
      {8, 3, 7, 3, true, false, false},   // next request
      {9, 3, 7, 3, false, false, true},   // skipped one
      {8, 4, 7, 3, false, false, true},
      {0, 9, 255, 9, true, false, false},  // N1 wraps
  };
  for (const JudgementCase& c : cases) {
    // N2 equal to the stored reply number with N1 equal to the stored request number, or one above
    // it, gives a commit; a rollback is possible only when N1 is equal. The step wraps in a byte,
    // so 0 follows 255.
    const TSequenceVerdict v = JudgeSequence(c.N1, c.N2, c.PeerRequestNo, c.PeerReplyNo);
    // BYTE would be printed as a character, hence the int.
    EXPECT_EQ(v.Commit, c.Commit) << int(c.N1) << "," << int(c.N2);
    EXPECT_EQ(v.Rollback, c.Rollback) << int(c.N1) << "," << int(c.N2);
    EXPECT_EQ(v.OutOfSequence, c.OutOfSequence) << int(c.N1) << "," << int(c.N2);
  }
}

TEST(Sequence, ARepeatedRequestLosesItsFlagsOnceTheFirstWasCounted) {
  CodecProbe probe;
  TCounters& counters = probe.Codec.Counters();
  // The first request matches the stored 7 and 3 and gets both flags. Receiving it moves the reply
  // counter on, so the identical second one, still carrying N2 = 3, is judged a repetition.
  counters.Set(TCounter::PeerRequestNo, 5, 7);
  counters.Set(TCounter::PeerReplyNo, 5, 3);
  probe.Codec.Feed(Request(5, 7, 3, "\x50") + Request(5, 7, 3, "\x50"));
  ASSERT_EQ(probe.Frames.size(), 2u);
  EXPECT_TRUE(probe.Frames[0].Commit && probe.Frames[0].Rollback && !probe.Frames[0].OutOfSequence);
  EXPECT_FALSE(probe.Frames[1].Commit || probe.Frames[1].Rollback || probe.Frames[1].OutOfSequence);
  EXPECT_EQ(counters.PeerRequestNo(5), 7);
  // Two requests have moved the counter from 3 to 5; the repeated one counts as well.
  EXPECT_EQ(counters.PeerReplyNo(5), 5);

  // The PC's reply carries the peer numbers.
  probe.Codec.Send(std::string("\x50\x00", 2), 5, true);
  // The 7 and the last 5 are the peer counters checked above; the first 5 is the device's address.
  // The explicit length 2 keeps the zero byte in the payload.
  EXPECT_EQ(probe.Sent.back(), EncodeFrame(5, PCAddress, FrameTypeReply, 7, 5, std::string("\x50\x00", 2)));
}

TEST(Sequence, RequestsRepeatTheirNumbersUntilAReplyArrives) {
  CodecProbe probe;
  TCounters& counters = probe.Codec.Counters();
  counters.Set(TCounter::RequestNo, 2, 255);
  counters.Set(TCounter::RequestAck, 2, 40);
  // Sending alone leaves the counters as they are, so an unanswered request goes out again byte
  // for byte the same and the device can recognize the repeat.
  probe.Codec.Send("\x11", 2, false);
  probe.Codec.Send("\x11", 2, false);
  ASSERT_EQ(probe.Sent.size(), 2u);
  EXPECT_EQ(probe.Sent[0], EncodeFrame(2, PCAddress, FrameTypeRequest, 255, 40, "\x11"));
  EXPECT_EQ(probe.Sent[1], probe.Sent[0]);

  // The reply carries 0 and 41. RequestNo then goes from 255 to 0 and RequestAck from 40 to 41,
  // and the next request is sent with these numbers.
  probe.Codec.Feed(EncodeFrame(PCAddress, 2, FrameTypeReply, 0, 41, "\x11\x00"));
  ASSERT_EQ(probe.Frames.size(), 1u);
  EXPECT_TRUE(probe.Frames[0].IsReply);
  EXPECT_EQ(counters.RequestNo(2), 0);  // wrapped
  EXPECT_EQ(counters.RequestAck(2), 41);
  EXPECT_EQ(counters.PeerReplyNo(2), 0);  // replies leave the peer counters alone
  probe.Codec.Send("\x11", 2, false);
  EXPECT_EQ(probe.Sent.back(), EncodeFrame(2, PCAddress, FrameTypeRequest, 0, 41, "\x11"));
}

TEST(Codec, RepeatCountDefaultsToEight) {
  CodecProbe probe;
  EXPECT_EQ(probe.Codec.RepeatCount(), 8);
  probe.Codec.SetRepeatCount(3);
  EXPECT_EQ(probe.Codec.RepeatCount(), 3);
}
