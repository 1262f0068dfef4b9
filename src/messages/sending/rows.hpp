#pragma once
// The rows of the chat pane: one JSON object per shown record of a chat, every key always
// present and in a fixed order (the page reads them by position-independent keys, the contract
// fixtures compare the compact text byte for byte). Built anew on every read of the chat.
//
// Texts go into the rows as they are stored (the page shows them as text, never as markup);
// what the page turns into a picture or a path is checked here again, whatever road the record
// took into the history: pictures must be JPEG in standard Base64 of bounded size, a link's
// address is http or https, and a file's name is made safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"
#include "messages/sending/row_texts.hpp"

namespace melvok_desktop::messages {

using Row = nlohmann::ordered_json;

// One person among those who reacted with one emoji.
struct RowReactionPerson {
  std::string id;  // user id, "" when the reaction had none
  std::string name;
  int tone = 0;
  std::int64_t at = 0;
  bool me = false;
};

// The reactions with one emoji on one message; `by`, `at` and `by_me` tell the latest of them.
struct RowReaction {
  std::string emoji;
  std::int64_t n = 0;
  bool mine = false;
  std::string by;
  std::int64_t at = 0;
  bool by_me = false;
  std::vector<RowReactionPerson> who;  // the earliest first
};

// A link preview as the row shows it.
struct RowLink {
  std::string url, title, desc, site;
  std::optional<std::string> thumb;  // a checked JPEG picture in Base64
  bool video = false;
};

// One attached file as the row shows it.
struct RowFile {
  std::string what;  // the kind label
  std::string name;  // safe to show and save
  std::int64_t size = 0;
  std::int64_t seconds = 0;
  std::string view;
  std::optional<std::string> thumb;
  std::int64_t w = 0, h = 0;
};

// The writers: each key present, in the order the page and the fixtures expect.
Row row_write(const RowReactionPerson& person);
Row row_write(const RowReaction& reaction);
Row row_write(const RowLink& link);
Row row_write(const RowFile& file);
Row row_write(const RowPlace& place);

// A row of `kind` with every key at its default.
Row row_blank(std::string_view kind);

// What every row of one chat is read against, built once per chat.
struct RowContext {
  const chat::History& history;
  std::string own_user;
  std::int64_t cleared_at = 0;    // rows must be created after it
  std::int64_t now = 0;           // wall clock, Unix ms
  std::int64_t service_now = 0;   // `now` on the service's clock
  bool group = false;
  std::unordered_map<std::string, std::vector<RowReaction>> reactions;  // by message id
  std::unordered_set<std::string> pinned;
};

// The context of one chat: its clearing, group flag, pins and grouped reactions, at wall `now`.
RowContext row_context_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                             std::string_view own_user);

// The reactions of the chat grouped by message id: one group per emoji in the order each emoji
// first came, each group's people in the order of their reactions (earliest `at` first).
std::unordered_map<std::string, std::vector<RowReaction>> reactions_grouped(const chat::History& history,
                                                                            std::string_view chat_id,
                                                                            std::string_view own_user);

// The row of one record of the chat, or none when the record is not shown or has no row kind.
std::optional<Row> message_row(const nlohmann::json& record, const RowContext& context);

// The chat's rows, oldest first: every record of `messages` filed under the chat that is shown
// at `now` (wall clock, Unix ms) after the chat's clearing and has a row kind, with the chat's
// reactions grouped onto them. `own_user` marks the own reactions and names the own side.
std::vector<Row> chat_rows_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                                 std::string_view own_user);

}  // namespace melvok_desktop::messages
