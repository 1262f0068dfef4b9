#pragma once
// Stickers: the two sets that come with the program, the packs the service lists, and the
// download of a pack's pictures into the data folder's `stickers/<pack>/<key>.webp`.
//
// A pack id or a sticker key reaches a file path or a request path only once it has passed
// `sticker_name_ok`; anything else is "no_such_sticker" before the disk or the service is
// touched. Packs the service lists under an id that fails the rule are left out everywhere.
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::stickers {

inline constexpr std::string_view kNoSuchSticker = "no_such_sticker";
inline constexpr std::string_view kCheckFailed = "the stickers did not pass their check";

struct BuiltinSticker {
  std::string_view set;
  std::string_view key;
  std::string_view emoji;
};

struct BuiltinSet {
  std::string_view id;
  std::string_view title;  // English; shown through the native texts
};

// The built-in sets in the sticker sheet's order, and their stickers set by set.
std::span<const BuiltinSet> builtin_sets();
std::span<const BuiltinSticker> builtin_stickers();
// The emoji of a built-in sticker; none when the set has no such key.
std::optional<std::string_view> builtin_emoji(std::string_view set, std::string_view key);
bool builtin_set(std::string_view set);

// 1 to 32 characters, each a digit, a lower-case letter a-z or "_".
bool sticker_name_ok(std::string_view name);

struct StickerRef {
  std::string set;
  std::string key;
};
// "<set>/<key>" split at the first "/"; none without one.
std::optional<StickerRef> sticker_ref_split(std::string_view id);

// The pack listed under `id` (an object of the list with that text `id`); null when none.
const nlohmann::json* pack_find(const nlohmann::json& packs, std::string_view id);
// The keys of the pack's items that have a picture in its download, in the items' order.
std::vector<std::string> pack_keys(const nlohmann::json& pack);
// The pictures of a pack download holding `count` of them: each a 4-byte big-endian length
// and that many bytes of a WebP picture, nothing after the last. Fails with `kCheckFailed`
// on any other number of pictures, a cut-off or trailing part, or a picture that is not WebP.
Result<std::vector<std::string_view>> pack_pictures(std::string_view body, std::size_t count);

// The title shown for a pack: a text as it is; from an object, the entry for `language` (its
// tag up to the first "-"), else "en", blank entries skipped; else the pack's id.
std::string pack_title(const nlohmann::json& pack, std::string_view language);

// The `sticker_sets` answer: the built-in sets (titles through `native`), then the listed
// packs when there is a list.
using NativeText = std::function<std::string(std::string_view english)>;
nlohmann::ordered_json sticker_sets_of(const nlohmann::json* packs, std::string_view language,
                                       const NativeText& native);

// The sticker message body: {sticker, text (the emoji), type "text", v 1}, keys sorted.
nlohmann::json sticker_body(std::string_view id, std::string_view emoji);

// One backend's sticker state: the packs list kept once fetched, and the lock that lets one
// pack download run at a time.
class StickerPacks {
 public:
  // The packs list, from memory or from GET /stickers/packs.
  Result<nlohmann::json> fetch(const DataLayout& layout, const service::KeyStore& keys);

 private:
  friend Result<std::string> sticker_picture(StickerPacks&, const DataLayout&, const service::KeyStore&,
                                             std::string_view);
  std::mutex list_mutex_;
  std::optional<nlohmann::json> list_;
  std::mutex download_mutex_;
};

// The picture of a served pack's sticker as "data:image/webp;base64,...", downloading and
// storing the pack first when the picture is not in the cache.
Result<std::string> sticker_picture(StickerPacks& packs, const DataLayout& layout, const service::KeyStore& keys,
                                    std::string_view id);

// Sends the sticker into the conversation; the texts of `message_send` as they come.
Status sticker_send(messages::Messenger& messenger, StickerPacks& packs, const DataLayout& layout,
                    const service::KeyStore& keys, std::string_view conversation, std::string_view id);

}  // namespace melvok_desktop::stickers
