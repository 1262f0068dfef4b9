/*
 * Files one message body into the history. message_apply works out the sender and the time, drops
 * bodies for gone chats, parses the body and passes it to the apply function for its type, which
 * reports through ApplyOutcome whether anything changed. Those functions share a Filing, which
 * reaches the messages through the optional MessageIndex or, without one, by scanning. The index
 * maps ids to positions, so new messages must go in through Filing::append, and a step that may
 * remove records must call Filing::forgot afterwards. Replacing a record in place under the same
 * id keeps the index valid.
 */
#include "chat/apply.hpp"

#include <unordered_set>
#include <utility>
#include <variant>

#include "chat/attachments_in_records.hpp"
#include "chat/bodies.hpp"
#include "chat/chat_list.hpp"
#include "chat/classify.hpp"
#include "chat/clearing.hpp"
#include "chat/pins.hpp"
#include "chat/reactions.hpp"
#include "chat/standing.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

// ---- The batch index ----

void MessageIndex::build(const Json& messages) {
  first_.clear();
  first_.reserve(messages.size());
  // Records that are not objects or have no text id get no entry, but they still count, so the
  // stored numbers are true array positions.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json& record = messages[i];
    if (!record.is_object()) continue;
    // try_emplace keeps the earliest position: for the ids a, b, a the map holds a at 0 and b at
    // 1, the same first match a scan would give.
    if (const std::string* id = text_at(record, "id")) first_.try_emplace(*id, i);
  }
  // The address and the length are all that find later checks. A removal followed by an append
  // leaves both as they were, which is why removals need reset().
  array_ = &messages;
  size_ = messages.size();
  built_ = true;
}

// Rebuilds first when the index was reset, follows another array or disagrees on the length;
// otherwise this is one hash lookup. The pointer leads into the array, so it must not be used
// after a record is appended.
Json* MessageIndex::find(Json& messages, std::string_view id) {
  if (!built_ || array_ != &messages || size_ != messages.size()) build(messages);
  auto it = first_.find(id);
  return it == first_.end() ? nullptr : &messages[it->second];
}

// Expects exactly one new record since the last call: an index that knows 5 records accepts an
// array of 6. Anything else drops the index, and the next find builds it again.
void MessageIndex::appended(const Json& messages) {
  if (!built_ || array_ != &messages || size_ + 1 != messages.size()) {
    built_ = false;
    return;
  }
  const Json& record = messages.back();
  if (record.is_object()) {
    // size_ is still the old length here, which is the position of the new last record, so it may
    // only be raised afterwards.
    if (const std::string* id = text_at(record, "id")) first_.try_emplace(*id, size_);
  }
  // Raised even for a record without an id, or the lengths would differ and the next find would
  // rebuild for nothing.
  ++size_;
}

namespace {

using Kind = ApplyOutcome::Kind;

// What every section of the filing sees.
struct Filing {
  // These refer to the caller's objects, so a Filing must not outlive the message_apply call that
  // made it.
  History& history;
  const AppliedMessage& message;
  const ApplyContext& context;
  // True for any device of the own account, not just this one; apply_members compares the device
  // id as well where that matters.
  bool mine = false;
  std::int64_t at = 0;  // the body's `sentAt`, else the envelope time

  // The first record of `messages` with that id (`messages` is made an array).
  Json* find(std::string_view id) {
    Json& messages = messages_array(history);
    if (context.index) return context.index->find(messages, id);
    std::span<Json> run = records_of(messages);
    return find_by_id(run, id);
  }
  bool exists(std::string_view id) {
    if (context.index) return find(id) != nullptr;
    return message_exists(history, id);
  }
  // Growing the array can move its records, so a pointer taken from find before this call is no
  // longer valid after it.
  void append(Json record) {
    Json& messages = messages_array(history);
    messages.push_back(std::move(record));
    if (context.index) context.index->appended(messages);
  }
  // Needed after records may have been removed, because the positions behind a removed record
  // shift.
  void forgot() {
    if (context.index) context.index->reset();
  }

  // Sender device d1 and time 1700000000000 give "timer:d1:1700000000000". A second notice of the
  // same kind from that device with the same time gets the same id and counts as a repeat.
  std::string notice_id(std::string_view kind) const {
    return std::string(kind) + ":" + message.sender_device_id + ":" + std::to_string(at);
  }
  // `created` is passed apart from the id because the two times can differ: the id uses `at`,
  // while most callers show the envelope time and apply_direct shows `at`.
  Json notice(std::string id, std::string text, std::int64_t created, bool outgoing, std::string_view kind) const {
    return Json{{"id", std::move(id)},
                {"conversationId", message.chat_id},
                {"senderUserId", message.sender_user_id},
                {"senderDeviceId", message.sender_device_id},
                {"text", std::move(text)},
                {"createdAt", created},
                {"outgoing", outgoing},
                {"status", std::string(kind)}};
  }
};

bool of_chat(const Json& record, std::string_view chat_id) {
  const std::string* c = text_at(record, "conversationId");
  return c && *c == chat_id;
}

bool is_deleted(const Json& record) {
  const std::string* s = text_at(record, "status");
  return s && *s == status::deleted;
}

// A missing, non-integer or negative number counts as 0, so an absent `editedAt` or `keyVersion`
// is older than any positive one.
std::int64_t non_negative_or_zero(const Json& object, std::string_view key) {
  auto v = int_at(object, key);
  return v && *v >= 0 ? *v : 0;
}

// ---- Content messages ----

ApplyOutcome apply_content(Filing& f, const ContentBody& body, std::int64_t now) {
  const AppliedMessage& m = f.message;
  std::optional<std::int64_t> expires;
  if (body.ttl) {
    // Saturating: a far-future end never wraps around into the past.
    const std::int64_t span = *body.ttl > INT64_MAX / 1000 ? INT64_MAX : *body.ttl * 1000;
    // With `at` 1,000,000 and a ttl of 60 the end is 1,060,000. The end counts from the body's own
    // time, not from its arrival.
    expires = f.at > INT64_MAX - span ? INT64_MAX : f.at + span;
    // The end itself is already too late, so a message that expired on the way is never filed.
    if (now >= *expires) return ApplyOutcome::unchanged();
  }
  // The key is made from `text_whole`, while the record stores `text`. The same delivery gives the
  // same id and stops at the next check, as does a message whose tombstone came first.
  std::string id = message_key(m.sender_device_id, f.at, body.text_whole);
  if (f.exists(id)) return ApplyOutcome::unchanged();

  Json record{{"id", id},
              {"conversationId", m.chat_id},
              {"senderUserId", m.sender_user_id},
              {"senderDeviceId", m.sender_device_id},
              {"text", body.text},
              {"createdAt", m.envelope_time},
              {"outgoing", f.mine},
              {"status", f.mine ? "sent" : "received"}};

  // The chat-list line starts as the text; the blocks below may replace it, and when several apply
  // the last one wins.
  std::string summary = body.text;
  if (body.attachment) {
    const std::string label = attachment_kind_label(*body.attachment);
    const std::string* name = text_at(*body.attachment, "name");
    // For a label L, the text "hello" gives "L: hello". An empty text, or one that only repeats
    // the file name, gives L alone.
    summary = !body.text.empty() && (!name || *name != body.text) ? label + ": " + body.text : label;
    // Stored as JSON text rather than as a nested object, like `files`, `contact`, `replyTo` and
    // `link` below; a reader has to parse it again.
    record["attachment"] = body.attachment->dump();
  }
  if (!body.album.empty()) record["files"] = Json(body.album).dump();
  if (body.contact) {
    const auto& c = *body.contact;
    record["contact"] = Json{{"name", c.name},
                             {"phone", c.phone ? Json(*c.phone) : Json(nullptr)},
                             {"userId", c.user_id ? Json(*c.user_id) : Json(nullptr)}}
                            .dump();
    summary = "Contact: " + c.name;
  }
  if (body.geo) {
    record["geo"] = *body.geo;
    summary = "Location";
  }
  if (body.sticker) {
    record["sticker"] = *body.sticker;
    summary = std::string(kStickerMarker) + *body.sticker;
  }
  if (body.reply) {
    // The quoted message may already be deleted here. The marker then replaces the sender's
    // preview, so the quote does not bring the deleted text back. A deletion that comes later is
    // handled in apply_delete.
    const Json& messages = object_get(f.history, history_key::messages);
    std::string preview = message_is_deleted(messages, body.reply->id, m.chat_id) ? std::string(kDeletedMarker)
                                                                                  : body.reply->preview;
    record["replyTo"] = Json{{"id", body.reply->id}, {"sender", body.reply->sender}, {"preview", preview}}.dump();
  }
  if (body.forwarded) record["forwarded"] = true;
  if (body.link) record["link"] = body.link->dump();
  if (expires) record["expiresAt"] = *expires;
  if (body.fx) record["fx"] = *body.fx;
  f.append(std::move(record));

  // A message no newer than the clearing is still filed but leaves the chat list alone: with a
  // clearing at 5000, envelope time 5000 gives `changed` and 5001 gives `new_message`.
  if (chat_cleared_at(f.history, m.chat_id) < m.envelope_time) {
    chat_summary_touch(f.history, m.chat_id, m.sender_user_id, f.mine, summary, m.envelope_time);
    return ApplyOutcome::new_message(std::move(summary));
  }
  return ApplyOutcome::changed();
}

// ---- Edits and deletions ----

ApplyOutcome apply_edit(Filing& f, const EditBody& body) {
  const AppliedMessage& m = f.message;
  Json* record = f.find(body.id);
  // An edit for a message that is not here is dropped, not kept for later, and an id found in
  // another chat does not count.
  if (!record || !of_chat(*record, m.chat_id)) return ApplyOutcome::unchanged();
  const std::string* sender = text_at(*record, "senderUserId");
  // The author is compared by user and not by device, so an edit may come from another device of
  // the same person.
  if (!sender || *sender != m.sender_user_id || is_deleted(*record)) return ApplyOutcome::unchanged();
  if (!object_get(*record, "attachment").is_null()) return ApplyOutcome::unchanged();
  // A message created at 1,000,000 can be edited up to and including envelope time 174,400,000. A
  // creation time so large that adding the window would overflow counts as inside it.
  const std::int64_t created = non_negative_or_zero(*record, "createdAt");
  // Compared as "created + window >= envelope time" so that no subtraction can overflow.
  if (created <= INT64_MAX - kEditWindowMs && created + kEditWindowMs < m.envelope_time) {
    return ApplyOutcome::unchanged();
  }
  // The edit with the latest `at` wins whatever the order of arrival; an equal time is a repeat.
  if (non_negative_or_zero(*record, "editedAt") >= f.at) return ApplyOutcome::unchanged();

  // Copied before the text is overwritten, since the chat's last line is recognised by the old
  // text.
  const std::string old_text = text_or(*record, "text");
  (*record)["text"] = body.text;
  (*record)["editedAt"] = f.at;
  if (Json* chat = history_chat(f.history, m.chat_id)) {
    if (const std::string* last = text_at(*chat, "lastText"); last && *last == old_text) (*chat)["lastText"] = body.text;
  }
  return ApplyOutcome::changed();
}

// The id of a record's `replyTo` (a JSON text), when it has one.
std::optional<std::string> reply_id(const Json& record) {
  auto reply = json_from_text(object_get(record, "replyTo"));
  if (!reply) return std::nullopt;
  return record_id_cut(*reply);
}

// Each id is handled on its own: the sender's own message becomes a tombstone, an unknown id of
// the sending device gets one in advance, and other ids are skipped.
ApplyOutcome apply_delete(Filing& f, const DeleteBody& body) {
  const AppliedMessage& m = f.message;
  bool any = false;
  // Limits advance tombstones to ids that begin with the sending device's id and a colon; an
  // unknown id of any other device is ignored, even one of the same user.
  const std::string device_prefix = m.sender_device_id + ":";
  for (const std::string& id : body.ids) {
    Json* record = f.find(id);
    if (record) {
      const std::string* sender = text_at(*record, "senderUserId");
      // An id listed twice in one body ends here the second time, because the record is already a
      // tombstone.
      if (!of_chat(*record, m.chat_id) || !sender || *sender != m.sender_user_id || is_deleted(*record)) continue;
      const std::string old_text = text_or(*record, "text");
      // Built as a new record, so the text, attachment and other content fields go. The id and the
      // array position stay, which keeps the index right.
      Json tomb{{"id", id},
                {"conversationId", m.chat_id},
                {"senderUserId", m.sender_user_id},
                {"senderDeviceId", object_get(*record, "senderDeviceId")},
                {"createdAt", object_get(*record, "createdAt")},
                {"outgoing", object_get(*record, "outgoing")},
                {"text", ""},
                {"status", status::deleted}};
      // Only the link to the quoted message survives; the quoted sender and preview are blanked.
      if (auto rid = reply_id(*record)) tomb["replyTo"] = Json{{"id", *rid}, {"sender", ""}, {"preview", ""}}.dump();
      *record = std::move(tomb);
      any = true;

      // Replies in this chat carry their own copy of the deleted text as a preview, so each one
      // that quotes this id gets the marker instead.
      for (Json& other : records_of(messages_array(f.history))) {
        if (!other.is_object() || !of_chat(other, m.chat_id) || is_deleted(other)) continue;
        auto reply = json_from_text(object_get(other, "replyTo"));
        if (!reply || !reply->is_object()) continue;
        const std::string* rid = text_at(*reply, "id");
        if (!rid || *rid != id) continue;
        (*reply)["preview"] = std::string(kDeletedMarker);
        other["replyTo"] = reply->dump();
      }
      // Without this check a message with no text would match an empty last line, such as the one
      // apply_meta gives a new chat, and mark it as deleted.
      if (!old_text.empty()) {
        if (Json* chat = history_chat(f.history, m.chat_id)) {
          if (const std::string* last = text_at(*chat, "lastText"); last && *last == old_text) {
            (*chat)["lastText"] = std::string(kDeletedMarker);
          }
        }
      }
    } else if (id.starts_with(device_prefix)) {
      // A deletion that comes before its message: the tombstone keeps the message out later.
      f.append(Json{{"id", id},
                    {"conversationId", m.chat_id},
                    {"senderUserId", m.sender_user_id},
                    {"senderDeviceId", m.sender_device_id},
                    {"text", ""},
                    {"createdAt", m.envelope_time},
                    {"outgoing", f.mine},
                    {"status", status::deleted}});
      any = true;
    }
  }
  if (!any) return ApplyOutcome::unchanged();
  // Runs once after the loop, so the messages are gone through once for all ids, and only when a
  // tombstone was made.
  reactions_drop_for(reactions_array(f.history), deleted_message_ids(messages_array(f.history)));
  return ApplyOutcome::changed();
}

// ---- Reactions and pins ----

ApplyOutcome apply_reaction(Filing& f, const ReactionBody& body) {
  const AppliedMessage& m = f.message;
  if (message_id_taken(object_get(f.history, history_key::messages), body.id, m.chat_id)) {
    return ApplyOutcome::unchanged();
  }
  return reactions_set(reactions_array(f.history), body.id, m.sender_user_id, m.chat_id, body.emoji, f.at)
             ? ApplyOutcome::changed()
             : ApplyOutcome::unchanged();
}

// The new list is worked out beside the old one and written only when it differs, so repeating a
// pin reports no change.
ApplyOutcome apply_pin(Filing& f, const PinBody& body) {
  const std::string& chat_id = f.message.chat_id;
  if (!history_chat(f.history, chat_id)) return ApplyOutcome::unchanged();
  const std::vector<std::string> old = pinned_ids_read(f.history, chat_id);
  std::vector<std::string> now;
  if (body.op == PinBody::Op::order) {
    now = pinned_ids_order(old, body.order);
  } else if (body.id.empty()) {
    // A pin or unpin without an id keeps the list and ends as `unchanged` below.
    now = old;
  } else {
    now = pinned_ids_update(old, body.id, body.op == PinBody::Op::pin);
  }
  if (now.size() == old.size() && string_lists_equal(now, old)) return ApplyOutcome::unchanged();
  pinned_ids_write(f.history, chat_id, now);
  return ApplyOutcome::changed();
}

// ---- Chat and group settings (any member may change them) ----

ApplyOutcome apply_timer(Filing& f, const TimerBody& body) {
  const AppliedMessage& m = f.message;
  Json* chat = history_chat(f.history, m.chat_id);
  if (!chat) return ApplyOutcome::unchanged();
  // A missing timer counts as 0, so turning off a timer that was never set changes nothing and
  // files no notice.
  if (non_negative_or_zero(*chat, "timerSec") == body.sec) return ApplyOutcome::unchanged();
  (*chat)["timerSec"] = body.sec;
  std::string id = f.notice_id("timer");
  // Only the notice depends on the id; the setting above is written either way. The text is the
  // seconds in decimal, so one hour reads "3600".
  if (!f.exists(id)) f.append(f.notice(id, std::to_string(body.sec), m.envelope_time, f.mine, "timer"));
  return ApplyOutcome::changed();
}

ApplyOutcome apply_direct(Filing& f, const DirectBody& body) {
  Json* chat = history_chat(f.history, f.message.chat_id);
  if (!chat) return ApplyOutcome::unchanged();
  const Json& stored = object_get(*chat, "directOnly");
  // A stored value that is not a boolean counts as off: switching off then changes nothing, while
  // switching on goes ahead.
  if (stored.is_boolean() ? stored.get<bool>() == body.on : !body.on) return ApplyOutcome::unchanged();
  (*chat)["directOnly"] = body.on;
  std::string id = f.notice_id("direct");
  if (!f.exists(id)) f.append(f.notice(id, body.on ? "1" : "0", f.at, f.mine, "direct"));
  return ApplyOutcome::changed();
}

ApplyOutcome apply_meta(Filing& f, const MetaBody& body) {
  const AppliedMessage& m = f.message;
  bool changed = false;
  Json* chat = history_chat(f.history, m.chat_id);
  if (!chat) {
    // A chat with no conversation record may still be known in `joined`; its first group settings
    // move it into the chat list.
    auto joined_at = f.history.find(history_key::joined);
    if (joined_at == f.history.end() || !joined_at->is_object()) return ApplyOutcome::unchanged();
    Json& joined = *joined_at;
    auto it = joined.find(m.chat_id);
    if (it == joined.end() || text_or(*it, "kind") != "group") return ApplyOutcome::unchanged();
    // The chat leaves `joined` as it enters `conversations`. Nothing of the old entry is carried
    // over, and `it` is invalid from here on.
    joined.erase(it);
    // `deskSeenAt` needs a number from the start, because apply_receipt ignores the account's own
    // read receipts for a chat without one.
    conversations_array(f.history).push_back(Json{{"id", m.chat_id},
                                                  {"kind", "group"},
                                                  {"peerUserId", nullptr},
                                                  {"lastText", ""},
                                                  {"lastAt", m.envelope_time},
                                                  {"unread", 0},
                                                  {"deskSeenAt", m.envelope_time}});
    // Taken after the push, which may have moved the other records.
    chat = &conversations_array(f.history).back();
    changed = true;
  }
  chat = as_group_record(chat);
  if (!chat) return ApplyOutcome::unchanged();

  if (const std::string* title = text_at(*chat, "title"); !title || *title != body.name) {
    (*chat)["title"] = body.name;
    changed = true;
  }
  const Json& stored_desc = object_get(*chat, "groupDescription");
  // The body states the whole description: leaving it out clears a stored text, while a stored
  // value that is not text already counts as none.
  if (stored_desc.is_string()) {
    if (!body.desc) {
      (*chat)["groupDescription"] = nullptr;
      changed = true;
    } else if (stored_desc.get_ref<const std::string&>() != *body.desc) {
      (*chat)["groupDescription"] = *body.desc;
      changed = true;
    }
  } else if (body.desc) {
    (*chat)["groupDescription"] = *body.desc;
    changed = true;
  }
  // Without `pv` the avatar is left alone. With it, version and key are replaced together if
  // either differs; versions are compared for equality, not order.
  if (body.pv) {
    const auto ver = int_at(*chat, "avatarVer");
    const std::string* key = text_at(*chat, "avatarKey");
    // A body without a key matches only a record that has no text key.
    const bool key_same = body.pk ? key && *key == *body.pk : !key;
    if (!(ver && *ver == *body.pv && key_same)) {
      (*chat)["avatarVer"] = *body.pv;
      (*chat)["avatarKey"] = body.pk ? Json(*body.pk) : Json(nullptr);
      changed = true;
    }
  }
  return changed ? ApplyOutcome::changed() : ApplyOutcome::unchanged();
}

ApplyOutcome apply_members(Filing& f, const MembersBody& body) {
  const AppliedMessage& m = f.message;
  if (!as_group_record(history_chat(f.history, m.chat_id))) return ApplyOutcome::unchanged();
  // Only a leave sent by this very device forgets the chat. A leave from another device of the
  // account is filed as a notice like any other member change.
  if (body.op == "leave" && f.mine && m.sender_device_id == m.own_device_id) {
    chat_forget(f.history, m.chat_id);
    f.forgot();
    return ApplyOutcome::changed();
  }
  std::string id = f.notice_id("members");
  if (f.exists(id)) return ApplyOutcome::unchanged();
  // The operation and the users are kept as JSON text in the notice; the group record itself is
  // not touched here.
  f.append(f.notice(id, Json{{"op", body.op}, {"users", body.users}}.dump(), m.envelope_time, f.mine, "members"));
  return ApplyOutcome::changed();
}

ApplyOutcome apply_capture(Filing& f, const CaptureBody& body) {
  // Only captures made by the own account are filed, hence the fixed `true` for `outgoing` below.
  if (!f.mine) return ApplyOutcome::unchanged();
  std::string id = f.notice_id("capture");
  if (f.exists(id) || !history_chat(f.history, f.message.chat_id)) return ApplyOutcome::unchanged();
  f.append(f.notice(id, body.what, f.message.envelope_time, true, "capture"));
  return ApplyOutcome::changed();
}

// ---- Receipts and profile keys ----

ApplyOutcome apply_receipt(Filing& f, const ReceiptBody& body) {
  const AppliedMessage& m = f.message;
  if (f.mine) {
    // Another device of the account tells what the person read there.
    if (body.state != "read") return ApplyOutcome::unchanged();
    // The receipt lists ids, but the chat keeps a single seen time, so the newest incoming message
    // among them decides.
    auto newest = incoming_newest_at(object_get(f.history, history_key::messages), m.chat_id, body.ids);
    if (!newest) return ApplyOutcome::unchanged();
    Json* chat = history_chat(f.history, m.chat_id);
    if (!chat) return ApplyOutcome::unchanged();
    auto seen = int_at(*chat, "deskSeenAt");
    // The seen time only moves forward: with 5000 stored, a receipt whose newest message is from
    // 4000 changes nothing.
    if (!seen || *seen >= *newest) return ApplyOutcome::unchanged();
    (*chat)["deskSeenAt"] = *newest;
    return ApplyOutcome::changed();
  }

  const bool delivered = body.state == "delivered";
  const bool read = body.state == "read";
  const bool viewed = body.state == "viewed";
  if (!delivered && !read && !viewed) return ApplyOutcome::unchanged();
  Json& messages = history_array(f.history, history_key::messages);
  // The set holds views into `body.ids`, which outlives the loop, so no id is copied.
  const std::unordered_set<std::string_view> ids(body.ids.begin(), body.ids.end());
  // A sender id that fails this check gets no entry under `by`, but the status of the message
  // still advances.
  const bool sender_ok = live::uuid_check(m.sender_user_id);
  bool changed = false;
  for (Json& record : records_of(messages)) {
    // Only messages sent by the account can take a receipt from someone else.
    if (!record.is_object() || !of_chat(record, m.chat_id) || !flag_set(record, "outgoing") || is_deleted(record)) {
      continue;
    }
    const std::string* id = text_at(record, "id");
    if (!id || !ids.contains(*id)) continue;
    if ((delivered || read) && sender_ok) {
      Json& by = record["by"];
      if (!by.is_object()) {
        by = Json::object();
        changed = true;
      }
      auto entry = by.find(m.sender_user_id);
      // The limit stops new entries only: once 64 members are recorded, a 65th is not added, yet
      // those already there are still updated and the message status still changes.
      if (entry == by.end() && by.size() < kReceiptMembersKept) {
        entry = by.emplace(m.sender_user_id, Json::object()).first;
        changed = true;
      }
      if (entry != by.end()) {
        if (!entry->is_object()) {
          *entry = Json::object();
          changed = true;
        }
        // The first time is kept, so a repeated receipt does not move it.
        if (read && !entry->contains("r")) {
          (*entry)["r"] = m.envelope_time;
          changed = true;
        }
        // Also reached for `read`: reading implies delivery, so a read receipt that comes first
        // fills in both times.
        if (!entry->contains("d")) {
          (*entry)["d"] = m.envelope_time;
          changed = true;
        }
      }
    }
    const std::string status_word = text_or(record, "status");
    // The status only moves up, so a late `delivered` never undoes `read`. Notices keep their kind
    // word in this field, so record_is_message is asked before it is overwritten.
    if (read && status_word != "read" && record_is_message(status_word, *id)) {
      record["status"] = "read";
      changed = true;
    } else if (delivered && (status_word == "sent" || status_word == "sending")) {
      record["status"] = "delivered";
      changed = true;
    } else if (viewed && !flag_set(record, "played")) {
      // Kept apart from the status, so a `viewed` receipt alone does not mark the message as read.
      record["played"] = true;
      changed = true;
    }
  }
  return changed ? ApplyOutcome::changed() : ApplyOutcome::unchanged();
}

ApplyOutcome apply_profile(Filing& f, const ProfileBody& body) {
  const std::string& user = f.message.sender_user_id;
  // A person is recorded under the one form of their id only.
  if (!live::uuid_check(user)) return ApplyOutcome::unchanged();
  Json& users = history_array(f.history, history_key::users);
  const IdPosition pos = position_by_id(records_of(std::as_const(users)), user);
  if (!pos.found) users.push_back(Json{{"id", user}});
  // `passed` is the position in both cases: when the user is not among 3 entries it is 3, exactly
  // where the push above put the new one.
  Json& entry = users[pos.passed];
  // Only a higher version replaces the key: with version 3 stored, bodies with 3 or 2 are ignored,
  // so a late older key cannot return.
  if (non_negative_or_zero(entry, "keyVersion") >= body.kv) return ApplyOutcome::unchanged();
  entry["profileKey"] = body.key;
  entry["keyVersion"] = body.kv;
  return ApplyOutcome::changed();
}

}  // namespace

// Looks in the chat list first, then in `joined`, so a self chat that has no conversation record
// yet is recognised too.
bool apply_chat_is_self(const History& history, std::string_view chat_id) {
  const Json& conversations = object_get(history, history_key::conversations);
  if (conversations.is_array() && chat_is_self(conversations, chat_id)) return true;
  return text_or(object_get(object_get(history, history_key::joined), chat_id), "kind") == "self";
}

ApplyOutcome message_apply(History& history, const AppliedMessage& message, std::int64_t now,
                           const ApplyContext& context) {
  if (!history.is_object()) return ApplyOutcome::unchanged();
  Filing f{history, message, context};
  f.mine = message.sender_user_id == message.own_user_id;
  // `mine` and `at` must be set before any apply function runs, since ids, expiry and edit order
  // rest on them.
  f.at = body_sent_at(message.body, message.envelope_time);
  // Checked before the body is read, so no type of body, group settings included, can bring a gone
  // chat back.
  if (chat_gone(history, message.chat_id)) return ApplyOutcome::unchanged();

  std::optional<Body> body = body_read(message.body);
  if (!body) return ApplyOutcome::unchanged();
  return std::visit(
      [&](const auto& b) -> ApplyOutcome {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, ContentBody>) return apply_content(f, b, now);
        else if constexpr (std::is_same_v<T, EditBody>) return apply_edit(f, b);
        else if constexpr (std::is_same_v<T, DeleteBody>) return apply_delete(f, b);
        else if constexpr (std::is_same_v<T, ReactionBody>) return apply_reaction(f, b);
        else if constexpr (std::is_same_v<T, PinBody>) return apply_pin(f, b);
        else if constexpr (std::is_same_v<T, TimerBody>) return apply_timer(f, b);
        else if constexpr (std::is_same_v<T, DirectBody>) return apply_direct(f, b);
        else if constexpr (std::is_same_v<T, MetaBody>) return apply_meta(f, b);
        else if constexpr (std::is_same_v<T, MembersBody>) return apply_members(f, b);
        else if constexpr (std::is_same_v<T, CaptureBody>) return apply_capture(f, b);
        else if constexpr (std::is_same_v<T, ReceiptBody>) return apply_receipt(f, b);
        else if constexpr (std::is_same_v<T, ProfileBody>) return apply_profile(f, b);
        else {
          // Only SyncBody may reach this branch; a new body type without a branch of its own above
          // stops the build here.
          static_assert(std::is_same_v<T, SyncBody>);
          // Own state is honoured only from the account itself, and only in its self chat.
          if (!f.mine || !apply_chat_is_self(history, message.chat_id) || !context.sync_apply) {
            return ApplyOutcome::unchanged();
          }
          ApplyOutcome out = context.sync_apply(history, b.item, message);
          f.forgot();  // the item may have removed records
          // Own state is never announced as a new message; the other kinds, `wipe` among them,
          // pass through to the caller.
          if (out.kind == Kind::new_message) out = ApplyOutcome::changed();
          return out;
        }
      },
      *body);
}

}  // namespace melvok_desktop::chat
