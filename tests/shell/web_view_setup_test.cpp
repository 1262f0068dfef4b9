// The answer to the web view's permission requests: capture and the device list for the page's
// own address only, nothing else for anyone; and what the setup gives a real web view.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/web_view_setup.hpp"
#include "support/env_set.hpp"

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

// On the test desktop, with the installed hunspell dictionaries (de_DE and en_US among them):
// the web view's own spell checker takes the languages through enchant.
TEST(WebViewSetup, CaptureOnAndTheSpellCheckerGetsTheLanguages) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  melvok_test::EnvSet home("HOME", std::nullopt);
  melvok_test::EnvSet lc_all("LC_ALL", std::nullopt);
  melvok_test::EnvSet lc_messages("LC_MESSAGES", std::nullopt);
  melvok_test::EnvSet lang("LANG", "de_AT.UTF-8");
  WebKitWebContext* context = webkit_web_context_new();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_ref_sink(view);
  md::shell::web_view_setup(WEBKIT_WEB_VIEW(view));

  EXPECT_TRUE(webkit_settings_get_enable_media_stream(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view))));
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  std::vector<std::string> languages;
  if (const gchar* const* list = webkit_web_context_get_spell_checking_languages(context)) {
    for (; *list != nullptr; ++list) languages.emplace_back(*list);
  }
  EXPECT_EQ(languages, (std::vector<std::string>{"de_DE", "en_US"}));

  g_object_unref(view);
  g_object_unref(context);
}
