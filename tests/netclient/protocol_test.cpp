/*
 * Feeds hand-written hex frames to protocol::parse and checks the kind of message, its fields and
 * the exact error text. The first byte of a frame picks the message and the fields behind it are
 * read in order, so a truncation error can name the offset where reading stopped. The tests unwrap
 * results through as<T>(), which turns a wrong kind into a test failure. Byte fields are views
 * into the frame, so a frame whose bytes are inspected later is kept in a named variable. The last
 * test goes the other way, from protocol::room_data back through parse.
 */
#include <gtest/gtest.h>

#include "netclient/msgpack.hpp"
#include "netclient/protocol.hpp"
#include "wire_builder.hpp"
#include "tests/support/secret.hpp"

namespace {

using testwire::Bytes;
using testwire::hex;

// A copy of the parsed message of the expected kind (byte slices still
// borrow from the frame).
template <typename T>
T as(const std::expected<protocol::RoomMessage, std::string>& m) {
  EXPECT_TRUE(m) << (m ? "" : m.error());
  // The error case is ruled out first, since *m may be read only when there is a message. ASSERT
  // macros can't be used in a function that returns a value, so a default T goes back and the
  // caller's checks still run.
  if (!m || !std::holds_alternative<T>(*m)) {
    ADD_FAILURE() << "another kind of message";
    return T{};
  }
  return std::get<T>(*m);
}

TEST(Protocol, SimpleCodes) {
  EXPECT_EQ(protocol::parse({}).error(), "empty frame");
  EXPECT_TRUE(std::holds_alternative<protocol::Leave>(*protocol::parse(hex("0c"))));
  EXPECT_TRUE(std::holds_alternative<protocol::Ping>(*protocol::parse(hex("12 01 02"))));
  EXPECT_TRUE(as<protocol::State>(protocol::parse(hex("0e"))).bytes.empty());
  EXPECT_TRUE(as<protocol::Patch>(protocol::parse(hex("0f"))).bytes.empty());
  const Bytes state = hex("0e 80 05");
  const auto s = as<protocol::State>(protocol::parse(state));
  EXPECT_EQ(s.bytes.data(), state.data() + 1);
  EXPECT_EQ(s.bytes.size(), 2u);
  // A code without a type of its own becomes Other. It is one plain byte, not a packed number: c8
  // 01 gives 200 and the 01 is ignored.
  EXPECT_EQ(as<protocol::Other>(protocol::parse(hex("10"))).code, 16);
  EXPECT_EQ(as<protocol::Other>(protocol::parse(hex("c8 01"))).code, 200);
  EXPECT_EQ(as<protocol::Other>(protocol::parse(hex("00"))).code, 0);
}

TEST(Protocol, Join) {
  // The handshake starts at offset 12: 1 code byte, 3 for the token, 7 for the serializer and 1
  // for its own length. The last byte, 99, lies beyond its 3 bytes and is left out.
  const Bytes frame = hex("0a 02 74 6b 06 73 63 68 65 6d 61 03 80 01 02 99");
  const auto j = as<protocol::Join>(protocol::parse(frame));
  EXPECT_SECRET_EQ(j.token, "tk");
  EXPECT_EQ(j.serializer, "schema");
  ASSERT_EQ(j.handshake.size(), 3u);
  EXPECT_EQ(j.handshake.data(), frame.data() + 12);

  // A frame may end after the serializer; the handshake is then empty, not an error.
  const auto bare = as<protocol::Join>(protocol::parse(hex("0a 00 06 73 63 68 65 6d 61")));
  EXPECT_TRUE(bare.handshake.empty());
  EXPECT_SECRET_EQ(as<protocol::Join>(protocol::parse(hex("0a 01 ff 00"))).token, "\xef\xbf\xbd");

  struct Case {
    const char* bytes;
    const char* error;
  };
  const Case failures[] = {
      {"0a", "truncated: 1 bytes wanted at 1 of 1"},
      {"0a 09 61 62 63", "truncated: 9 bytes wanted at 2 of 5"},
      {"0a 00", "truncated: 1 bytes wanted at 2 of 2"},
      {"0a 00 03 61", "truncated: 3 bytes wanted at 3 of 4"},
      {"0a 00 00 05 01", "truncated: 5 bytes wanted at 4 of 5"},
      {"0a 00 00 c1", "not a number: 0xc1"},
      // A count beyond any frame.
      {"0a 00 00 cb 00 00 00 00 00 00 f0 7f", "truncated: 18446744073709551615 bytes wanted at 12 of 12"},
      {"0a 00 00 cf ff ff ff ff ff ff ff ff", "truncated: 18446744073709551615 bytes wanted at 12 of 12"},
  };
  for (const auto c : failures) {
    auto m = protocol::parse(hex(c.bytes));
    ASSERT_FALSE(m) << c.bytes;
    EXPECT_EQ(m.error(), c.error) << c.bytes;
  }
}

TEST(Protocol, Error) {
  struct Case {
    const char* bytes;
    uint32_t code;
    const char* message;
  };
  // The code is squeezed into 32 bits: fb is -5 and gives 0, 2^32 stops at 4294967295, 3.3 drops
  // its fraction and NaN gives 0. A missing message reads as empty, while a missing code fails
  // below.
  const Case cases[] = {
      {"0b cd d0 07 a4 6f 6f 70 73", 2000, "oops"},
      {"0b fb", 0, ""},
      {"0b cb 00 00 00 00 00 00 f0 41", 4294967295u, ""},
      {"0b cb 66 66 66 66 66 66 0a 40", 3, ""},
      {"0b cb 00 00 00 00 00 00 f8 7f", 0, ""},
  };
  for (const auto c : cases) {
    const auto e = as<protocol::Error>(protocol::parse(hex(c.bytes)));
    EXPECT_EQ(e.code, c.code) << c.bytes;
    EXPECT_EQ(e.message, c.message) << c.bytes;
  }
  EXPECT_EQ(protocol::parse(hex("0b")).error(), "truncated: 1 bytes wanted at 1 of 1");
  EXPECT_EQ(protocol::parse(hex("0b 01 c0")).error(), "not a string: 0xc0");
}

TEST(Protocol, RoomData) {
  // The payload is one msgpack value, here a map of x to 1; the ff ff behind it is ignored.
  const auto text = as<protocol::RoomData>(protocol::parse(hex("0d a4 6d 6f 76 65 81 a1 78 01 ff ff")));
  EXPECT_EQ(std::get<std::string>(text.kind), "move");
  ASSERT_TRUE(text.payload);
  EXPECT_EQ(*text.payload->find("x"), json::Value(uint64_t{1}));

  const auto number = as<protocol::RoomData>(protocol::parse(hex("0d 07")));
  EXPECT_EQ(std::get<double>(number.kind), 7.0);
  EXPECT_FALSE(number.payload);

  const Bytes raw = hex("11 a1 62 01 02 03");
  const auto bytes = as<protocol::RoomDataBytes>(protocol::parse(raw));
  EXPECT_EQ(std::get<std::string>(bytes.kind), "b");
  EXPECT_EQ(Bytes(bytes.bytes.begin(), bytes.bytes.end()), hex("01 02 03"));
  EXPECT_TRUE(as<protocol::RoomDataBytes>(protocol::parse(hex("11 cc 09"))).bytes.empty());

  // An empty string is not accepted as a type: a0 falls through to the number reader, which
  // rejects it.
  EXPECT_EQ(protocol::parse(hex("0d a0")).error(), "not a number: 0xa0");
  EXPECT_EQ(protocol::parse(hex("0d")).error(), "truncated: 1 bytes wanted at 1 of 1");
  EXPECT_EQ(protocol::parse(hex("11")).error(), "truncated: 1 bytes wanted at 1 of 1");
  EXPECT_EQ(protocol::parse(hex("0d a3 61 62")).error(), "truncated: 3 bytes wanted at 2 of 4");
  EXPECT_EQ(protocol::parse(hex("0d 01 92 01")).error(), "msgpack: truncated");
  EXPECT_EQ(protocol::parse(hex("0d 01 c1")).error(), "msgpack: unsupported 0xc1");
}

TEST(Protocol, RoomDataFrames) {
  json::Object payload;
  payload.insert_or_assign("x", json::Value(1.5));
  payload.insert_or_assign("run", json::Value(true));
  const Bytes frame = protocol::room_data("move", json::Value(payload));
  Bytes expected = hex("0d a4 6d 6f 76 65");
  wire::pack(expected, json::Value(payload));
  EXPECT_EQ(frame, expected);
  const auto back = as<protocol::RoomData>(protocol::parse(frame));
  EXPECT_EQ(std::get<std::string>(back.kind), "move");
  EXPECT_EQ(*back.payload, json::Value(payload));

  // 40 characters exceed the 31 that a one-byte string prefix can hold, so the length moves to its
  // own byte: d9, then 0x28.
  const std::string forty(40, 't');
  const Bytes long_type = protocol::room_data(forty, std::nullopt);
  EXPECT_EQ(Bytes(long_type.begin(), long_type.begin() + 3), hex("0d d9 28"));
  const auto lt = as<protocol::RoomData>(protocol::parse(long_type));
  EXPECT_EQ(std::get<std::string>(lt.kind), forty);
  EXPECT_FALSE(lt.payload);

  // An empty type is written as 0xa0, which reads as no number.
  EXPECT_EQ(protocol::room_data("", std::nullopt), hex("0d a0"));
  EXPECT_FALSE(protocol::parse(protocol::room_data("", std::nullopt)));
}

}  // namespace
