#pragma once
// Chat backgrounds ("grounds"): the served-wallpaper references and where a chat's own
// background photo is kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "commands/command.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::ground {

commands::Rows ground_commands();

// A served-wallpaper reference "s:<pack>/<item>": pack and item of 1 to 32 characters of
// a-z, 0-9 and "_".
std::optional<std::pair<std::string, std::string>> ground_ref_parse(std::string_view text);

// The sealed background photo of one chat (a well-formed id) or of all chats (none).
std::optional<std::filesystem::path> ground_dir(const DataLayout& layout, const std::optional<std::string>& conversation);

// A chat that went away takes its own background with it: the photo file of `ground_dir` is
// deleted and the chat's entry leaves the settings' `ground_chats` (saved only when it was
// there). Failures are passed over.
void ground_photo_remove(const DataLayout& layout, const std::string& conversation);

// The whole content of a file; none when it cannot be read.
std::optional<std::string> file_read(const std::filesystem::path& path);

// --- Served wallpaper packs, kept in the data directory's `wallpapers-served/` ---

inline constexpr std::size_t kPackItemsMax = 64;
inline constexpr std::size_t kPacksListedMax = 64;
inline constexpr std::uint64_t kPackSizeMax = 25'165'824;   // 24 MiB
inline constexpr std::uint64_t kWideSizeMax = 67'108'864;   // 64 MiB
inline constexpr std::size_t kPackListMax = 2'097'152;      // the list's body, 2 MiB
inline constexpr std::int64_t kRefreshEveryMs = 600'000;

struct PackArchive {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// One pack as the service lists it and as the cache stores it.
struct GroundPack {
  std::string id;
  std::vector<std::string> items;  // the item keys, in the archive's order
  PackArchive archive;
  std::optional<PackArchive> wide;
};

// Whether `text` is 1 to 32 characters of a-z, 0-9 and "_": the form of pack ids and item keys.
bool ground_name_ok(std::string_view text);

// The pack a listed or stored JSON object describes, or none when any rule fails.
std::optional<GroundPack> ground_pack_parse(const nlohmann::json& value);

// One picture file of a pack: its name in the pack's folder and its bytes.
struct PackFile {
  std::string name;  // "<item>-light.jpg" or "<item>-dark.jpg"
  std::string_view bytes;
};

// The pictures of an archive: for every item in order a light and a dark record, each a
// 4-byte big-endian length and a JPEG of at least 3 bytes, ending exactly at the archive's
// end. None when the archive is not of that form. The views point into `archive`.
std::optional<std::vector<PackFile>> ground_pack_split(std::string_view archive, const std::vector<std::string>& items);

// The ids of the complete packs in the cache (a `<id>.json` beside a folder `<id>/`), sorted.
std::vector<std::string> ground_packs_held(const std::filesystem::path& cache);

// Checks a downloaded archive against the pack (length, SHA-256, the records) and unpacks it
// through `<folder>.part/` into `<folder>/` of the cache, `folder` being the pack id or
// "<id>.wide". The old pictures and their marker (`<id>.json`, `<id>.wide.sha`) go only once
// the new pictures are all written; the caller writes the new marker last.
Status ground_pack_unpack(const std::filesystem::path& cache, const std::string& folder, const PackArchive& archive,
                          const std::vector<std::string>& items, std::string_view body);

// One GET below the service's REST root with its answer's body bounded by `limit`: the status
// and the body, or the transport failure's text. A body over the bound is a failure.
struct PackAnswer {
  std::uint16_t status = 0;
  std::string body;
};
using PackGet = std::function<Result<PackAnswer>(const std::string& path, std::size_t limit)>;

// The authorised GET of the program's service connection.
PackGet pack_get_of(const std::filesystem::path& data_dir, const service::KeyStore& keys);

// Brings the cache up to date with the service (at most every 600 s after a refresh that
// went through), then lists what the cache holds as the page's rows. Failures of the service
// are not answered: the rows come from the disk.
nlohmann::ordered_json ground_packs_load(const DataLayout& layout, const PackGet& get);

// Fetches the wide variant of every held pack that lists one and lacks it, drops those no
// longer listed; whether anything changed. One call at a time: a second answers false at once.
bool ground_packs_wide(const DataLayout& layout, const PackGet& get);

// The picture of a served reference as a "data:image/jpeg;base64," text, or none.
std::optional<std::string> ground_served_read(const DataLayout& layout, std::string_view key, bool light, bool wide);

// --- Own background photos, sealed with the storage key ---

inline constexpr std::size_t kPhotoMax = 4'194'304;         // 4 MiB of JPEG
inline constexpr std::size_t kPhotoTextMax = 5'592'413;     // its Base64, with padding
inline constexpr std::uintmax_t kPickMax = 20'971'520;      // a picked file, 20 MiB

// "wallpaper" for the photo of all chats, "wallpaper:<lower-case id>" for one chat's.
std::string ground_photo_label(const std::optional<std::string>& conversation);

// Seals and stores one photo (the Base64 of a JPEG) of a chat or of all chats (none); the
// refusal word or failure text. The checks run in a fixed order: the text's length and form,
// the storage key, the data folder, the picture, the chat id.
Status ground_photo_store(const Result<DataLayout>& layout, const service::KeyStore& keys, std::string_view jpeg_base64,
                          const std::optional<std::string>& conversation);

// The stored photo as a "data:image/jpeg;base64," text; none when there is none or it does
// not open. Errors only from the key store and the data folder.
Result<std::optional<std::string>> ground_photo_read(const Result<DataLayout>& layout, const service::KeyStore& keys,
                                                     const std::optional<std::string>& conversation);

// A picked file as a data URL of its sniffed type (JPEG, PNG or WebP), or the refusal word.
Result<std::string> ground_pick_read(const std::filesystem::path& path);

// --- A chat's own background choice ---

// The built-in background keys.
extern const std::vector<std::string_view> kGroundKeys;
inline constexpr std::size_t kGroundChatsMax = 2000;

// Checks a chat's choice and keeps it in the settings' `ground_chats`; none or the refusal.
Status ground_name_parse(const Result<DataLayout>& layout, const std::string& conversation, const std::optional<std::string>& ground,
                         std::optional<std::uint8_t> blur, std::optional<std::uint8_t> dim);

namespace test_hooks {
// Forgets the time of the last refresh that went through, as at the program's start.
void ground_refresh_forget();
}  // namespace test_hooks

}  // namespace melvok_desktop::ground
