/*
 * Prepares copies of the chosen messages as ready bodies while the Messenger lock is held, then
 * works through the targets without it. Everything a copy needs is taken out of the history in
 * that first step, so later changes there do not touch it. For each target and item the files are
 * shared first, their old attachment ids are swapped for the new ones in a fresh body, and only
 * then does the body go to `message_send`. A copy that fails is counted and the rest go on.
 */
#include "messages/sending/message_forward.hpp"

#include <algorithm>
#include <optional>

#include "base/clock.hpp"
#include "chat/attachments_in_records.hpp"
#include "chat/classify.hpp"
#include "chat/message_files.hpp"
#include "chat/names.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/path_segment.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/record_readers.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

namespace {

// The body that forwards the record with these files, or none when there is nothing to send.
std::optional<json> forward_body(const json& record, const std::vector<json>& files) {
  const std::string* stored = chat::text_at(record, "text");
  const std::string text = stored != nullptr ? chat::text_cut(*stored, kForwardTextChars) : std::string();
  json body{{"v", 1}, {"fwd", true}};

  // The first case that fits decides the type, so the order counts: a record with a readable place
  // goes as a location whatever else it holds. A `geo` text that does not parse falls through to
  // the cases below.
  const std::string* geo = chat::text_at(record, "geo");
  if (geo != nullptr && chat::geo_parse(*geo)) {
    body["type"] = "location";
    body["geo"] = *geo;
    body["text"] = chat::text_cut(text, kForwardPlaceTextChars);
    return body;
  }
  // The first file stands twice in the copy, as `file` and at the head of `files`, so
  // `file_id_replace` has to rename both places.
  if (files.size() >= 2) {
    body["type"] = "file";
    body["text"] = text;
    body["file"] = files.front();
    body["files"] = files;
    return body;
  }
  // With one file the text is that file's name, or null when it has none, and no `files` list is
  // written.
  if (files.size() == 1) {
    body["type"] = "file";
    const std::string* name = chat::text_at(files.front(), "name");
    body["text"] = name != nullptr ? json(*name) : json(nullptr);
    body["file"] = files.front();
    return body;
  }
  // A card counts only as an object with a `name` text. The name is copied out before the card is
  // moved into the body, since the move leaves nothing to read.
  if (auto card = chat::json_from_text(chat::object_get(record, "contact"));
      card && card->is_object() && chat::text_at(*card, "name") != nullptr) {
    body["type"] = "contact";
    body["text"] = *chat::text_at(*card, "name");
    body["contact"] = std::move(*card);
    return body;
  }
  const std::string* sticker = chat::text_at(record, "sticker");
  if (sticker != nullptr && chat::sticker_ref_parse(*sticker)) {
    body["type"] = "text";
    body["text"] = text;
    body["sticker"] = *sticker;
    return body;
  }
  // The cases above may go without text, but a plain message needs some, so an empty or missing
  // text leaves nothing to forward and the message is skipped.
  if (text.empty()) return std::nullopt;
  body["type"] = "text";
  body["text"] = text;
  if (auto link = chat::json_from_text(chat::object_get(record, "link"))) {
    if (auto kept = chat::link_preview_record(*link)) body["link"] = std::move(*kept);
  }
  return body;
}

std::optional<ForwardItem> forward_item(const chat::History& history, std::string_view conversation,
                                        std::string_view id, std::int64_t now) {
  // The record is the one filed in this chat: an id that also names a record of another chat
  // never brings that chat's content along.
  auto found = shown_message_find(history, conversation, id, now);
  if (!found) return std::nullopt;
  const json& record = **found;
  if (!chat::record_is_message(record) || chat::text_or(record, "status") == "deleted") return std::nullopt;
  const std::vector<json> files = chat::message_files(record);
  // One view-once file is enough to refuse the whole message, also when it lies among ordinary
  // ones.
  for (const json& file : files) {
    if (file.is_object() && chat::flag_set(file, "once")) return std::nullopt;
  }
  auto body = forward_body(record, files);
  if (!body) return std::nullopt;
  ForwardItem item;
  item.sort_key = chat::int_or(record, "createdAt");
  for (const json& file : files) {
    if (const std::string* file_id = file.is_object() ? chat::text_at(file, "id") : nullptr) {
      item.file_ids.push_back(*file_id);
    }
  }
  item.body = std::move(*body);
  return item;
}

// Shares the file into the target chat; its id there, or none when the service did not give one.
std::optional<std::string> file_share(const DataLayout& layout, const service::KeyStore& keys,
                                      const std::string& file_id, const std::string& target) {
  auto segment = path_segment(file_id);
  if (!segment) return std::nullopt;
  const json request{{"conversationId", target}};
  auto answer = service::api_call(layout.root(), keys, "POST", "/attachments/" + *segment + "/share", &request);
  if (!answer || answer->status != 200) return std::nullopt;
  const std::string* fresh = answer->body.is_object() ? chat::text_at(answer->body, "attachmentId") : nullptr;
  if (fresh == nullptr) return std::nullopt;
  return *fresh;
}

// Puts the new id in place of the old one in the copy's `file` and `files`.
void file_id_replace(json& body, const std::string& old_id, const std::string& fresh) {
  auto renamed = [&](json& file) {
    if (file.is_object()) {
      const std::string* id = chat::text_at(file, "id");
      if (id != nullptr && *id == old_id) file["id"] = fresh;
    }
  };
  if (auto file = body.find("file"); file != body.end()) renamed(*file);
  if (auto files = body.find("files"); files != body.end() && files->is_array()) {
    for (json& one : *files) renamed(one);
  }
}

// One copy into the target: its files shared, then sent. Whether it went.
bool copy_send(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys, const ForwardItem& item,
               const std::string& target) {
  // Each target gets its own copy of the body because the ids are rewritten in it; `item.body`
  // keeps the source ids that the next target's shares look for.
  json copy = item.body;
  for (const std::string& old_id : item.file_ids) {
    auto fresh = file_share(layout, keys, old_id, target);
    // A failed share ends the copy before anything is sent, so the body never goes out with an old
    // id whose share failed.
    if (!fresh) return false;
    file_id_replace(copy, old_id, *fresh);
  }
  // The body is already complete, so the builder ignores the history and hands it over;
  // `message_send` still sets `sentAt` and the chat's timer on it.
  BodyBuilder builder = [copy = std::move(copy)](chat::History&, std::int64_t, const std::string&) -> Result<json> {
    return copy;
  };
  return static_cast<bool>(message_send(messenger, layout, keys, target, "msg", builder));
}

}  // namespace

std::vector<ForwardItem> forward_items_build(const chat::History& history, std::string_view conversation,
                                             const std::vector<std::string>& message_ids, std::int64_t now) {
  std::vector<ForwardItem> items;
  for (const std::string& id : message_ids) {
    if (auto item = forward_item(history, conversation, id, now)) items.push_back(std::move(*item));
  }
  // Stable, so equal times keep the order of the request: times 30, 10 and 10 for a, b and c give
  // b, c, a.
  std::stable_sort(items.begin(), items.end(),
                   [](const ForwardItem& a, const ForwardItem& b) { return a.sort_key < b.sort_key; });
  return items;
}

Result<std::int64_t> message_forward(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                     std::string_view conversation, const std::vector<std::string>& messages,
                                     const std::vector<std::string>& targets) {
  if (messages.empty() || messages.size() > kForwardMessagesMax || targets.empty() ||
      targets.size() > kForwardTargetsMax) {
    return fail("nothing to send");
  }
  std::vector<ForwardItem> items;
  {
    auto held = messenger_lock(messenger);
    if (layout.empty()) return fail(std::string(kNoDataFolder));
    auto loaded = history_load(layout, keys, messenger.history);
    if (!loaded) return fail(loaded.error());
    items = forward_items_build(*loaded, conversation, messages, clock().wall_ms());
  }
  // The shares and the sends run without the lock: each send takes it for its own work.
  if (items.empty()) return fail("cannot_forward");
  // An id gives at most one item, so the subtraction cannot wrap. With 5 messages of which 4 can
  // go, 2 targets and one failed share, the answer is 1 + 1 = 2.
  auto failures = static_cast<std::int64_t>(messages.size() - items.size());
  for (const std::string& target : targets) {
    if (!live::uuid_check(target)) continue;
    for (const ForwardItem& item : items) {
      if (!copy_send(messenger, layout, keys, item, target)) ++failures;
    }
  }
  return failures;
}

}  // namespace melvok_desktop::messages
