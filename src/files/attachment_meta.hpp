#pragma once
// The facts of one attachment of a stored message, read afresh from the history every time:
// a command names an attachment by chat, message and position and never trusts the page's copy.
// The answer is either the record's checked facts or one state word the page turns into a
// sentence: "gone" (the message or the file is not there or no longer shown), "phone_only"
// (view once), "not_on_server" (no usable file store id) or "damaged" (key or digest unusable).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::files {

// One attachment as the file code sees it. The key is overwritten with zeros when the value
// is let go.
struct AttachmentMeta {
  std::string id;                      // the file store's id, lower case, 36 characters
  std::array<std::uint8_t, 32> key{};  // the file key
  std::array<std::uint8_t, 32> sha256{};  // SHA-256 of the sealed file as the store holds it
  std::string name;                    // the sender's name made safe, never empty
  std::string mime;                    // as stored, "" when absent
  std::string kind;                    // "phone", "voice", "note", "photo", "video" or "save"
  std::uint64_t size = 0;              // the plain length, 0 when the record has none
  std::int64_t time = 0;               // the message's time in Unix milliseconds
  std::uint32_t ordinal = 0;           // photos and videos (GIF aside) before it in the same second

  AttachmentMeta() = default;
  AttachmentMeta(const AttachmentMeta&) = default;
  AttachmentMeta(AttachmentMeta&&) = default;
  AttachmentMeta& operator=(const AttachmentMeta&) = default;
  AttachmentMeta& operator=(AttachmentMeta&&) = default;
  ~AttachmentMeta();
};

// Whether `id` names a file on the store: 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal
// digits of either case elsewhere. Checked before any path or address is built from an id.
bool attachment_id_valid(std::string_view id);

// The attachment at `index` of the message of `conversation` in a loaded history, judged at
// `now` (the service's clock).
Result<AttachmentMeta> attachment_meta_of(const chat::History& history, std::string_view conversation,
                                          std::string_view message, std::uint64_t index, std::int64_t now);

// The same read from the stored history: the history is loaded under the Messenger's lock
// (its kept copy when the file is unchanged) and judged after the lock is let go. A history
// that cannot be read answers the load's text.
Result<AttachmentMeta> attachment_meta(messages::Messenger& messenger, const DataLayout& layout,
                                       const service::KeyStore& keys, std::string_view conversation,
                                       std::string_view message, std::uint64_t index);

}  // namespace melvok_desktop::files
