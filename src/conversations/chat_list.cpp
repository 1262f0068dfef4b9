/*
 * Builds the home view's reply from the data folder. home checks the folder, restarts a device
 * whose local data is lost, reads key and session, loads the history through the memo and passes
 * it to home_rows. That function indexes users and chats by id, finds each chat's newest message,
 * makes one row per visible chat and sorts the rows. When an unfiltered, non-empty list comes out
 * and wallpaper_tidy_due agrees, wallpapers_tidy then drops the backgrounds of unlisted chats.
 * Between calls only the tidy stamp here and the caller's memo are kept.
 */
#include "conversations/chat_list.hpp"

#include <algorithm>
#include <limits>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "base/utf8.hpp"
#include "chat/chat_list.hpp"
#include "chat/classify.hpp"
#include "chat/message_files.hpp"
#include "chat/names.hpp"
#include "chat/preview.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "ground/ground.hpp"
#include "live/text.hpp"
#include "messages/base64.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sending/seen.hpp"
#include "service/session.hpp"
#include "service/settings.hpp"
#include "shell/lost_device.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using chat::int_at;
using chat::text_at;

constexpr std::string_view kMissedCallGlyph = "\xF0\x9F\x93\x9E \xE2\x9C\x97";  // U+1F4DE U+0020 U+2717
constexpr std::string_view kCallGlyph = "\xF0\x9F\x93\x9E";                     // U+1F4DE

// Holds the time of the latest gate call, not of the latest clean-up. It is atomic because it is
// shared by the whole process.
std::atomic<std::int64_t> tidy_stamp{0};

// The first record of an array by its `id` text, as the record readers find it, made once per
// call so that no row scans the whole array again.
using FirstById = std::unordered_map<std::string_view, const json*>;

// The keys are views into the `id` texts and the values point at the records, so the index is
// valid only while `array` lives unchanged. Records without a text `id` are left out.
FirstById first_by_id(const json& array) {
  FirstById out;
  for (const json& record : chat::records_of(array)) {
    // try_emplace leaves an existing entry alone, which is what makes the first of several records
    // with the same id win.
    if (const std::string* id = text_at(record, "id")) out.try_emplace(*id, &record);
  }
  return out;
}

const json* found(const FirstById& index, std::string_view id) {
  auto it = index.find(id);
  return it != index.end() ? it->second : nullptr;
}

// What the list keeps of a chat's newest message.
struct LastLine {
  std::int64_t created_at = 0;
  std::string who;
  std::string status;
  // `status` is filled only when this is set; for other people's messages it stays empty.
  bool own_line = false;
  std::optional<std::string> thumb;
  bool video = false;
  bool kinded = false;
};

std::string_view text_or_empty(const json& object, std::string_view key) {
  const std::string* t = text_at(object, key);
  return t != nullptr ? std::string_view(*t) : std::string_view();
}

// The first word of a name, split at Unicode white space.
std::string first_word(std::string_view name) {
  // `start` stays npos until the first character that is not white space, so leading space is
  // skipped. For "  Ann Lee" it becomes 2, the next space is met at 5, and substr(2, 3) gives
  // "Ann". A name of white space alone gives an empty text.
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < name.size()) {
    const std::size_t at = i;
    auto c = utf8::next(name, i);
    if (!c) {
      ++i;  // a byte that is not UTF-8 belongs to the word
      if (start == std::string_view::npos) start = at;
      continue;
    }
    if (utf8::white_space(*c)) {
      if (start != std::string_view::npos) return std::string(name.substr(start, at - start));
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  return start == std::string_view::npos ? std::string() : std::string(name.substr(start));
}

// Reduces a message's status to the five words a row can carry. A missing or unfamiliar status
// reads as "sent", and "uploading" is folded into "sending".
std::string status_word(std::string_view status) {
  if (status == "read" || status == "failed" || status == "delivered" || status == "scheduled") {
    return std::string(status);
  }
  if (status == "sending" || status == "uploading") return "sending";
  return "sent";
}

// A small picture the page may show: standard Base64 of a JPEG (it begins FF D8 FF), at most
// kThumbTextMax characters.
std::optional<std::string> thumb_checked(const json& attachment) {
  const std::string* thumb = text_at(attachment, "thumb");
  // The length is tested before decoding, so an oversized text costs no decoding work.
  if (thumb == nullptr || thumb->size() > kThumbTextMax) return std::nullopt;
  auto bytes = messages::base64_strict(*thumb);
  // At least three bytes must be there before the next line reads indexes 0 to 2.
  if (!bytes || bytes->size() < 3) return std::nullopt;
  if ((*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8 || (*bytes)[2] != 0xFF) return std::nullopt;
  // The row gets the Base64 text itself; the decoded bytes served only for the check.
  return *thumb;
}

LastLine last_line_of(const FirstById& users, const json& m, std::int64_t created_at, const HomeView& view) {
  LastLine line;
  line.created_at = created_at;
  const std::string* sender = text_at(m, "senderUserId");
  // Either sign is enough, so a message without a sender id still counts as the account's own when
  // its `outgoing` flag is set.
  line.own_line = (sender != nullptr && *sender == view.own_user_id) || chat::flag_set(m, "outgoing");
  if (line.own_line) {
    line.who = "You";
    line.status = status_word(text_or_empty(m, "status"));
  } else if (sender != nullptr) {
    // A sender missing from the users leaves `who` empty, and the group row then shows its text
    // without a name in front.
    const json* entry = found(users, *sender);
    line.who = entry != nullptr ? first_word(chat::shown_name_pick(*entry)) : std::string();
  }
  if (text_at(m, "attachment") != nullptr) {
    for (const json& attachment : chat::message_files(m)) {
      const std::string_view kind = messages::attachment_info(attachment);
      if (kind != "photo" && kind != "video") continue;
      // Only the first photo or video is looked at. If its picture is refused, `thumb` stays empty
      // while `video` still tells the kind, and later attachments are not tried.
      line.thumb = thumb_checked(attachment);
      line.video = kind == "video";
      break;
    }
  }
  line.kinded = text_at(m, "attachment") != nullptr || text_at(m, "contact") != nullptr || text_at(m, "geo") != nullptr;
  return line;
}

// A user name as the history holds it: the `username` of the first `users` entry with that id
// when it is a non-empty text.
std::optional<std::string> username_of(const FirstById& users, std::string_view user_id) {
  const json* entry = found(users, user_id);
  if (entry == nullptr) return std::nullopt;
  const std::string* name = text_at(*entry, "username");
  if (name == nullptr || name->empty()) return std::nullopt;
  return *name;
}

// The order decides: the self chat has a fixed title, then comes the record's own non-empty title,
// then the shown name of the peer. A record with neither a title nor a known peer gets an empty
// title.
std::string title_of(const FirstById& users, const json& record, std::string_view kind) {
  if (kind == "self") return "Saved messages";
  if (const std::string* title = text_at(record, "title"); title != nullptr && !title->empty()) return *title;
  const std::string* peer = text_at(record, "peerUserId");
  if (peer == nullptr) return {};
  const json* entry = found(users, *peer);
  return entry != nullptr ? chat::shown_name_pick(*entry) : std::string();
}

bool in_list(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The row of one chat record, without the parts that need the LastLine.
struct Row {
  ojson value;
  // This and `at` repeat two values of the JSON row as plain integers, so that sorting does not
  // have to read JSON.
  std::int64_t pinned = 0;
  std::int64_t at = 0;
};

}  // namespace

// The maps made here hold pointers into `history`, which therefore has to stay unchanged until the
// rows are done. Messages are grouped by chat in one pass first, so that a row does not have to
// walk the whole message array.
HomeList home_rows(const chat::History& history, const HomeView& view) {
  HomeList out;
  const json& messages = chat::object_get(history, chat::history_key::messages);

  // The newest chat line of every chat, and where each chat's messages are. Only the message
  // is kept during the pass; what the rows need of it is read once per chat afterwards.
  std::unordered_map<std::string, std::pair<std::int64_t, const json*>> newest;
  std::unordered_map<std::string, std::vector<const json*>> by_chat;
  for (const json& m : chat::records_of(messages)) {
    const std::string* chat_id = text_at(m, "conversationId");
    if (chat_id == nullptr) continue;
    // Filed before the checks below: a record without a time, or one that is no chat line, still
    // reaches the unread scan but can never become the newest line.
    by_chat[*chat_id].push_back(&m);
    const auto created_at = int_at(m, "createdAt");
    if (!created_at) continue;
    if (!chat::record_is_message(text_or_empty(m, "status"), text_or_empty(m, "id"))) continue;
    auto [it, made] = newest.try_emplace(*chat_id, *created_at, &m);
    // The comparison is strict, so of two messages with the same time the one earlier in the array
    // stays.
    if (!made && it->second.first < *created_at) it->second = {*created_at, &m};
  }
  const FirstById users = first_by_id(chat::object_get(history, chat::history_key::users));
  const FirstById records = first_by_id(chat::object_get(history, chat::history_key::conversations));
  std::unordered_map<std::string, LastLine> last_lines;
  last_lines.reserve(newest.size());
  for (const auto& [chat_id, line] : newest) {
    last_lines.emplace(chat_id, last_line_of(users, *line.second, line.first, view));
  }

  std::vector<Row> rows;
  for (const json& record : chat::records_of(chat::object_get(history, chat::history_key::conversations))) {
    // A null `hiddenAt` counts as not hidden; any other value drops the row.
    if (record.is_object() && record.contains("hiddenAt") && !record["hiddenAt"].is_null()) continue;
    const std::string id(text_or_empty(record, "id"));
    if (view.duress && !in_list(*view.duress, id)) continue;
    const std::string_view kind = text_or_empty(record, "kind");
    const bool own = kind == "self";
    const bool group = kind == "group";
    // A chat without `lastAt` gets 0 and so sinks below the unpinned chats that have a positive
    // time.
    const std::int64_t at = int_at(record, "lastAt").value_or(0);
    const std::string* last_text = text_at(record, "lastText");
    // When nothing was said, no newest message is looked up, so the row has no writer, status or
    // picture.
    const bool said = last_text != nullptr && !last_text->empty() && !chat::machine_summary(*last_text);

    const LastLine* line = nullptr;
    if (said) {
      if (auto it = last_lines.find(id); it != last_lines.end()) {
        // The difference of two 64-bit times may not fit in 64 bits, hence the wider type. With
        // `lastAt` 5000, a message made at 4200 is 800 ms away and is used; one made at 3900 is
        // 1100 ms away and is not.
        const __int128 apart = static_cast<__int128>(at) - it->second.created_at;
        if (apart >= -kLastLineWindowMs && apart <= kLastLineWindowMs) line = &it->second;
      }
    }
    const std::string who = group && line != nullptr ? line->who : std::string();
    std::string last = chat::message_preview(last_text != nullptr ? std::string_view(*last_text) : std::string_view());
    if (!who.empty()) last = who + ": " + last;
    const bool missed = last_text != nullptr && *last_text == kMissedCallGlyph;
    const bool call = missed || (last_text != nullptr && *last_text == kCallGlyph);

    std::uint64_t unread = 0;
    if (auto it = by_chat.find(id); it != by_chat.end()) {
      // The scan of `chat_unseen_scan`, from the chat's first record.
      messages::UnseenScan scan;
      scan.chat = id;
      scan.now = view.now;
      scan.messages = &messages;
      // The marks come from the first record with this id, even if the row is being made from a
      // later duplicate.
      if (const json* first = found(records, id)) {
        if (auto seen = int_at(*first, "deskSeenAt")) scan.desk_seen_at = *seen;
        if (auto cleared = int_at(*first, "clearedAt")) scan.cleared_at = *cleared;
      }
      // No time can lie after the largest 64-bit value, so such a mark leaves the count at 0
      // without a scan.
      if (scan.desk_seen_at != std::numeric_limits<std::int64_t>::max()) {
        for (const json* m : it->second) unread += messages::message_unseen(scan, *m) ? 1 : 0;
      }
    }

    const std::string* peer_text = text_at(record, "peerUserId");
    const auto muted_until = int_at(record, "mutedUntil");
    const bool request = chat::request_waiting(history, id);
    const auto pinned_at = int_at(record, "pinnedAt");
    // A missing or negative pin time becomes 0, which the sort below treats as not pinned.
    const std::int64_t pinned = pinned_at && *pinned_at >= 0 ? *pinned_at : 0;
    const auto archived_at = int_at(record, "archivedAt");
    auto present = [&](const char* key) { return record.is_object() && record.contains(key) && !record[key].is_null(); };

    std::string status;
    // The status stays empty unless the matched newest message is the account's own and the chat
    // is not the self chat.
    if (line != nullptr && line->own_line && !own) {
      status = line->status == "read" && !view.read_receipts ? "delivered" : line->status;
    }

    // The ordered JSON type keeps keys as they are inserted, so the order of these assignments is
    // the key order of the reply.
    ojson row = ojson::object();
    row["id"] = id;
    row["title"] = title_of(users, record, kind);
    row["last"] = last;
    row["at"] = at;
    row["unread"] = unread;
    row["group"] = group;
    row["muted"] = muted_until && *muted_until > view.now;
    row["peer"] = peer_text != nullptr && !group ? ojson(*peer_text) : ojson(nullptr);
    int tone = 0;
    if (const json* entry = peer_text != nullptr ? found(users, *peer_text) : nullptr) {
      // The tone function is given a small object with just the peer's entry as its `users`, so
      // the full user array is neither copied nor searched. The tone stays 0 when the peer is
      // unknown.
      tone = chat::user_name_tone(json{{"users", json::array({*entry})}}, *peer_text);
    }
    row["tone"] = tone;
    row["own"] = own;
    row["said"] = said;
    row["who"] = who;
    row["missed"] = missed;
    row["call"] = call;
    row["closed"] = group && present("closedAt");
    row["gone"] = group && present("goneAt");
    row["request"] = request;
    std::optional<std::string> handle;
    if (request && peer_text != nullptr) handle = username_of(users, *peer_text);
    row["handle"] = handle ? ojson(*handle) : ojson(nullptr);
    row["pinned"] = pinned;
    row["marked"] = chat::flag_set(record, "markedUnread");
    // Unarchiving in chat_mark writes null, which has no integer value and so reads as not
    // archived.
    row["archived"] = archived_at && *archived_at > 0;
    row["status"] = status;
    row["thumb"] = line != nullptr && line->thumb ? ojson(*line->thumb) : ojson(nullptr);
    row["video"] = line != nullptr && line->video;
    // Null means that no message could be matched to the last line; false means that one was
    // matched and carries no attachment, contact or place.
    row["kinded"] = line != nullptr ? ojson(line->kinded) : ojson(nullptr);
    rows.push_back(Row{std::move(row), pinned, at});
  }

  // Later pins come first, and unpinned rows follow by time. Rows with (pinned, at) of (0, 900),
  // (50, 100) and (70, 20) end up as 70, 50, 0. The stable sort keeps full ties in the order of
  // the records.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.pinned != b.pinned) return a.pinned > b.pinned;
    return a.at > b.at;
  });
  for (auto& r : rows) out.chats.push_back(std::move(r.value));

  // Without the duress view the count is the size of the whole array, hidden chats and non-chat
  // records included. With it, only records of the shown chats count, so the number agrees with
  // the filtered list.
  if (!view.duress) {
    out.messages = messages.is_array() ? messages.size() : 0;
  } else {
    for (const json& m : chat::records_of(messages)) out.messages += in_list(*view.duress, text_or_empty(m, "conversationId")) ? 1 : 0;
  }
  return out;
}

bool wallpaper_tidy_due(std::int64_t now) {
  // The exchange is one atomic step, so two threads cannot both see the same old stamp. A refused
  // call moves the stamp as well: after calls at 100000, 150000 and 205000 the gate opens again
  // only for a call after 265000.
  const std::int64_t previous = tidy_stamp.exchange(now);
  return static_cast<__int128>(now) - previous > kWallpaperTidyQuietMs;
}

// Works in two passes: first the chats that have a settings entry, then the files left in the
// folder, which also catches files that no entry names.
void wallpapers_tidy(const DataLayout& layout, const std::vector<std::string>& listed) {
  const std::set<std::string> ids(listed.begin(), listed.end());
  const service::Settings settings = service::settings_load(layout.root());
  std::vector<std::string> unlisted;
  for (const auto& [chat_id, ground] : settings.ground_chats) {
    if (!ids.contains(chat_id)) unlisted.push_back(chat_id);
  }
  for (const auto& chat_id : unlisted) ground::ground_photo_remove(layout, chat_id);

  std::error_code ec;
  std::filesystem::directory_iterator it(layout.wallpapers(), ec);
  if (ec) return;
  // The paths are collected first because the standard leaves open whether a directory iterator
  // notices files removed while it runs.
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Files whose names are not UUID texts of 36 characters are left alone, whatever they are.
    if (name.size() == 36 && live::uuid_check(name) && !ids.contains(name)) doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) {
    // Each removal has its own error code, so one that fails does not stop the rest.
    std::error_code rm;
    std::filesystem::remove(path, rm);
  }
}

Result<ojson> home(const DataLayout& layout, const service::KeyStore& keys, messages::HistoryMemo& memo) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const bool read_receipts = service::settings_load(layout.root()).read_receipts;
  // Must come before the key and session are read, so that the checks below see the key store as
  // the reset left it.
  if (local_data_lost(layout, keys)) lost_device_reset(layout, keys);

  auto not_linked = [] { return ojson{{"linked", false}, {"chats", ojson::array()}, {"messages", 0}}; };
  if (!keys.get) return not_linked();
  auto key = keys.get(keys.context, kEntryStorageKey);
  if (!key) return fail(key.error());
  auto session = service::session_load(keys);
  if (!session) return fail(session.error());
  // A key or session that is absent means the device is not linked, whereas a store that failed to
  // answer was already returned as an error above.
  if (!key->has_value() || !session->has_value()) return not_linked();

  std::error_code ec;
  // A linked device without a history file gets an empty list. If the existence test itself fails,
  // the load below is still tried, so its error is reported instead of an empty list.
  if (!std::filesystem::exists(layout.history(), ec) && !ec) {
    return ojson{{"linked", true}, {"chats", ojson::array()}, {"messages", 0}};
  }
  auto history = messages::history_load(layout, keys, memo);
  if (!history) return fail(history.error());

  HomeView view;
  view.own_user_id = (*session)->user_id;
  view.now = std::max<std::int64_t>(0, clock().wall_ms());
  view.read_receipts = read_receipts;
  if (chat::duress_active.load()) view.duress = chat::duress_shown();
  HomeList list = home_rows(*history, view);

  // The order of the tests matters. A duress list names only some chats, and tidying by it would
  // delete the backgrounds of the others; an empty list would delete them all. In both cases the
  // gate is not called, so the stamp does not move.
  if (!view.duress && !list.chats.empty() && wallpaper_tidy_due(std::max<std::int64_t>(0, clock().wall_ms()))) {
    std::vector<std::string> listed;
    listed.reserve(list.chats.size());
    for (const auto& row : list.chats) listed.push_back(row["id"].get<std::string>());
    wallpapers_tidy(layout, listed);
  }
  return ojson{{"linked", true}, {"chats", std::move(list.chats)}, {"messages", list.messages}};
}

}  // namespace melvok_desktop::conversations
