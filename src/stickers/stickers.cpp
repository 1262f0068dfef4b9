/*
 * Offers built-in sticker sets from fixed tables and served packs from the service's list, and
 * turns a "<set>/<key>" id into a picture or a sent message. A picture request looks in the data
 * folder first; on a miss it takes the download lock, looks again, asks for the list and the pack,
 * checks digest and framing, stores the pictures and reads the wanted one back. Sending needs only
 * the sticker's emoji, found in the tables or in the list that StickerPacks keeps in memory.
 */
#include "stickers/stickers.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/atomic_write.hpp"
#include "files/image_mime.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "messages/base64.hpp"
#include "messages/sending/message_send.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::stickers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These ids are reserved: pack_usable refuses a listed pack that carries one of them. A sticker in
// the table below appears in the sheet only if its set is named here.
constexpr BuiltinSet kSets[] = {{"mascot", "Moods"}, {"fox", "Phrases"}};

// A key need be unique only within its set, since lookups compare both. An emoji does not identify
// a sticker: the waving hand belongs to both mascot/hello and fox/bye.
constexpr BuiltinSticker kStickers[] = {
    {"mascot", "hello", "👋"},     {"mascot", "happy", "😊"},     {"mascot", "laugh", "😂"},
    {"mascot", "love", "😍"},      {"mascot", "cool", "😎"},      {"mascot", "thinking", "🤔"},
    {"mascot", "sleepy", "😴"},    {"mascot", "surprised", "😮"}, {"mascot", "sad", "😔"},
    {"mascot", "cry", "😢"},       {"mascot", "angry", "😠"},     {"mascot", "shy", "☺️"},
    {"mascot", "party", "🥳"},     {"mascot", "thumbsup", "👍"},  {"mascot", "shh", "🤫"},
    {"mascot", "onair", "🎙️"},     {"fox", "thanks", "🙏"},       {"fox", "sorry", "🥺"},
    {"fox", "ok", "👌"},           {"fox", "no", "🙅"},           {"fox", "please", "🥹"},
    {"fox", "wow", "🤩"},          {"fox", "lol", "🤣"},          {"fox", "facepalm", "🤦"},
    {"fox", "shrug", "🤷"},        {"fox", "goodmorning", "🌅"},  {"fox", "goodnight", "🌙"},
    {"fox", "coffee", "☕"},       {"fox", "onmyway", "🏃"},      {"fox", "busy", "💻"},
    {"fox", "call", "📞"},         {"fox", "birthday", "🎂"},     {"fox", "gift", "🎁"},
    {"fox", "hug", "🤗"},          {"fox", "heart", "❤️"},        {"fox", "kiss", "😘"},
    {"fox", "bravo", "👏"},        {"fox", "win", "🏆"},          {"fox", "hmm", "🧐"},
    {"fox", "bye", "👋"},
};

// A cached picture larger than this is not a picture this program stored.
constexpr std::uintmax_t kPictureMax = 10 * 1024 * 1024;

// For example, "the server did not give the stickers" with status 503 becomes "the server did not
// give the stickers (503)".
std::string status_text(std::string_view what, std::uint16_t status) {
  return std::string(what) + " (" + std::to_string(status) + ")";
}

// The media type is written without looking at the bytes; pack_pictures has already refused
// anything but WebP before a picture is stored.
std::string data_url(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return "data:image/webp;base64," + messages::base64_text(melvok_crypto::ByteView(p, bytes.size()));
}

// The bytes of a cached picture; none when it is not there as a regular file. A link or
// anything else in its place is never followed.
Result<std::optional<std::string>> cached_read(const fs::path& path) {
  std::error_code ec;
  // symlink_status describes the link itself, where status would describe its target, so a link
  // fails the regular-file test below and counts as a miss.
  const auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return std::optional<std::string>{};
  if (st.type() != fs::file_type::regular) return std::optional<std::string>{};
  // An unreadable size or an oversized file is a miss, not an error, so the caller goes on to
  // download. A file of exactly 10,485,760 bytes still passes.
  const auto size = fs::file_size(path, ec);
  if (ec || size > kPictureMax) return std::optional<std::string>{};
  FILE* f = std::fopen(path.c_str(), "rb");
  // From here on the file is known to exist, so a failure is reported as an error and no download
  // is tried in its place.
  if (f == nullptr) return fail("could not read the sticker " + path.filename().string());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return fail("could not read the sticker " + path.filename().string());
  // The file may have become shorter since its size was taken; without this the text would end in
  // zero bytes.
  bytes.resize(got);
  return std::optional<std::string>(std::move(bytes));
}

// Has three outcomes: an error, an empty optional for a miss, or the data URL. Both parts of `ref`
// go into the path unchecked, so the caller must have passed them through sticker_name_ok.
Result<std::optional<std::string>> cached_url(const DataLayout& layout, const StickerRef& ref) {
  auto bytes = cached_read(layout.stickers() / ref.set / (ref.key + ".webp"));
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::optional<std::string>{};
  return std::optional<std::string>(data_url(**bytes));
}

Result<std::vector<std::string_view>> check_failed() { return fail(std::string(kCheckFailed)); }

// Blank means only spaces and the control characters from tab to carriage return. An empty text is
// blank too, since all_of holds for an empty range.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Null stands alike for "not an object", "no such key" and "not a text". The pointer leads into
// `object`, so it is good only while that value lives unchanged.
const std::string* text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A listed pack the program may use: an object whose `id` passes the name rule and is not
// the id of a built-in set.
bool pack_usable(const json& pack) {
  // Without the last test a pack listed as "fox" would stand in the sheet beside the built-in set
  // under the same id.
  const std::string* id = text_member(pack, "id");
  return id != nullptr && sticker_name_ok(*id) && !builtin_set(*id);
}

}  // namespace

std::span<const BuiltinSet> builtin_sets() { return kSets; }
std::span<const BuiltinSticker> builtin_stickers() { return kStickers; }

// The view returned points into the constant table, so it stays valid for the whole run.
std::optional<std::string_view> builtin_emoji(std::string_view set, std::string_view key) {
  for (const auto& s : kStickers) {
    if (s.set == set && s.key == key) return s.emoji;
  }
  return std::nullopt;
}

bool builtin_set(std::string_view set) {
  return std::any_of(std::begin(kSets), std::end(kSets), [&](const BuiltinSet& s) { return s.id == set; });
}

// With neither "." nor "/" allowed, a name that passes cannot be ".." or add a step to a file path
// or a request path.
bool sticker_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Only splits; the parts may still be bad. "fox/ok" gives "fox" and "ok", "/x" gives an empty set,
// and "a/b/c" gives the key "b/c", which sticker_name_ok then refuses.
std::optional<StickerRef> sticker_ref_split(std::string_view id) {
  const auto at = id.find('/');
  if (at == std::string_view::npos) return std::nullopt;
  return StickerRef{std::string(id.substr(0, at)), std::string(id.substr(at + 1))};
}

// The pointer leads into `packs`, which must outlive its use. A pack that fails pack_usable is
// passed over even when its id matches, and of two usable packs with one id the first wins.
const json* pack_find(const json& packs, std::string_view id) {
  if (!packs.is_array()) return nullptr;
  for (const json& pack : packs) {
    const std::string* pack_id = text_member(pack, "id");
    if (pack_id != nullptr && *pack_id == id && pack_usable(pack)) return &pack;
  }
  return nullptr;
}

// Both the order and the number of these keys matter: sticker_picture expects exactly this many
// pictures in the download and stores picture i under key i.
std::vector<std::string> pack_keys(const json& pack) {
  std::vector<std::string> keys;
  if (!pack.is_object()) return keys;
  auto items = pack.find("items");
  if (items == pack.end() || !items->is_array()) return keys;
  for (const json& item : *items) {
    const std::string* key = text_member(item, "key");
    if (key != nullptr && sticker_name_ok(*key)) keys.push_back(*key);
  }
  return keys;
}

// The views returned point into `body`, so the download must be kept until the pictures are
// written. For pictures of 20 and 30 bytes the body is 4 + 20 + 4 + 30 = 58 bytes long, and `at`
// goes from 0 to 24 to 58.
Result<std::vector<std::string_view>> pack_pictures(std::string_view body, std::size_t count) {
  std::vector<std::string_view> pictures;
  std::size_t at = 0;
  while (at < body.size()) {
    // The count is tested first, so anything after the last expected picture fails here. The
    // subtraction cannot wrap because the loop condition keeps `at` below the size.
    if (pictures.size() == count || body.size() - at < 4) return check_failed();
    const auto* p = reinterpret_cast<const unsigned char*>(body.data() + at);
    // The bytes 00 00 01 2c give 256 + 44 = 300. The first ones are widened before the shift,
    // since a byte of 128 or more shifted by 24 would not fit an int.
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    at += 4;
    // Compared with what is left of the body; adding `length` to `at` instead could wrap where
    // size_t has 32 bits.
    if (length > body.size() - at) return check_failed();
    const std::string_view picture = body.substr(at, length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.data());
    // An empty result of the sniffing also differs from "image/webp", so unrecognised bytes fail
    // in the same way as another picture type.
    if (files::image_mime_sniff(std::span(bytes, picture.size())) != std::optional<std::string_view>("image/webp")) {
      return check_failed();
    }
    pictures.push_back(picture);
    at += length;
  }
  // Catches a body that ended cleanly but too early. An empty body passes only when `count` is 0.
  if (pictures.size() != count) return check_failed();
  return pictures;
}

std::string pack_title(const json& pack, std::string_view language) {
  const std::string id = text_member(pack, "id") != nullptr ? *text_member(pack, "id") : std::string();
  if (!pack.is_object()) return id;
  auto title = pack.find("title");
  if (title == pack.end()) return id;
  if (title->is_string()) return title->get<std::string>();
  if (!title->is_object()) return id;
  // "pt-BR" becomes "pt". Without a "-" find gives npos, and substr then keeps the whole tag.
  const std::string lang(language.substr(0, language.find('-')));
  for (const std::string& wanted : {lang, std::string("en")}) {
    // With no language set, the first choice is empty and the search goes straight to "en".
    if (wanted.empty()) continue;
    const std::string* entry = text_member(*title, wanted);
    if (entry != nullptr && !is_blank(*entry)) return *entry;
  }
  return id;
}

// `packs` may be null or something other than an array; the answer then holds the built-in sets
// alone. The ordered JSON type keeps the members as they are inserted: id, title, items.
nlohmann::ordered_json sticker_sets_of(const json* packs, std::string_view language, const NativeText& native) {
  using OJ = nlohmann::ordered_json;
  OJ sets = OJ::array();
  for (const BuiltinSet& set : kSets) {
    OJ items = OJ::array();
    for (const BuiltinSticker& s : kStickers) {
      if (s.set == set.id) items.push_back(OJ{{"key", s.key}, {"emoji", s.emoji}});
    }
    // An empty `native` function leaves the English title, as calling it would throw.
    sets.push_back(OJ{{"id", set.id}, {"title", native ? native(set.title) : std::string(set.title)},
                      {"items", std::move(items)}});
  }
  if (packs != nullptr && packs->is_array()) {
    for (const json& pack : *packs) {
      if (!pack_usable(pack)) continue;
      auto items = pack.find("items");
      // Indexing a const JSON object needs the key to be there; pack_usable has just made sure of
      // "id".
      sets.push_back(OJ{{"id", pack["id"]},
                        {"title", pack_title(pack, language)},
                        {"items", items != pack.end() && items->is_array() ? OJ(*items) : OJ::array()}});
    }
  }
  return OJ{{"sets", std::move(sets)}};
}

json sticker_body(std::string_view id, std::string_view emoji) {
  // The message application files a sticker only from a body of type "text" (any other type
  // would be dropped by every receiver and by this device's own filing).
  return json{{"sticker", id}, {"text", emoji}, {"type", "text"}, {"v", 1}};
}

// The lock is held during the request, so callers that arrive meanwhile wait and then share its
// list. A failure stores nothing, and the next call asks again. The caller gets a copy and can
// point into it without the lock.
Result<json> StickerPacks::fetch(const DataLayout& layout, const service::KeyStore& keys) {
  std::lock_guard hold(list_mutex_);
  if (list_) return *list_;
  auto answer = service::api_call(layout.root(), keys, "GET", "/stickers/packs");
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail(status_text("the server did not list the stickers", answer->status));
  json packs = json::array();
  // A 200 answer without a "packs" array counts as an empty list, and that is kept as well.
  if (answer->body.is_object()) {
    auto it = answer->body.find("packs");
    if (it != answer->body.end() && it->is_array()) packs = *it;
  }
  list_ = packs;
  return packs;
}

// A built-in id finds no pack here: unless a file is cached under its name, "fox/ok" ends as
// kNoSuchSticker, because pack_find passes over built-in set ids.
Result<std::string> sticker_picture(StickerPacks& packs, const DataLayout& layout, const service::KeyStore& keys,
                                    std::string_view id) {
  auto ref = sticker_ref_split(id);
  if (!ref || !sticker_name_ok(ref->set) || !sticker_name_ok(ref->key)) return fail(std::string(kNoSuchSticker));
  if (layout.empty()) return fail("could not find the home folder");
  auto cached = cached_url(layout, *ref);
  if (!cached) return fail(cached.error());
  // A hit returns without taking the download lock or asking the service.
  if (*cached) return std::move(**cached);

  // One lock serves all packs and is held until the pictures are stored, so several requests for
  // pictures of one new pack lead to a single download.
  std::lock_guard one_download(packs.download_mutex_);
  // A download that ran while this call waited may have brought the picture.
  cached = cached_url(layout, *ref);
  if (!cached) return fail(cached.error());
  if (*cached) return std::move(**cached);

  // The list is asked for afresh, not taken from StickerPacks::fetch, whose kept copy may be older
  // than the pack now served. The keys and the digest used below must fit the download.
  auto listed = service::api_call(layout.root(), keys, "GET", "/stickers/packs");
  if (!listed) return fail(listed.error());
  if (listed->status != 200) return fail(status_text("the server did not list the stickers", listed->status));
  const json* list = listed->body.is_object() && listed->body.contains("packs") ? &listed->body["packs"] : nullptr;
  const json* pack = list != nullptr ? pack_find(*list, ref->set) : nullptr;
  if (pack == nullptr) return fail(std::string(kNoSuchSticker));
  const std::vector<std::string> keys_listed = pack_keys(*pack);
  // An unlisted key ends here, before the whole pack is downloaded for nothing.
  if (std::find(keys_listed.begin(), keys_listed.end(), ref->key) == keys_listed.end()) {
    return fail(std::string(kNoSuchSticker));
  }
  const std::string* digest = text_member(*pack, "sha256");

  const auto client = service::api_agent();
  auto got = service::api_send(layout.root(), keys, [&](const std::string& token) {
    return client->send(service::api_request("GET", "/stickers/packs/" + ref->set, token, nullptr));
  });
  if (!got) return fail(got.error());
  if (got->status != 200) return fail(status_text("the server did not give the stickers", got->status));
  // A pack listed without a digest has nothing to be compared with, so it fails the check, as does
  // a body over the limit.
  if (got->body_over_limit || digest == nullptr) return fail(std::string(kCheckFailed));
  const auto* body = reinterpret_cast<const std::uint8_t*>(got->body.data());
  const std::string sum = melvok_crypto::primitives::to_hex(melvok_crypto::primitives::sha256(std::span(body, got->body.size())));
  // The digest covers the whole body and is compared before any of it is split, so no picture of a
  // mismatched download reaches the disk.
  if (sum != *digest) return fail(std::string(kCheckFailed));
  auto pictures = pack_pictures(got->body, keys_listed.size());
  if (!pictures) return fail(pictures.error());

  const fs::path folder = layout.stickers() / ref->set;
  if (auto ec = make_private_folders(folder)) return fail("could not make the stickers folder: " + ec.message());
  // pack_pictures has returned exactly as many pictures as there are keys, so one index fits both.
  // If a write fails, the pictures already stored stay, and a later request for a missing one
  // downloads the pack again.
  for (std::size_t i = 0; i < pictures->size(); ++i) {
    if (auto ec = atomic_write(folder / (keys_listed[i] + ".webp"), (*pictures)[i])) {
      return fail("could not store the sticker " + keys_listed[i] + ": " + ec.message());
    }
  }
  // The answer is read back from the file, so it passes the same size and file-type tests as a
  // later hit.
  cached = cached_url(layout, *ref);
  if (!cached) return fail(cached.error());
  if (!*cached) return fail("could not read the sticker " + ref->key + ".webp");
  return std::move(**cached);
}

// No picture is needed for sending, so nothing is downloaded here; the only thing to find out is
// the emoji.
Status sticker_send(messages::Messenger& messenger, StickerPacks& packs, const DataLayout& layout,
                    const service::KeyStore& keys, std::string_view conversation, std::string_view id) {
  auto ref = sticker_ref_split(id);
  if (!ref) return fail(std::string(kNoSuchSticker));
  std::optional<std::string> emoji;
  // The built-in branch needs no name check, since the set and the key must equal a table entry
  // exactly.
  if (builtin_set(ref->set)) {
    auto found = builtin_emoji(ref->set, ref->key);
    if (!found) return fail(std::string(kNoSuchSticker));
    emoji = std::string(*found);
  } else {
    if (!sticker_name_ok(ref->set) || !sticker_name_ok(ref->key)) return fail(std::string(kNoSuchSticker));
    if (layout.empty()) return fail("could not find the home folder");
    auto list = packs.fetch(layout, keys);
    if (!list) return fail(list.error());
    // `pack` and `items` lead into `list`, which ends with this block; `emoji` is a copy and
    // outlives it.
    const json* pack = pack_find(*list, ref->set);
    const json* items = pack != nullptr && pack->contains("items") ? &(*pack)["items"] : nullptr;
    if (items != nullptr && items->is_array()) {
      for (const json& item : *items) {
        const std::string* key = text_member(item, "key");
        const std::string* e = text_member(item, "emoji");
        // An item without a text emoji is passed over, so a later item with the same key can still
        // match.
        if (key != nullptr && e != nullptr && *key == ref->key) {
          emoji = *e;
          break;
        }
      }
    }
    if (!emoji) return fail(std::string(kNoSuchSticker));
  }
  // Repeated for the built-in branch, which gets here without having looked at the layout.
  if (layout.empty()) return fail("could not find the home folder");
  const json body = sticker_body(id, *emoji);
  // The body is fixed beforehand, so the builder ignores its arguments and hands out its own copy.
  auto builder = [body](chat::History&, std::int64_t, const std::string&) -> Result<json> { return body; };
  return messages::message_send(messenger, layout, keys, conversation, "msg", builder);
}

}  // namespace melvok_desktop::stickers
