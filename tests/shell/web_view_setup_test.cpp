// The answer to the web view's permission requests: capture and the device list for the page's
// own address only, nothing else for anyone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/web_view_setup.hpp"

namespace md = melvok_desktop;
using md::shell::PermissionAsk;

TEST(PermissionRule, CaptureAndDevicesOnlyForThePagesOwnAddress) {
  struct Case {
    PermissionAsk ask;
    std::optional<std::string> uri;
    bool allowed;
  };
  const Case cases[] = {
      {PermissionAsk::user_media, "app://localhost/index.html", true},
      {PermissionAsk::device_info, "app://localhost/index.html", true},
      {PermissionAsk::user_media, "app://localhost", true},
      {PermissionAsk::user_media, "app://localhost/", true},
      {PermissionAsk::device_info, "app://localhost/call.html?x=1", true},
      // Every other kind of request, from the page itself too.
      {PermissionAsk::other, "app://localhost/index.html", false},
      // Another site, or an address that only begins like the page's.
      {PermissionAsk::user_media, "https://example.com/", false},
      {PermissionAsk::user_media, "app://localhost.example.com/", false},
      {PermissionAsk::user_media, "app://localhostx/", false},
      {PermissionAsk::device_info, "app://localhost:8080/", false},
      {PermissionAsk::user_media, "http://localhost/", false},
      {PermissionAsk::user_media, "about:blank", false},
      {PermissionAsk::user_media, "", false},
      // A view that shows no address yet.
      {PermissionAsk::user_media, std::nullopt, false},
      {PermissionAsk::device_info, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri.value_or("(no address)") + " ask " + std::to_string(static_cast<int>(c.ask)));
    const std::optional<std::string_view> uri = c.uri ? std::optional<std::string_view>(*c.uri) : std::nullopt;
    EXPECT_EQ(md::shell::permission_allowed(c.ask, uri), c.allowed);
  }
}
