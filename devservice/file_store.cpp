// The file store: presigned uploads in parts, their completion, signed downloads.
#include "file_store.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

#include "api.hpp"
#include "digest.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

// Bounds ids in paths, the conversation id and the length of the content type.
constexpr std::size_t kIdMax = 200;
constexpr std::size_t kApiBodyMax = 1024 * 1024;
constexpr std::uint64_t kPartSizeLeast = 1024;
constexpr std::uint64_t kPartSizeMost = 1ull << 30;
// Part numbers run from 0, so the highest one a path may carry is 9999.
constexpr std::size_t kPartsMax = 10'000;
// Ten years of 366 days, 316,224,000 seconds; small enough that the later conversion to
// milliseconds cannot overflow.
constexpr std::int64_t kTtlMostSec = 10ll * 366 * 24 * 3600;

// The largest sealed container of a file of kMaxFileBytes: 16 bytes per 64 KiB chunk and a
// header and last chunk's worth on top.
constexpr std::uint64_t kSealedMax = kMaxFileBytes + 16 * (kMaxFileBytes / 65536) + 65575;

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// An unknown conversation and one the user is not in both give false, so callers answer the same
// for either.
bool member_of(Store& store, const std::string& conversation_id, const std::string& user_id) {
  auto c = store.conversation(conversation_id);
  return c && c->has_member(user_id);
}

// Reads plain decimal digits only: "12x", "-1" and an empty text give none. Nineteen digits always
// fit 64 unsigned bits, so the length check rules out overflow beforehand.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 19) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of `name` in an undecoded query of plain tokens; none when absent.
std::optional<std::string> query_get(std::string_view query, std::string_view name) {
  // Takes one pair off the front per turn, so the first match wins; for "a=1&b=2" and "b" the
  // second turn returns "2". A pair without "=" is skipped, and percent escapes are left as they
  // are.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// "/store/<id>" or "/store/<id>/part/<n>": the id and, for a part, its number.
struct StorePath {
  std::string id;
  // Absent for a download; the upload and download checks each refuse the other's kind of path.
  std::optional<std::size_t> part;
};

// "/store/ab/part/3" gives id "ab" and part 3, "/store/ab" gives no part, and "/store/ab/other" is
// refused as a whole.
std::optional<StorePath> store_path(std::string_view path) {
  if (!path.starts_with(kStoreRoot)) return std::nullopt;
  path.remove_prefix(kStoreRoot.size());
  const auto slash = path.find('/');
  StorePath out;
  out.id = std::string(path.substr(0, slash));
  if (out.id.empty() || out.id.size() > kIdMax) return std::nullopt;
  if (slash == std::string_view::npos) return out;
  const std::string_view rest = path.substr(slash);
  if (!rest.starts_with("/part/")) return std::nullopt;
  // Six is the length of "/part/"; anything but digits after it makes the path invalid.
  const auto n = number(rest.substr(6));
  if (!n || *n >= kPartsMax) return std::nullopt;
  out.part = static_cast<std::size_t>(*n);
  return out;
}

// The answer to an upload carries the tag in quotes while the stored one is bare, so a client may
// send back either form.
std::string unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

FileStore::FileStore(AttachmentShelf& shelf, Store& store) : shelf_(shelf), store_(store) {
  // The key is drawn afresh for each object, so addresses signed before a restart stop working. A
  // failure must throw, or addresses would be signed with a key that was not filled at random.
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) throw std::runtime_error("store: no random bytes");
}

bool FileStore::is_store_request(std::string_view target) { return target.starts_with(kStoreRoot); }

// The origin goes in front of each address as it is built, so it has to be set before the first
// one is handed out. It is not part of the signature, and addresses given earlier keep the old
// one.
void FileStore::origin_set(std::string origin) {
  std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
}

std::optional<std::size_t> FileStore::part_of(std::string_view path) {
  auto parsed = store_path(path);
  return parsed ? parsed->part : std::nullopt;
}

// Computes an HMAC-SHA256 over the fields and the expiry. The use comes first so that an upload
// signature cannot serve for a download. Any change to the fields or their order must reach the
// checks in put_begin and get as well, which recompute it.
std::string FileStore::sign(std::string_view use, std::string_view id, std::string_view part, std::string_view upload,
                            std::int64_t expires) const {
  std::string message;
  for (std::string_view field : {use, id, part, upload}) {
    message.append(field);
    // The line break marks where a field ends: without it, id "a1" with part "2" would sign the
    // same text as id "a" with part "12".
    message.push_back('\n');
  }
  message.append(std::to_string(expires));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), mac, &length) == nullptr) {
    throw std::runtime_error("store: no HMAC");
  }
  return hex(mac, length);
}

// Takes the expiry stored in the upload, so the addresses of all its parts end together. The
// caller holds mutex_, which guards origin_.
std::string FileStore::part_url(const Upload& upload, const std::string& upload_id, std::size_t part) const {
  const std::string n = std::to_string(part);
  return origin_ + std::string(kStoreRoot) + upload.attachment_id + "/part/" + n + "?upload=" + upload_id +
         "&expires=" + std::to_string(upload.expires_at) +
         "&sig=" + sign("put", upload.attachment_id, n, upload_id, upload.expires_at);
}

std::string FileStore::download_url(const std::string& id) const {
  // Each call starts a new lifetime, so asking again gives a fresh address. As with part_url, the
  // caller holds mutex_.
  const std::int64_t expires = Store::now_ms() + kSignedUrlLifeMs;
  return origin_ + std::string(kStoreRoot) + id + "?expires=" + std::to_string(expires) +
         "&sig=" + sign("get", id, "", "", expires);
}

// The last part takes what remains: 2500 bytes in parts of 1000 give 1000, 1000 and 500. The part
// must be below the upload's count, or the subtraction wraps around.
std::uint64_t FileStore::part_length(const Upload& upload, std::size_t part) const {
  if (upload.single) return upload.size;
  const std::uint64_t start = static_cast<std::uint64_t>(part) * upload.part_size;
  return std::min(upload.part_size, upload.size - start);
}

// Counts the bytes that have arrived, not those announced, over all open uploads. The caller holds
// mutex_.
std::uint64_t FileStore::pending_bytes_locked() const {
  std::uint64_t total = 0;
  for (const auto& [id, upload] : uploads_) {
    for (const auto& part : upload.parts) total += part ? part->size() : 0;
  }
  return total;
}

// Checks what the address and the announced length can tell, before put_end takes the body. The
// signature comes before any lookup, so a forged address learns nothing about which uploads exist.
std::variant<FileStore::Slot, Response> FileStore::put_begin(std::string_view target, std::optional<std::uint64_t> content_length) {
  const auto [path, query] = split_target(target);
  const auto where = store_path(path);
  const auto upload_id = query_get(query, "upload");
  const auto expires_text = query_get(query, "expires");
  const auto sig = query_get(query, "sig");
  if (!where || !where->part || !upload_id || !expires_text || !sig) return error_answer(403, "bad_signature");
  const auto expires = number(*expires_text);
  // Signs the values as parsed. An unreadable expiry becomes -1 just to have something to sign;
  // the next check refuses it whatever the signature says.
  const std::string wanted = sign("put", where->id, std::to_string(*where->part), *upload_id,
                                  expires ? static_cast<std::int64_t>(*expires) : -1);
  // The comparison takes the same time wherever the texts differ, but needs equal lengths, so
  // those are compared first.
  if (!expires || sig->size() != wanted.size() || CRYPTO_memcmp(sig->data(), wanted.data(), wanted.size()) != 0) {
    return error_answer(403, "bad_signature");
  }
  // Read after the signature check, so this is the expiry the service itself set. An address ends
  // at the very millisecond it names.
  if (static_cast<std::int64_t>(*expires) <= Store::now_ms()) return error_answer(403, "expired");
  if (!content_length) return error_answer(411, "length_required");

  std::lock_guard lock(mutex_);
  auto found = uploads_.find(*upload_id);
  if (found == uploads_.end() || found->second.attachment_id != where->id || *where->part >= found->second.parts.size()) {
    return error_answer(404, "not_found");
  }
  const Upload& upload = found->second;
  // An upper limit only: a shorter part passes here, and the wrong total is found once the upload
  // is finished.
  if (*content_length > part_length(upload, *where->part)) return error_answer(413, "too_large");
  if (pending_bytes_locked() + shelf_.bytes() + *content_length > kStoreBytesMax) return error_answer(507, "storage_full");
  // Carries the id rather than a pointer, because the upload may be gone by the time the body has
  // arrived.
  return Slot{*upload_id, *where->part, *content_length};
}

Response FileStore::put_end(const Slot& slot, std::string data) {
  // Hashed before the data is moved away, and outside the lock so that a large part does not hold
  // up other requests.
  const std::string etag = sha256_hex(data);
  Upload finished;
  {
    std::lock_guard lock(mutex_);
    auto found = uploads_.find(slot.upload_id);
    // The lock was released since put_begin, so the upload is looked up again; it may have been
    // finished or dropped meanwhile.
    if (found == uploads_.end()) return error_answer(404, "not_found");
    Upload& upload = found->second;
    if (!upload.single) {
      // A part sent again replaces what an earlier attempt left.
      upload.parts[slot.part] = std::move(data);
      upload.etags[slot.part] = etag;
      Response ok = empty_answer(200);
      ok.set(http::field::etag, "\"" + etag + "\"");
      return ok;
    }
    // Returns with the upload still in place, so the client can send the file again to the same
    // address.
    if (data.size() != upload.size) return error_answer(400, "size_mismatch");
    upload.parts[0] = std::move(data);
    // Taken out of the map under the lock, so a second request for the same upload finds nothing
    // and the file is not filed twice.
    finished = std::move(upload);
    uploads_.erase(found);
  }
  // The lifetime runs from the moment the file is filed, not from the presign call; 0 is passed on
  // when none was asked for.
  const std::int64_t expires = finished.ttl_ms > 0 ? Store::now_ms() + finished.ttl_ms : 0;
  if (!shelf_.put(finished.conversation_id, std::move(*finished.parts[0]), finished.attachment_id, expires)) {
    return error_answer(507, "storage_full");
  }
  Response ok = empty_answer(200);
  ok.set(http::field::etag, "\"" + etag + "\"");
  return ok;
}

// Hands back a shared pointer, so the bytes stay alive while they are sent even if the shelf lets
// go of them.
std::variant<std::shared_ptr<const std::string>, Response> FileStore::get(std::string_view target) const {
  const auto [path, query] = split_target(target);
  const auto where = store_path(path);
  const auto expires_text = query_get(query, "expires");
  const auto sig = query_get(query, "sig");
  if (!where || where->part || !expires_text || !sig) return error_answer(403, "bad_signature");
  const auto expires = number(*expires_text);
  // The empty part and upload must match what download_url signs, or no download address would
  // pass.
  const std::string wanted = sign("get", where->id, "", "", expires ? static_cast<std::int64_t>(*expires) : -1);
  if (!expires || sig->size() != wanted.size() || CRYPTO_memcmp(sig->data(), wanted.data(), wanted.size()) != 0) {
    return error_answer(403, "bad_signature");
  }
  if (static_cast<std::int64_t>(*expires) <= Store::now_ms()) return error_answer(403, "expired");
  auto filed = shelf_.find(where->id);
  if (!filed) return error_answer(404, "not_found");
  return filed->data;
}

void FileStore::log(std::string method, std::string path, std::optional<std::size_t> part, std::uint64_t bytes, unsigned status) {
  std::lock_guard lock(mutex_);
  log_.push_back(LogEntry{next_seq_++, std::move(method), std::move(path), part, bytes, status});
  // One entry comes in per call, so dropping one keeps the limit. Sequence numbers are not reused,
  // so the oldest listed one rises.
  if (log_.size() > kLogLimit) log_.pop_front();
}

// The handlers capture this object, so it must outlive the router.
void FileStore::add_routes(Router& router) {
  router.add(http::verb::post, std::string(kApiRoot) + "/attachments/presign", [this](const Call& call) {
    auto who = authorise(call, store_);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    if (call.request.body().size() > kApiBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    // A missing field is added as null, which the check below takes as "not given" for the
    // optional ones. The references stay valid through the later insertions because the library's
    // default object is a std::map.
    const json& chat = (*body)["conversationId"];
    const json& size = (*body)["sizeBytes"];
    const json& multipart = (*body)["multipart"];
    const json& ttl = (*body)["ttlSec"];
    const json& type = (*body)["contentType"];
    // The size is read as signed, so a number beyond that range turns negative and is refused
    // along with zero.
    if (!chat.is_string() || chat.get_ref<const std::string&>().empty() || chat.get_ref<const std::string&>().size() > kIdMax ||
        !size.is_number_integer() || size.get<std::int64_t>() <= 0 || !(multipart.is_null() || multipart.is_boolean()) ||
        !(type.is_null() || (type.is_string() && type.get_ref<const std::string&>().size() <= kIdMax)) ||
        !(ttl.is_null() || (ttl.is_number_integer() && ttl.get<std::int64_t>() > 0 && ttl.get<std::int64_t>() <= kTtlMostSec))) {
      return error_answer(400, "bad_request");
    }
    if (!member_of(store_, chat.get<std::string>(), me.user_id)) return error_answer(404, "not_found");
    const auto bytes = size.get<std::uint64_t>();
    // Measured against the sealed size, which is larger than the file; the answer names the limit
    // for the file itself.
    if (bytes > kSealedMax) return json_answer(413, json{{"code", "file_too_large"}, {"maxBytes", kMaxFileBytes}});

    Upload upload;
    upload.attachment_id = Store::new_id();
    upload.conversation_id = chat.get<std::string>();
    upload.user_id = me.user_id;
    upload.size = bytes;
    // Copied into the upload, so a test that changes the setting later does not shift the parts of
    // uploads already begun.
    upload.part_size = part_size_.load();
    // Parts are used only when asked for and when the file exceeds one part; a file of exactly the
    // part size goes up in one piece.
    upload.single = !(multipart.is_boolean() && multipart.get<bool>() && bytes > upload.part_size);
    upload.expires_at = Store::now_ms() + kSignedUrlLifeMs;
    upload.ttl_ms = ttl.is_null() ? 0 : ttl.get<std::int64_t>() * 1000;
    // Rounds up: 2500 bytes in parts of 1000 give (2500 + 999) / 1000 = 3.
    const std::size_t count = upload.single ? 1 : static_cast<std::size_t>((bytes + upload.part_size - 1) / upload.part_size);
    if (count > kPartsMax) return error_answer(400, "too_many_parts");
    // The length of this list is what put_begin checks part numbers against; an empty entry means
    // the part has not arrived.
    upload.parts.resize(count);
    upload.etags.resize(count);
    const std::string upload_id = Store::new_id();

    std::lock_guard lock(mutex_);
    // Uploads whose addresses have long stopped working are given up.
    const std::int64_t now = Store::now_ms();
    // An upload is kept for one more lifetime after its addresses expire, which leaves time to
    // complete it. Clearing happens before the count below, so stale uploads do not use up places.
    std::erase_if(uploads_, [now](const auto& entry) { return entry.second.expires_at + kSignedUrlLifeMs <= now; });
    if (uploads_.size() >= kUploadsMax) return error_answer(507, "storage_full");
    json answer{{"attachmentId", upload.attachment_id}};
    if (upload.single) {
      // No uploadId is returned, since a single upload is filed by its PUT and needs no completion
      // call.
      answer["uploadUrl"] = part_url(upload, upload_id, 0);
    } else {
      json urls = json::array();
      for (std::size_t i = 0; i < count; ++i) urls.push_back(part_url(upload, upload_id, i));
      answer["uploadId"] = upload_id;
      answer["partSize"] = upload.part_size;
      answer["partUrls"] = std::move(urls);
    }
    // Comes after the addresses are built, because the move empties the upload they are made from.
    uploads_.emplace(upload_id, std::move(upload));
    return json_answer(200, answer);
  });

  router.add(http::verb::post, std::string(kApiRoot) + "/attachments/{id}/complete", [this](const Call& call) {
    auto who = authorise(call, store_);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    if (call.request.body().size() > kApiBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    const json& upload_id = (*body)["uploadId"];
    const json& etags = (*body)["etags"];
    if (!upload_id.is_string() || !etags.is_array()) return error_answer(400, "bad_request");
    Upload finished;
    {
      std::lock_guard lock(mutex_);
      auto found = uploads_.find(upload_id.get<std::string>());
      // Single uploads, another user's upload and a wrong attachment id look the same as an
      // unknown one. The user is compared, not the device, so another device of that user may
      // complete it.
      if (found == uploads_.end() || found->second.single || found->second.attachment_id != call.params[0] ||
          found->second.user_id != me.user_id) {
        return error_answer(404, "not_found");
      }
      Upload& upload = found->second;
      if (etags.size() != upload.parts.size()) return error_answer(400, "bad_etag");
      std::uint64_t total = 0;
      // Checks each part before changing anything, so after a refusal the client can send the
      // missing part and complete again.
      for (std::size_t i = 0; i < upload.parts.size(); ++i) {
        if (!upload.parts[i] || !etags[i].is_string() || unquoted(etags[i].get<std::string>()) != upload.etags[i]) {
          return error_answer(400, "bad_etag");
        }
        total += upload.parts[i]->size();
      }
      // Matching tags do not prove the length, because a part may be shorter than its share.
      if (total != upload.size) return error_answer(400, "size_mismatch");
      finished = std::move(upload);
      uploads_.erase(found);
    }
    std::string data;
    data.reserve(finished.size);
    // Joined outside the lock, in part order whatever the order of arrival. Each part is freed
    // once copied, so the two copies do not both stay whole.
    for (auto& part : finished.parts) {
      data.append(*part);
      part.reset();
    }
    const std::int64_t expires = finished.ttl_ms > 0 ? Store::now_ms() + finished.ttl_ms : 0;
    if (!shelf_.put(finished.conversation_id, std::move(data), finished.attachment_id, expires)) {
      return error_answer(507, "storage_full");
    }
    return json_answer(200, json{{"attachmentId", finished.attachment_id}});
  });

  router.add(http::verb::get, std::string(kApiRoot) + "/attachments/{id}/url", [this](const Call& call) {
    auto who = authorise(call, store_);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    const Device& me = std::get<Device>(who);
    auto filed = shelf_.find(call.params[0]);
    // A file that does not exist and one from a conversation the user is not in get the same
    // answer.
    if (!filed || !member_of(store_, filed->conversation_id, me.user_id)) return error_answer(404, "not_found");
    // Needed because download_url reads origin_, which origin_set may change from another thread.
    std::lock_guard lock(mutex_);
    return json_answer(200, json{{"url", download_url(call.params[0])}, {"sizeBytes", filed->data->size()}});
  });

  router.add(http::verb::post, "/_test/store/settings", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    // Without partSize nothing changes and the answer tells the current value.
    if (auto given = body->find("partSize"); given != body->end()) {
      if (!given->is_number_unsigned() || given->get<std::uint64_t>() < kPartSizeLeast || given->get<std::uint64_t>() > kPartSizeMost) {
        return error_answer(400, "bad_request");
      }
      part_size_ = given->get<std::uint64_t>();
    }
    return json_answer(200, json{{"partSize", part_size_.load()}});
  });

  router.add(http::verb::post, "/_test/store/tamper", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["attachmentId"].is_string()) return error_answer(400, "bad_request");
    // Left unset, the choice of byte falls to the shelf; the answer reports the offset it
    // returned.
    std::optional<std::uint64_t> offset;
    if (auto given = body->find("offset"); given != body->end() && !given->is_null()) {
      if (!given->is_number_unsigned()) return error_answer(400, "bad_request");
      offset = given->get<std::uint64_t>();
    }
    const std::string id = (*body)["attachmentId"];
    // Looked up first so that an unknown file gives 404, while a refusal by tamper gives 400.
    if (!shelf_.find(id)) return error_answer(404, "not_found");
    auto flipped = shelf_.tamper(id, offset);
    if (!flipped) return error_answer(400, "bad_request");
    return json_answer(200, json{{"offset", *flipped}});
  });

  router.add(http::verb::get, "/_test/store/log", [this](const Call& call) {
    std::uint64_t since = 0;
    // An unreadable number counts as 0, which lists the whole log.
    if (auto v = call.query_value("since")) since = number(*v).value_or(0);
    json list = json::array();
    std::lock_guard lock(mutex_);
    for (const LogEntry& e : log_) {
      if (e.seq < since) continue;
      list.push_back(json{{"seq", e.seq}, {"method", e.method}, {"path", e.path},
                          {"part", e.part ? json(*e.part) : json(nullptr)}, {"bytes", e.bytes}, {"status", e.status}});
    }
    // The number the next entry will get: after an entry 7 it is 8, and passing it as "since"
    // lists only what came later.
    return json_answer(200, json{{"requests", std::move(list)}, {"next", next_seq_}});
  });
}

}  // namespace melvok_devservice
