// The wss line's address rule and its refusals, and the wire helpers.
#include <gtest/gtest.h>

#include "rtc/client/signal_channel.hpp"
#include "rtc/client/wire.hpp"

namespace {

using namespace melvok_desktop::rtc::client;

// Refused rows leave the expected strings as null pointers, so the loop must skip the comparisons
// for them.
TEST(RoomWssAddress, OnlyWssAddressesAreTaken) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
  };
  // Without a port, 443 is used and left out of host_header; a given port such as 7443 appears in
  // both. IPv6 brackets are removed from host but kept in host_header, and a missing path becomes
  // "/".
  const Case cases[] = {
      {"wss://127.0.0.1:7443/rtc", true, "127.0.0.1", "7443", "/rtc", "127.0.0.1:7443"},
      {"wss://relay.example/rtc?room=call-1", true, "relay.example", "443", "/rtc?room=call-1", "relay.example"},
      {"wss://[::1]:9000/rtc", true, "::1", "9000", "/rtc", "[::1]:9000"},
      {"wss://relay.example", true, "relay.example", "443", "/", "relay.example"},
      {"ws://127.0.0.1:7443/rtc", false},
      {"https://relay.example/rtc", false},
      {"WSS://relay.example/rtc", false},
      {"wss:///rtc", false},
      {"wss://relay.example:0/rtc", false},
      {"wss://relay.example:99999/rtc", false},
      {"wss://relay.example:/rtc", false},
      {"wss://user@relay.example/rtc", false},
      {"wss://[::1/rtc", false},
      {"wss://[1.2.3.4]/rtc", false},
      {"wss://relay.example/r tc", false},
      {"wss://relay.example/rtc\r\nX: y", false},
      {"wss://rel%61y.example/rtc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = wss_address(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << (a ? "" : a.error());
    if (!c.ok) continue;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->target, c.target);
    EXPECT_EQ(a->host_header, c.host_header);
  }
}

TEST(RoomWssAddress, ConnectRefusesOtherSchemesWithAClearError) {
  auto r = wss_connect("ws://127.0.0.1:1/rtc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the room address must start with wss://");
}

TEST(RoomWssAddress, ConnectToAClosedPortFails) {
  // Port 1 on loopback: nothing listens, the connection is refused at once.
  auto r = wss_connect("wss://127.0.0.1:1/rtc", WssOptions{std::chrono::milliseconds(5000)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the room relay cannot be reached");
}

TEST(RoomWire, Base64) {
  // "f" is 0x66: its first six bits are 25, or Z, and the remaining two padded with zeros are 32,
  // or g, hence "Zg==". The last entry passes its length of 3 because the zero byte would
  // otherwise end the string early.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\x10", 3), "/wAQ"}};
  for (const auto& [plain, coded] : table) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(bytes), coded);
    EXPECT_EQ(base64_decode(coded), bytes);
  }
  // Covers missing or surplus padding, data after padding, a space, and the "-" of the URL-safe
  // alphabet. Decoding must refuse these rather than return a partial result.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v=", "Zg==Zg==", "Zm 9", "Zm9-", "=Zm9"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(RoomWire, MediaMessagePrefix) {
  const std::vector<std::uint8_t> media = {1, 2, 3};
  const auto m = media_message("TR_1", media);
  // One length byte, the four characters of the sid, then the three media bytes: 8 in all. When
  // reading, a length of 5 with only one byte left must be refused.
  EXPECT_EQ(m.size(), 1 + 4 + 3u);
  const auto read = media_message_read(m);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sid, "TR_1");
  EXPECT_EQ(std::vector<std::uint8_t>(read->media.begin(), read->media.end()), media);
  EXPECT_FALSE(media_message_read(std::vector<std::uint8_t>{}));
  EXPECT_FALSE(media_message_read(std::vector<std::uint8_t>{0, 1}));     // empty sid
  EXPECT_FALSE(media_message_read(std::vector<std::uint8_t>{5, 'a'}));  // sid cut short
}

}  // namespace
