/*
 * Saves attachments and marked-up pictures as new files in the Downloads folder and shows them in
 * the file manager. The page commands at the end build a SaveContext and run file_save or
 * file_save_made as a blocking job, whose SavedFile or error becomes the answer. Both saves build
 * a name from the attachment's record, ask the context for the folder and create the file through
 * target_create, which settles name clashes. A received attachment passes through a decrypted
 * plain copy that must be removed after use, while a marked-up picture is written straight from
 * memory. Errors travel as short code strings in Result.
 */
#include "files/saving.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "files/clipboard.hpp"
#include "files/file_cache.hpp"
#include "files/file_names.hpp"
#include "files/image_mime.hpp"
#include "messages/base64.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/record_readers.hpp"

namespace melvok_desktop::files {
namespace fs = std::filesystem;
namespace {

// The date library's range of instants, in milliseconds.
constexpr std::int64_t kEarliestMs = -377'705'023'201'000;
// This is 9999-12-30 22:00:00 UTC, 26 hours before the year 10000, so adding a time zone's offset
// still leaves a four-digit year.
constexpr std::int64_t kLatestMs = 253'402'207'200'999;
// The most of user-dirs.dirs that is read.
constexpr std::size_t kUserDirsMostBytes = 64 * 1024;

// Matching is exact and case-sensitive. The named video types come before the "video/" prefix
// test, otherwise "video/quicktime" would become mp4; "video/webm", for example, does end there as
// mp4.
std::string_view extension_of(std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/heic" || mime == "image/heif") return "heic";
  if (mime == "video/mp4") return "mp4";
  if (mime == "video/quicktime") return "mov";
  if (mime.size() >= 6 && mime.substr(0, 6) == "video/") return "mp4";
  return "jpg";
}

// Pads to two digits, so 7 gives "07". The remainder by 100 keeps the text within the four-byte
// buffer.
std::string two(unsigned v) {
  char out[4];
  std::snprintf(out, sizeof out, "%02u", v % 100);
  return out;
}

std::string year_text(int year) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d", year);
  return out;
}

// An empty HOME counts as unset and falls through to the user database. getpwuid returns storage
// that later calls may overwrite, so the folder is copied into a path before returning.
std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR of user-dirs.dirs: a quoted "$HOME/…" or absolute path; none otherwise.
std::optional<fs::path> xdg_download_dir(const fs::path& home) {
  fs::path config;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, just like a missing one, and the default ~/.config is
  // used.
  if (config_home != nullptr && config_home[0] == '/') {
    config = config_home;
  } else {
    config = home / ".config";
  }
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  // A file shorter than the buffer ends the read in a failed stream state, which is normal here:
  // gcount tells how many bytes arrived, and the text is cut to that.
  std::string text(kUserDirsMostBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::optional<fs::path> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline is still looked at; `at` then lands past the end and stops the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    // The key must open the line once blanks are stripped, so a line commented out with "#" does
    // not match.
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string_view value = line.substr(1, line.size() - 2);
    // "$HOME" must stand alone or be followed by a slash: "$HOMEWORK/x" is not taken as a folder
    // under the home folder, and since it does not start with "/" either, the line is ignored.
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/')) {
      // Leading slashes have to go, because joining a path with an absolute one discards the left
      // side: home / "/Downloads" would be "/Downloads".
      std::string_view rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      found = rest.empty() ? home : home / fs::path(std::string(rest));
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(std::string(value));
    }
  }
  // The loop does not stop at a match, so when several usable lines are present the last one wins.
  return found;
}

// create_directories returns false for a folder that already exists, so success is judged by the
// error code and not by the return value.
Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

// The plain copy's type by its first bytes: a picture type, or for a video a QuickTime or MP4
// file type box.
std::optional<std::string> plain_type(const fs::path& plain, std::string_view kind) {
  std::ifstream in(plain, std::ios::binary);
  if (!in) return std::nullopt;
  char head[64];
  in.read(head, sizeof head);
  const std::size_t n = static_cast<std::size_t>(in.gcount());
  if (n == 0 && !in.eof()) return std::nullopt;
  const std::string_view bytes(head, n);
  if (auto picture = image_mime_sniff({reinterpret_cast<const std::uint8_t*>(head), n})) return std::string(*picture);
  // Such a file opens with a four-byte box size, then "ftyp", then the four-byte brand, hence the
  // 12 bytes needed. A brand starting with "qt" means QuickTime; another, such as "isom", gives
  // MP4. With no match the caller falls back to the recorded type.
  if (kind == "video" && n >= 12 && bytes.substr(4, 4) == "ftyp") {
    return std::string(bytes.substr(8, 2) == "qt" ? "video/quicktime" : "video/mp4");
  }
  return std::nullopt;
}

// Copies the whole of `from` into `to_fd`: the kernel's file-to-file copy, through a buffer
// where that is not offered.
bool copy_into(const fs::path& from, int to_fd) {
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  for (;;) {
    // Null offsets make the kernel advance both files' own positions. Each call therefore
    // continues where the last one stopped, and so does the buffered loop below if the kernel copy
    // gives up partway.
    const ssize_t n = ::copy_file_range(in.get(), nullptr, to_fd, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the kernel copy is not available for this pair of files, for instance
    // across file systems. Others, such as a full disk, would hit the buffered copy too and end
    // the save.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return false;
  }
  std::vector<char> buffer(1 << 18);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
    // A write may take fewer bytes than offered, so the remainder is offered again until the chunk
    // is used up.
    while (!rest.empty()) {
      const ssize_t w = ::write(to_fd, rest.data(), rest.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
}

// The name comes from the path really created, so it includes any " (2)" that was added. If it is
// not UTF-8 only the reported name is emptied; the file on disk keeps its name.
SavedFile saved(const fs::path& path) {
  std::string name = path.filename().string();
  if (!utf8::valid(name)) name.clear();
  return SavedFile{std::move(name), true};
}

}  // namespace

// For example, 1'700'000'000'000 ms with no zone, "image/png", ordinal 2 and no suffix gives
// "Melvok 2023-11-14 22.13.20 3.png".
std::string made_file_name(std::int64_t time_ms, std::string_view mime, std::uint32_t ordinal,
                           std::string_view suffix, const date::time_zone* zone) {
  if (time_ms < kEarliestMs || time_ms > kLatestMs) time_ms = 0;
  // Rounding goes down, not towards zero, so times before 1970 stay in the right second: -1 ms
  // becomes 23:59:59 on 1969-12-31.
  const auto instant = date::floor<std::chrono::seconds>(
      date::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds(time_ms)});
  std::chrono::seconds offset{0};
  if (zone != nullptr) {
    try {
      // The zone lookup can throw; the name then carries UTC time, and the save goes on.
      offset = zone->get_info(instant).offset;
    } catch (const std::exception&) {
      offset = std::chrono::seconds(0);
    }
  }
  // The offset is added by hand to give wall-clock time, from which the day and then the time of
  // day are split off.
  const auto local = date::local_seconds{instant.time_since_epoch() + offset};
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  std::string name = "Melvok " + year_text(static_cast<int>(ymd.year())) + "-" +
                     two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day())) + " " +
                     two(static_cast<unsigned>(clock.hours().count())) + "." +
                     two(static_cast<unsigned>(clock.minutes().count())) + "." +
                     two(static_cast<unsigned>(clock.seconds().count()));
  // Widened to 64 bits before adding 1, so the largest ordinal gives 4294967296 and does not wrap
  // to 0.
  if (ordinal != 0) name += " " + std::to_string(static_cast<std::uint64_t>(ordinal) + 1);
  if (!suffix.empty()) name += " " + std::string(suffix);
  name += ".";
  name += extension_of(mime);
  return name;
}

// current_zone throws when the time zone data or the system's setting cannot be read. The null
// returned instead is a valid argument for made_file_name.
const date::time_zone* local_zone() {
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The recorded type decides whether a made name is used at all; `mime`, when given, only changes
// the extension. A photo recorded as JPEG whose bytes turn out to be PNG is thus named ".png".
std::string dragout_name(const AttachmentMeta& meta, std::optional<std::string_view> mime) {
  if (!messages::media_shown(meta.kind, meta.mime)) return meta.name;
  return made_file_name(meta.time, mime ? *mime : std::string_view(meta.mime), meta.ordinal, "", local_zone());
}

Result<fs::path> downloads_dir() {
  const auto home = home_dir();
  if (home) {
    // The home folder is needed even for this lookup, since "$HOME/..." values are joined to it.
    // The folder found here is not created yet; target_create does that when a file is saved.
    if (auto xdg = xdg_download_dir(*home)) return *xdg;
  }
  if (!home) return fail("no_downloads_folder");
  const fs::path folder = *home / "Downloads";
  if (!make_folder(folder)) return fail("no_downloads_folder");
  return folder;
}

Result<CreatedFile> target_create(const fs::path& folder, std::string_view name) {
  if (!make_folder(folder)) return fail("no_downloads_folder");
  const std::string whole(name);
  const auto dot = whole.rfind('.');
  // "a.tar.gz" splits into "a.tar" and ".gz", so its second name is "a.tar (2).gz". In ".profile"
  // the dot is the first character, so the number goes at the end: ".profile (2)".
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? whole.substr(0, dot) : whole;
  const std::string extension = has_extension ? whole.substr(dot) : std::string();
  for (int i = 1; i <= kLastNumberedName; ++i) {
    const std::string candidate = i == 1 ? whole : stem + " (" + std::to_string(i) + ")" + extension;
    const fs::path path = folder / candidate;
    // O_EXCL makes the check for a taken name and the creation one step, so two saves running at
    // once cannot end up with the same file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return CreatedFile{UniqueFd(fd), path};
    // Only a taken name is worth another try; an error such as a missing permission ends the
    // search at once.
    if (errno != EEXIST) return fail("no_downloads_folder");
  }
  return fail("could_not_save");
}

Result<fs::path> save_to_downloads(std::string_view name, const fs::path& folder, std::string_view bytes) {
  auto created = target_create(folder, name);
  if (!created) return fail(created.error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(created->fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Replacing the descriptor with an empty one closes the file before it is removed.
      created->fd = UniqueFd();
      file_remove_quietly(created->path);
      return fail("could_not_save");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close, so its result counts. release() hands
  // the descriptor over first, so that UniqueFd does not close it a second time.
  if (::close(created->fd.release()) != 0) {
    file_remove_quietly(created->path);
    return fail("could_not_save");
  }
  return created->path;
}

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Bytes are read as unsigned so that those from 0x80 up give valid indexes into kHex. A space
  // becomes "%20", and "é" in UTF-8 becomes "%C3%A9".
  for (const unsigned char c : path.native()) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '/' || c == '_' || c == '~';
    if (kept) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The last, empty argument is the startup id that ShowItems expects after the list of URIs.
void reveal_in_file_manager(const fs::path& path, const Spawn& spawn) {
  // The URI's bytes are letters, digits and - . / _ ~ % only, so it cannot end the quoted
  // element of the array text.
  const std::vector<std::string> argv = {"gdbus",
                                         "call",
                                         "--session",
                                         "--dest",
                                         "org.freedesktop.FileManager1",
                                         "--object-path",
                                         "/org/freedesktop/FileManager1",
                                         "--method",
                                         "org.freedesktop.FileManager1.ShowItems",
                                         "['" + file_uri(path) + "']",
                                         ""};
  if (program_run(argv, std::nullopt)) return;
  if (path.has_parent_path() && spawn) spawn({"xdg-open", path.parent_path().string()});
}

Result<SavedFile> file_save(const SaveContext& cx, const std::shared_ptr<Transfers>& transfers,
                            std::string_view conversation, std::string_view message, std::uint64_t index) {
  auto fetched = attachment_fetch(*cx.messenger, cx.layout, cx.keys, transfers, conversation, message, index);
  if (!fetched) return fail(std::move(fetched.error()));
  const AttachmentMeta* meta = &fetched->meta;
  // The folder is settled before decryption, so a missing Downloads folder ends the save with no
  // plain copy made.
  auto folder = cx.downloads();
  if (!folder) return fail(folder.error());
  auto plain = attachment_open_plain(cx.layout, *meta);
  if (!plain) return fail(plain.error());

  // The type found in the bytes takes precedence over the recorded one for the extension; when
  // nothing is recognised, dragout_name uses the record's.
  const auto type = plain_type(*plain, meta->kind);
  const std::string name = dragout_name(*meta, type ? std::optional<std::string_view>(*type) : std::nullopt);
  // Wrapping these steps in a lambda brings its success and failure exits back to one point, where
  // the plain copy is removed before the result is looked at.
  const auto placed = [&]() -> Result<fs::path> {
    auto created = target_create(*folder, name);
    if (!created) return fail(created.error());
    const bool copied = copy_into(*plain, created->fd.get());
    // The file is closed even after a failed copy, since release() has already taken the
    // descriptor away from its owner.
    const bool closed = ::close(created->fd.release()) == 0;
    if (!copied || !closed) {
      file_remove_quietly(created->path);
      return fail("could_not_save");
    }
    return created->path;
  }();
  file_remove_quietly(*plain);
  if (!placed) return fail(placed.error());
  if (cx.reveal) cx.reveal(*placed);
  return saved(*placed);
}

// The record is read only for its time and ordinal; the picture itself comes entirely from `jpeg`.
Result<SavedFile> file_save_made(const SaveContext& cx, const std::string& jpeg, std::string_view conversation,
                                 std::string_view message, std::uint64_t index) {
  auto meta = attachment_meta(*cx.messenger, cx.layout, cx.keys, conversation, message, index);
  if (!meta) return fail(meta.error());
  const std::string default_name =
      file_name_safe(made_file_name(meta->time, "image/jpeg", meta->ordinal, "marked", local_zone()));
  const auto bytes = messages::base64_strict(jpeg);
  if (!bytes) return fail("not_a_picture");
  auto folder = cx.downloads();
  if (!folder) return fail(folder.error());
  const auto type = image_mime_sniff(*bytes);
  // The decoded bytes themselves must identify as JPEG, and the size limit applies to them, not to
  // the longer Base64 text.
  if (!type || *type != "image/jpeg" || bytes->size() > kMadePictureMostBytes) return fail("not_a_picture");
  std::string name = file_name_safe(default_name);
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The ending is compared in lower case, so "X.JPG" gets no second extension. The length test
  // must come first, because size() - 4 would wrap around for a shorter name.
  if (lower.size() < 4 || lower.substr(lower.size() - 4) != ".jpg") name += ".jpg";
  auto path = save_to_downloads(name, *folder,
                                {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!path) return fail(path.error());
  if (cx.reveal) cx.reveal(*path);
  return saved(*path);
}

}  // namespace melvok_desktop::files

namespace melvok_desktop::files {
namespace {

// `downloads` keeps its default, downloads_dir. The messenger is held as a raw pointer, so whoever
// uses the context must keep its owner alive. The program starter is copied into the callback,
// which therefore does not refer back to `cx`.
SaveContext save_context(commands::Ctx& cx, const DataLayout& layout, messages::Messenger* m) {
  SaveContext context;
  context.messenger = m;
  context.layout = layout;
  context.keys = cx.sv.keys;
  context.reveal = [spawn = cx.sv.start_program](const fs::path& path) { reveal_in_file_manager(path, spawn); };
  return context;
}

commands::Answer saved_answer(const Result<SavedFile>& file) {
  if (!file) return fail(file.error());
  return saved_file_json(*file);
}

}  // namespace

commands::Json saved_file_json(const SavedFile& file) {
  commands::Json out = commands::Json::object();
  out["name"] = file.name;
  out["marked"] = file.marked;
  return out;
}

boost::asio::awaitable<commands::Answer> cmd_file_save(commands::Ctx& cx,
                                                       commands::Sp<Transfers> transfers, std::string conversation,
                                                       std::string message, std::uint64_t index) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto m = messages::messenger_state(*cx.sv.states);
  // `m` is captured next to the context because the context has only the raw pointer taken from
  // it. The arguments are moved in, so the job owns all it reads while it runs on another thread.
  auto job = [context = save_context(cx, *layout, m.get()), m, transfers = std::move(transfers),
              conversation = std::move(conversation), message = std::move(message), index]() -> commands::Answer {
    return saved_answer(file_save(context, transfers, conversation, message, index));
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

boost::asio::awaitable<commands::Answer> cmd_file_save_made(commands::Ctx& cx,
                                                            std::string jpeg, std::string conversation,
                                                            std::string message, std::uint64_t index) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto m = messages::messenger_state(*cx.sv.states);
  // The Base64 text is moved and not copied: for a picture at the size limit it is about 28
  // million characters.
  auto job = [context = save_context(cx, *layout, m.get()), m, jpeg = std::move(jpeg),
              conversation = std::move(conversation), message = std::move(message), index]() -> commands::Answer {
    return saved_answer(file_save_made(context, jpeg, conversation, message, index));
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace melvok_desktop::files
