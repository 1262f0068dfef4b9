#pragma once
// Saving received attachments and marked-up photos into the person's Downloads folder, the
// names they are saved under, and showing a saved file in the file manager. A save never
// replaces a file that is already there: it takes the next free numbered name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include <boost/asio/awaitable.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "commands/context.hpp"
#include "commands/common_items.hpp"
#include "base/unique_fd.hpp"
#include "files/attachment_meta.hpp"
#include "files/transfers.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::files {

// The largest marked-up picture saved (20 MiB).
inline constexpr std::size_t kMadePictureMostBytes = 20'971'520;
// Numbered names tried after the name itself: "stem (2).ext" up to "stem (999).ext".
inline constexpr int kLastNumberedName = 999;

// What a save answers: the file's final name (empty when it is not UTF-8); `marked` is always
// true on this desktop.
struct SavedFile {
  std::string name;
  bool marked = true;
};

// "Melvok %Y-%m-%d %H.%M.%S" of `time_ms` in `zone` (none: UTC), then " <ordinal + 1>" when the
// ordinal is not 0, then " <suffix>" when there is one, then "." and the extension of `mime`
// (jpg, png, gif, webp, heic, mp4, mov; other videos mp4; anything else jpg). A time outside
// the date library's range is taken as the Unix epoch.
std::string made_file_name(std::int64_t time_ms, std::string_view mime, std::uint32_t ordinal,
                           std::string_view suffix, const date::time_zone* zone);

// The system's local time zone, none when it cannot be found (names are then in UTC).
const date::time_zone* local_zone();

// The name of a plain copy of the attachment: a made name (the attachment's time and ordinal,
// `mime` when given else the record's, local time) for photos and videos other than GIF, else
// the record's own safe name.
std::string dragout_name(const AttachmentMeta& meta, std::optional<std::string_view> mime);

// The person's Downloads folder: the XDG user folder DOWNLOAD from user-dirs.dirs, else
// `Downloads` in the home folder (made when missing); "no_downloads_folder" when neither works.
Result<std::filesystem::path> downloads_dir();

// Creates `name` new in `folder` (exclusive, mode 0666 less the umask), or the first free of
// "stem (2).ext" … "stem (999).ext"; the stem ends at the name's last dot unless that dot is
// its first character. "no_downloads_folder" when the folder cannot be made or a creation fails
// otherwise than on a taken name; "could_not_save" when all names are taken.
struct CreatedFile {
  UniqueFd fd;
  std::filesystem::path path;
};
Result<CreatedFile> target_create(const std::filesystem::path& folder, std::string_view name);

// Writes `bytes` into a new file made by `target_create`; a failed write removes the file and
// answers "could_not_save".
Result<std::filesystem::path> save_to_downloads(std::string_view name, const std::filesystem::path& folder,
                                                std::string_view bytes);

// "file://" and the path's bytes, every byte but ASCII letters, digits and - . / _ ~ written as
// "%" and two upper-case hexadecimal digits.
std::string file_uri(const std::filesystem::path& path);

// Starts a program without waiting for it (the program starter of the commands).
using Spawn = std::function<bool(const std::vector<std::string>& argv)>;

// Shows the file in the file manager through FileManager1.ShowItems (gdbus, waited for); when
// that fails, opens the file's folder with xdg-open through `spawn`. Reports nothing.
void reveal_in_file_manager(const std::filesystem::path& path, const Spawn& spawn);

// What the saves need besides their arguments.
struct SaveContext {
  messages::Messenger* messenger = nullptr;
  DataLayout layout;
  service::KeyStore keys;
  std::function<Result<std::filesystem::path>()> downloads = downloads_dir;
  std::function<void(const std::filesystem::path&)> reveal;
};

// `file_save`: the attachment fetched under its transfer key ("<message>/<index>"), decrypted
// into a plain copy, copied under its name into Downloads, shown.
Result<SavedFile> file_save(const SaveContext& cx, const std::shared_ptr<Transfers>& transfers,
                            std::string_view conversation, std::string_view message, std::uint64_t index);

// `file_save_made`: a marked-up JPEG (standard Base64) of the named photo saved as
// "Melvok <time> marked.jpg" (numbered as needed); "not_a_picture" for anything that is not
// a JPEG of at most 20 MiB.
Result<SavedFile> file_save_made(const SaveContext& cx, const std::string& jpeg, std::string_view conversation,
                                 std::string_view message, std::uint64_t index);

// `SavedFile` as the page reads it: {"name", "marked"}.
commands::Json saved_file_json(const SavedFile& file);

// The page commands, run on the blocking pool.
boost::asio::awaitable<commands::Answer> cmd_file_save(commands::Ctx& cx,
                                                       commands::Sp<Transfers> transfers, std::string conversation,
                                                       std::string message, std::uint64_t index);
boost::asio::awaitable<commands::Answer> cmd_file_save_made(commands::Ctx& cx,
                                                            std::string jpeg, std::string conversation,
                                                            std::string message, std::uint64_t index);

}  // namespace melvok_desktop::files
