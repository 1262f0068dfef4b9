/*
 * Reads the message records of a chat into display rows and writes those rows out, either as JSON
 * values or straight as JSON text. A context is built once per chat with the names, reactions,
 * pins and clocks, and each record is then read against it: hidden records give no row, and the
 * others become a deleted, call, message or notice row. Rows are put in order of time after
 * reading. A message row points at its reactions inside the context instead of copying them, so
 * the context must outlive the rows. The two ways of writing share no code, so a key that is
 * added, renamed or moved has to change in both.
 */
#include "messages/sending/rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "base/clock.hpp"
#include "chat/attachments_in_records.hpp"
#include "chat/classify.hpp"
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

// The keys of a message record that its row reads, in byte order (the order a record keeps
// its keys in).
enum RecordKey : std::size_t {
  // The position of a name here is its index into `kRecordKeyNames`, so a new key goes into both
  // lists at the same place. `kRecordKeys` stays last, as it is the number of keys and the size of
  // both arrays.
  kAttachment, kContact, kCreatedAt, kEditedAt, kExpiresAt, kFiles, kForwarded, kFx, kGeo,
  kHeld, kId, kLink, kOutgoing, kReplyTo, kSenderUserId, kStatus, kSticker, kText, kTranscript, kRecordKeys
};
constexpr std::array<std::string_view, kRecordKeys> kRecordKeyNames = {
    "attachment", "contact", "createdAt", "editedAt", "expiresAt", "files",        "forwarded",
    "fx",         "geo",     "held",      "id",       "link",      "outgoing",     "replyTo",
    "senderUserId", "status", "sticker",  "text",     "transcript"};
// The walk in `RecordKeys` only moves forward, so a name out of order would be passed over and its
// key would read as absent. A name left out of the table fails here too, since the empty last
// entry sorts before the others. The check can't see an enum whose order differs from the names.
static_assert(std::ranges::is_sorted(kRecordKeyNames));

// One shared null that absent keys point to, so that a lookup can return a reference without
// testing for a missing value.
const json kAbsent;

// The values of those keys in one record, found in one walk along its keys instead of one
// search each (a chat of thousands of records asks for most of them of every one); an absent
// key reads as null.
class RecordKeys {
 public:
  // Keeps pointers into `record`, which must outlive this object and stay unchanged. Both the
  // record's keys and the name table are sorted, so one index is enough: with the keys "id" and
  // "text", `k` skips to `kId`, is stored and stepped on, then skips from `kLink` to `kText`. A
  // record that is not an object leaves every key null.
  explicit RecordKeys(const json& record) {
    values_.fill(&kAbsent);
    if (!record.is_object()) return;
    std::size_t k = 0;
    for (const auto& [name, value] : record.get_ref<const json::object_t&>()) {
      while (k < kRecordKeys && kRecordKeyNames[k] < name) ++k;
      // The names are used up, and the record's remaining keys sort after the last one, so none of
      // them can match.
      if (k == kRecordKeys) break;
      if (kRecordKeyNames[k] == name) values_[k++] = &value;
    }
  }
  const json& operator[](RecordKey key) const { return *values_[key]; }
  // Null for an absent key and for a value that is not a string, which lets a caller tell these
  // from a text that is present but empty. The pointer borrows from the record.
  const std::string* text(RecordKey key) const {
    const json& value = *values_[key];
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
  }
  std::string text_or_empty(RecordKey key) const {
    const std::string* value = text(key);
    return value ? *value : std::string();
  }
  std::optional<std::int64_t> integer(RecordKey key) const { return chat::int_value(*values_[key]); }
  // Only a JSON `true` counts; a number or a string such as "true" reads as false.
  bool flag(RecordKey key) const {
    const json& value = *values_[key];
    return value.is_boolean() && value.get<bool>();
  }

 private:
  std::array<const json*, kRecordKeys> values_;
};

// Appends a key known not to be in the object yet (the writers add each key once, in order).
template <typename Value>
void put(Row& object, std::string_view key, Value&& value) {
  // Goes to the object's underlying sequence and so skips the search for an existing key that the
  // usual insertion makes. Nothing here notices a key added twice. `object` must already be an
  // object, or `get_ref` throws.
  object.get_ref<Row::object_t&>().emplace_back(std::string(key), Row(std::forward<Value>(value)));
}

Row text_or_null(const std::optional<std::string>& text) { return text ? Row(*text) : Row(nullptr); }

// A non-negative integer of the object at most `most`, else 0; larger values show as `most`.
std::int64_t bounded(const json& object, std::string_view key, std::int64_t most) {
  const auto value = chat::int_at(object, key);
  if (!value || *value < 0) return 0;
  // With a `most` of 86'400, a stored 90'000 gives 86'400, while -5 and an absent key have already
  // given 0.
  return std::min(*value, most);
}

// A sum can only overflow when both numbers have the same sign, so the sign of `b` alone tells
// which end was passed: the largest value plus 1 stays the largest value.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Folds the stored status into the few that a row shows. Anything not named here, an empty status
// included, shows as "sent".
std::string_view status_shown(std::string_view status) {
  if (status == "read" || status == "failed" || status == "delivered" || status == "scheduled") return status;
  if (status == "sending" || status == "uploading") return "sending";
  return "sent";
}

// The effects a row may carry; a record with any other name gets a row without an effect.
bool fx_known(std::string_view fx) { return fx == "fire" || fx == "stars" || fx == "hearts" || fx == "confetti"; }

RowFile file_row(const json& file) {
  RowFile out;
  out.what = chat::attachment_kind_label(file);
  out.name = files::file_name_safe(chat::text_or(file, "name"));
  out.size = chat::int_or(file, "size", 0);
  out.seconds = bounded(file, "dur", kFileSecondsMost);
  // Must be set before the thumb, whose check below depends on it.
  out.view = std::string(attachment_info(file));
  // A view-once picture is seen on the phone only; no picture of it is handed to the page.
  const std::string* thumb = chat::text_at(file, "thumb");
  out.thumb = thumb_check(thumb ? std::optional<std::string>(*thumb) : std::nullopt, out.view != "phone");
  out.w = bounded(file, "w", kFileSideMost);
  out.h = bounded(file, "h", kFileSideMost);
  return out;
}

// Fills the keys of a person's message; false when the record turns out to have no row.
bool person_row_fill(MessageRow& row, const json& record, const RecordKeys& keys, std::string_view status,
                     const RowContext& context) {
  // Expects `row_read` to have set the id and `outgoing`, which the reactions, the pin and the
  // unsend flag depend on. The kind starts as "text" and is replaced by the first that fits of
  // file, contact, place and sticker, so a record with both an attachment and a contact becomes a
  // file row.
  row.kind = "text";
  row.text = keys.text_or_empty(kText);
  // Any string counts, even one that can't be parsed. Such a record is then either a file row or
  // no row at all; it never falls back to its text.
  const bool has_attachment = keys.text(kAttachment) != nullptr;
  // Parsed once: its name is compared here, and it is the file of a record without a list.
  std::optional<json> attachment;
  if (has_attachment) {
    attachment = chat::json_from_text(keys[kAttachment]);
    const std::string* attached_name = attachment ? chat::text_at(*attachment, "name") : nullptr;
    // A text that only repeats the file's name is dropped, since the name is already in the file's
    // entry: the text "a.pdf" with a file named "a.pdf" leaves `row.text` empty.
    if (attached_name != nullptr && *attached_name == row.text) row.text.clear();
  }

  const auto edited = keys.integer(kEditedAt);
  row.edited = edited && *edited > 0;
  row.forwarded = keys.flag(kForwarded);

  if (const auto reply = chat::json_from_text(keys[kReplyTo])) {
    if (const std::string* preview = chat::text_at(*reply, "preview")) {
      // The marker is compared whole and before the cut. It begins with the byte 1, so a quoted
      // message that consists of the plain word "deleted" is still shown as it was written.
      row.quote = *preview == kDeletedPreview ? std::string("Message deleted") : chat::text_cut(*preview, kQuoteChars);
    }
    // Read apart from the preview, so a reply that has only an id still gets its `quote_id`.
    if (const std::string* quoted = chat::text_at(*reply, "id")) row.quote_id = chat::text_cut(*quoted, kQuoteChars);
  }

  // Judged by the service's clock, not by the device time that decides whether a record is shown.
  row.can_edit = message_editable(record, context.service_now);
  if (status == "scheduled") {
    const auto device_at = chat::int_at(keys[kHeld], "deviceAt");
    // A scheduled message without a usable device time keeps its row and carries 0 here.
    row.scheduled_for = device_at && *device_at >= 0 ? *device_at : 0;
  }
  row.can_unsend = row.outgoing && status != "scheduled";
  // Borrowed from the context's table and not copied. The pointer stays null when the message has
  // no reactions, which both writers turn into an empty list.
  if (const auto found = context.reactions.find(row.id); found != context.reactions.end()) row.reactions = &found->second;
  // Incoming rows keep the field's default, as the sending states concern only one's own messages.
  if (row.outgoing) row.status = std::string(status_shown(status));

  row.pinned = context.pinned.contains(row.id);
  // Trimming serves only the test for blank text; the transcript is stored with its outer spaces.
  if (const std::string* transcript = keys.text(kTranscript); transcript && !text_trim(*transcript).empty()) {
    row.transcript = chat::text_cut(*transcript, kTranscriptChars);
  }
  if (const auto link = chat::json_from_text(keys[kLink])) {
    // Taken from the link as stored, before the check below, so a row can have a `link_title` and
    // still have no `link`.
    if (const std::string* title = chat::text_at(*link, "title"); title && !title->empty()) {
      row.link_title = chat::text_cut(*title, kLinkTitleChars);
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
      // A preview without a title and a description is dropped, even if it has a picture or a site
      // name.
      if (!shown.title.empty() || !shown.desc.empty()) row.link = std::move(shown);
    }
  }
  if (const auto expires = keys.integer(kExpiresAt); expires && *expires > 0) row.expires_at = *expires;
  if (const std::string* fx = keys.text(kFx); fx && fx_known(*fx)) row.fx = *fx;

  if (has_attachment) {
    // The files as `chat::message_files` reads them: the list when it holds any, else the one.
    const std::optional<json> listed = chat::json_from_text(keys[kFiles]);
    // Entries that are not objects are skipped. An absent, empty or unreadable list leads to the
    // single attachment instead.
    if (listed && listed->is_array() && !listed->empty()) {
      for (const json& file : *listed) {
        if (file.is_object()) row.files.push_back(file_row(file));
      }
    } else if (attachment && attachment->is_object()) {
      row.files.push_back(file_row(*attachment));
    }
    // Reached with no files when the attachment can't be read, or when a list has entries but none
    // is an object; in that second case the single attachment is not tried.
    if (row.files.empty()) return false;
    row.kind = "file";
    return true;
  }
  if (const auto card = chat::json_from_text(keys[kContact])) {
    row.kind = "contact";
    // The card's name replaces the message text. A card without a name still gives a contact row,
    // with an empty text.
    row.text = chat::text_cut(chat::text_or(*card, "name"), kContactNameChars);
    return true;
  }
  if (const std::string* geo = keys.text(kGeo)) {
    // Coordinates that can't be read don't end the search: the record goes on to the sticker and
    // then to its plain text. `place_text` also gets the whole string, because accuracy and marker
    // follow the coordinates in it.
    if (const auto at = chat::geo_parse(*geo)) {
      row.kind = "place";
      row.place = place_text(*geo, at->first, at->second);
      return true;
    }
  }
  if (const std::string* sticker = keys.text(kSticker)) {
    row.kind = "sticker";
    // A reference that doesn't parse leaves `row.sticker` unset, but the row remains a sticker
    // row.
    if (chat::sticker_ref_parse(*sticker)) row.sticker = *sticker;
    return true;
  }
  // With no attachment, card, place or sticker left to show, an empty text means there is no row.
  return !row.text.empty();
}

// Writes compact JSON text into one string. Strings of plain printable ASCII are copied as
// they are (the library writes them so too); any other string is handed to the library's own
// writer, so escapes, and the error for a text that is not UTF-8, are exactly the library's.
class TextWriter {
 public:
  // The library's writer appends to the same string as the methods here, so the two can take turns
  // without losing the order. `out` is held by reference and must outlive the writer.
  explicit TextWriter(std::string& out)
      : out_(out), library_(nlohmann::detail::output_adapter<char, std::string>(out), ' ') {}

  void raw(std::string_view text) { out_.append(text); }
  void null() { out_.append("null"); }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  void integer(std::int64_t value) {
    // The longest value, the smallest 64-bit integer, takes 20 characters with its sign, so the
    // conversion can't run out of room and its error code needs no test.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }
  void text(std::string_view value) {
    // Bytes of non-ASCII characters fail this test whether `char` is signed (they are negative) or
    // unsigned (they are above 0x7f), so they go to the library.
    const auto plain = [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
    if (std::all_of(value.begin(), value.end(), plain)) {
      out_.push_back('"');
      out_.append(value);
      out_.push_back('"');
      return;
    }
    // The scratch value is reused to keep its buffer between calls, and must remain a string for
    // `get_ref` to work. If the library throws on bad UTF-8, the JSON written up to then stays in
    // `out`, so a caller that catches the error has to discard it.
    scratch_.get_ref<std::string&>().assign(value);
    library_.dump(scratch_, false, false, 0);
  }
  void text_or_null(const std::optional<std::string>& value) {
    if (value) {
      text(*value);
    } else {
      null();
    }
  }

  void write(const RowReactionPerson& person) {
    raw("{\"id\":");
    text(person.id);
    raw(",\"name\":");
    text(person.name);
    raw(",\"tone\":");
    integer(person.tone);
    raw(",\"at\":");
    integer(person.at);
    raw(",\"me\":");
    boolean(person.me);
    raw("}");
  }

  void write(const RowReaction& reaction) {
    raw("{\"emoji\":");
    text(reaction.emoji);
    raw(",\"n\":");
    integer(reaction.n);
    raw(",\"mine\":");
    boolean(reaction.mine);
    raw(",\"by\":");
    text(reaction.by);
    raw(",\"at\":");
    integer(reaction.at);
    raw(",\"by_me\":");
    boolean(reaction.by_me);
    raw(",\"who\":");
    list(reaction.who);
    raw("}");
  }

  void write(const RowLink& link) {
    raw("{\"url\":");
    text(link.url);
    raw(",\"title\":");
    text(link.title);
    raw(",\"desc\":");
    text(link.desc);
    raw(",\"site\":");
    text(link.site);
    raw(",\"thumb\":");
    text_or_null(link.thumb);
    raw(",\"video\":");
    boolean(link.video);
    raw("}");
  }

  void write(const RowFile& file) {
    raw("{\"what\":");
    text(file.what);
    raw(",\"name\":");
    text(file.name);
    raw(",\"size\":");
    integer(file.size);
    raw(",\"seconds\":");
    integer(file.seconds);
    raw(",\"view\":");
    text(file.view);
    raw(",\"thumb\":");
    text_or_null(file.thumb);
    raw(",\"w\":");
    integer(file.w);
    raw(",\"h\":");
    integer(file.h);
    raw("}");
  }

  void write(const RowPlace& place) {
    raw("{\"label\":");
    text(place.label);
    raw(",\"how\":");
    text(place.how);
    raw(",\"link\":");
    text(place.link);
    raw("}");
  }

  // Lets `list` write plain strings, such as the names of a call, through the same overloads as
  // the row types.
  void write(const std::string& value) { text(value); }

  // The keys and their order mirror `row_write` for the same type. Optional values are written as
  // null and lists as `[]`, so each of the 28 keys is present in every row.
  void write(const MessageRow& row) {
    raw("{\"id\":");
    text(row.id);
    raw(",\"kind\":");
    text(row.kind);
    raw(",\"text\":");
    text(row.text);
    raw(",\"outgoing\":");
    boolean(row.outgoing);
    raw(",\"at\":");
    integer(row.at);
    raw(",\"scheduled_for\":");
    integer(row.scheduled_for);
    raw(",\"name\":");
    text(row.name);
    raw(",\"sender\":");
    text(row.sender);
    raw(",\"tone\":");
    integer(row.tone);
    raw(",\"sticker\":");
    text_or_null(row.sticker);
    raw(",\"place\":");
    if (row.place) {
      write(*row.place);
    } else {
      null();
    }
    raw(",\"edited\":");
    boolean(row.edited);
    raw(",\"forwarded\":");
    boolean(row.forwarded);
    raw(",\"quote\":");
    text_or_null(row.quote);
    raw(",\"quote_id\":");
    text_or_null(row.quote_id);
    raw(",\"can_edit\":");
    boolean(row.can_edit);
    raw(",\"can_unsend\":");
    boolean(row.can_unsend);
    raw(",\"reactions\":");
    if (row.reactions != nullptr) {
      list(*row.reactions);
    } else {
      raw("[]");
    }
    raw(",\"status\":");
    text(row.status);
    raw(",\"files\":");
    list(row.files);
    raw(",\"link_title\":");
    text_or_null(row.link_title);
    raw(",\"link\":");
    if (row.link) {
      write(*row.link);
    } else {
      null();
    }
    raw(",\"expires_at\":");
    if (row.expires_at) {
      integer(*row.expires_at);
    } else {
      null();
    }
    raw(",\"transcript\":");
    text_or_null(row.transcript);
    raw(",\"call_people\":");
    integer(row.call_people);
    raw(",\"call_names\":");
    list(row.call_names);
    raw(",\"pinned\":");
    boolean(row.pinned);
    raw(",\"fx\":");
    text_or_null(row.fx);
    raw("}");
  }

  template <typename Item>
  void list(std::span<const Item> items) {
    out_.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) out_.push_back(',');
      write(items[i]);
    }
    out_.push_back(']');
  }
  template <typename Item>
  void list(const std::vector<Item>& items) {
    list(std::span<const Item>(items));
  }

 private:
  std::string& out_;
  nlohmann::detail::serializer<Row> library_;
  Row scratch_ = "";
};

}  // namespace

// Looks up a user's name and tone at the first request and answers from the table afterwards, so
// later changes to the history's names are not seen. Reading a row can therefore add to the table
// even through a const context, and threads reading rows at the same time should not share one.
const RowPeople::Person& RowPeople::of(const std::string& user_id) {
  auto found = seen_.find(user_id);
  if (found == seen_.end()) {
    found = seen_.emplace(user_id, Person{chat::user_name_by_id(history_, user_id), chat::user_name_tone(history_, user_id)})
                .first;
  }
  return found->second;
}

Row row_write(const RowReactionPerson& person) {
  Row out = Row::object();
  put(out, "id", person.id);
  put(out, "name", person.name);
  put(out, "tone", person.tone);
  put(out, "at", person.at);
  put(out, "me", person.me);
  return out;
}

// The people are built first and moved in as the last key.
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

Row row_write(const MessageRow& row) {
  Row reactions = Row::array();
  if (row.reactions != nullptr) {
    for (const RowReaction& reaction : *row.reactions) reactions.push_back(row_write(reaction));
  }
  Row files = Row::array();
  for (const RowFile& file : row.files) files.push_back(row_write(file));
  Row out = Row::object();
  // The number of keys added below. A different count costs only a reallocation or some spare
  // room, but keep it in step when adding a key.
  out.get_ref<Row::object_t&>().reserve(28);
  put(out, "id", row.id);
  put(out, "kind", row.kind);
  put(out, "text", row.text);
  put(out, "outgoing", row.outgoing);
  put(out, "at", row.at);
  put(out, "scheduled_for", row.scheduled_for);
  put(out, "name", row.name);
  put(out, "sender", row.sender);
  put(out, "tone", row.tone);
  put(out, "sticker", text_or_null(row.sticker));
  // Both branches have to be a `Row` for the conditional to have one type; the same holds for the
  // other nullable keys.
  put(out, "place", row.place ? row_write(*row.place) : Row(nullptr));
  put(out, "edited", row.edited);
  put(out, "forwarded", row.forwarded);
  put(out, "quote", text_or_null(row.quote));
  put(out, "quote_id", text_or_null(row.quote_id));
  put(out, "can_edit", row.can_edit);
  put(out, "can_unsend", row.can_unsend);
  put(out, "reactions", std::move(reactions));
  put(out, "status", row.status);
  put(out, "files", std::move(files));
  put(out, "link_title", text_or_null(row.link_title));
  put(out, "link", row.link ? row_write(*row.link) : Row(nullptr));
  put(out, "expires_at", row.expires_at ? Row(*row.expires_at) : Row(nullptr));
  put(out, "transcript", text_or_null(row.transcript));
  put(out, "call_people", row.call_people);
  put(out, "call_names", row.call_names);
  put(out, "pinned", row.pinned);
  put(out, "fx", text_or_null(row.fx));
  return out;
}

// Appends one object after whatever `out` already holds.
void row_text_append(std::string& out, const MessageRow& row) { TextWriter(out).write(row); }

// Appends a JSON array; no rows give "[]".
void rows_text_append(std::string& out, std::span<const MessageRow> rows) { TextWriter(out).list(rows); }

// Collects the chat's reactions by message id, with one group per emoji. The table holds copies,
// so it doesn't depend on the history once built.
std::unordered_map<std::string, std::vector<RowReaction>> reactions_grouped(const chat::History& history,
                                                                            std::string_view chat_id,
                                                                            std::string_view own_user,
                                                                            RowPeople& people) {
  std::vector<const json*> chat_reactions;
  if (history.is_object()) {
    if (const auto list = history.find(chat::history_key::reactions); list != history.end()) {
      for (const json& reaction : chat::records_of(*list)) {
        const std::string* chat = chat::text_at(reaction, "conversationId");
        if (chat != nullptr && *chat == chat_id) chat_reactions.push_back(&reaction);
      }
    }
  }
  // Oldest first, because the loop below lets the last reaction of a group win. Equal times keep
  // their stored order, and a reaction without a time counts as 0 and comes first.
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
    const RowPeople::Person& known = people.of(person.id);
    person.name = known.name;
    person.tone = known.tone;
    person.at = chat::int_or(*reaction, "at", 0);

    std::vector<RowReaction>& groups = table[*message_id];
    auto group = std::find_if(groups.begin(), groups.end(), [&](const RowReaction& g) { return g.emoji == *emoji; });
    // A new emoji is added at the end, so the groups of a message stand in the order in which each
    // emoji was first used.
    if (group == groups.end()) {
      groups.push_back(RowReaction{.emoji = *emoji});
      group = std::prev(groups.end());
    }
    // Each record adds to the count, while `by`, `at` and `by_me` are overwritten and so end up
    // describing the latest one. If A reacts at 5 and B at 9 with the same emoji, the group has
    // `n` 2, `by` B, `at` 9, and `who` lists A and then B.
    group->n += 1;
    group->mine = group->mine || person.me;
    group->by = person.id;
    group->at = person.at;
    group->by_me = person.me;
    // Moved last, since the lines above still read the person's id.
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
  // The device time shifted by the clock offset, held at the ends of the integer range instead of
  // wrapping round.
  context.service_now = saturating_add(now, service_clock_offset());
  const json* chat_record = chat::chat_record(history, chat_id);
  // A chat without a record of its own is treated as not being a group.
  context.group = chat_record != nullptr && chat::chat_record_is_group(*chat_record);
  // Passes the context's own name table, so people looked up for reactions are already known when
  // the rows are read.
  context.reactions = reactions_grouped(history, chat_id, own_user, context.people);
  for (std::string& id : chat::pinned_ids_read(history, chat_id)) context.pinned.insert(std::move(id));
  return context;
}

namespace {

// `keys` must have been built from this same `record`. The order of the branches matters: deleted
// records and calls are settled before the test for a person's message, and whatever is left is
// tried as a notice.
std::optional<MessageRow> row_read(const json& record, const RecordKeys& keys, const RowContext& context) {
  if (!record.is_object() || !message_shown(record, context.cleared_at, context.now)) return std::nullopt;
  const std::string* status_text = keys.text(kStatus);
  const std::string_view status = status_text ? std::string_view(*status_text) : std::string_view();

  MessageRow row;
  row.id = keys.text_or_empty(kId);
  row.outgoing = keys.flag(kOutgoing);
  row.at = keys.integer(kCreatedAt).value_or(0);
  row.sender = keys.text_or_empty(kSenderUserId);
  // Looked up for every kind of row. A record without a sender asks for the empty id.
  const RowPeople::Person& person = context.people.of(row.sender);
  row.name = person.name;
  row.tone = person.tone;

  // A deleted message keeps its sender, its time and the id of the message it answered; its text,
  // files and reactions are not read.
  if (status == chat::status::deleted) {
    row.kind = "deleted";
    if (const auto reply = chat::json_from_text(keys[kReplyTo])) {
      if (const std::string* quoted = chat::text_at(*reply, "id"); quoted && !quoted->empty()) {
        row.quote_id = chat::text_cut(*quoted, kQuoteChars);
      }
    }
    return row;
  }

  if (status.starts_with("call_")) {
    const std::string* text = keys.text(kText);
    const std::string_view said = text ? std::string_view(*text) : std::string_view();
    CallText call = call_text(context.history, status, said, row.outgoing, context.group);
    row.kind = "call";
    row.text = std::move(call.text);
    row.call_people = call.people;
    row.call_names = std::move(call.names);
    return row;
  }

  if (chat::record_is_message(status, row.id)) {
    if (!person_row_fill(row, record, keys, status, context)) return std::nullopt;
    return row;
  }

  const std::string* text = keys.text(kText);
  auto notice = notice_text(context.history, status, text ? std::string_view(*text) : std::string_view(), row.outgoing,
                            row.name, context.own_user);
  // A record with no sentence of its own is left out of the chat, not shown as an empty row.
  if (!notice) return std::nullopt;
  row.kind = "notice";
  row.text = std::move(*notice);
  return row;
}

}  // namespace

// The row may point into `context.reactions`, so it must not be used after the context is gone.
std::optional<MessageRow> message_row_read(const json& record, const RowContext& context) {
  return row_read(record, RecordKeys(record), context);
}

std::optional<Row> message_row(const json& record, const RowContext& context) {
  std::optional<MessageRow> row = message_row_read(record, context);
  if (!row) return std::nullopt;
  return row_write(*row);
}

ChatRows::ChatRows(const chat::History& history, std::string_view chat_id, std::int64_t now,
                   std::string_view own_user)
    : context(row_context_build(history, chat_id, now, own_user)) {
  // The chat's records first, so the rows are reserved once (they are large to move); each
  // row with its `at`, so the sort does not look the key up again and again. The rows
  // themselves are moved only when the history is out of order.
  std::vector<const json*> records;
  if (history.is_object()) {
    if (const auto list = history.find(chat::history_key::messages); list != history.end()) {
      for (const json& record : chat::records_of(*list)) {
        const std::string* chat = chat::text_at(record, "conversationId");
        if (chat != nullptr && *chat == chat_id) records.push_back(&record);
      }
    }
  }
  std::vector<MessageRow> read;
  read.reserve(records.size());
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(records.size());
  for (const json* record : records) {
    if (auto row = row_read(*record, RecordKeys(*record), context)) {
      // Taken before the push, when the size is still the index the row is about to get. Records
      // that give no row are not counted, so the indexes match `read` and not `records`.
      order.emplace_back(row->at, read.size());
      read.push_back(std::move(*row));
    }
  }
  const auto earlier = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Equal times count as sorted, so a history already in order takes this path without moving
  // single rows.
  if (std::is_sorted(order.begin(), order.end(), earlier)) {
    rows = std::move(read);
    return;
  }
  // Stable, so rows of the same time keep their stored order: times 5, 3, 5 give the pairs (5,0),
  // (3,1), (5,2), and the rows come out as 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), earlier);
  rows.reserve(read.size());
  for (const auto& [at, index] : order) rows.push_back(std::move(read[index]));
}

std::vector<Row> chat_rows_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                                 std::string_view own_user) {
  // The context lives only as long as this local object. That is enough, because `row_write`
  // copies the reactions and everything else into the returned values.
  const ChatRows built(history, chat_id, now, own_user);
  std::vector<Row> rows;
  rows.reserve(built.rows.size());
  for (const MessageRow& row : built.rows) rows.push_back(row_write(row));
  return rows;
}

}  // namespace melvok_desktop::messages
