#pragma once
// The message body: the JSON object inside every application message, read by its `type`.
// One reader per type takes exactly the members that type carries, with their limits and
// defaults; a member of an unexpected JSON type counts as absent. A body whose `type` is not
// one of the known words, or whose members break a rule of its type, reads as nothing at all,
// so it is ignored whole and never filed in part. A missing `type` (or one that is no string)
// is "text"; words are compared byte for byte ("Text" is unknown).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// Limits of the body members, in characters unless the name says bytes.
inline constexpr std::size_t kBodyTextChars = 4'000;
inline constexpr std::size_t kContactNameChars = 100;
inline constexpr std::size_t kContactPhoneChars = 32;
inline constexpr std::size_t kContactUserChars = 64;
inline constexpr std::size_t kGeoChars = 60;
inline constexpr std::size_t kReplyIdChars = 120;
inline constexpr std::size_t kReplySenderChars = 64;
inline constexpr std::size_t kReplyPreviewChars = 120;
inline constexpr std::size_t kBodyIdBytes = 120;  // reaction and pin ids
inline constexpr std::size_t kReactionsPerPerson = 3;
inline constexpr std::size_t kReactionChars = 16;
inline constexpr std::size_t kGroupDescChars = 500;
inline constexpr std::size_t kProfileKeyBytes = 44;
inline constexpr std::int64_t kVersionMax = 4'294'967'295;

// The body's `type`: the text when it is a string, else "text".
std::string body_type(const Json& body);

// The body's `sentAt` when it is an integer, else the envelope time.
std::int64_t body_sent_at(const Json& body, std::int64_t envelope_time);

// "text", "file", "contact", "location": a person's message.
struct ContentBody {
  struct Contact {
    std::string name;                    // cut to 100
    std::optional<std::string> phone;    // cut to 32
    std::optional<std::string> user_id;  // cut to 64
  };
  struct Reply {
    std::string id;       // cut to 120
    std::string sender;   // cut to 64
    std::string preview;  // cut to 120; "" when absent
  };
  std::string type;
  std::string text_whole;           // the whole `text` ("" when absent): the message id is made of it
  std::string text;                 // its first 4,000 characters
  std::optional<Json> attachment;   // `file` in its stored form, when it passed the check
  std::vector<Json> album;          // `files` when at least 2 passed, else empty
  std::optional<std::string> sticker;  // "text" without attachment, a valid reference
  std::optional<Contact> contact;   // "contact" only
  std::optional<std::string> geo;   // "location" only, cut to 60
  std::optional<Reply> reply;
  bool forwarded = false;
  std::optional<Json> link;         // the stored link preview
  std::optional<std::int64_t> ttl;  // seconds, at least 1
  std::optional<std::string> fx;    // without attachment: "fire", "stars", "hearts", "confetti"
};

// "edit": the new text (trimmed, cut to 4,000, never empty) of the message `id`.
struct EditBody {
  std::string id;
  std::string text;
};

// "delete": the first 500 string ids.
struct DeleteBody {
  std::vector<std::string> ids;
};

// "reaction": the sender's whole set of reactions on one message (empty: none left).
struct ReactionBody {
  std::string id;
  std::vector<std::string> emoji;
};

// "pinmsg".
struct PinBody {
  enum class Op { pin, unpin, order };
  std::string id;  // at most 120 bytes
  Op op = Op::pin;
  std::vector<std::string> order;  // for `order`: the string elements of `ids`
};

// "timer": 0, 86400, 604800 or 7776000 seconds.
struct TimerBody {
  std::int64_t sec = 0;
};

// "direct".
struct DirectBody {
  bool on = false;
};

// "meta": a group's name, description and picture.
struct MetaBody {
  std::string name;                    // trimmed, cut to 64, never empty
  std::optional<std::string> desc;     // cut to 500; none when absent or empty
  std::optional<std::int64_t> pv;      // when an integer from 0 to 4,294,967,295
  std::optional<std::string> pk;       // when pv is above 0 and `pk` has exactly 44 bytes
};

// "members".
struct MembersBody {
  std::string op;                  // a `group_op_word`
  std::vector<std::string> users;  // the first 500 UUID texts
};

// "capture": "shot" or "rec".
struct CaptureBody {
  std::string what;
};

// "receipt".
struct ReceiptBody {
  std::string state;               // "" when absent
  std::vector<std::string> ids;    // the first 500 strings
};

// "profile".
struct ProfileBody {
  std::int64_t kv = 0;  // 1 to 4,294,967,295
  std::string key;      // exactly 44 bytes
};

// "sync": one item of the account's own state (null when absent).
struct SyncBody {
  Json item;
};

using Body = std::variant<ContentBody, EditBody, DeleteBody, ReactionBody, PinBody, TimerBody, DirectBody, MetaBody,
                          MembersBody, CaptureBody, ReceiptBody, ProfileBody, SyncBody>;

// The body read by its type's reader; none when it is no object, its type is unknown, or it
// breaks a rule of its type.
std::optional<Body> body_read(const Json& body);

// The readers one by one (each reads a body of its own type; the type word is not checked
// except by `content_body_read`, which takes it as given).
std::optional<ContentBody> content_body_read(const Json& body, std::string_view type);
std::optional<EditBody> edit_body_read(const Json& body);
std::optional<DeleteBody> delete_body_read(const Json& body);
std::optional<ReactionBody> reaction_body_read(const Json& body);
std::optional<PinBody> pin_body_read(const Json& body);
std::optional<TimerBody> timer_body_read(const Json& body);
std::optional<DirectBody> direct_body_read(const Json& body);
std::optional<MetaBody> meta_body_read(const Json& body);
std::optional<MembersBody> members_body_read(const Json& body);
std::optional<CaptureBody> capture_body_read(const Json& body);
std::optional<ReceiptBody> receipt_body_read(const Json& body);
std::optional<ProfileBody> profile_body_read(const Json& body);
SyncBody sync_body_read(const Json& body);

}  // namespace melvok_desktop::chat
