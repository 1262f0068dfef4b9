#include "messages/sending/rows.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/clock.hpp"
#include "chat/attachments_in_records.hpp"
#include "chat/classify.hpp"
#include "chat/message_files.hpp"
#include "chat/names.hpp"
#include "chat/pins.hpp"
#include "chat/records.hpp"
#include "files/file_names.hpp"
#include "messages/sending/files.hpp"
#include "messages/sending/record_readers.hpp"

namespace melvok_desktop::messages {

namespace {

using nlohmann::json;

constexpr std::size_t kQuoteChars = 120;
constexpr std::size_t kContactNameChars = 100;
constexpr std::size_t kLinkTitleChars = 200;
constexpr std::size_t kTranscriptChars = 8'000;
constexpr std::int64_t kFileSecondsMost = 86'400;
constexpr std::int64_t kFileSideMost = 100'000;

// The preview a reply carries when the message it answers was deleted.
constexpr std::string_view kDeletedPreview = "\x01" "deleted";

// Appends a key known not to be in the object yet (the writers add each key once, in order).
template <typename Value>
void put(Row& object, std::string_view key, Value&& value) {
  object.get_ref<Row::object_t&>().emplace_back(std::string(key), Row(std::forward<Value>(value)));
}

Row text_or_null(const std::optional<std::string>& text) { return text ? Row(*text) : Row(nullptr); }

// A non-negative integer of the object at most `most`, else 0; larger values show as `most`.
std::int64_t bounded(const json& object, std::string_view key, std::int64_t most) {
  const auto value = chat::int_at(object, key);
  if (!value || *value < 0) return 0;
  return std::min(*value, most);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::string_view status_shown(std::string_view status) {
  if (status == "read" || status == "failed" || status == "delivered" || status == "scheduled") return status;
  if (status == "sending" || status == "uploading") return "sending";
  return "sent";
}

bool fx_known(std::string_view fx) { return fx == "fire" || fx == "stars" || fx == "hearts" || fx == "confetti"; }

RowFile file_row(const json& file) {
  RowFile out;
  out.what = chat::attachment_kind_label(file);
  out.name = files::file_name_safe(chat::text_or(file, "name"));
  out.size = chat::int_or(file, "size", 0);
  out.seconds = bounded(file, "dur", kFileSecondsMost);
  out.view = std::string(attachment_info(file));
  // A view-once picture is seen on the phone only; no picture of it is handed to the page.
  const std::string* thumb = chat::text_at(file, "thumb");
  out.thumb = thumb_check(thumb ? std::optional<std::string>(*thumb) : std::nullopt, out.view != "phone");
  out.w = bounded(file, "w", kFileSideMost);
  out.h = bounded(file, "h", kFileSideMost);
  return out;
}

// Fills the keys of a person's message; false when the record turns out to have no row.
bool person_row_fill(Row& row, const json& record, std::string_view status, bool outgoing, const std::string& id,
                     const RowContext& context) {
  const std::string text = chat::text_or(record, "text");
  const std::optional<json> attachment = chat::json_from_text(chat::object_get(record, "attachment"));
  const std::string* attached_name = attachment ? chat::text_at(*attachment, "name") : nullptr;
  row["text"] = attached_name != nullptr && *attached_name == text ? std::string() : text;

  const auto edited = chat::int_at(record, "editedAt");
  row["edited"] = edited && *edited > 0;
  row["forwarded"] = chat::flag_set(record, "forwarded");

  if (const auto reply = chat::json_from_text(chat::object_get(record, "replyTo"))) {
    if (const std::string* preview = chat::text_at(*reply, "preview")) {
      row["quote"] = *preview == kDeletedPreview ? std::string("Message deleted") : chat::text_cut(*preview, kQuoteChars);
    }
    if (const std::string* quoted = chat::text_at(*reply, "id")) row["quote_id"] = chat::text_cut(*quoted, kQuoteChars);
  }

  row["can_edit"] = message_editable(record, context.service_now);
  if (status == "scheduled") {
    const auto device_at = chat::int_at(chat::object_get(record, "held"), "deviceAt");
    row["scheduled_for"] = device_at && *device_at >= 0 ? *device_at : 0;
  }
  row["can_unsend"] = outgoing && status != "scheduled";

  if (const auto found = context.reactions.find(id); found != context.reactions.end()) {
    Row list = Row::array();
    for (const RowReaction& reaction : found->second) list.push_back(row_write(reaction));
    row["reactions"] = std::move(list);
  }
  if (outgoing) row["status"] = std::string(status_shown(status));

  row["pinned"] = context.pinned.contains(id);
  if (const std::string* transcript = chat::text_at(record, "transcript"); transcript && !text_trim(*transcript).empty()) {
    row["transcript"] = chat::text_cut(*transcript, kTranscriptChars);
  }
  if (const auto link = chat::json_from_text(chat::object_get(record, "link"))) {
    if (const std::string* title = chat::text_at(*link, "title"); title && !title->empty()) {
      row["link_title"] = chat::text_cut(*title, kLinkTitleChars);
    }
    // The stored preview is checked again: a record that came by another road (a hand-over,
    // older data) gets no address other than http(s) and no picture that is not a small JPEG.
    if (const auto checked = chat::link_preview_record(*link)) {
      RowLink shown;
      shown.url = chat::text_or(*checked, "url");
      shown.title = chat::text_or(*checked, "title");
      shown.desc = chat::text_or(*checked, "desc");
      shown.site = chat::text_or(*checked, "site");
      if (const std::string* thumb = chat::text_at(*checked, "thumb")) shown.thumb = *thumb;
      shown.video = chat::flag_set(*checked, "video");
      if (!shown.title.empty() || !shown.desc.empty()) row["link"] = row_write(shown);
    }
  }
  if (const auto expires = chat::int_at(record, "expiresAt"); expires && *expires > 0) row["expires_at"] = *expires;
  if (const std::string* fx = chat::text_at(record, "fx"); fx && fx_known(*fx)) row["fx"] = *fx;

  if (chat::text_at(record, "attachment") != nullptr) {
    Row files = Row::array();
    for (const json& file : chat::message_files(record)) {
      if (file.is_object()) files.push_back(row_write(file_row(file)));
    }
    if (files.empty()) return false;
    row["kind"] = "file";
    row["files"] = std::move(files);
    return true;
  }
  if (const auto card = chat::json_from_text(chat::object_get(record, "contact"))) {
    row["kind"] = "contact";
    row["text"] = chat::text_cut(chat::text_or(*card, "name"), kContactNameChars);
    return true;
  }
  if (const std::string* geo = chat::text_at(record, "geo")) {
    if (const auto at = chat::geo_parse(*geo)) {
      row["kind"] = "place";
      row["place"] = row_write(place_text(*geo, at->first, at->second));
      return true;
    }
  }
  if (const std::string* sticker = chat::text_at(record, "sticker")) {
    row["kind"] = "sticker";
    row["sticker"] = chat::sticker_ref_parse(*sticker) ? Row(*sticker) : Row(nullptr);
    return true;
  }
  return !row["text"].get_ref<const std::string&>().empty();
}

}  // namespace

Row row_write(const RowReactionPerson& person) {
  Row out = Row::object();
  put(out, "id", person.id);
  put(out, "name", person.name);
  put(out, "tone", person.tone);
  put(out, "at", person.at);
  put(out, "me", person.me);
  return out;
}

Row row_write(const RowReaction& reaction) {
  Row who = Row::array();
  for (const RowReactionPerson& person : reaction.who) who.push_back(row_write(person));
  Row out = Row::object();
  put(out, "emoji", reaction.emoji);
  put(out, "n", reaction.n);
  put(out, "mine", reaction.mine);
  put(out, "by", reaction.by);
  put(out, "at", reaction.at);
  put(out, "by_me", reaction.by_me);
  put(out, "who", std::move(who));
  return out;
}

Row row_write(const RowLink& link) {
  Row out = Row::object();
  put(out, "url", link.url);
  put(out, "title", link.title);
  put(out, "desc", link.desc);
  put(out, "site", link.site);
  put(out, "thumb", text_or_null(link.thumb));
  put(out, "video", link.video);
  return out;
}

Row row_write(const RowFile& file) {
  Row out = Row::object();
  put(out, "what", file.what);
  put(out, "name", file.name);
  put(out, "size", file.size);
  put(out, "seconds", file.seconds);
  put(out, "view", file.view);
  put(out, "thumb", text_or_null(file.thumb));
  put(out, "w", file.w);
  put(out, "h", file.h);
  return out;
}

Row row_write(const RowPlace& place) {
  Row out = Row::object();
  put(out, "label", place.label);
  put(out, "how", place.how);
  put(out, "link", place.link);
  return out;
}

Row row_blank(std::string_view kind) {
  Row row = Row::object();
  row.get_ref<Row::object_t&>().reserve(28);
  put(row, "id", "");
  put(row, "kind", kind);
  put(row, "text", "");
  put(row, "outgoing", false);
  put(row, "at", 0);
  put(row, "scheduled_for", 0);
  put(row, "name", "");
  put(row, "sender", "");
  put(row, "tone", 0);
  put(row, "sticker", nullptr);
  put(row, "place", nullptr);
  put(row, "edited", false);
  put(row, "forwarded", false);
  put(row, "quote", nullptr);
  put(row, "quote_id", nullptr);
  put(row, "can_edit", false);
  put(row, "can_unsend", false);
  put(row, "reactions", Row::array());
  put(row, "status", "");
  put(row, "files", Row::array());
  put(row, "link_title", nullptr);
  put(row, "link", nullptr);
  put(row, "expires_at", nullptr);
  put(row, "transcript", nullptr);
  put(row, "call_people", 0);
  put(row, "call_names", Row::array());
  put(row, "pinned", false);
  put(row, "fx", nullptr);
  return row;
}

std::unordered_map<std::string, std::vector<RowReaction>> reactions_grouped(const chat::History& history,
                                                                            std::string_view chat_id,
                                                                            std::string_view own_user) {
  std::vector<const json*> chat_reactions;
  if (history.is_object()) {
    if (const auto list = history.find(chat::history_key::reactions); list != history.end()) {
      for (const json& reaction : chat::records_of(*list)) {
        const std::string* chat = chat::text_at(reaction, "conversationId");
        if (chat != nullptr && *chat == chat_id) chat_reactions.push_back(&reaction);
      }
    }
  }
  std::stable_sort(chat_reactions.begin(), chat_reactions.end(), [](const json* a, const json* b) {
    return chat::int_or(*a, "at", 0) < chat::int_or(*b, "at", 0);
  });

  std::unordered_map<std::string, std::vector<RowReaction>> table;
  for (const json* reaction : chat_reactions) {
    const std::string* message_id = chat::text_at(*reaction, "messageId");
    const std::string* emoji = chat::text_at(*reaction, "emoji");
    if (message_id == nullptr || emoji == nullptr) continue;
    RowReactionPerson person;
    person.id = chat::text_or(*reaction, "userId");
    person.me = person.id == own_user;
    person.name = chat::user_name_by_id(history, person.id);
    person.tone = chat::user_name_tone(history, person.id);
    person.at = chat::int_or(*reaction, "at", 0);

    std::vector<RowReaction>& groups = table[*message_id];
    auto group = std::find_if(groups.begin(), groups.end(), [&](const RowReaction& g) { return g.emoji == *emoji; });
    if (group == groups.end()) {
      groups.push_back(RowReaction{.emoji = *emoji});
      group = std::prev(groups.end());
    }
    group->n += 1;
    group->mine = group->mine || person.me;
    group->by = person.id;
    group->at = person.at;
    group->by_me = person.me;
    group->who.push_back(std::move(person));
  }
  return table;
}

RowContext row_context_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                             std::string_view own_user) {
  RowContext context{.history = history};
  context.own_user = std::string(own_user);
  context.cleared_at = chat::chat_cleared_at(history, chat_id);
  context.now = now;
  context.service_now = saturating_add(now, service_clock_offset());
  const json* chat_record = chat::chat_record(history, chat_id);
  context.group = chat_record != nullptr && chat::chat_record_is_group(*chat_record);
  context.reactions = reactions_grouped(history, chat_id, own_user);
  for (std::string& id : chat::pinned_ids_read(history, chat_id)) context.pinned.insert(std::move(id));
  return context;
}

std::optional<Row> message_row(const json& record, const RowContext& context) {
  if (!record.is_object() || !message_shown(record, context.cleared_at, context.now)) return std::nullopt;
  const std::string status = chat::text_or(record, "status");
  const std::string id = chat::text_or(record, "id");
  const std::string sender = chat::text_or(record, "senderUserId");
  const bool outgoing = chat::flag_set(record, "outgoing");
  const std::string sender_name = chat::user_name_by_id(context.history, sender);

  Row row = row_blank("");
  row["id"] = id;
  row["outgoing"] = outgoing;
  row["at"] = chat::int_or(record, "createdAt", 0);
  row["name"] = sender_name;
  row["sender"] = sender;
  row["tone"] = chat::user_name_tone(context.history, sender);

  if (status == chat::status::deleted) {
    row["kind"] = "deleted";
    if (const auto reply = chat::json_from_text(chat::object_get(record, "replyTo"))) {
      if (const std::string* quoted = chat::text_at(*reply, "id"); quoted && !quoted->empty()) {
        row["quote_id"] = chat::text_cut(*quoted, kQuoteChars);
      }
    }
    return row;
  }

  const std::string text = chat::text_or(record, "text");
  if (status.starts_with("call_")) {
    CallText call = call_text(context.history, status, text, outgoing, context.group);
    row["kind"] = "call";
    row["text"] = std::move(call.text);
    row["call_people"] = call.people;
    row["call_names"] = std::move(call.names);
    return row;
  }

  if (chat::record_is_message(status, id)) {
    row["kind"] = "text";
    if (!person_row_fill(row, record, status, outgoing, id, context)) return std::nullopt;
    return row;
  }

  auto notice = notice_text(context.history, status, text, outgoing, sender_name, context.own_user);
  if (!notice) return std::nullopt;
  row["kind"] = "notice";
  row["text"] = std::move(*notice);
  return row;
}

std::vector<Row> chat_rows_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                                 std::string_view own_user) {
  const RowContext context = row_context_build(history, chat_id, now, own_user);
  // Each row with its `at`, so the sort does not look the key up again and again.
  std::vector<std::pair<std::int64_t, Row>> timed;
  if (history.is_object()) {
    if (const auto list = history.find(chat::history_key::messages); list != history.end()) {
      for (const json& record : chat::records_of(*list)) {
        const std::string* chat = chat::text_at(record, "conversationId");
        if (chat == nullptr || *chat != chat_id) continue;
        if (auto row = message_row(record, context)) timed.emplace_back(chat::int_or(record, "createdAt", 0), std::move(*row));
      }
    }
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Row> rows;
  rows.reserve(timed.size());
  for (auto& [at, row] : timed) rows.push_back(std::move(row));
  return rows;
}

}  // namespace melvok_desktop::messages
