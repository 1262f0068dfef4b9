#pragma once
// The command rows of desktop integration: start at login, the unread mark, screen hiding,
// web links, the speech helper, the program's version and self-update.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/command.hpp"
#include "desktop/at_login.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::desktop {

commands::Rows desktop_commands();
void desktop_states_register(shell::StateRegistry& states);

// Progress of a self-update; the update writes the three words one at a time.
struct UpdateProgress {
  std::atomic<std::uint8_t> stage{0};
  std::atomic<std::uint64_t> got{0};
  std::atomic<std::uint64_t> of{0};
};

struct UpdateOffer;  // an update on offer (self-update builds it)

// The update on offer and the progress of installing it.
struct Offered {
  std::mutex mutex;
  std::shared_ptr<UpdateOffer> offer;
  UpdateProgress progress;
};

// Messages filed since the page last said it has seen them.
struct Unseen {
  std::atomic<std::int64_t> count{0};
};

// Whether `url` is a web address `open_link` hands to the browser.
bool web_address_ok(std::string_view url);

// The source revision the program was built from (40 lower-case hexadecimal digits).
std::string_view source_revision();

}  // namespace melvok_desktop::desktop
