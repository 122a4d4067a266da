/*
 * Checks how register requests are decoded and answered, using byte strings worked out by hand.
 * The path under test starts at the code byte, which selects a class through FindRequestClass;
 * Parse then decodes the bytes after the code, a handler fills in the answer fields, and
 * BuildReply writes code, result and payload. The first tests take these steps one at a time, and
 * the cycle tests run them together through ProcessRequest, including its error replies.
 * Multi-byte numbers have their low byte first in both directions, and reply texts fill 40 bytes.
 */
#include "driver/requests/untECRCmd.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace untECRCmd;

// Takes integers so that zero bytes and values above 127 can be listed directly; a plain literal
// would end at its first zero when converted to a string.
std::string Bytes(std::initializer_list<int> values) {
  std::string result;
  for (int v : values) result += static_cast<char>(v);
  return result;
}

// The byte comes first and the count second, the reverse of std::string's constructor.
std::string Repeat(int byte, std::size_t count) { return std::string(count, static_cast<char>(byte)); }

// Parses data (the bytes after the code) into a fresh request of code.
template <class T>
T ParseAs(const std::string& data) {
  // Data must keep the input unchanged, even where a decoded field such as a barcode is trimmed. A
  // failed Parse is reported, but the request is still returned and the caller's checks go on.
  T request;
  EXPECT_TRUE(request.Parse(data));
  EXPECT_EQ(request.Data, data);
  return request;
}

// One row for each request code, with the lengths that Parse and BuildReply have to keep to.
struct RequestKind {
  int Code;
  // Counts the data without the code byte. For 0x50 it is 6 for the sum, 3 for the date, 3 for the
  // time, 1 for the operator and 2 + 2 for the two numbers: 17.
  std::size_t MinLength;
  std::size_t ReplyLength;  // payload after code and result
};

// Reply lengths add up from the fields: 0x81 sends 40 + 5 + 1 + 4 = 50 (name, price, department,
// four taxes), 0x82 adds a type byte and a 5-byte weight for 56, and 0x90 sends four 5-byte sums,
// 20.
const RequestKind Kinds[] = {
    {0x50, 17, 0}, {0x51, 17, 0}, {0x52, 17, 0}, {0x80, 14, 0}, {0x81, 13, 50},
    {0x82, 9, 56}, {0x83, 9, 0},  {0x84, 14, 45}, {0x85, 9, 45}, {0x86, 9, 45},
    {0x87, 9, 0},  {0x88, 8, 6},  {0x90, 12, 20}, {0x91, 12, 0},
};

// Walks through all 256 byte values, so both a missing class and one for a code outside the table
// are noticed.
TEST(RequestClassTest, EveryCodeAndOnlyThoseHaveAClass) {
  std::set<int> codes;
  for (const RequestKind& k : Kinds) codes.insert(k.Code);
  for (int code = 0; code < 256; ++code) {
    const TEcrCmdClass requestClass = FindRequestClass(static_cast<BYTE>(code));
    ASSERT_EQ(requestClass != nullptr, codes.count(code) == 1) << code;
    if (requestClass) {
      // Guards against two entries being swapped: the object made for a code must report that same
      // code.
      EXPECT_EQ(requestClass()->GetCode(), code);
    }
  }
}

TEST(RequestClassTest, MinimumLengthAndReplyLength) {
  for (const RequestKind& k : Kinds) {
    SCOPED_TRACE(k.Code);
    const TEcrCmdClass requestClass = FindRequestClass(static_cast<BYTE>(k.Code));
    ASSERT_NE(requestClass, nullptr);
    EXPECT_FALSE(requestClass()->Parse(""));
    // One byte below the minimum must fail and the minimum itself must pass. Each Parse gets a new
    // object, so no result depends on an earlier one.
    EXPECT_FALSE(requestClass()->Parse(Repeat(0x31, k.MinLength - 1)));
    auto request = requestClass();
    EXPECT_TRUE(request->Parse(Repeat(0x31, k.MinLength)));
    request->Result = 0x5A;
    const std::string reply = request->BuildReply();
    EXPECT_EQ(reply.size(), 2 + k.ReplyLength);
    EXPECT_EQ(reply.substr(0, 2), Bytes({k.Code, 0x5A}));
    // Extra bytes are accepted; the length is a lower bound, not an exact size.
    EXPECT_TRUE(requestClass()->Parse(Repeat(0x31, k.MinLength + 30)));
  }
}

TEST(RequestDecodeTest, PayCommands) {
  // 0x39, 0x30 is 0x3039 = 12345, and 0x34, 0x12 is 0x1234. The date and time values all differ,
  // so exchanged fields would show.
  const std::string data = Bytes({0x39, 0x30, 0, 0, 0, 0, 31, 12, 5, 23, 59, 58, 7, 0x34, 0x12, 0xFF, 0xFF});
  const auto in = ParseAs<TPayIn>(data);
  EXPECT_EQ(in.Summ, 12345);
  EXPECT_EQ(in.Day, 31);
  EXPECT_EQ(in.Month, 12);
  EXPECT_EQ(in.Year, 5);
  EXPECT_EQ(in.Hour, 23);
  EXPECT_EQ(in.Min, 59);
  EXPECT_EQ(in.Sec, 58);
  EXPECT_EQ(in.Operator, 7);
  EXPECT_EQ(in.DocNum, 0x1234);
  EXPECT_EQ(in.Number, 0xFFFF);
  // Six bytes of 0xFF give 2^48 - 1, so the sum needs more than 32 bits and is read without a
  // sign.
  EXPECT_EQ(ParseAs<TPayOut>(Repeat(0xFF, 6) + Repeat(0, 11)).Summ, 281474976710655);
  EXPECT_EQ(ParseAs<TSClose>(Repeat(0, 17)).Summ, 0);
}

TEST(RequestDecodeTest, Registrations) {
  // Quantity and price take five bytes each: 0xE8, 3 is 1000, and five times 0xFF is 2^40 - 1.
  const auto free = ParseAs<TRFree>(Bytes({1, 2, 0xE8, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 10}));
  EXPECT_EQ(free.RegType, 1);
  EXPECT_EQ(free.RegSign, 2);
  EXPECT_EQ(free.Quantity, 1000);
  EXPECT_EQ(free.Price, 1099511627775);  // unsigned on the way in
  EXPECT_EQ(free.Department, 9);
  EXPECT_EQ(free.Operator, 10);

  // 0x40, 0xE2, 1 is 0x01E240 = 123456.
  const auto code = ParseAs<TRCode>(Bytes({3, 4, 1, 0, 0, 0, 0, 0x40, 0xE2, 1, 0, 0, 11}));
  EXPECT_EQ(code.RegType, 3);
  EXPECT_EQ(code.RegSign, 4);
  EXPECT_EQ(code.Quantity, 1);
  EXPECT_EQ(code.Code, 123456);
  EXPECT_EQ(code.Operator, 11);

  // The barcode is whatever follows the eight fixed bytes, without the blanks around it.
  const auto bcode = ParseAs<TRBCode>(Bytes({5, 6, 2, 0, 0, 0, 0, 12}) + "  4600000000000 ");
  EXPECT_EQ(bcode.RegType, 5);
  EXPECT_EQ(bcode.RegSign, 6);
  EXPECT_EQ(bcode.Quantity, 2);
  EXPECT_EQ(bcode.Operator, 12);
  EXPECT_EQ(bcode.Barcode, "4600000000000");
  // Control characters are trimmed at both ends like blanks, while the blank inside the text
  // stays.
  EXPECT_EQ(ParseAs<TRBCode>(Repeat(0, 8) + "\r\n\t12 34\x01\x1F").Barcode, "12 34");
  EXPECT_EQ(ParseAs<TRBCode>(Repeat(0, 8) + " ").Barcode, "");
  // Such bytes are negative where char is signed; a trim comparing them as signed values with a
  // blank would remove them.
  EXPECT_EQ(ParseAs<TRBCode>(Repeat(0, 8) + "\xC0\xC1").Barcode, "\xC0\xC1");  // 8-bit text kept
}

TEST(RequestDecodeTest, DiscountsTakeTheDiscountSignFirst) {
  const auto free = ParseAs<TDFree>(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(free.RegType, 1);
  EXPECT_EQ(free.DscSign, 2);
  EXPECT_EQ(free.RegSign, 3);
  // Bytes 4 to 8 with the lowest first give 0x0807060504; five different values expose any wrong
  // order or offset.
  EXPECT_EQ(free.Summ, 0x0807060504);
  EXPECT_EQ(free.Operator, 9);

  const auto code = ParseAs<TDCode>(Bytes({1, 2, 3, 10, 0, 0, 0, 0, 20, 0, 0, 0, 0, 14}));
  EXPECT_EQ(code.RegType, 1);
  EXPECT_EQ(code.DscSign, 2);
  EXPECT_EQ(code.RegSign, 3);
  EXPECT_EQ(code.Code, 10);
  EXPECT_EQ(code.RecSumm, 20);
  EXPECT_EQ(code.Operator, 14);

  // The nine fixed bytes are enough here and leave the barcode empty, whereas TRBCode needs at
  // least one byte after its eight.
  const auto bare = ParseAs<TDBCode>(Bytes({1, 2, 3, 30, 0, 0, 0, 0, 9}));
  EXPECT_EQ(bare.DscSign, 2);
  EXPECT_EQ(bare.RegSign, 3);
  EXPECT_EQ(bare.RecSumm, 30);
  EXPECT_EQ(bare.Operator, 9);
  EXPECT_EQ(bare.Barcode, "");
  EXPECT_EQ(ParseAs<TDBCode>(Repeat(0, 9) + " 2000000000015 ").Barcode, "2000000000015");

  const auto query = ParseAs<TDQuery>(Bytes({1, 2, 3, 0, 0, 0, 0, 1, 9}));
  EXPECT_EQ(query.RegType, 1);
  EXPECT_EQ(query.DscSign, 2);
  EXPECT_EQ(query.RegSign, 3);
  // Only the fifth byte is set, so a value cut to 32 bits would come out as 0.
  EXPECT_EQ(query.RecSumm, 0x100000000);
  EXPECT_EQ(query.Operator, 9);
}

TEST(RequestDecodeTest, PaymentsAndReceipts) {
  const auto free = ParseAs<TPFree>(Bytes({1, 2, 3, 0x10, 0x27, 0, 0, 0, 9}));
  EXPECT_EQ(free.PayType, 1);
  EXPECT_EQ(free.RegType, 2);
  EXPECT_EQ(free.RegSign, 3);
  EXPECT_EQ(free.Summ, 10000);
  EXPECT_EQ(free.Operator, 9);

  const auto query = ParseAs<TPQuery>(Bytes({1, 2, 5, 0, 0, 0, 0, 8}));
  EXPECT_EQ(query.RegType, 1);
  EXPECT_EQ(query.RegSign, 2);
  EXPECT_EQ(query.RecSumm, 5);
  EXPECT_EQ(query.Operator, 8);

  // The same twelve bytes go to both classes, which must fill their TReceiptRec alike. The last
  // four bytes differ, so DocNum and RecNum show both their order and their byte order.
  const std::string receipt = Bytes({4, 1, 31, 12, 99, 23, 59, 58, 0x01, 0x02, 0x03, 0x04});
  const auto close = ParseAs<TRClose>(receipt);
  const auto cancel = ParseAs<TRCancel>(receipt);
  for (const TReceiptRec& r : {close.Receipt, cancel.Receipt}) {
    EXPECT_EQ(r.Operator, 4);
    EXPECT_EQ(r.RegType, 1);
    EXPECT_EQ(r.Day, 31);
    EXPECT_EQ(r.Month, 12);
    EXPECT_EQ(r.Year, 99);
    EXPECT_EQ(r.Hour, 23);
    EXPECT_EQ(r.Min, 59);
    EXPECT_EQ(r.Sec, 58);
    EXPECT_EQ(r.DocNum, 0x0201);
    EXPECT_EQ(r.RecNum, 0x0403);
  }
}

TEST(RequestReplyTest, TextAndNumberFields) {
  const std::string name45 = "0123456789012345678901234567890123456789ABCDE";
  // Longer text is cut after 40 bytes and shorter text is padded with blanks, so the fields that
  // follow keep their offsets.
  EXPECT_EQ(TextField(name45), name45.substr(0, 40));
  EXPECT_EQ(TextField("\xCC\xEE\xEB"), "\xCC\xEE\xEB" + Repeat(' ', 37));
  EXPECT_EQ(TextField(""), Repeat(' ', 40));
  // A zero byte does not end the text: its length counts, so 3 bytes are kept and 37 blanks added.
  EXPECT_EQ(TextField(std::string("a\0b", 3)), std::string("a\0b", 3) + Repeat(' ', 37));
  // Only the low five bytes are sent. 2^40 therefore becomes five zeros, and -1 and 2^40 - 1 give
  // the same five bytes of 0xFF.
  const struct {
    std::int64_t Value;
    std::string Bytes;
  } numbers[] = {
      {-1, Repeat(0xFF, 5)},
      {1099511627776, Repeat(0, 5)},
      {1099511627775, Repeat(0xFF, 5)},
      {2147483647, Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0})},
      {-2, Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF})},
      {1000, Bytes({0xE8, 3, 0, 0, 0})},
  };
  for (const auto& n : numbers) EXPECT_EQ(NumberField(n.Value), n.Bytes) << n.Value;
}

TEST(RequestReplyTest, AnswerLayouts) {
  TRCode code;
  code.Result = 0;
  // Has 43 characters, so the last three must not reach the reply.
  code.WareName = "0123456789012345678901234567890123456789XYZ";
  code.Price = -1;
  code.Department = 3;
  code.Tax1 = 1, code.Tax2 = 2, code.Tax3 = 3, code.Tax4 = 4;
  EXPECT_EQ(code.BuildReply(),
            Bytes({0x81, 0}) + code.WareName.substr(0, 40) + Repeat(0xFF, 5) + Bytes({3, 1, 2, 3, 4}));

  TRBCode bcode;
  bcode.Result = 0x77;
  bcode.BarcodeType = 9;
  bcode.WareName = "Milk";
  // One more than five bytes can hold; the reply carries zeros for it.
  bcode.Price = 1099511627776;
  bcode.Department = 2;
  bcode.Tax4 = 4;
  bcode.Weight = 1500;
  // Tax1 to Tax3 were not set and must go out as 0. The weight 1500 is 0x05DC, sent as 0xDC, 5.
  EXPECT_EQ(bcode.BuildReply(), Bytes({0x82, 0x77, 9}) + "Milk" + Repeat(' ', 36) + Repeat(0, 5) +
                                    Bytes({2, 0, 0, 0, 4, 0xDC, 5, 0, 0, 0}));

  TDCode dcode;
  TDBCode dbcode;
  TDQuery dquery;
  dcode.DscText = dbcode.DscText = dquery.DscText = "-5%";
  dcode.DscSumm = dbcode.DscSumm = dquery.DscSumm = 250;
  // Three characters and 37 blanks, then 250 in five bytes; the three requests differ only in
  // their code byte.
  const std::string discount = "-5%" + Repeat(' ', 37) + Bytes({250, 0, 0, 0, 0});
  EXPECT_EQ(dcode.BuildReply(), Bytes({0x84, 0}) + discount);
  EXPECT_EQ(dbcode.BuildReply(), Bytes({0x85, 0}) + discount);
  EXPECT_EQ(dquery.BuildReply(), Bytes({0x86, 0}) + discount);

  TPQuery pquery;
  pquery.PayType = 2;
  pquery.PaySumm = 2147483647;
  EXPECT_EQ(pquery.BuildReply(), Bytes({0x88, 0, 2, 0xFF, 0xFF, 0xFF, 0x7F, 0}));
  pquery.PaySumm = -1;
  EXPECT_EQ(pquery.BuildReply(), Bytes({0x88, 0, 2}) + Repeat(0xFF, 5));

  TRClose close;
  close.Tax1Summ = 1, close.Tax2Summ = 0x0102, close.Tax3Summ = -1, close.Tax4Summ = 0x0504030201;
  EXPECT_EQ(close.BuildReply(), Bytes({0x90, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0}) + Repeat(0xFF, 5) +
                                    Bytes({1, 2, 3, 4, 5}));

  TPayIn payIn;
  payIn.Result = 0xFF;  // sent as the client set it
  EXPECT_EQ(payIn.BuildReply(), Bytes({0x50, 0xFF}));
}

// The code and 17 data bytes, 18 in all. Cutting it to 17 leaves 16 bytes of data, one below the
// minimum.
const std::string PayInFrame =
    Bytes({0x50, 0x39, 0x30, 0, 0, 0, 0, 31, 12, 5, 23, 59, 58, 7, 1, 0, 2, 0});

// The cycle for one frame, with or without a client.
struct CycleCase {
  const char* Name;
  std::string Payload;
  // The flag handed to ProcessRequest; it takes precedence over the other checks.
  bool OutOfSequence;
  bool WithHandler;
  // No value means that nothing at all is sent, unlike an error reply of code and result byte.
  std::optional<std::string> Reply;
};

// The cases fix the order of the checks: sequence (0xCC), then unknown code (0xC9), then length
// (0xCA), then a missing client. Thus 0x53 out of sequence answers 0xCC, and a short frame answers
// 0xCA even without a client.
TEST(RequestCycleTest, ErrorRepliesAndSilence) {
  const CycleCase cases[] = {
      {"code alone", Bytes({0x50}), false, true, Bytes({0x50, 0xCA})},
      {"code alone, no client", Bytes({0x50}), false, false, Bytes({0x50, 0xCA})},
      {"unknown code", Bytes({0x53, 1, 2, 3}), false, true, Bytes({0x53, 0xC9})},
      {"unknown code, no client", Bytes({0x53}), false, false, Bytes({0x53, 0xC9})},
      {"unknown 0x89", Bytes({0x89}), false, false, Bytes({0x89, 0xC9})},
      {"unknown 0xFF", Bytes({0xFF}), false, false, Bytes({0xFF, 0xC9})},
      {"out of sequence first", Bytes({0x53}), true, true, Bytes({0x53, 0xCC})},
      {"out of sequence PayIn", PayInFrame, true, true, Bytes({0x50, 0xCC})},
      {"out of sequence, no client", PayInFrame, true, false, Bytes({0x50, 0xCC})},
      {"RBCode of 8 bytes", Bytes({0x82}) + Repeat(0x30, 8), false, true, Bytes({0x82, 0xCA})},
      {"PayIn one byte short", PayInFrame.substr(0, 17), false, true, Bytes({0x50, 0xCA})},
      {"no client", PayInFrame, false, false, std::nullopt},
      {"empty frame", "", false, true, std::nullopt},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool asked = false;
    // Left empty, it stands for no client connected.
    TRequestHandler handler;
    if (c.WithHandler) handler = [&asked](TEcrCmd&) { asked = true; };
    EXPECT_EQ(ProcessRequest(c.Payload, 5, false, false, c.OutOfSequence, handler), c.Reply);
    // In none of these cases may the handler run, even where one was given.
    EXPECT_FALSE(asked);
  }
}

TEST(RequestCycleTest, TheClientAnswersInPlace) {
  int calls = 0;
  // After the code come type and sign, then quantity 1, code 0x2A = 42 and operator 3. The
  // arguments after the frame are the address, commit, rollback and the out-of-sequence flag.
  auto reply = ProcessRequest(Bytes({0x81, 1, 0, 1, 0, 0, 0, 0, 0x2A, 0, 0, 0, 0, 3}), 0x17, true, false,
                              false, [&calls](TEcrCmd& request) {
                                ++calls;
                                EXPECT_EQ(request.Addr, 0x17);
                                EXPECT_TRUE(request.Commit);
                                EXPECT_FALSE(request.Rollback);
                                EXPECT_EQ(request.Data.size(), 13u);
                                // Checked before the cast, which does no check of its own. A
                                // failed ASSERT leaves only the lambda, not the test.
                                ASSERT_EQ(request.GetCode(), TRCode::RequestCode);
                                auto& code = static_cast<TRCode&>(request);
                                EXPECT_EQ(code.Code, 42);
                                code.Result = 0x33;
                                code.WareName = "Bread";
                                code.Price = 4500;
                              });
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(reply);
  // 4500 is 0x1194, sent as 0x94, 0x11, 0, 0, 0; the five zeros after it are the department and
  // the four taxes, which the handler did not set.
  EXPECT_EQ(*reply, Bytes({0x81, 0x33}) + "Bread" + Repeat(' ', 35) + Bytes({0x94, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}));

  reply = ProcessRequest(PayInFrame, 2, false, true, false, [](TEcrCmd& request) {
    EXPECT_FALSE(request.Commit);
    EXPECT_TRUE(request.Rollback);
    EXPECT_EQ(static_cast<TPayIn&>(request).Summ, 12345);
  });
  // The handler left Result alone, so the reply carries its initial 0.
  EXPECT_EQ(reply, Bytes({0x50, 0}));
}

TEST(RequestCycleTest, AFailingClientGetsNoReply) {
  // The exception must pass through ProcessRequest unchanged, so the caller gets no reply string
  // that it could send.
  EXPECT_THROW(ProcessRequest(PayInFrame, 2, false, false, false,
                              [](TEcrCmd&) { throw std::runtime_error("client failed"); }),
               std::runtime_error);
}

}  // namespace
