// The service's stored files and their sharing between conversations.
#include "attachments.hpp"

#include <unordered_set>

#include "api.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

// Checked against the raw request body before it is parsed, so an oversized share request costs no
// JSON work.
constexpr std::size_t kShareBodyMax = 4 * 1024;
constexpr std::size_t kIdMax = 200;

// Whether the account is a member of the conversation (false for an unknown one).
bool member_of(Store& store, const std::string& conversation_id, const std::string& user_id) {
  auto c = store.conversation(conversation_id);
  return c && c->has_member(user_id);
}

}  // namespace

// Const because find() and bytes() are const and sweep too; filed_ is mutable for that reason. The
// caller holds mutex_ already, and locking it again here would deadlock. With expires_at 5000 a
// file is still there at 4999 and gone at 5000, while 0 is left out of the comparison.
void AttachmentShelf::sweep_locked() const {
  const std::int64_t now = Store::now_ms();
  std::erase_if(filed_, [now](const auto& entry) { return entry.second.expires_at != 0 && entry.second.expires_at <= now; });
}

std::optional<std::string> AttachmentShelf::put(const std::string& conversation_id, std::string data, std::string id,
                                                std::int64_t expires_at) {
  std::lock_guard guard(mutex_);
  // Sweeping comes before both checks, so expired entries neither fill the shelf nor keep their
  // ids taken.
  sweep_locked();
  if (filed_.size() >= kShelfIdsMax) return std::nullopt;
  if (id.empty()) id = Store::new_id();
  if (filed_.contains(id)) return std::nullopt;
  filed_[id] = Filed{conversation_id, std::make_shared<const std::string>(std::move(data)), expires_at};
  return id;
}

std::optional<std::string> AttachmentShelf::share(const std::string& id, const std::string& conversation_id) {
  std::lock_guard guard(mutex_);
  sweep_locked();
  auto found = filed_.find(id);
  if (found == filed_.end() || filed_.size() >= kShelfIdsMax) return std::nullopt;
  // Copying the entry copies the shared pointer, not the bytes, and carries expires_at along, so
  // the new id ends at the same moment as the old one. The copy is made before the insertion
  // below, which may rehash the map and invalidate `found`.
  Filed copy = found->second;
  copy.conversation_id = conversation_id;
  std::string fresh = Store::new_id();
  filed_[fresh] = std::move(copy);
  return fresh;
}

std::optional<AttachmentShelf::Filed> AttachmentShelf::find(const std::string& id) const {
  std::lock_guard guard(mutex_);
  sweep_locked();
  auto found = filed_.find(id);
  if (found == filed_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint64_t> AttachmentShelf::tamper(const std::string& id, std::optional<std::uint64_t> offset) {
  std::lock_guard guard(mutex_);
  sweep_locked();
  auto found = filed_.find(id);
  if (found == filed_.end()) return std::nullopt;
  // A pointer of its own, not a reference into the entry: the loop below overwrites that entry's
  // pointer and still needs the old one to compare with.
  const auto old = found->second.data;
  // A 5-byte file without an offset gets byte 2 flipped. An empty file gives 0, which the next
  // check refuses because 0 is not below its size.
  const std::uint64_t at = offset.value_or(old->size() / 2);
  if (at >= old->size()) return std::nullopt;
  // Readers may be streaming the old bytes: the change goes into a copy that every id of the
  // content then holds.
  auto changed = std::make_shared<std::string>(*old);
  (*changed)[at] = static_cast<char>(~static_cast<unsigned char>((*changed)[at]));
  std::shared_ptr<const std::string> fresh = std::move(changed);
  for (auto& [key, filed] : filed_) {
    // Compares pointers, not bytes: ids made by share() follow the change, while a separate upload
    // with equal content stays as it was.
    if (filed.data == old) filed.data = fresh;
  }
  return at;
}

std::uint64_t AttachmentShelf::bytes() const {
  std::lock_guard guard(mutex_);
  sweep_locked();
  std::unordered_set<const std::string*> seen;
  std::uint64_t total = 0;
  for (const auto& [key, filed] : filed_) {
    // The address of the content identifies it, and insert() reports true only the first time. A
    // 100-byte file under three shared ids adds 100, not 300.
    if (seen.insert(filed.data.get()).second) total += filed.data->size();
  }
  return total;
}

void AttachmentShelf::add_routes(Router& router, Store& store) {
  // The handlers keep `this` and a reference to the store, so both must outlive the router.
  router.add(http::verb::post, std::string(kApiRoot) + "/attachments/{id}/share", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    if (call.request.body().size() > kShareBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    const auto target = body->find("conversationId");
    if (target == body->end() || !target->is_string() || target->get_ref<const std::string&>().empty() ||
        target->get_ref<const std::string&>().size() > kIdMax) {
      return error_answer(400, "bad_request");
    }
    // Refers into `body`, so `body` must stay unchanged until the share is done.
    const std::string& target_id = target->get_ref<const std::string&>();
    // The source file and the target are both hidden from anyone outside them.
    auto source = find(call.params[0]);
    // An unknown file and one in a conversation the caller is not in get the same answer, so the
    // reply does not reveal which ids exist.
    if (!source || !member_of(store, source->conversation_id, me.user_id)) return error_answer(404, "not_found");
    if (!member_of(store, target_id, me.user_id)) return error_answer(404, "not_found");
    auto fresh = share(call.params[0], target_id);
    if (!fresh) return error_answer(507, "storage_full");
    return json_answer(200, json{{"attachmentId", *fresh}});
  });

  router.add(http::verb::post, "/_test/attachments", [this, &store](const Call& call) {
    auto body = call.json_body();
    // Indexing a missing key adds a null to the parsed body, which then fails is_string(), so
    // absent and wrongly typed fields both end in 400.
    if (!body || !body->is_object() || !(*body)["conversationId"].is_string() || !(*body)["data"].is_string()) {
      return error_answer(400, "bad_request");
    }
    const std::string chat = (*body)["conversationId"];
    std::string data = (*body)["data"];
    if (data.size() > kShelfFileMax) return error_answer(413, "too_large");
    // Stays empty when no id is given, which put() takes as a request for a new one; an explicitly
    // empty id is refused below.
    std::string wanted;
    if (auto given = body->find("attachmentId"); given != body->end()) {
      if (!given->is_string() || given->get_ref<const std::string&>().empty() ||
          given->get_ref<const std::string&>().size() > kIdMax) {
        return error_answer(400, "bad_request");
      }
      wanted = given->get<std::string>();
      if (find(wanted)) return error_answer(409, "exists");
    }
    if (!store.conversation(chat)) return error_answer(404, "not_found");
    auto id = put(chat, std::move(data), std::move(wanted));
    if (!id) return error_answer(507, "storage_full");
    return json_answer(200, json{{"attachmentId", *id}});
  });

  // The reader is named in the query and no token is asked for; membership of the file's
  // conversation still decides.
  router.add(http::verb::get, "/_test/attachments/{id}", [this, &store](const Call& call) {
    const auto reader = call.query_value("userId");
    auto filed = find(call.params[0]);
    if (!reader || !filed || !member_of(store, filed->conversation_id, *reader)) return error_answer(404, "not_found");
    return json_answer(200, json{{"conversationId", filed->conversation_id}, {"data", *filed->data}});
  });
}

}  // namespace melvok_devservice
