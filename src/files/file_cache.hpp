#pragma once
// The private cache of sealed attachments and the plain copies made from it.
//
// `files/<id>` holds each attachment's sealed container byte for byte as the file store keeps
// it; a download streams into `tmp/<random id>.sealed` (checked against the record's digest on
// the way) and becomes visible in the cache by one rename, so no reader ever sees half a file.
// Plain copies go to `tmp/<random id>` and are removed by the code that asked for them.
// Folders are 0700, files 0600. The start-up clear of `tmp` catches what a crash left.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "files/attachment_meta.hpp"
#include "files/transfers.hpp"
#include "service/http_client.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::files {

// The most bytes the address request's answer may hold.
inline constexpr std::size_t kAddressAnswerLimit = 64 * 1024;
// Longest file store address taken, in bytes.
inline constexpr std::size_t kAddressMostBytes = 4000;

// base/name, made with its missing parents and set to mode 0700 (a failure of the mode change
// is ignored); the error's text when it cannot be made.
Result<std::filesystem::path> private_dir(const std::filesystem::path& base, std::string_view name);

// Opens `path` write only, created when missing and truncated, mode 0600; the error's text.
Result<UniqueFd> file_create_private(const std::filesystem::path& path);

// base/files/name: where the sealed container named `name` is cached.
std::filesystem::path files_path(const std::filesystem::path& base, std::string_view name);

// Renames `from` onto `to` (replacing it); the error's text.
Status file_move(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole time one file store transfer of `size_bytes` may take: floor(size / 50000) + 30 s.
std::chrono::milliseconds file_store_timeout(std::uint64_t size_bytes);

// The longest sealed container a plain file of `plain_size` bytes can give:
// size + 16 × floor(size / 65536) + 65575, saturating at the largest signed 64-bit number.
std::uint64_t sealed_size_bound(std::uint64_t plain_size);

// Where and how much to fetch, from the service's answer to the address request.
struct DownloadAddress {
  std::string url;
  std::uint64_t size_bytes = 0;
};

// Judges the service's answer to GET /attachments/{id}/url for a record of `plain_size`
// bytes: 400 and 404 (and a 403 without the quota code) are "not_on_server"; a 403 with the
// code "download_quota" is "download_quota <limit> <resets>"; another status is "the server
// did not give the file (<status>)"; a 200 needs an https `url` of 8 to 4000 bytes ("the
// server's answer has no address") and a positive `sizeBytes` within the bound ("damaged").
Result<DownloadAddress> download_address(const service::HttpAnswer& answer, std::uint64_t plain_size);

// Brings the sealed file of `meta` into the cache, reporting into `progress` (total = the
// sealed size, done = the bytes taken) and stopping with "cancelled" once its flag is raised.
// A file already cached answers at once without a request. The words: those of
// `download_address`, "damaged" (more bytes than announced, or the digest differs),
// "cancelled", "no connection to the file store: …", "the download stopped: …", and the texts
// of `api_send` and of folder, file and rename failures. A failed download leaves nothing in
// `files` or `tmp`.
Status attachment_download(const DataLayout& layout, const service::KeyStore& keys, const AttachmentMeta& meta,
                           TransferEntry& progress);

// An attachment brought into the cache for a command, with the claim of its fetch key, which
// the caller holds for the work after the fetch.
struct Fetched {
  AttachmentMeta meta;
  TransferGuard claim;
};

// Reads the attachment's record; refuses it with `refusal` unless its kind is one of `kinds`
// (any kind when `kinds` is empty); claims its fetch key ("<message>/<index>"; "busy" while
// another fetch holds it); downloads it into the cache; and reads the record again, as the
// message may have gone while the file came.
Result<Fetched> attachment_fetch(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                 const std::shared_ptr<Transfers>& transfers, std::string_view conversation,
                                 std::string_view message, std::uint64_t index,
                                 std::span<const std::string_view> kinds = {}, std::string_view refusal = {});

// Decrypts the cached file of `meta` into a fresh `tmp/<random id>` and gives its path; the
// caller removes it. A cached file that does not open is removed with the plain copy and the
// answer is "damaged", so that the next request fetches it anew.
Result<std::filesystem::path> attachment_open_plain(const DataLayout& layout, const AttachmentMeta& meta);

// Removes a file, ignoring every failure (a plain copy once read, a failed download).
void file_remove_quietly(const std::filesystem::path& path);

}  // namespace melvok_desktop::files
