#pragma once
// Links opened from outside the program (a later start's argument, the single-instance
// socket): recognised, filed, and waiting for the page.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/notifier.hpp"

namespace melvok_desktop::link {

// A link opened from outside, waiting for the page.
struct OpenedItem {
  enum class Kind { contact, join } kind;
  std::string link;  // contact: the link rebuilt as the web address
};

struct OpenedLinks {
  std::mutex mutex;
  std::uint64_t id = 0;  // id of the last filed item
  std::optional<OpenedItem> pending;
  Notifier notifier;
};

// The service's web site origin (a build-time setting).
std::string_view web_origin();

// What a handed-over text files, or none when it is not a recognised link.
std::optional<OpenedItem> opened_link_classify(std::string_view text, std::string_view origin);
// Files a recognised link in `OpenedLinks` and wakes the page's waits; false when ignored.
bool opened_link_put(OpenedLinks& links, std::string_view text);

}  // namespace melvok_desktop::link
