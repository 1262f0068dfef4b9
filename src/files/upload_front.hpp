#pragma once
// The one way into an upload: `upload_limit_check` checks the file and the service's size
// limit, picks the temporary container in `tmp/` and removes it when the upload fails.
// `temp_bytes_write` puts bytes that exist only in memory (a recording, a photo the page made)
// into a private file of `tmp/` so that they upload like any file. `recorded_note_send` is the
// whole of the page's `recorded_send`: a voice or round video note from its bytes to the sent
// message. All of it blocks: run it on a blocking worker.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "base/data_layout.hpp"
#include "commands/context.hpp"
#include "base/result.hpp"
#include "files/transfers.hpp"
#include "files/upload.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::files {

// Errors: "no_such_file", "empty_file", "the server did not say how large a file may be ("
// status ")", "the server did not say how large a file may be", "too_large " + the limit, the
// JSON reader's text, the folder's and the random source's texts, the words of `api_send` and
// every error of `attachment_upload`.
Result<UploadedFile> upload_limit_check(const std::filesystem::path& data_dir, const service::KeyStore& keys,
                                        std::string_view conversation, const std::filesystem::path& source,
                                        std::int64_t chat_timer, TransferEntry& entry);

// A new private file (0600) named by a random id in the private folder `tmp/`, holding
// `bytes`; its path. A file whose writing failed is removed at once.
Result<std::filesystem::path> temp_bytes_write(const std::filesystem::path& data_dir, std::span<const std::uint8_t> bytes);

// The page's recorded note.
struct Recorded {
  std::string data;                  // Base64 of the recording
  std::optional<std::string> thumb;  // Base64 of a small JPEG
  std::uint64_t seconds = 0;
  bool video = false;
};

// The note as the command bridge reads a record: keys it does not know are ignored; a missing
// required key or a value of the wrong type gives the bridge's argument error text.
Result<Recorded> recorded_read(std::string_view command, std::string_view key, const nlohmann::json& record);

// The note from its bytes to the sent message. Errors: "not_a_recording", the refusal words of
// the send check, "busy" (a send into this chat is running), every upload error and the
// errors of the message send. A note that uploaded but could not be sent leaves nothing here.
Status recorded_note_send(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                          const std::shared_ptr<Transfers>& transfers, const Recorded& note,
                          std::string_view conversation, const std::optional<std::string>& reply,
                          const std::optional<std::string>& quote);

// The attachment record of an uploaded note (the keys in the order the message carries them).
nlohmann::json recorded_record(const Recorded& note, const UploadedFile& uploaded);

// The send check's timer as the upload takes it.
std::int64_t chat_timer_of(std::uint64_t seconds);

// The record fields every uploaded attachment shares: id, key and sha256 (Base64) and size.
void uploaded_fields_add(nlohmann::json& record, const UploadedFile& uploaded);

// The page command `recorded_send` {conversation, recorded, reply, quote}: null or the error.
boost::asio::awaitable<commands::Answer> cmd_recorded_send(commands::Ctx& cx, std::shared_ptr<messages::Messenger> m,
                                                           std::shared_ptr<Transfers> transfers, std::string conversation,
                                                           nlohmann::json recorded, std::optional<std::string> reply,
                                                           std::optional<std::string> quote);

}  // namespace melvok_desktop::files
