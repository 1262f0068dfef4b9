#pragma once
// Placeholder until the live layer's ports land.
#include <functional>
namespace melvok_desktop {
struct SeenPorts {
  std::function<void()> tray_unread_off;
  std::function<void()> notices_withdraw;
};
struct Ports {
  SeenPorts seen;
};
}  // namespace melvok_desktop
