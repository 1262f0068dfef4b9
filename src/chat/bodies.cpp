/*
 * Reads one message body into the typed struct that its `type` selects. `body_read` finds the type
 * word, calls the matching reader and wraps the result in the `Body` variant. Readers look members
 * up in the JSON without changing it and copy what they keep, so a result does not depend on the
 * body's lifetime. In most readers a broken required member gives no result, while optional ones
 * are dropped singly.
 */
#include "chat/bodies.hpp"

#include <algorithm>
#include <array>

#include "chat/attachments_in_records.hpp"
#include "chat/classify.hpp"
#include "chat/names.hpp"
#include "chat/pins.hpp"
#include "chat/readers_values.hpp"

namespace melvok_desktop::chat {
namespace {

// The object under `key`, null when it is missing or no object.
const Json* object_at(const Json& body, std::string_view key) {
  // The pointer refers to the value that `object_get` hands out, not to a copy, so the body must
  // outlive its use.
  const Json& v = object_get(body, key);
  return v.is_object() ? &v : nullptr;
}

// At most n characters: the text is its own first n characters.
bool chars_at_most(const std::string& text, std::size_t n) { return text_cut(text, n).size() == text.size(); }

std::optional<std::string> cut_text_at(const Json& object, std::string_view key, std::size_t n) {
  if (const std::string* t = text_at(object, key)) return text_cut(*t, n);
  return std::nullopt;
}

// One reaction: 1 to 16 characters, not only white space.
bool reaction_ok(const std::string& emoji) { return !values::blank(emoji) && chars_at_most(emoji, kReactionChars); }

constexpr std::array<std::string_view, 4> kEffects = {"fire", "stars", "hearts", "confetti"};
// Off, 1 day, 7 days and 90 days (90 * 86,400 = 7,776,000); other values are refused, not rounded.
constexpr std::array<std::int64_t, 4> kTimerSeconds = {0, 86'400, 604'800, 7'776'000};

}  // namespace

std::string body_type(const Json& body) {
  if (const std::string* t = text_at(body, "type")) return *t;
  return "text";
}

std::int64_t body_sent_at(const Json& body, std::int64_t envelope_time) {
  return int_at(body, "sentAt").value_or(envelope_time);
}

std::optional<ContentBody> content_body_read(const Json& body, std::string_view type) {
  ContentBody out;
  out.type = std::string(type);
  const Json& file = object_get(body, "file");
  // The attachment is settled first because the file, sticker and effect rules below depend on it.
  // It is tried for every content type, but only "file" fails without it; a "text" with a bad
  // `file` is still read.
  if (!file.is_null()) out.attachment = attachment_record(file);
  if (type == "file" && !out.attachment) return std::nullopt;

  if (type == "contact") {
    const Json* contact = object_at(body, "contact");
    const std::string* name = contact ? text_at(*contact, "name") : nullptr;
    if (!name) return std::nullopt;
    // A name was found, so `contact` cannot be null here.
    out.contact = ContentBody::Contact{text_cut(*name, kContactNameChars),
                                       cut_text_at(*contact, "phone", kContactPhoneChars),
                                       cut_text_at(*contact, "userId", kContactUserChars)};
  }
  if (type == "location") {
    const std::string* geo = text_at(body, "geo");
    // `geo_parse` is only a test; the text is kept, not the two numbers.
    if (!geo || !geo_parse(*geo)) return std::nullopt;
    out.geo = text_cut(*geo, kGeoChars);
  }

  out.text_whole = text_or(body, "text");
  // Both forms are kept: the cut text, and the whole one from which the message id is made, so the
  // whole one must not be shortened.
  out.text = text_cut(out.text_whole, kBodyTextChars);

  const Json& files = object_get(body, "files");
  if (files.is_array()) {
    std::vector<Json> album = attachment_records_take(files);
    // The count is taken after invalid items are dropped. Three files with two invalid leave one,
    // and then there is no album at all.
    if (album.size() >= 2) out.album = std::move(album);
  }
  if (type == "text" && !out.attachment) {
    if (const std::string* s = text_at(body, "sticker"); s && sticker_ref_parse(*s)) out.sticker = *s;
  }
  if (const Json* reply = object_at(body, "replyTo")) {
    const std::string* id = text_at(*reply, "id");
    const std::string* sender = text_at(*reply, "sender");
    // A reply needs both its id and its sender; without them the message is still read, just not
    // as a reply.
    if (id && sender) {
      out.reply = ContentBody::Reply{text_cut(*id, kReplyIdChars), text_cut(*sender, kReplySenderChars),
                                     text_cut(text_or(*reply, "preview"), kReplyPreviewChars)};
    }
  }
  out.forwarded = flag_set(body, "fwd");
  const Json& link = object_get(body, "link");
  if (!link.is_null()) out.link = link_preview_record(link);
  // Zero or a negative value leaves `ttl` unset, the same as a missing one.
  if (auto ttl = int_at(body, "ttl"); ttl && *ttl >= 1) out.ttl = *ttl;
  if (!out.attachment) {
    if (const std::string* fx = text_at(body, "fx");
        fx && std::find(kEffects.begin(), kEffects.end(), *fx) != kEffects.end()) {
      out.fx = *fx;
    }
  }
  return out;
}

std::optional<EditBody> edit_body_read(const Json& body) {
  const Json* edit = object_at(body, "edit");
  if (!edit) return std::nullopt;
  const std::string* id = text_at(*edit, "id");
  const std::string* text = text_at(*edit, "text");
  if (!id || !text) return std::nullopt;
  std::string cut = text_cut(values::trim_white(*text), kBodyTextChars);
  // An edit to nothing but white space is refused, so an edit cannot blank a message.
  if (cut.empty()) return std::nullopt;
  return EditBody{*id, std::move(cut)};
}

std::optional<DeleteBody> delete_body_read(const Json& body) {
  const Json& ids = object_get(object_get(body, "delete"), "ids");
  if (!ids.is_array()) return std::nullopt;
  return DeleteBody{string_list_take(ids)};
}

std::optional<ReactionBody> reaction_body_read(const Json& body) {
  const Json* reaction = object_at(body, "reaction");
  if (!reaction) return std::nullopt;
  const std::string* id = text_at(*reaction, "id");
  if (!id || id->size() > kBodyIdBytes) return std::nullopt;
  ReactionBody out{*id, {}};
  const Json& set = object_get(*reaction, "set");
  // An array under `set` takes precedence, and `emoji` and `op` are then not looked at. An empty
  // array is valid and means that no reaction is left.
  if (set.is_array()) {
    // The size is tested before duplicates are dropped, so four elements are refused even when two
    // are equal.
    if (set.size() > kReactionsPerPerson) return std::nullopt;
    for (const Json& e : set) {
      // One bad element refuses the whole body instead of being skipped, so a partial set is never
      // taken for the sender's full one.
      if (!e.is_string() || !reaction_ok(e.get_ref<const std::string&>())) return std::nullopt;
      const std::string& emoji = e.get_ref<const std::string&>();
      // Duplicates are dropped and the first place is kept: A, B, A becomes A, B.
      if (std::find(out.emoji.begin(), out.emoji.end(), emoji) == out.emoji.end()) out.emoji.push_back(emoji);
    }
    return out;
  }
  const std::string* emoji = text_at(*reaction, "emoji");
  if (!emoji || !reaction_ok(*emoji)) return std::nullopt;
  // The single form gives a set of one, or an empty one for "remove". A missing or other `op`
  // adds, and the emoji must be valid even when removing.
  if (text_or(*reaction, "op") != "remove") out.emoji.push_back(*emoji);
  return out;
}

std::optional<PinBody> pin_body_read(const Json& body) {
  const Json* pin = object_at(body, "pinmsg");
  if (!pin) return std::nullopt;
  const std::string* id = text_at(*pin, "id");
  if (!id || id->size() > kBodyIdBytes) return std::nullopt;
  PinBody out;
  out.id = *id;
  const std::string* op = text_at(*pin, "op");
  // A missing `op`, or one that is no string, means pin.
  if (!op || *op == "pin") {
    out.op = PinBody::Op::pin;
  } else if (*op == "order") {
    out.op = PinBody::Op::order;
    out.order = string_list_read(object_get(*pin, "ids"));
  } else {
    // Any other word reads as unpin, so a new operation needs its own branch above this one.
    out.op = PinBody::Op::unpin;
  }
  return out;
}

std::optional<TimerBody> timer_body_read(const Json& body) {
  auto sec = int_at(object_get(body, "timer"), "sec");
  if (!sec || std::find(kTimerSeconds.begin(), kTimerSeconds.end(), *sec) == kTimerSeconds.end()) return std::nullopt;
  return TimerBody{*sec};
}

std::optional<DirectBody> direct_body_read(const Json& body) {
  const Json& on = object_get(object_get(body, "direct"), "on");
  // Only a JSON true or false counts; 1 or "true" gives no result.
  if (!on.is_boolean()) return std::nullopt;
  return DirectBody{on.get<bool>()};
}

std::optional<MetaBody> meta_body_read(const Json& body) {
  const Json* meta = object_at(body, "meta");
  if (!meta) return std::nullopt;
  const std::string* name = text_at(*meta, "name");
  if (!name) return std::nullopt;
  MetaBody out;
  out.name = short_text(*name);
  // This test follows the trimming, so a name of only spaces is refused too.
  if (out.name.empty()) return std::nullopt;
  if (const std::string* desc = text_at(*meta, "desc"); desc && !desc->empty()) {
    out.desc = text_cut(*desc, kGroupDescChars);
  }
  if (auto pv = int_at(*meta, "pv"); pv && *pv >= 0 && *pv <= kVersionMax) {
    out.pv = *pv;
    // `pk` is read only beside a valid `pv` above 0. If `pk` has the wrong length, `pv` is still
    // kept, so a caller can meet a version without a key.
    if (const std::string* pk = text_at(*meta, "pk"); *pv != 0 && pk && pk->size() == kProfileKeyBytes) {
      out.pk = *pk;
    }
  }
  return out;
}

std::optional<MembersBody> members_body_read(const Json& body) {
  const Json& members = object_get(body, "members");
  // An operation that `group_op_word` does not know refuses the body before any user id is read.
  auto op = group_op_word(text_or(members, "op"));
  if (!op) return std::nullopt;
  return MembersBody{*op, uuid_list_take(object_get(members, "users"), kMemberIdsTaken)};
}

std::optional<CaptureBody> capture_body_read(const Json& body) {
  auto what = capture_word(text_or(object_get(body, "capture"), "what"));
  if (!what) return std::nullopt;
  return CaptureBody{*what};
}

std::optional<ReceiptBody> receipt_body_read(const Json& body) {
  const Json& receipt = object_get(body, "receipt");
  // This reader does not refuse anything: a body without a `receipt` still gives a result, so the
  // caller has to check `state` and `ids`.
  return ReceiptBody{text_or(receipt, "state"), string_list_take(object_get(receipt, "ids"))};
}

std::optional<ProfileBody> profile_body_read(const Json& body) {
  const Json& profile = object_get(body, "profile");
  auto kv = int_at(profile, "kv");
  const std::string* key = text_at(profile, "key");
  // Both members are required, and `kv` starts at 1, unlike `pv` in a meta body, which may be 0.
  if (!kv || *kv < 1 || *kv > kVersionMax || !key || key->size() != kProfileKeyBytes) return std::nullopt;
  return ProfileBody{*kv, *key};
}

// The item is copied as it is, with no check of its shape; that is left to whoever uses it.
SyncBody sync_body_read(const Json& body) { return SyncBody{object_get(body, "sync")}; }

std::optional<Body> body_read(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const std::string type = body_type(body);
  // Lifts a reader's optional struct into an optional `Body`, keeping "no result" as it is. `read`
  // is the lambda's own copy, so its content can be moved out.
  auto wrap = [](auto read) -> std::optional<Body> {
    if (read) return Body{std::move(*read)};
    return std::nullopt;
  };
  if (type == "text" || type == "file" || type == "contact" || type == "location") {
    return wrap(content_body_read(body, type));
  }
  if (type == "edit") return wrap(edit_body_read(body));
  if (type == "delete") return wrap(delete_body_read(body));
  if (type == "reaction") return wrap(reaction_body_read(body));
  if (type == "pinmsg") return wrap(pin_body_read(body));
  if (type == "timer") return wrap(timer_body_read(body));
  if (type == "direct") return wrap(direct_body_read(body));
  if (type == "meta") return wrap(meta_body_read(body));
  if (type == "members") return wrap(members_body_read(body));
  if (type == "capture") return wrap(capture_body_read(body));
  if (type == "receipt") return wrap(receipt_body_read(body));
  if (type == "profile") return wrap(profile_body_read(body));
  // `sync_body_read` returns a plain struct, not an optional, so it does not go through `wrap`.
  if (type == "sync") return Body{sync_body_read(body)};
  return std::nullopt;
}

}  // namespace melvok_desktop::chat
