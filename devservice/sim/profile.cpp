// The simulated phone's profile and its reinstall, under "/_test/sim/{device}/" (loopback only):
//
//   POST /_test/sim/{device}/profile_publish {about?: text, away?: object (the note as the
//        phone seals it: t, u, h, d, z), avatar?: Base64 picture, photos?: [Base64 pictures]
//        (at most 20), main?: index into photos, emoji?: text, newKey?: boolean, share?: [chat
//        id | "self"]}
//        The phone seals the about text, the away note and the round photo as profile fields
//        (AES-256-GCM under the account's profile key: key version, nonce, ciphertext, tag;
//        associated data "melvok profile v1|" + user id + "|" + label), gives every photo a
//        random id and a photo key of its own (the photo sealed under it with the associated
//        data "melvok profile photo v1|" + user id + "|" + photo id, the key wrapped as the
//        profile field "photo:" + photo id) and publishes all of it, replacing what the
//        account published before. The profile key is made on the first publish (version
//        one above the service's) or with `newKey`; it is kept in the device's private
//        folder and handed to the chats of `share` (default: the self chat and every chat of
//        two the device holds) as a "profile" message.
//        -> {keyVersion, photoIds, main (photo id or null), shared: [chat ids]}
//   POST /_test/sim/{device}/identity_reset
//        The phone is reinstalled: the same device with a fresh crypto store, so a new account
//        identity key (published at the service), new device certificates and key packages
//        (the old ones at the service are dropped). It asks each chat it was in to add it again
//        (POST .../mls/rejoin as the service passes it on); other people's simulated devices
//        there answer at once, replacing its old leaf. Alone in the self chat, it starts that
//        group anew. The History and the profile key stay.
//        -> {userId, deviceId, chats: [the chats it holds again]}
// An unknown device answers 404, a malformed ask 400, a refusal of the device's work 409.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <fstream>
#include <sstream>

#include "../people.hpp"
#include "base/atomic_write.hpp"
#include "base/base64.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "sim.hpp"

namespace melvok_devservice::sim {

using nlohmann::json;
namespace mc = melvok_crypto;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kAskMax = 48 * 1024 * 1024;
constexpr std::size_t kEmojiMax = 64;
constexpr std::size_t kShareMax = 64;
constexpr std::size_t kIdMax = 64;

std::unexpected<std::string> failed(std::string text) { return std::unexpected(std::move(text)); }

std::string base64(mc::ByteView bytes) { return melvok_desktop::base64::encode(bytes); }

std::optional<mc::Bytes> base64_read(const std::string& text) { return melvok_desktop::base64::decode<mc::Bytes>(text); }

mc::Bytes bytes_of(std::string_view text) { return mc::Bytes(text.begin(), text.end()); }

// AES-256-GCM of `plain` under `key` and `nonce` with `aad`: the ciphertext and its tag.
std::optional<mc::Bytes> gcm_seal(mc::ByteView key, mc::ByteView nonce, std::string_view aad, mc::ByteView plain) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return std::nullopt;
  int n = 0;
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  mc::Bytes out(plain.size() + kTagBytes);
  int written = 0;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(), static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  int last = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + plain.size()) != 1) return std::nullopt;
  return out;
}

std::optional<mc::Bytes> random_bytes(std::size_t n) {
  mc::Bytes out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) return std::nullopt;
  return out;
}

// A profile field: the key version (4 bytes, big-endian), a fresh nonce, ciphertext and tag.
Outcome<mc::Bytes> profile_seal(mc::ByteView key, std::uint32_t version, const std::string& user_id,
                                const std::string& label, mc::ByteView plain) {
  auto nonce = random_bytes(kNonceBytes);
  if (!nonce) return failed("could not seal");
  auto sealed = gcm_seal(key, *nonce, "melvok profile v1|" + user_id + "|" + label, plain);
  if (!sealed) return failed("could not seal");
  mc::Bytes out{static_cast<std::uint8_t>(version >> 24), static_cast<std::uint8_t>(version >> 16),
                static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)};
  out.insert(out.end(), nonce->begin(), nonce->end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

// A profile photo: a fresh nonce, ciphertext and tag under the photo's own key.
Outcome<mc::Bytes> photo_seal(mc::ByteView photo_key, const std::string& user_id, const std::string& photo_id,
                              mc::ByteView picture) {
  auto nonce = random_bytes(kNonceBytes);
  if (!nonce) return failed("could not seal");
  auto sealed = gcm_seal(photo_key, *nonce, "melvok profile photo v1|" + user_id + "|" + photo_id, picture);
  if (!sealed) return failed("could not seal");
  mc::Bytes out = std::move(*nonce);
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

struct ProfileKey {
  mc::Bytes key;
  std::uint32_t version = 0;
};

// The profile key kept in a device's folder ("profile.json", 0600).
std::optional<ProfileKey> profile_key_read(const fs::path& dir) {
  std::ifstream in(dir / "profile.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  const json kept = json::parse(all.str(), nullptr, false);
  if (!kept.is_object() || !kept.value("key", json()).is_string() || !kept.value("version", json()).is_number_unsigned()) {
    return std::nullopt;
  }
  auto key = base64_read(kept["key"].get<std::string>());
  const auto version = kept["version"].get<std::uint64_t>();
  if (!key || key->size() != kKeyBytes || version < 1 || version > 0xffffffffu) return std::nullopt;
  return ProfileKey{std::move(*key), static_cast<std::uint32_t>(version)};
}

Outcome<void> profile_key_write(const fs::path& dir, const ProfileKey& k) {
  const fs::path file = dir / "profile.json";
  if (auto error = melvok_desktop::atomic_write(file, json{{"key", base64(k.key)}, {"version", k.version}}.dump())) {
    return failed("cannot write " + file.string());
  }
  ::chmod(file.c_str(), 0600);
  return {};
}

// The Base64 text of an ask's member, decoded; none when it is absent.
Outcome<std::optional<mc::Bytes>> picture_of(const json& ask, const char* key) {
  auto it = ask.find(key);
  if (it == ask.end() || it->is_null()) return std::optional<mc::Bytes>();
  if (!it->is_string()) return failed("bad_request");
  auto bytes = base64_read(it->get<std::string>());
  if (!bytes) return failed("bad_request");
  return std::optional<mc::Bytes>(std::move(*bytes));
}

Response refusal(const std::string& word) {
  if (word == "not_found") return error_answer(404, "not_found");
  if (word == "bad_request") return error_answer(400, "bad_request");
  return error_answer(409, word);
}

}  // namespace

Outcome<json> SimWorld::profile_publish(const std::string& device_id, const json& ask, PeopleStore& people) {
  if (!ask.is_object()) return failed("bad_request");
  std::optional<std::string> about;
  if (auto it = ask.find("about"); it != ask.end() && !it->is_null()) {
    if (!it->is_string()) return failed("bad_request");
    about = it->get<std::string>();
  }
  std::optional<std::string> away;
  if (auto it = ask.find("away"); it != ask.end() && !it->is_null()) {
    if (!it->is_object()) return failed("bad_request");
    away = it->dump();  // compact, keys in ascending order
  }
  auto avatar = picture_of(ask, "avatar");
  if (!avatar) return std::unexpected(avatar.error());
  std::vector<mc::Bytes> pictures;
  if (auto it = ask.find("photos"); it != ask.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kPhotosMax) return failed("bad_request");
    for (const json& p : *it) {
      auto bytes = p.is_string() ? base64_read(p.get<std::string>()) : std::nullopt;
      if (!bytes) return failed("bad_request");
      pictures.push_back(std::move(*bytes));
    }
  }
  std::optional<std::size_t> main;
  if (auto it = ask.find("main"); it != ask.end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<std::size_t>() >= pictures.size()) return failed("bad_request");
    main = it->get<std::size_t>();
  }
  std::string emoji;
  if (auto it = ask.find("emoji"); it != ask.end() && !it->is_null()) {
    if (!it->is_string() || it->get_ref<const std::string&>().size() > kEmojiMax) return failed("bad_request");
    emoji = it->get<std::string>();
  }
  const bool new_key = ask.value("newKey", json(false)) == json(true);
  std::optional<std::vector<std::string>> share;
  if (auto it = ask.find("share"); it != ask.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kShareMax) return failed("bad_request");
    share.emplace();
    for (const json& c : *it) {
      if (!c.is_string() || c.get_ref<const std::string&>().size() > kIdMax) return failed("bad_request");
      share->push_back(c.get<std::string>());
    }
  }

  std::lock_guard lock(mutex_);
  SimDevice* device = find_locked(device_id);
  if (!device) return failed("not_found");
  const std::string user = device->user_id();

  // The account's profile key: this device's, else one another simulated device of the
  // account keeps, else (and with `newKey`) a new one a version above what is published.
  std::optional<ProfileKey> key = profile_key_read(device->dir());
  if (!key) {
    for (const std::string& id : order_) {
      SimDevice* other = find_locked(id);
      if (other != device && other->user_id() == user && (key = profile_key_read(other->dir()))) break;
    }
  }
  const std::int64_t published = people.profile(user).key_version;
  if (!key || new_key) {
    const std::int64_t above = std::max<std::int64_t>(published, key ? key->version : 0) + 1;
    if (above > 0xffffffffll) return failed("no key version left");
    auto fresh = random_bytes(kKeyBytes);
    if (!fresh) return failed("could not seal");
    key = ProfileKey{std::move(*fresh), static_cast<std::uint32_t>(above)};
  }
  if (auto written = profile_key_write(device->dir(), *key); !written) return std::unexpected(written.error());

  Profile profile;
  profile.key_version = key->version;
  profile.status_emoji = emoji;
  if (about) {
    auto sealed = profile_seal(key->key, key->version, user, "about", bytes_of(*about));
    if (!sealed) return std::unexpected(sealed.error());
    profile.about_cipher = base64(*sealed);
    if (profile.about_cipher.size() > kAboutCipherMax) return failed("bad_request");
  }
  if (away) {
    auto sealed = profile_seal(key->key, key->version, user, "away", bytes_of(*away));
    if (!sealed) return std::unexpected(sealed.error());
    profile.away_cipher = base64(*sealed);
    if (profile.away_cipher.size() > kAwayCipherMax) return failed("bad_request");
  }
  if (*avatar) {
    auto sealed = profile_seal(key->key, key->version, user, "avatar", **avatar);
    if (!sealed) return std::unexpected(sealed.error());
    if (sealed->size() > kAvatarSealedMax) return failed("bad_request");
    profile.avatar = base64(*sealed);
  }
  json photo_ids = json::array();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::string id = Store::new_id();
    auto photo_key = random_bytes(kKeyBytes);
    if (!photo_key) return failed("could not seal");
    auto wrap = profile_seal(key->key, key->version, user, "photo:" + id, *photo_key);
    auto sealed = photo_seal(*photo_key, user, id, pictures[i]);
    if (!wrap) return std::unexpected(wrap.error());
    if (!sealed) return std::unexpected(sealed.error());
    if (sealed->size() > kPhotoSealedMax) return failed("bad_request");
    profile.photos.push_back(PublishedPhoto{id, base64(*wrap), base64(*sealed)});
    if (main && *main == i) profile.main_photo = id;
    photo_ids.push_back(id);
  }
  if (!people.profile_publish(user, profile)) return failed("not_found");

  // The key goes to the people who are to read the profile.
  std::vector<std::string> chats;
  auto self = store_.self_conversation_of(user);
  if (share) {
    for (const std::string& c : *share) chats.push_back(c == "self" ? self.value_or("") : c);
  } else {
    if (self) chats.push_back(*self);
    for (const std::string& c : device->chats()) {
      auto record = store_.conversation(c);
      if (record && record->kind == "direct") chats.push_back(c);
    }
  }
  if (!chats.empty()) {
    auto stepped = step_locked(*device);
    if (!stepped) return std::unexpected(stepped.error());
  }
  json shared = json::array();
  for (const std::string& chat : chats) {
    const auto& held = device->chats();
    if (std::find(held.begin(), held.end(), chat) == held.end()) return failed("not_in_chat_yet");
    json body{{"v", 1}, {"type", "profile"}, {"profile", {{"kv", key->version}, {"key", base64(key->key)}}}};
    auto posted = post_locked(*device, chat, std::move(body), "profile");
    if (!posted) return std::unexpected(posted.error());
    shared.push_back(chat);
  }
  return json{{"keyVersion", key->version},
              {"photoIds", std::move(photo_ids)},
              {"main", profile.main_photo.empty() ? json(nullptr) : json(profile.main_photo)},
              {"shared", std::move(shared)}};
}

Outcome<json> SimWorld::identity_reset(const std::string& device_id, PeopleStore& people) {
  std::lock_guard lock(mutex_);
  SimDevice* old = find_locked(device_id);
  if (!old) return failed("not_found");
  const std::string user = old->user_id();
  const std::vector<std::string> chats = old->chats();
  const json history = old->history();
  const bool stepping = old->stepping();
  const fs::path dir = old->dir();
  auto kept_key = profile_key_read(dir);

  // The old installation is gone: its state (crypto store, storage key, groups, rejoin asks)
  // and the key packages it left at the service, which its old identity signed.
  devices_.erase(device_id);
  order_.erase(std::remove(order_.begin(), order_.end(), device_id), order_.end());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  people.device_packages_drop(device_id);

  // The same device registers anew with a fresh crypto store: a new account identity key, its
  // certificates and key packages, the identity published. The History and the profile key
  // come back from the phone's own backup.
  auto opened = open_locked(user, device_id, true);
  if (!opened) return std::unexpected(opened.error());
  SimDevice& fresh = **opened;
  fresh.history() = history;
  fresh.set_stepping(stepping);
  if (kept_key) {
    if (auto written = profile_key_write(fresh.dir(), *kept_key); !written) return std::unexpected(written.error());
  }
  if (auto topped = key_packages_top_up_locked(fresh); !topped) return std::unexpected(topped.error());
  auto identity = mc::identity_key_of(fresh.crypto(), user);
  if (!identity || identity->size() != mc::kIdentityKeySize) return failed("the new identity has no key");
  store_.identity_set(user, base64(*identity));

  // It asks every chat it was in to add it again; the other simulated devices there answer
  // now (replacing its old leaf by its new key package), the others when they can.
  std::set<std::string> asked;
  for (const std::string& chat : chats) {
    rejoin_ask_locked(chat, device_id);
    for (const std::string& id : order_) {
      SimDevice* peer = find_locked(id);
      const auto& held = peer->chats();
      if (peer != &fresh && std::find(held.begin(), held.end(), chat) != held.end()) asked.insert(id);
    }
  }
  for (const std::string& id : asked) {
    if (auto stepped = step_locked(*find_locked(id)); !stepped) return std::unexpected(stepped.error());
  }
  auto joined = step_locked(fresh);
  if (!joined) return std::unexpected(joined.error());

  // Alone in the account's own chat, the phone starts its group anew.
  if (auto self = store_.self_conversation_of(user)) {
    const auto& held = fresh.chats();
    if (std::find(held.begin(), held.end(), *self) == held.end() && std::find(chats.begin(), chats.end(), *self) != chats.end()) {
      mc::GroupSeed seed;
      seed.admins = {user};
      if (auto created = mc::group_create(fresh.crypto(), *self, seed); !created) {
        return std::unexpected(mc::crypto_error_text(created.error()));
      }
      fresh.chat_held(*self);
    }
  }
  fresh.save();
  json held = json::array();
  for (const std::string& chat : fresh.chats()) held.push_back(chat);
  return json{{"userId", user}, {"deviceId", device_id}, {"chats", std::move(held)}};
}

void add_profile_routes(Router& router, SimWorld& world, PeopleStore& people) {
  router.add(http::verb::post, "/_test/sim/{device}/profile_publish", [&world, &people](const Call& call) {
    if (call.request.body().size() > kAskMax) return error_answer(413, "too_large");
    json ask = call.request.body().empty() ? json::object() : json::parse(call.request.body(), nullptr, false);
    if (!ask.is_object()) return error_answer(400, "bad_request");
    auto done = world.profile_publish(call.params[0], ask, people);
    if (!done) return refusal(done.error());
    return json_answer(200, *done);
  });

  router.add(http::verb::post, "/_test/sim/{device}/identity_reset", [&world, &people](const Call& call) {
    auto done = world.identity_reset(call.params[0], people);
    if (!done) return refusal(done.error());
    return json_answer(200, *done);
  });
}

}  // namespace melvok_devservice::sim
