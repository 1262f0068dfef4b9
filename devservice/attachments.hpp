#pragma once
// The service's stored files. Each stored file is filed under an attachment id that belongs
// to one conversation: the members of that conversation may read it, nobody else. Sharing a
// file into another conversation gives it a new id there without copying its bytes. A file
// may expire at a time of the service's clock (its uploader's `ttlSec`); past it the file is
// gone for every id it has. The files live in memory only: a restart of the service forgets
// them. Uploads and downloads of the bytes go through the file store (file_store.hpp).
//
//   POST /api/v1/attachments/{id}/share {conversationId} -> 200 {attachmentId}: the same file
//        under a new id of the target conversation. Only a member of both the file's
//        conversation and the target may share it; 404 "not_found" for an unknown file or
//        target and for one the caller is not a member of alike, 400 "bad_request" for a body
//        without a text `conversationId`.
//   POST /_test/attachments {conversationId, data, attachmentId?} -> {attachmentId}: a file
//        as a finished upload leaves it (`data` is its content as a text), filed under the
//        conversation with a new id, or with the id given (any text of 1 to 200 bytes, as a
//        peer may name it; 409 "exists" when it is taken); 404 for an unknown conversation
//   GET  /_test/attachments/{id}?userId=U -> {conversationId, data}: the file as its reader
//        U fetches it; 404 unless U is a member of the file's conversation
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

// Most bytes of one file the test control takes (uploads through the file store take files
// up to the service's own limit).
inline constexpr std::size_t kShelfFileMax = 8 * 1024 * 1024;
// Most attachment ids the shelf holds; past it a new file or share is refused (507).
inline constexpr std::size_t kShelfIdsMax = 100'000;

class AttachmentShelf {
 public:
  struct Filed {
    std::string conversation_id;
    std::shared_ptr<const std::string> data;
    std::int64_t expires_at = 0;  // on the service's clock, Unix ms; 0: never
  };

  // Files the content under `id` (a new one when empty) for the conversation; none when the
  // shelf is full or the id is taken.
  std::optional<std::string> put(const std::string& conversation_id, std::string data, std::string id = "",
                                 std::int64_t expires_at = 0);
  // The same content under a new id of the target conversation; none when `id` is unknown or
  // the shelf is full.
  std::optional<std::string> share(const std::string& id, const std::string& conversation_id);
  // The file under `id`; none when unknown or expired.
  std::optional<Filed> find(const std::string& id) const;
  // Flips every bit of the byte at `offset` (the middle when none) of the file, for every id
  // it has; the offset flipped, none for an unknown file or an offset past its end.
  std::optional<std::uint64_t> tamper(const std::string& id, std::optional<std::uint64_t> offset);
  // The bytes the shelf holds, each content counted once however many ids it has.
  std::uint64_t bytes() const;

  void add_routes(Router& router, Store& store);

 private:
  // Drops the files whose time has passed; the lock is held.
  void sweep_locked() const;

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Filed> filed_;
};

}  // namespace melvok_devservice
