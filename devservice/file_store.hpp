#pragma once
// The service's file store: uploads in presigned parts, their completion, and signed
// download addresses, on the same HTTPS listener as the REST interface (paths under
// "/store/"). The finished files go onto the attachment shelf (attachments.hpp), so sharing
// and the shelf's test control see them too. The store never looks at a bearer token: its
// addresses carry their own access, an HMAC-SHA256 under a random key made at start over
// (use, attachment id, part, upload id, expiry), and a wrong or expired signature answers 403.
// Everything lives in memory, within kStoreBytesMax in all.
//
//   POST /api/v1/attachments/presign {conversationId, sizeBytes, contentType?, multipart?, ttlSec?}
//        (bearer; 404 "not_found" unless the caller is a member of the conversation)
//        -> 200 {attachmentId, uploadId, partSize, partUrls} when `multipart` and sizeBytes is
//           above the part size (ceil(sizeBytes / partSize) URLs), else {attachmentId, uploadUrl};
//           413 {code: "file_too_large", maxBytes} above the service's limit; 400 for a bad body
//   PUT  <part or upload URL> (content-length required, at most the part's length)
//        -> 200 with `etag` "\"<hex SHA-256 of the part>\""; a single upload is filed at once
//           (its length must be sizeBytes); 403 bad signature, 411, 413, 404 unknown upload
//   POST /api/v1/attachments/{id}/complete {uploadId, etags} (bearer, the uploader)
//        -> 200 {attachmentId} once every part is there, each etag matches and the parts add up
//           to sizeBytes; 400 {code: "bad_etag" | "size_mismatch"}; 404 for another's upload
//   GET  /api/v1/attachments/{id}/url (bearer) -> 200 {url, sizeBytes} for a member of a
//        conversation the file is filed or shared for; 404 otherwise
//   GET  <download URL> -> the file's bytes with their content-length
//   A file with `ttlSec` expires that many seconds after it was filed, on the service's clock.
//   Quota refusals (storage_quota, file_too_large, rate_limited, upload_quota on presign;
//   download_quota on /url) are scripted like any answer through POST /_test/script.
//
// Test control:
//   POST /_test/store/settings {partSize?} -> {partSize}: the part size of new uploads
//        (1 KiB to 1 GiB; 8 MiB at start)
//   POST /_test/store/tamper {attachmentId, offset?} -> {offset}: flips one stored byte (the
//        middle one unless told); 404 for an unknown file, 400 for an offset past its end
//   GET  /_test/store/log?since=N -> {requests: [{seq, method, path, part, bytes, status}], next}:
//        the store's own requests in order, `path` without the signature, `part` null for a
//        download, `bytes` of body that went through, `status` 0 for a cut connection
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "attachments.hpp"
#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

inline constexpr std::string_view kStoreRoot = "/store/";
inline constexpr std::uint64_t kPartSizeDefault = 8ull * 1024 * 1024;
// All bytes the store keeps: parts of unfinished uploads and the shelf's files.
inline constexpr std::uint64_t kStoreBytesMax = 1ull << 30;
// How long a presigned address works, on the service's clock.
inline constexpr std::int64_t kSignedUrlLifeMs = 3600 * 1000;

class FileStore {
 public:
  FileStore(AttachmentShelf& shelf, Store& store);

  static bool is_store_request(std::string_view target);
  // Where the store's addresses point: the listener's own origin, set once it listens.
  void origin_set(std::string origin);

  // A PUT whose head passed: where its body goes.
  struct Slot {
    std::string upload_id;
    std::size_t part = 0;
    std::uint64_t length = 0;  // the body's content-length
  };
  // The head of a PUT: the slot its body goes to, or the refusal (answered after the body,
  // when there is one, has been read and dropped).
  std::variant<Slot, Response> put_begin(std::string_view target, std::optional<std::uint64_t> content_length);
  // The body of a PUT, read whole.
  Response put_end(const Slot& slot, std::string data);
  // A download: the bytes or the refusal.
  std::variant<std::shared_ptr<const std::string>, Response> get(std::string_view target) const;
  // The part a store path names (none for a download or a path of no part).
  static std::optional<std::size_t> part_of(std::string_view path);

  void log(std::string method, std::string path, std::optional<std::size_t> part, std::uint64_t bytes, unsigned status);

  void add_routes(Router& router);

 private:
  struct Upload {
    std::string attachment_id;
    std::string conversation_id;
    std::string user_id;
    std::uint64_t size = 0;
    std::uint64_t part_size = 0;
    bool single = false;
    std::int64_t expires_at = 0;  // of its addresses
    std::int64_t ttl_ms = 0;      // of the file once filed; 0: none
    std::vector<std::optional<std::string>> parts;
    std::vector<std::string> etags;
  };
  struct LogEntry {
    std::uint64_t seq = 0;
    std::string method;
    std::string path;
    std::optional<std::size_t> part;
    std::uint64_t bytes = 0;
    unsigned status = 0;
  };

  std::string sign(std::string_view use, std::string_view id, std::string_view part, std::string_view upload,
                   std::int64_t expires) const;
  std::string part_url(const Upload& upload, const std::string& upload_id, std::size_t part) const;
  std::string download_url(const std::string& id) const;
  std::uint64_t part_length(const Upload& upload, std::size_t part) const;
  std::uint64_t pending_bytes_locked() const;

  AttachmentShelf& shelf_;
  Store& store_;
  std::array<unsigned char, 32> key_{};
  std::string origin_;
  std::atomic<std::uint64_t> part_size_{kPartSizeDefault};

  mutable std::mutex mutex_;
  std::map<std::string, Upload> uploads_;  // by upload id
  std::deque<LogEntry> log_;
  std::uint64_t next_seq_ = 1;
  static constexpr std::size_t kLogLimit = 10'000;
  static constexpr std::size_t kUploadsMax = 10'000;
};

}  // namespace melvok_devservice
