#pragma once
// The chat list of the home view: one row per chat, read from the history as last saved. The
// list never takes the history lock, so a sync round or a command that holds it never delays
// the list; on the way it restarts a device whose local files are gone and, after a quiet
// minute, removes the backgrounds of chats that are no longer listed.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "messages/history_file.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::conversations {

// How close (either way) a chat's `lastAt` and its newest message's `createdAt` must be for
// that message to tell who wrote the chat's last line, its state and its picture.
inline constexpr std::int64_t kLastLineWindowMs = 1000;
// The longest small picture (Base64 text) a row carries.
inline constexpr std::size_t kThumbTextMax = 16000;
// The backgrounds of chats no longer listed are removed at most once in this long.
inline constexpr std::int64_t kWallpaperTidyQuietMs = 60000;

// What the rows are made from besides the history.
struct HomeView {
  std::string own_user_id;
  std::int64_t now = 0;         // the wall clock, without the service's offset
  bool read_receipts = false;   // off: the account's own "read" shows as "delivered"
  // The chats the open duress view shows; none while it is closed.
  std::optional<std::vector<std::string>> duress;
};

// The rows in list order (the 25 keys of a row, in their order) and the message count.
struct HomeList {
  nlohmann::ordered_json chats = nlohmann::ordered_json::array();
  std::uint64_t messages = 0;
};

HomeList home_rows(const chat::History& history, const HomeView& view);

// The whole reply {linked, chats, messages} from the data folder and the key store; the
// kept History of `memo` is handed out while the file is unchanged. Errors: the key store's
// texts, the history file's read error, the unsealing's and "the stored history is damaged".
Result<nlohmann::ordered_json> home(const DataLayout& layout, const service::KeyStore& keys,
                                    messages::HistoryMemo& memo);

// The background clean-up's gate: exchanges `now` into the process-wide stamp and says
// whether more than a quiet minute passed since the previous stamp (0 at start).
bool wallpaper_tidy_due(std::int64_t now);

// Removes the backgrounds of chats that are not listed: every `ground_chats` entry of the
// settings whose id is not a listed one (photo and entry), and every file of `wallpapers`
// named as a UUID that is not, byte for byte, a listed id. Failures are passed over.
void wallpapers_tidy(const DataLayout& layout, const std::vector<std::string>& listed);

}  // namespace melvok_desktop::conversations
