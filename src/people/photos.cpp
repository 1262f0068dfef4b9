/*
 * Fetches sealed photos from the service, opens them with keys taken from the saved History and
 * turns them into data URLs. A round photo takes one key lookup and one request, with a folder of
 * sealed files in front of the request. A profile photo takes two steps, since its own key comes
 * wrapped in the photo list and has to be opened with the profile key first. Null or an empty list
 * stands for "nothing to show" (malformed id, no key, 403, 404, bytes that do not open), while an
 * error means that the History, the service or the disk failed.
 */
#include "people/photos.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/atomic_write.hpp"
#include "files/image_mime.hpp"
#include "live/text.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A wrapped photo key has a fixed length: 4 bytes of key version, 12 of nonce, the 32-byte key and
// 16 of tag, 64 in all.
constexpr std::size_t kWrapSize = 4 + kGcmNonceSize + kProfileKeySize + kGcmTagSize;
constexpr std::size_t kPhotoSealedMin = kGcmNonceSize + kGcmTagSize;

// One authorised GET, its answer kept up to `limit` bytes. The ids in `segments` are checked
// by the caller and each encoded as one path segment here.
Result<service::HttpAnswer> get(const DataLayout& layout, const service::KeyStore& keys, std::string path,
                                std::size_t limit = service::kAnswerLimit) {
  // The path is captured by reference and copied into the request rather than moved, so the lambda
  // can run again with another token and still build the same request.
  const auto client = service::api_agent();
  return service::api_send(layout.root(), keys, [&](const std::string& token) {
    service::HttpRequest request = service::api_request("GET", path, token, nullptr);
    request.body_limit = limit;
    return client->send(request);
  });
}

Result<std::string> segment(std::string_view id) { return messages::path_segment(id); }

std::optional<Bytes> base64_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return messages::base64_strict(value.get_ref<const std::string&>());
}

// The History as it was last saved, without the history lock; the key of the photo.
Result<std::optional<SecretBytes>> photo_key_load(const DataLayout& layout, const service::KeyStore& keys, bool group,
                                                  std::string_view id) {
  // Three outcomes are kept apart: an error when the History cannot be loaded, an empty optional
  // when it holds no usable key, and the key itself. Callers turn the second into a null photo
  // without asking the service.
  auto history = messages::history_load(layout, keys);
  if (!history) return fail(history.error());
  if (!group) return profile_key_of(*history, id);
  auto list = history->find("conversations");
  if (!history->is_object() || list == history->end() || !list->is_array()) return std::optional<SecretBytes>{};
  for (const json& chat : *list) {
    if (!chat.is_object()) continue;
    auto chat_id = chat.find("id");
    if (chat_id == chat.end() || !chat_id->is_string() || *chat_id != id) continue;
    auto key = chat.find("avatarKey");
    auto bytes = key == chat.end() ? std::nullopt : base64_of(*key);
    // The first conversation with this id decides; a missing or wrongly sized key ends the search
    // instead of trying later entries.
    if (!bytes || bytes->size() != kProfileKeySize) return std::optional<SecretBytes>{};
    SecretBytes out(bytes->begin(), bytes->end());
    // SecretBytes has taken its own copy by now, so the plain decoded buffer is wiped before it is
    // released.
    melvok_crypto::primitives::secure_zero(*bytes);
    return std::optional<SecretBytes>(std::move(out));
  }
  return std::optional<SecretBytes>{};
}

// None covers a missing file, a read error and an oversized file alike, and avatar_get then asks
// the service.
std::optional<std::string> file_read(const fs::path& path) {
  std::error_code ec;
  // The cache holds regular files only; a link or anything else there is not read.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.append(buffer, n);
    // Stops an oversized file from being read whole: with full 16384-byte reads the loop ends
    // after the 19th, at 311296 bytes, the first total above 307200. The check after the loop then
    // rejects it.
    if (bytes.size() > kAvatarSealedMax) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || bytes.size() > kAvatarSealedMax) return std::nullopt;
  return bytes;
}

void file_remove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);  // a failure to remove is ignored
}

// Only a view: the string must outlive it and stay unchanged while it is in use.
ByteView view_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::string> photo_reply(ByteView picture) {
  auto mime = files::image_mime_sniff(picture);
  if (!mime) return std::nullopt;
  std::string out = "data:";
  out.append(*mime).append(";base64,").append(messages::base64_text(picture));
  return out;
}

std::optional<std::string> photo_reply_of(ByteView key, std::string_view owner_id, std::string_view label,
                                          ByteView sealed) {
  auto opened = profile_open(key, owner_id, label, sealed);
  if (!opened) return std::nullopt;
  auto reply = photo_reply(opened->plaintext);
  // The reply holds its own Base64 copy, so the opened bytes are wiped whether or not a picture
  // type was recognised.
  melvok_crypto::primitives::secure_zero(opened->plaintext);
  return reply;
}

std::optional<Bytes> profile_photo_open(ByteView photo_key, std::string_view user_id, std::string_view photo_id,
                                        ByteView sealed) {
  // 28 bytes are a nonce and a tag around an empty picture; anything shorter could not be split by
  // the calls below.
  if (photo_key.size() != kProfileKeySize || sealed.size() < kPhotoSealedMin) return std::nullopt;
  // Both ids go into the associated data, so a sealed photo served under another person or another
  // photo id fails its tag check. The text has to match the sealing side byte for byte.
  std::string aad = "melvok profile photo v1|";
  aad.append(user_id).append("|").append(photo_id);
  return gcm256_open(photo_key, sealed.first(kGcmNonceSize), aad, sealed.subspan(kGcmNonceSize));
}

Result<std::vector<PhotoEntry>> photos_list(const DataLayout& layout, const service::KeyStore& keys,
                                            std::string_view user_id) {
  auto user = segment(user_id);
  if (!user) return fail(user.error());
  auto answer = get(layout, keys, "/users/" + *user + "/photos");
  if (!answer) return fail(answer.error());
  std::vector<PhotoEntry> entries;
  // A refusal and an unknown person look the same to the caller: no photos, and no error.
  if (answer->status == 403 || answer->status == 404) return entries;
  if (answer->status != 200) return fail("the server did not answer (" + std::to_string(answer->status) + ")");
  auto body = service::api_answer(*answer);
  if (!body) return fail(body.error());
  if (!body->is_object()) return entries;
  auto photos = body->find("photos");
  if (photos != body->end() && photos->is_array()) {
    std::size_t seen = 0;
    for (const json& entry : *photos) {
      if (seen++ == kPhotoListMax) break;  // skipped entries count among the twenty too
      if (!entry.is_object()) continue;
      auto id = entry.find("id");
      auto wrap = entry.find("wrap");
      if (id == entry.end() || !id->is_string() || !live::uuid_check(id->get_ref<const std::string&>())) continue;
      auto bytes = wrap == entry.end() ? std::nullopt : base64_of(*wrap);
      // Only the Base64 is checked here, not the length of the wrap. An id can therefore be listed
      // although person_photo_get later returns null for it.
      if (!bytes) continue;
      entries.push_back(PhotoEntry{id->get<std::string>(), std::move(*bytes)});
    }
  }
  if (auto main = body->find("main"); main != body->end() && main->is_string()) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const PhotoEntry& e) { return e.id == *main; });
    // Moves the main photo to the front and keeps the others in order: with c as main, a, b, c
    // becomes c, a, b. A main id that was skipped or lies beyond the first twenty changes nothing.
    if (it != entries.end()) std::rotate(entries.begin(), it, it + 1);
  }
  return entries;
}

Result<std::optional<std::string>> avatar_get(const DataLayout& layout, const service::KeyStore& keys, bool group,
                                              std::string_view id, bool fresh) {
  using Reply = std::optional<std::string>;
  // The id becomes part of a file name below, so its form is checked before anything else.
  if (!live::uuid_check(id)) return Reply{};
  auto key = photo_key_load(layout, keys, group, id);
  if (!key) return fail(key.error());
  if (!*key) return Reply{};
  // The prefix keeps a person and a group with the same id in separate files.
  const fs::path cache = layout.avatars() / ((group ? "g-" : "u-") + std::string(id));
  const std::string_view label = group ? "group-photo" : "avatar";

  if (!fresh) {
    if (auto cached = file_read(cache)) return photo_reply_of(**key, id, label, view_of(*cached));
  }
  auto path_id = segment(id);
  if (!path_id) return fail(path_id.error());
  auto answer = get(layout, keys, (group ? "/conversations/" : "/users/") + *path_id + "/avatar");
  if (!answer) return fail(answer.error());
  if (answer->status == 403 || answer->status == 404) {
    // The photo is gone or no longer shown to this account, so the kept copy goes too. Other
    // failures, such as a 500 or a lost connection, leave the cache file as it is.
    file_remove(cache);
    return Reply{};
  }
  if (answer->status != 200) {
    return fail("the server did not give the photo (" + std::to_string(answer->status) + ")");
  }
  auto body = service::api_answer(*answer);
  if (!body) return fail(body.error());
  std::optional<Bytes> sealed;
  if (body->is_object()) {
    auto data = body->find("data");
    // 307200 bytes take 409600 characters of Base64. The limit of 409608 would still let 307206
    // bytes through, which is why the decoded size is checked again below.
    if (data != body->end() && data->is_string() && data->get_ref<const std::string&>().size() <= kAvatarDataMax) {
      sealed = base64_of(*data);
    }
  }
  Reply reply;
  if (sealed && sealed->size() <= kAvatarSealedMax) reply = photo_reply_of(**key, id, label, *sealed);
  if (!reply) {
    file_remove(cache);
    return Reply{};
  }
  const std::string bytes(sealed->begin(), sealed->end());
  // Written only after the photo has opened and its type is known, and in its sealed form, so
  // reading it back needs the key again. A failed write fails the call even though the photo is at
  // hand.
  if (auto ec = atomic_write(cache, bytes)) return fail("could not keep the photo: " + ec.message());
  return reply;
}

Result<std::vector<std::string>> person_photos_get(const DataLayout& layout, const service::KeyStore& keys,
                                                   std::string_view user_id) {
  std::vector<std::string> ids;
  if (!live::uuid_check(user_id)) return ids;
  // The wraps are dropped here; person_photo_get fetches the list again to get the one it needs.
  auto entries = photos_list(layout, keys, user_id);
  if (!entries) return fail(entries.error());
  for (PhotoEntry& e : *entries) ids.push_back(std::move(e.id));
  return ids;
}

Result<std::optional<std::string>> person_photo_get(const DataLayout& layout, const service::KeyStore& keys,
                                                    std::string_view user_id, std::string_view photo_id) {
  using Reply = std::optional<std::string>;
  if (!live::uuid_check(user_id) || !live::uuid_check(photo_id)) return Reply{};
  auto key = photo_key_load(layout, keys, false, user_id);
  if (!key) return fail(key.error());
  if (!*key) return Reply{};
  auto entries = photos_list(layout, keys, user_id);
  if (!entries) return fail(entries.error());
  auto entry = std::find_if(entries->begin(), entries->end(), [&](const PhotoEntry& e) { return e.id == photo_id; });
  if (entry == entries->end() || entry->wrap.size() != kWrapSize) return Reply{};
  // The label carries the photo id, so a wrap moved to another entry of the list does not open.
  auto photo_key = profile_open(**key, user_id, "photo:" + std::string(photo_id), entry->wrap);
  if (!photo_key || photo_key->plaintext.size() != kProfileKeySize) return Reply{};

  auto user = segment(user_id);
  auto photo = segment(photo_id);
  if (!user || !photo) return Reply{};
  auto answer = get(layout, keys, "/users/" + *user + "/photos/" + *photo, kPhotoAnswerMax);
  if (!answer) return fail(answer.error());
  if (answer->status == 403 || answer->status == 404) return Reply{};
  if (answer->status != 200) {
    return fail("the server did not give the photo (" + std::to_string(answer->status) + ")");
  }
  // Checked before parsing, because a body cut off at the limit would not be whole JSON. The
  // largest sealed photo, 6291456 bytes, takes 8388608 characters of Base64, which leaves 4096
  // bytes for the JSON around it.
  if (answer->body_over_limit || answer->body.size() > kPhotoAnswerMax) {
    return fail("the answer is longer than " + std::to_string(kPhotoAnswerMax) + " bytes");
  }
  auto body = service::api_answer(*answer);
  if (!body) return fail(body.error());
  if (!body->is_object()) return Reply{};
  auto data = body->find("data");
  auto sealed = data == body->end() ? std::nullopt : base64_of(*data);
  if (!sealed || sealed->size() > kPhotoSealedMax) return Reply{};
  // Two layers meet here: the profile key opened the wrap, and the key inside it opens the
  // picture. It is wiped right after this one use.
  auto picture = profile_photo_open(photo_key->plaintext, user_id, photo_id, *sealed);
  melvok_crypto::primitives::secure_zero(photo_key->plaintext);
  if (!picture) return Reply{};
  return photo_reply(*picture);
}

}  // namespace melvok_desktop::people
