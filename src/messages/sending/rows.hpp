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
#include <span>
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

// One line of the chat pane before it is written; the defaults are those of a row whose kind
// has no use for the key. `std::nullopt` is written as null.
struct MessageRow {
  std::string id;
  std::string kind;  // "text", "file", "contact", "place", "sticker", "call", "notice", "deleted"
  std::string text;
  bool outgoing = false;
  std::int64_t at = 0;
  std::int64_t scheduled_for = 0;
  std::string name;
  std::string sender;
  int tone = 0;
  std::optional<std::string> sticker;
  std::optional<RowPlace> place;
  bool edited = false;
  bool forwarded = false;
  std::optional<std::string> quote;
  std::optional<std::string> quote_id;
  bool can_edit = false;
  bool can_unsend = false;
  const std::vector<RowReaction>* reactions = nullptr;  // none: []
  std::string status;
  std::vector<RowFile> files;
  std::optional<std::string> link_title;
  std::optional<RowLink> link;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> transcript;
  std::int64_t call_people = 0;
  std::vector<std::string> call_names;
  bool pinned = false;
  std::optional<std::string> fx;
};

// The writers: each key present, in the order the page and the fixtures expect.
Row row_write(const RowReactionPerson& person);
Row row_write(const RowReaction& reaction);
Row row_write(const RowLink& link);
Row row_write(const RowFile& file);
Row row_write(const RowPlace& place);
Row row_write(const MessageRow& row);

// The same rows written straight to compact JSON text, without building a JSON value first
// (a chat of thousands of rows is written on every open): appends byte for byte what the dump
// of `row_write(row)` gives, strings escaped by the JSON library's own writer, and throws the
// library's type_error for a text that is not UTF-8 as that dump does.
void row_text_append(std::string& out, const MessageRow& row);
// The rows as one JSON array, appended to `out`.
void rows_text_append(std::string& out, std::span<const MessageRow> rows);

// The shown names and name colours of the people of one chat's rows, each looked up in the
// history once (a chat of thousands of messages has few senders).
class RowPeople {
 public:
  struct Person {
    std::string name;
    int tone = 0;
  };
  explicit RowPeople(const chat::History& history) : history_(history) {}
  const Person& of(const std::string& user_id);

 private:
  const chat::History& history_;
  std::unordered_map<std::string, Person> seen_;
};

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
  mutable RowPeople people{history};  // filled as rows ask
};

// The context of one chat: its clearing, group flag, pins and grouped reactions, at wall `now`.
RowContext row_context_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                             std::string_view own_user);

// The reactions of the chat grouped by message id: one group per emoji in the order each emoji
// first came, each group's people in the order of their reactions (earliest `at` first).
std::unordered_map<std::string, std::vector<RowReaction>> reactions_grouped(const chat::History& history,
                                                                            std::string_view chat_id,
                                                                            std::string_view own_user,
                                                                            RowPeople& people);

// The row of one record of the chat, or none when the record is not shown or has no row kind.
std::optional<Row> message_row(const nlohmann::json& record, const RowContext& context);
// The same row as a typed value; its reactions point into `context`.
std::optional<MessageRow> message_row_read(const nlohmann::json& record, const RowContext& context);

// One chat's rows as typed values, oldest first (equal `at` in the history's order), with the
// context their reactions point into; neither copied nor moved for that reason.
struct ChatRows {
  ChatRows(const chat::History& history, std::string_view chat_id, std::int64_t now, std::string_view own_user);
  ChatRows(const ChatRows&) = delete;
  ChatRows& operator=(const ChatRows&) = delete;

  const RowContext context;
  std::vector<MessageRow> rows;
};

// The chat's rows, oldest first: every record of `messages` filed under the chat that is shown
// at `now` (wall clock, Unix ms) after the chat's clearing and has a row kind, with the chat's
// reactions grouped onto them. `own_user` marks the own reactions and names the own side.
std::vector<Row> chat_rows_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                                 std::string_view own_user);

}  // namespace melvok_desktop::messages
