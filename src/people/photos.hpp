#pragma once
// People's and groups' photos, as the service hands them out sealed: the round photo of a
// person (under their profile key) or of a group (under its avatar key), kept sealed in the
// `avatars` folder, and a person's profile photos, each under its own photo key that the
// photo list carries wrapped under the profile key. Profile photos are never stored here.
// Photos reach the page as "data:<mime>;base64,<bytes>" texts, or null.
//
// Every function here blocks on the service; callers run them on the blocking pool. They
// read the History without the history lock and change nothing in it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "people/profile_cipher.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

// The decoded round photo's limits and the profile photo's.
inline constexpr std::size_t kAvatarDataMax = 409608;     // characters of Base64
inline constexpr std::size_t kAvatarSealedMax = 307200;   // bytes
inline constexpr std::size_t kPhotoAnswerMax = 8392704;   // bytes of the JSON answer
inline constexpr std::size_t kPhotoSealedMax = 6291456;   // bytes
inline constexpr std::size_t kPhotoListMax = 20;

// "data:" + the sniffed picture type + ";base64," + the picture; none when the type is unknown.
std::optional<std::string> photo_reply(ByteView picture);

// profile_open of a sealed round photo (or a wrap), then the photo reply; none on any failure.
std::optional<std::string> photo_reply_of(ByteView key, std::string_view owner_id, std::string_view label,
                                          ByteView sealed);

// A profile photo: nonce (12 bytes), ciphertext, tag (16) under the photo key with the
// associated data "melvok profile photo v1|" + user id + "|" + photo id; none unless the key
// is 32 bytes, the sealed bytes at least 28 and the tag verifies.
std::optional<Bytes> profile_photo_open(ByteView photo_key, std::string_view user_id, std::string_view photo_id,
                                        ByteView sealed);

struct PhotoEntry {
  std::string id;
  Bytes wrap;  // the photo key sealed as the profile field "photo:" + id
};

// The person's photo list, main photo first (at most the first 20 entries of the answer are
// read); empty on 403 or 404.
Result<std::vector<PhotoEntry>> photos_list(const DataLayout& layout, const service::KeyStore& keys,
                                            std::string_view user_id);

// The round photo of a person (`group` false) or a group: from the cache unless `fresh`, else
// (or when nothing is cached) from the service, refreshing or removing the cache file.
Result<std::optional<std::string>> avatar_get(const DataLayout& layout, const service::KeyStore& keys, bool group,
                                              std::string_view id, bool fresh);

// The ids of the person's profile photos, main first.
Result<std::vector<std::string>> person_photos_get(const DataLayout& layout, const service::KeyStore& keys,
                                                   std::string_view user_id);

// One profile photo, opened.
Result<std::optional<std::string>> person_photo_get(const DataLayout& layout, const service::KeyStore& keys,
                                                    std::string_view user_id, std::string_view photo_id);

}  // namespace melvok_desktop::people
