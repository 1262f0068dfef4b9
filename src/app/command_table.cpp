#include "app/command_table.hpp"

#include <algorithm>
#include <vector>

#include "calls/calls_commands.hpp"
#include "callwin/callwin_commands.hpp"
#include "checks/checks_commands.hpp"
#include "conversations/conversations_commands.hpp"
#include "desktop/desktop_commands.hpp"
#include "emoji/emoji_data.hpp"
#include "files/files_commands.hpp"
#include "ground/ground.hpp"
#include "link/link_commands.hpp"
#include "lock/lock_commands.hpp"
#include "messages/messages_commands.hpp"
#include "people/people_commands.hpp"
#include "place/place_commands.hpp"
#include "preview/preview_commands.hpp"
#include "settings/settings_commands.hpp"
#include "stickers/stickers_commands.hpp"
#include "window/window_commands.hpp"

namespace melvok_desktop::app {
namespace {

// Each feature folder's rows; a new folder adds its one line here.
constexpr commands::Rows (*kFeatures[])() = {
    &calls::calls_commands,
    &callwin::callwin_commands,
    &checks::checks_commands,
    &conversations::conversations_commands,
    &desktop::desktop_commands,
    &emoji::emoji_commands,
    &files::files_commands,
    &ground::ground_commands,
    &link::link_commands,
    &lock::lock_commands,
    &messages::messages_commands,
    &people::people_commands,
    &place::place_commands,
    &preview::preview_commands,
    &settings::settings_commands,
    &stickers::stickers_commands,
    &window::window_commands,
};

bool name_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The rows ordered by length, then bytes, for the exact lookup.
const std::vector<const Command*>& sorted() {
  static const std::vector<const Command*> order = [] {
    std::vector<const Command*> out;
    for (auto rows : kFeatures) {
      for (const auto& c : rows()) out.push_back(&c);
    }
    std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return name_less(a->name, b->name); });
    return out;
  }();
  return order;
}

}  // namespace

std::span<const Command* const> command_table() { return sorted(); }

const Command* command_find(std::string_view name) {
  if (name.size() < 3 || name.size() > 18) return nullptr;
  const auto& order = sorted();
  auto it = std::lower_bound(order.begin(), order.end(), name,
                             [](const Command* c, std::string_view n) { return name_less(c->name, n); });
  if (it == order.end() || (*it)->name != name) return nullptr;
  return *it;
}

std::string command_table_fault() {
  std::vector<std::string_view> names;
  for (const Command* c : sorted()) names.push_back(c->name);
  std::sort(names.begin(), names.end());
  if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end()) {
    return "the command `" + std::string(*twice) + "` has two rows";
  }
  const auto protocol = protocol_names();
  for (auto name : protocol) {
    if (!std::binary_search(names.begin(), names.end(), name)) return "the command `" + std::string(name) + "` has no row";
  }
  for (auto name : names) {
    if (!std::binary_search(protocol.begin(), protocol.end(), name)) {
      return "the row `" + std::string(name) + "` is no command of the protocol";
    }
  }
  return {};
}

}  // namespace melvok_desktop::app
