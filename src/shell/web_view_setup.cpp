#include "shell/web_view_setup.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/bridge.hpp"

namespace melvok_desktop::shell {
namespace {

PermissionAsk ask_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Sharing the screen goes through its own helper program, never through the page.
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionAsk::other;
    return PermissionAsk::user_media;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionAsk::device_info;
  return PermissionAsk::other;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::optional<std::string_view> shown = uri != nullptr ? std::optional<std::string_view>(uri) : std::nullopt;
  if (permission_allowed(ask_of(request), shown)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

bool permission_allowed(PermissionAsk ask, std::optional<std::string_view> view_uri) {
  if (ask == PermissionAsk::other || !view_uri) return false;
  const std::string_view uri = *view_uri;
  if (uri == kPageOrigin) return true;
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) && uri[kPageOrigin.size()] == '/';
}

void web_view_setup(WebKitWebView* view) {
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace melvok_desktop::shell
