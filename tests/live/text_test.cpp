// The text checks of the live line: ids, display names, platform words, service times,
// header values and the line's address.
#include <gtest/gtest.h>

#include "live/line.hpp"
#include "live/text.hpp"

using namespace melvok_desktop::live;

namespace {

TEST(LiveText, UuidCheck) {
  EXPECT_TRUE(uuid_check("0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6"));
  EXPECT_TRUE(uuid_check("0F8E2A34-1B2C-4D5E-8F90-A1B2C3D4E5F6"));
  EXPECT_FALSE(uuid_check("0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f"));    // 35
  EXPECT_FALSE(uuid_check("0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f60"));  // 37
  EXPECT_FALSE(uuid_check("0f8e2a341-b2c-4d5e-8f90-a1b2c3d4e5f6"));   // "-" elsewhere
  EXPECT_FALSE(uuid_check("0g8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6"));
  EXPECT_FALSE(uuid_check(""));
}

TEST(LiveText, NameTidy) {
  struct Case {
    std::string in, out;
  };
  const std::string fifty(50, 'a');
  const std::vector<Case> cases = {
      {" Blue\u200B  Fox\n", "Blue Fox"},
      {fifty, std::string(40, 'a')},
      {"\t\u00A0Ann\u2003\u3000Lee\u205F", "Ann Lee"},
      {"Ev\u202Eil\u2066\u200F\uFEFF\x7F\x01\u0085X", "Evil X"},  // U+0085 is white space, the rest goes
      {std::string("a\0b", 3), "ab"},
      {"Zoë 🦊 Ünal", "Zoë 🦊 Ünal"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_tidy(c.in), c.out) << c.in;
  // Forty scalar values, not bytes.
  std::string foxes;
  for (int i = 0; i < 45; ++i) foxes += "🦊";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "🦊";
  EXPECT_EQ(name_tidy(foxes), forty);
}

TEST(LiveText, PlatformWord) {
  EXPECT_EQ(platform_word("Linux x86_64 (Wayland)"), "linuxx8664waylan");
  EXPECT_EQ(platform_word("iOS 17.2"), "ios172");
  EXPECT_EQ(platform_word("Ünïx"), "nx");
  EXPECT_EQ(platform_word(""), "");
}

TEST(LiveText, IsoTime) {
  EXPECT_EQ(iso_time_ms("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(iso_time_ms("2023-11-14T22:13:20Z"), 1'700'000'000'000);
  EXPECT_EQ(iso_time_ms("2023-11-14T22:13:20.5Z"), 1'700'000'000'500);
  EXPECT_EQ(iso_time_ms("2023-11-14T22:13:20.123456Z"), 1'700'000'000'123);
  EXPECT_EQ(iso_time_ms("2016-12-31T23:59:60Z"), iso_time_ms("2017-01-01T00:00:00Z"));
  EXPECT_EQ(iso_time_ms("2023-11-14T22:13:20.Z"), 1'700'000'000'000);  // an empty fraction is 0 ms
  for (const char* bad : {"2023-11-14T22:13:20", "2023-11-14T22:13:2Z", "2023-13-14T22:13:20Z", "2023-11-00T22:13:20Z",
                          "2023-11-14T24:13:20Z", "2023-11-14T22:60:20Z", "2023-11-14T22:13:61Z", "2023-11-14 22:13:20Z",
                          "2023-11-14T22:13:20+01:00", "2023-11-14T22:13:20.1xZ"}) {
    EXPECT_FALSE(iso_time_ms(bad).has_value()) << bad;
  }
}

TEST(LiveText, HeaderValue) {
  EXPECT_TRUE(header_value_ok("bearer, abc.DEF-123_\t~"));
  EXPECT_FALSE(header_value_ok("bearer, abc\ndef"));
  EXPECT_FALSE(header_value_ok("bearer, abc\rdef"));
  EXPECT_FALSE(header_value_ok(std::string("x\x7f", 2)));
}

TEST(LiveLineUrl, UrlFromTheApiBase) {
  EXPECT_EQ(line_url("https://chat.example:8443/api/v1"), "wss://chat.example:8443/ws");
  EXPECT_EQ(line_url("https://127.0.0.1:8443/api/v1"), "wss://127.0.0.1:8443/ws");
  EXPECT_EQ(line_url("http://localhost/api/v1"), "ws://localhost/ws");
  EXPECT_EQ(line_url("https://chat.example"), "wss://chat.example/ws");
  EXPECT_FALSE(line_url("ftp://chat.example/api/v1"));
  EXPECT_FALSE(line_url("https:///api/v1"));
  EXPECT_FALSE(line_url("chat.example/api/v1"));

  auto a = line_address("wss://chat.example/ws");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->secure);
  EXPECT_EQ(a->host, "chat.example");
  EXPECT_EQ(a->port, "443");
  EXPECT_EQ(a->host_header, "chat.example");
  EXPECT_EQ(a->target, "/ws");
  auto b = line_address("ws://[::1]:8080/ws");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->secure);
  EXPECT_EQ(b->host, "::1");
  EXPECT_EQ(b->port, "8080");
  EXPECT_EQ(b->host_header, "[::1]:8080");
  EXPECT_FALSE(line_address("wss://host:99999/ws"));
  EXPECT_FALSE(line_address("wss://user@host/ws"));
  EXPECT_FALSE(line_address("https://host/ws"));
}

}  // namespace
