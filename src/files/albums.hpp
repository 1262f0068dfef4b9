#pragma once
// Albums: up to ten photos and videos picked together go out as one message. Each photo
// travels as the JPEG the page redrew (never the picked file), each video is sealed straight
// from the picked file; the items upload one after the other through the upload front into
// the one transfer "send/" + the chat id, and the message carries one attachment record per
// item. After a successful send the several picks are forgotten; after a failure they stay
// and the cached copies uploaded so far are removed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "base/data_layout.hpp"
#include "commands/context.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "files/file_send.hpp"
#include "files/picks.hpp"
#include "files/transfers.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::files {

inline constexpr std::size_t kAlbumMostItems = 10;

// One item as the page lists it; `photo` wins when both are set.
struct AlbumItem {
  std::string token;
  std::optional<PhotoMade> photo;
  std::optional<VideoMade> video;
};

// The items as the command bridge reads them (a list of objects; see `photo_made_read`).
Result<std::vector<AlbumItem>> album_items_read(std::string_view command, std::string_view key,
                                                const nlohmann::json& items);

// The album's message body: {v 1, type "file", text (the caption trimmed), file (the first
// record), files (all of them, only with more than one), replyTo (only with a reply)}.
// "gone" when the answered message is no longer in the chat.
Result<nlohmann::json> album_body_build(const std::vector<nlohmann::json>& records, std::string_view caption,
                                        const std::optional<std::string>& reply, const std::optional<std::string>& quote,
                                        const chat::History& history, std::string_view conversation, std::int64_t now);

// Checks the caption (at most 16,384 bytes trimmed) and the count (1 to 10; else "nothing to
// send") and sends the album through the one send path.
Status album_message_send(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                          std::string_view conversation, const std::vector<nlohmann::json>& records,
                          std::string_view caption, const std::optional<std::string>& reply,
                          const std::optional<std::string>& quote);

// The body of `album_send`. Errors: "nothing to send", the send check's refusal words,
// "busy", "no_such_file", "not_a_picture", the temporary file's text, every upload error and
// the message send's (such as "gone").
Status album_prepare(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                     const std::shared_ptr<Transfers>& transfers, const std::shared_ptr<Several>& several,
                     std::string_view conversation, const std::vector<AlbumItem>& items, std::string_view caption,
                     const std::optional<std::string>& reply, const std::optional<std::string>& quote);

// The page command `album_send` {conversation, items, caption, reply, quote}.
boost::asio::awaitable<commands::Answer> cmd_album_send(commands::Ctx& cx, std::shared_ptr<messages::Messenger> m,
                                                        std::shared_ptr<Transfers> transfers,
                                                        std::shared_ptr<Several> several, std::string conversation,
                                                        nlohmann::json items, std::string caption,
                                                        std::optional<std::string> reply,
                                                        std::optional<std::string> quote);

}  // namespace melvok_desktop::files
