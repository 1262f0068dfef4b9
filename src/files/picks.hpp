#pragma once
// Files picked or dropped for sending, the several files picked at once, and the media opened
// for playing: the managed states of the file features.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/notifier.hpp"
#include "base/result.hpp"

namespace melvok_desktop::files {

// The file picked (in the open dialog) or dropped for sending: the page knows it only by its
// token, never by its path.
struct Pick {
  std::string token;  // 36 lower-case characters of a fresh random UUID
  std::filesystem::path path;  // as the system gave it
};

// At most one pick; a new one replaces the old.
struct Picks {
  std::mutex mutex;
  std::optional<Pick> current;
};

// What the page learns of a pick.
struct Picked {
  std::string token;
  std::string name;  // the file's own name made safe to show (empty when it is not UTF-8)
  std::uint64_t size = 0;
  bool picture = false;  // the page may load it as a picture (`pick_picture`)
};

// The largest picture the page is given as a picture, in bytes.
inline constexpr std::uint64_t kPictureMax = 20'971'520;

// One piece of drop news for the page's `drop_wait`: "over" (files are dragged over the main
// window), "drop" (with the pick made of the first file, or the word why it could not be
// picked) or "left" (the drag left, or brought nothing usable).
struct DropNews {
  std::string kind;
  std::optional<Picked> picked;
  std::uint64_t more = 0;  // dropped files beyond the first, not taken
  std::optional<std::string> why;
};

// Drop news, oldest first, without a bound; the notifier wakes a waiting `drop_wait`.
struct Drops {
  std::mutex mutex;
  std::deque<DropNews> queue;
  Notifier notifier;
};

struct PlayingMedia;  // media opened for playing

struct Playing {
  std::mutex mutex;
  std::optional<std::string> name;
  std::shared_ptr<PlayingMedia> media;
};

// One of the files picked together for an album: the chosen file itself, never a copy.
struct SeveralEntry {
  std::string token;
  std::filesystem::path path;
};

// The files of the last several-file pick, in the order they were listed to the page.
struct Several {
  std::mutex mutex;
  std::vector<SeveralEntry> items;
};

// Checks `path` and makes it the current pick (replacing any other): the pick's `Picked`, or
// "no_such_file", "not_a_file", "empty_file", "could_not_read_file" or the random source's
// failure. The file is read only for its first 16 bytes, outside the lock.
Result<Picked> pick_add(Picks& picks, const std::filesystem::path& path);

// The current pick's path when its token is `token` byte for byte, else "no_such_file".
Result<std::filesystem::path> pick_path(Picks& picks, std::string_view token);

// The path of the first entry of `several` whose token is `token`, else "no_such_file".
Result<std::filesystem::path> several_lookup(Several& several, std::string_view token);

// Appends `news` to the queue and wakes `drop_wait`.
void drops_push(Drops& drops, DropNews news);

// The page's form of a pick: {token, name, size, picture}, in this order.
nlohmann::ordered_json picked_json(const Picked& picked);

// `drop_wait`'s answer for one piece of news: {kind, picked, more, why}, in this order.
nlohmann::ordered_json drop_news_json(const DropNews& news);

}  // namespace melvok_desktop::files
