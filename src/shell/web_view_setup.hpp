#pragma once
// How each web view that shows the page is prepared once its window is made: capture from the
// camera and microphone is switched on, and the view's permission requests get a fixed answer.
#include <optional>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace melvok_desktop::shell {

// What a permission request of the web view asks for.
enum class PermissionAsk {
  user_media,   // the camera or the microphone
  device_info,  // the list of capture devices
  other,        // anything else (notifications, the screen, places, pointer lock...)
};

// The rule: camera, microphone and the device list are allowed to the page's own address
// (exactly its origin, or the origin followed by "/..."); everything else, and every request of
// a view that shows no address, is denied.
bool permission_allowed(PermissionAsk ask, std::optional<std::string_view> view_uri);

// Switches media capture on for `view` and answers its permission requests by the rule above
// (each one reported as handled). Main thread.
void web_view_setup(WebKitWebView* view);

}  // namespace melvok_desktop::shell
