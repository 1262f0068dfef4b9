#include "calls/call_history.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "chat/names.hpp"
#include "chat/records.hpp"

namespace melvok_desktop::calls {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 3> kCallWords = {"call_in", "call_out", "call_missed"};

bool call_word(std::string_view status) {
  return std::find(kCallWords.begin(), kCallWords.end(), status) != kCallWords.end();
}

// What a row shows of its chat, read once per chat.
struct ChatShown {
  std::string title;
  bool group = false;
  std::optional<std::string> peer;
  int tone = 0;
};

ChatShown chat_shown(const chat::History& history, const Json& record) {
  ChatShown shown;
  const std::string* kind = chat::text_at(record, "kind");
  shown.group = kind != nullptr && *kind == "group";
  if (const std::string* peer = chat::text_at(record, "peerUserId"); peer != nullptr && !shown.group) {
    shown.peer = *peer;
  }
  if (const std::string* title = chat::text_at(record, "title"); title != nullptr && !title->empty()) {
    shown.title = *title;
  } else if (shown.peer) {
    shown.title = chat::user_name_by_id(history, *shown.peer);
  }
  if (shown.peer) shown.tone = chat::user_name_tone(history, *shown.peer);
  return shown;
}

// A call record worth a row, before its chat is read.
struct Found {
  const Json* record;
  const std::string* id;
  const std::string* chat;
  const std::string* status;
  std::int64_t at;
};

}  // namespace

std::int64_t call_seconds_read(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && piece.front() == '-') return 0;
  }
  if (piece.empty()) return 0;
  const std::size_t digits_from = piece.front() == '-' ? 1 : 0;
  if (digits_from == piece.size()) return 0;
  if (!std::all_of(piece.begin() + digits_from, piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

CallText call_text_read(std::string_view text) {
  const std::size_t first_end = text.find(':');
  const std::string_view media = text.substr(0, first_end);
  std::string_view seconds = "0";
  if (first_end != std::string_view::npos) {
    const std::string_view rest = text.substr(first_end + 1);
    seconds = rest.substr(0, rest.find(':'));
  }
  return CallText{media == "video", call_seconds_read(seconds)};
}

std::vector<CallRow> call_rows_build(const chat::History& history) {
  // The chats by id, the first record of an id counting.
  std::unordered_map<std::string_view, const Json*> chats;
  for (const Json& record : chat::records_of(chat::object_get(history, chat::history_key::conversations))) {
    if (const std::string* id = chat::text_at(record, "id")) chats.emplace(*id, &record);
  }

  std::vector<Found> found;
  for (const Json& m : chat::records_of(chat::object_get(history, chat::history_key::messages))) {
    if (!m.is_object()) continue;
    const std::string* status = chat::text_at(m, "status");
    if (status == nullptr || !call_word(*status)) continue;
    const std::string* chat_id = chat::text_at(m, "conversationId");
    if (chat_id == nullptr || !chats.contains(*chat_id)) continue;
    const std::string* id = chat::text_at(m, "id");
    if (id == nullptr) continue;
    found.push_back(Found{&m, id, chat_id, status, chat::int_at(m, "createdAt").value_or(0)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at > b.at; });
  if (found.size() > kCallRowsMax) found.resize(kCallRowsMax);

  std::unordered_map<std::string_view, ChatShown> shown;
  std::vector<CallRow> rows;
  rows.reserve(found.size());
  for (const Found& f : found) {
    auto it = shown.find(*f.chat);
    if (it == shown.end()) it = shown.emplace(*f.chat, chat_shown(history, *chats.at(*f.chat))).first;
    const std::string* text = chat::text_at(*f.record, "text");
    const CallText call = call_text_read(text != nullptr ? std::string_view(*text) : std::string_view());
    rows.push_back(CallRow{*f.id, *f.chat, it->second.title, it->second.group, it->second.peer, it->second.tone,
                           *f.status, call.video, call.seconds, f.at});
  }
  return rows;
}

void call_rows_hide(std::vector<CallRow>& rows, const std::function<bool(std::string_view chat)>& hidden) {
  if (!hidden) return;
  std::erase_if(rows, [&](const CallRow& row) { return hidden(row.conversation); });
}

std::int64_t calls_missed(std::span<const CallRow> rows, std::int64_t seen_at) {
  return std::count_if(rows.begin(), rows.end(),
                       [seen_at](const CallRow& row) { return row.status == "call_missed" && row.at > seen_at; });
}

nlohmann::ordered_json call_rows_json(std::span<const CallRow> rows, std::int64_t missed) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const CallRow& row : rows) {
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    one["id"] = row.id;
    one["conversation"] = row.conversation;
    one["title"] = row.title;
    one["group"] = row.group;
    one["peer"] = row.peer ? nlohmann::ordered_json(*row.peer) : nlohmann::ordered_json(nullptr);
    one["tone"] = row.tone;
    one["status"] = row.status;
    one["video"] = row.video;
    one["seconds"] = row.seconds;
    one["at"] = row.at;
    list.push_back(std::move(one));
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["rows"] = std::move(list);
  answer["missed"] = missed;
  return answer;
}

CallsDeleted calls_delete_apply(chat::History& history, std::span<const std::string> ids, std::int64_t now) {
  CallsDeleted done;
  if (!history.is_object()) return done;
  const auto messages = history.find(chat::history_key::messages);
  if (messages == history.end() || !messages->is_array()) return done;

  std::vector<std::string_view> handled;
  for (const std::string& id : ids) {
    if (handled.size() >= kCallDeleteMax) break;
    if (!id.starts_with(kCallRecordPrefix) || id.size() < kCallRecordIdMin || id.size() > kCallRecordIdMax) continue;
    handled.push_back(id);
  }
  if (handled.empty()) return done;

  // One pass over the messages for all the ids: a call record of a handled id goes.
  const std::unordered_set<std::string_view> wanted(handled.begin(), handled.end());
  auto doomed = [&wanted](const Json& m) {
    const std::string* id = chat::text_at(m, "id");
    const std::string* status = chat::text_at(m, "status");
    return id != nullptr && status != nullptr && status->size() > 4 && status->starts_with("call_") &&
           wanted.contains(*id);
  };
  std::unordered_set<std::string> removed;
  for (const Json& m : *messages) {
    if (doomed(m)) removed.insert(*chat::text_at(m, "id"));
  }
  if (removed.empty()) return done;
  Json kept = Json::array();
  for (Json& m : *messages) {
    if (!doomed(m)) kept.push_back(std::move(m));
  }
  *messages = std::move(kept);

  // An id given twice removed its records the first time only.
  std::unordered_set<std::string_view> told;
  for (std::string_view id : handled) {
    if (!removed.contains(std::string(id)) || !told.insert(id).second) continue;
    chat::sync_stamp_set(history, "calldel:" + std::string(id), now);
    done.items.push_back(Json{{"op", "calldel"}, {"id", id}, {"t", now}});
    ++done.count;
  }
  return done;
}

}  // namespace melvok_desktop::calls
