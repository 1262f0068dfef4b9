#pragma once
// The service's stored files. Each stored file is filed under an attachment id that belongs
// to one conversation: the members of that conversation may read it, nobody else. Sharing a
// file into another conversation gives it a new id there without copying its bytes. The
// files live in memory only: a restart of the service forgets them.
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

// Most bytes of one file the test control takes.
inline constexpr std::size_t kShelfFileMax = 8 * 1024 * 1024;
// Most attachment ids the shelf holds; past it a new file or share is refused (507).
inline constexpr std::size_t kShelfIdsMax = 100'000;

class AttachmentShelf {
 public:
  struct Filed {
    std::string conversation_id;
    std::shared_ptr<const std::string> data;
  };

  // Files the content under `id` (a new one when empty) for the conversation; none when the
  // shelf is full or the id is taken.
  std::optional<std::string> put(const std::string& conversation_id, std::string data, std::string id = "");
  // The same content under a new id of the target conversation; none when `id` is unknown or
  // the shelf is full.
  std::optional<std::string> share(const std::string& id, const std::string& conversation_id);
  std::optional<Filed> find(const std::string& id) const;

  void add_routes(Router& router, Store& store);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Filed> filed_;
};

}  // namespace melvok_devservice
