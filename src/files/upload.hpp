#pragma once
// Every attachment that leaves this computer goes through `attachment_upload`: the file is
// sealed into the attachment container in `tmp/`, the service gives an upload slot, the sealed
// bytes go to the file store in one PUT or in parts, a multipart upload is put together, and
// the sealed file becomes the cached copy `files/<id>`. The upload front (upload_front.hpp)
// is the only caller: it checks the file and the service's limit first and removes the
// temporary container when the upload fails.
//
// Everything here blocks (the service, the file store, the waits between attempts): run it on
// a blocking worker. The transfer entry is shared with the page, which reads the progress and
// raises the stop flag from other threads.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "files/transfers.hpp"
#include "service/http_client.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::files {

// What an upload gives its caller for the message's attachment record. The key is zeroed
// when the value goes.
struct UploadedFile {
  std::string id;  // 36 characters, lower case
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> sha256{};  // of the sealed container
  std::uint64_t size = 0;                 // of the source file, not of the container

  UploadedFile() = default;
  UploadedFile(const UploadedFile&) = default;
  UploadedFile(UploadedFile&&) = default;
  UploadedFile& operator=(const UploadedFile&) = default;
  UploadedFile& operator=(UploadedFile&&) = default;
  ~UploadedFile();
};

// What the upload front hands over.
struct UploadRequest {
  std::filesystem::path source;
  std::filesystem::path temp;  // the sealed container, in the data directory's `tmp/`
  TransferEntry* entry = nullptr;
  std::string conversation;
  std::int64_t chat_timer = 0;  // seconds; 0 when the chat has no disappearing-message timer
  std::filesystem::path data_dir;
  service::KeyStore keys;
  std::uint64_t max_file_bytes = 0;  // the limit the front read
  std::uint64_t source_size = 0;
};

// The whole upload. Errors (passed to the page unchanged): "could_not_read_file", "cancelled",
// "the server's answer names no file", "the server's answer does not fit the file", "the file
// store named no part", "the server's answer has no address", "no connection to the file
// store: " + error, "the file store did not take the file (" status ")", "the server did not
// put the file together (" status ")", the `storage_quota_read` line, "too_large " + bytes,
// "rate_limited", "upload_quota", "the server did not take the file (" status ")", the words
// of `api_send`, and the system's texts for opening, positioning and renaming. The container
// is left in `tmp/` on every failure.
Result<UploadedFile> attachment_upload(const UploadRequest& request);

// One PUT of the byte range [offset, offset + length) of the file at `path` to `url`, with up
// to three attempts (waits of 2 s and 4 s on the process clock). The answer's etag, or none
// when it has no usable one. Bytes read for the body count as progress and are taken back
// when an attempt fails, so a part is never counted twice.
Result<std::optional<std::string>> upload_parts(std::string_view url, const std::filesystem::path& path,
                                                std::uint64_t offset, std::uint64_t length, TransferEntry& entry);

// A storage refusal as the page reads it: "storage_quota <free|member|owner> <used> <limit>".
std::string storage_quota_read(const nlohmann::json& answer);

// The presign body for a sealed size and chat timer: {conversationId, sizeBytes, contentType,
// multipart, ttlSec (only with a timer: the larger of it and one hour)}.
nlohmann::json presign_body(std::string_view conversation, std::uint64_t sealed_size, std::int64_t chat_timer);

// The two request makers `api_send` calls with the access token: POST /attachments/presign
// and POST /attachments/{id}/complete under the API base, user agent, bearer authorisation
// and the JSON body.
Result<service::HttpAnswer> presign_request(const std::string& access_token, const nlohmann::json& body);
Result<service::HttpAnswer> complete_request(const std::string& access_token, std::string_view attachment_id,
                                             const nlohmann::json& body);

}  // namespace melvok_desktop::files
