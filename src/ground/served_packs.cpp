// The served wallpaper packs: their check, the cache in `wallpapers-served/`, its refresh
// from the service and the single pictures the page asks for.
//
// A pack is complete once its `<id>.json` is written, which always comes last: an unpacking
// that stops midway leaves only `<id>.part/`, cleared on the next try, and is never listed.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/atomic_write.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "ground/ground.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "messages/base64.hpp"
#include "service/rest.hpp"
#include "service/settings.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::ground {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The pack ids in the order of the service's last list. While this file is missing,
// `ground_packs_load` asks the service whatever the time.
constexpr std::string_view kOrderFile = "order.json";

// The time (monotonic) of the last refresh that went through; none since the start.
struct RefreshState {
  // Guards only `last_ms` and is held for moments, unlike `refresh_run`, which is held across
  // downloads.
  std::mutex mutex;
  std::optional<std::int64_t> last_ms;
};
RefreshState& refresh_state() {
  static RefreshState state;
  return state;
}

// Refreshes run one at a time: two unpacking the same pack would share its `.part` folder,
// and one could move the other's half-written pictures in under a complete description,
// which no later refresh would mend (the digest matches). A refresh that waited finds the
// time of the one before it and asks the service only if that one did not go through.
std::mutex& refresh_run() {
  static std::mutex m;
  return m;
}

// Only one `ground_packs_wide` works at a time.
std::mutex& wide_mutex() {
  static std::mutex m;
  return m;
}

// Upper-case digits pass too; `archive_parse` lowers them afterwards. Taking the character as
// unsigned keeps `isxdigit` defined for bytes above 127.
bool is_hex64(const std::string& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A whole number from 1 to `most`; zero, negatives and fractions such as 3.0 give none. The
// unsigned case is read apart because a value above the signed range would turn negative as an
// int64.
std::optional<std::uint64_t> whole_in(const json& value, std::uint64_t most) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n >= 1 && n <= most) return n;
    return std::nullopt;
  }
  const auto n = value.get<std::int64_t>();
  if (n >= 1 && static_cast<std::uint64_t>(n) <= most) return static_cast<std::uint64_t>(n);
  return std::nullopt;
}

// Serves the pack object itself, whose `size` and `sha256` lie at its top level, and the object
// under `wide`. The digest is lowered to match what `sha256_hex` produces.
std::optional<PackArchive> archive_parse(const json& object, std::uint64_t most) {
  if (!object.is_object()) return std::nullopt;
  const auto size = object.find("size");
  const auto sha = object.find("sha256");
  if (size == object.end() || sha == object.end() || !sha->is_string()) return std::nullopt;
  auto n = whole_in(*size, most);
  if (!n || !is_hex64(sha->get_ref<const std::string&>())) return std::nullopt;
  return PackArchive{*n, lower(sha->get<std::string>())};
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest =
      melvok_crypto::primitives::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  // The high half of each byte goes first: 0x3F becomes "3" and then "f".
  for (const auto b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// A missing file, an unreadable one and broken JSON all give none, so callers treat a damaged
// description like an absent one.
std::optional<json> json_file(const fs::path& path) {
  auto text = file_read(path);
  if (!text) return std::nullopt;
  auto value = service::json_read_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Asks about the entry itself without following it: a symbolic link to a folder does not count as
// a folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// True for whatever lies at the path, a dangling link included, which makes it fit for finding
// leftovers to remove.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Takes files and whole folders alike, and an absent path is no error. Callers that need the path
// gone find out at their next step.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Status write_file(const fs::path& path, std::string_view bytes) {
  if (auto ec = atomic_write(path, bytes)) return fail("could not write " + path.filename().string() + ": " + ec.message());
  return {};
}

// Writes the pictures into `folder`, each through the atomic write. Its syncs dominate the
// time of an unpacking, so a few threads share the files; the first failure is answered.
Status files_write(const fs::path& folder, const std::vector<PackFile>& files) {
  // The calling thread is one of the four. Three files start two helpers beside it; a single file
  // starts none.
  constexpr std::size_t kWriters = 4;
  std::mutex mutex;
  std::optional<std::string> failure;
  std::atomic<std::size_t> next{0};
  auto writer = [&] {
    // The shared counter hands each index to one thread only. A thread that fails stops taking
    // files, while the others carry on until the list ends or they fail too.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      if (auto written = write_file(folder / files[i].name, files[i].bytes); !written) {
        std::lock_guard guard(mutex);
        if (!failure) failure = written.error();
        return;
      }
    }
  };
  {
    // Leaving this block joins the helpers, so `failure` can be read below without the lock and
    // the views in `files` are no longer used.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < std::min(kWriters, files.size()); ++i) helpers.emplace_back(writer);
    writer();
  }
  if (failure) return fail(*failure);
  return {};
}

// The marker file that tells a complete unpacked folder: "<id>.json" for a pack's pictures,
// "<id>.wide.sha" for its wide variant.
fs::path marker_of(const fs::path& cache, const std::string& folder) {
  if (folder.ends_with(".wide")) return cache / (folder + ".sha");
  return cache / (folder + ".json");
}

// Whether the text of the file `<id>.wide.sha`, without white space around it, is `sha`.
bool wide_sha_is(const fs::path& cache, const std::string& id, const std::string& sha) {
  auto text = file_read(cache / (id + ".wide.sha"));
  if (!text) return false;
  const auto first = text->find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return false;
  const auto last = text->find_last_not_of(" \t\r\n\f\v");
  return text->substr(first, last - first + 1) == sha;
}

// Any status but 200 is a failure and its body is dropped; `what` only words the message.
Result<std::string> fetch(const PackGet& get, const std::string& path, std::size_t limit, std::string_view what) {
  auto answer = get(path, limit);
  if (!answer) return fail(answer.error());
  if (answer->status != 200) {
    return fail("the server did not give the " + std::string(what) + " (" + std::to_string(answer->status) + ")");
  }
  return std::move(answer->body);
}

// Refreshes one listed pack; the failure's text, discarded by the caller.
Status pack_refresh(const fs::path& cache, const PackGet& get, const GroundPack& pack, const json& listed) {
  const fs::path marker = cache / (pack.id + ".json");
  // The description alone does not prove that the pictures are there, so the folder must exist as
  // well before the download is skipped.
  if (is_folder(cache / pack.id)) {
    if (auto stored = json_file(marker); stored && stored->is_object()) {
      const auto sha = stored->find("sha256");
      // The marker keeps the service's object as it was sent, so its digest may be in upper case,
      // while the parsed pack's is already lowered.
      if (sha != stored->end() && sha->is_string() && lower(sha->get<std::string>()) == pack.archive.sha256) {
        // The same digest means the same pictures, but a title, an item's name or the `wide` entry
        // may have changed; then only the description is rewritten.
        if (*stored != listed) return write_file(marker, listed.dump());
        return {};
      }
    }
  }
  auto body = fetch(get, "/wallpapers/packs/" + pack.id, kPackSizeMax, "wallpapers");
  if (!body) return fail(body.error());
  if (auto unpacked = ground_pack_unpack(cache, pack.id, pack.archive, pack.items, *body); !unpacked) {
    return unpacked;
  }
  // If this write fails, the new pictures lie there without a marker: the pack is not listed, and
  // the next refresh fetches it again.
  return write_file(marker, listed.dump());
}

// Steps of a refresh whose failure ends it; the text is discarded.
Status refresh(const fs::path& cache, const PackGet& get, const std::set<std::string>& packs_in_use) {
  // A list that cannot be fetched or read ends the refresh before the cache is touched, so the
  // packs on disk stay usable.
  auto body = fetch(get, "/wallpapers/packs?wide=1", kPackListMax, "wallpaper list");
  if (!body) return fail(body.error());
  auto document = service::json_read_value(*body);
  if (!document) return fail("the wallpaper list is not JSON");

  std::vector<std::pair<GroundPack, json>> listed;
  // JSON without a `packs` array acts as an empty list, after which only packs in use survive the
  // removal below.
  if (document->is_object()) {
    const auto packs = document->find("packs");
    if (packs != document->end() && packs->is_array()) {
      for (const auto& entry : *packs) {
        // Entries that fail the parse do not count towards the 64.
        if (listed.size() == kPacksListedMax) break;
        auto pack = ground_pack_parse(entry);
        if (!pack) continue;
        // The raw entry travels with the parsed pack because the marker stores it whole, with the
        // title and the item names that `GroundPack` does not hold.
        listed.emplace_back(std::move(*pack), entry);
      }
    }
  }

  if (auto ec = make_private_folders(cache)) return fail("could not make the wallpaper folder: " + ec.message());
  // One pack's failure does not hold up the rest. It is reported at the end, which keeps the
  // refresh from counting as gone through, so the next load asks again.
  bool failed = false;
  for (const auto& [pack, object] : listed) {
    if (!pack_refresh(cache, get, pack, object)) failed = true;
  }

  // Includes packs that did not come; `rows_build` goes by the packs held, so an id without
  // pictures does no harm in the order.
  json order = json::array();
  for (const auto& [pack, object] : listed) order.push_back(pack.id);
  const Status order_written = write_file(cache / kOrderFile, order.dump());

  // A pack the service no longer lists stays as long as the settings still point at one of its
  // pictures.
  std::set<std::string> keep = packs_in_use;
  for (const auto& [pack, object] : listed) keep.insert(pack.id);
  for (const auto& id : ground_packs_held(cache)) {
    if (keep.contains(id)) continue;
    // The marker goes first: a removal that stops midway then leaves a folder that is not listed,
    // and not a listed pack with pictures missing.
    remove_quietly(cache / (id + ".json"));
    remove_quietly(cache / id);
    remove_quietly(cache / (id + ".wide.sha"));
    remove_quietly(cache / (id + ".wide"));
  }

  // Held back until here so that a failed write of the order does not skip the removal of old
  // packs.
  if (!order_written) return order_written;
  if (failed) return fail("a wallpaper pack did not come");
  return {};
}

// Looks at the general background and at each chat's own. Built-in keys such as "dots" are no
// references and add nothing.
std::set<std::string> packs_in_use(const service::Settings& settings) {
  std::set<std::string> out;
  auto note = [&out](const std::string& key) {
    if (auto ref = ground_ref_parse(key)) out.insert(ref->first);
  };
  note(settings.ground);
  for (const auto& [chat, ground] : settings.ground_chats) note(ground.key);
  return out;
}

std::vector<std::string> order_read(const fs::path& cache) {
  auto value = json_file(cache / kOrderFile);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& id : *value) {
    // One entry that is not text discards the whole order, and the rows then come sorted by id.
    if (!id.is_string()) return {};
    out.push_back(id.get<std::string>());
  }
  return out;
}

nlohmann::ordered_json rows_build(const fs::path& cache) {
  const auto order = order_read(cache);
  std::map<std::string, std::size_t> position;
  // `emplace` keeps the first position of an id that is listed twice.
  for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);
  std::vector<std::string> held = ground_packs_held(cache);
  std::stable_sort(held.begin(), held.end(), [&position, &order](const std::string& a, const std::string& b) {
    const auto pa = position.find(a);
    const auto pb = position.find(b);
    // Ids outside the order share the place after the last, and the stable sort keeps them
    // alphabetical. With the order "snow", "alps" and the held packs "alps", "birch", "snow", the
    // places are 1, 2 and 0, which gives snow, alps, birch.
    const std::size_t ia = pa == position.end() ? order.size() : pa->second;
    const std::size_t ib = pb == position.end() ? order.size() : pb->second;
    return ia < ib;
  });

  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& id : held) {
    auto stored = json_file(cache / (id + ".json"));
    if (!stored) continue;
    // The loop below reads `items` and `key` without checks; this parse is what guarantees that
    // they exist and are text. A description whose id differs from its file name is passed over.
    auto pack = ground_pack_parse(*stored);
    if (!pack || pack->id != id) continue;
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["id"] = id;
    const auto title = stored->find("title");
    row["title"] = title == stored->end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*title);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : (*stored)["items"]) {
      const std::string key = item["key"].get<std::string>();
      // An item needs both its light and its dark picture to be shown. A pack that loses all its
      // items this way still gets a row, with an empty list.
      if (!is_file(cache / id / (key + "-light.jpg")) || !is_file(cache / id / (key + "-dark.jpg"))) continue;
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      out["key"] = "s:" + id + "/" + key;
      const auto name = item.find("name");
      out["name"] = name == item.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*name);
      items.push_back(std::move(out));
    }
    row["items"] = std::move(items);
    nlohmann::ordered_json wide(nullptr);
    if (is_folder(cache / (id + ".wide"))) {
      // The text is tested because nlohmann's `dump` throws on invalid UTF-8 by default, and one
      // damaged marker would then cost the whole answer.
      if (auto sha = file_read(cache / (id + ".wide.sha")); sha && utf8::valid(*sha)) wide = *sha;
    }
    row["wide"] = std::move(wide);
    rows.push_back(std::move(row));
  }
  return rows;
}

// A picture file counts when it reads whole and is a JPEG.
std::optional<std::string> jpeg_read(const fs::path& path) {
  if (!is_file(path)) return std::nullopt;
  auto bytes = file_read(path);
  if (!bytes || bytes->size() < 3) return std::nullopt;
  if (static_cast<unsigned char>((*bytes)[0]) != 0xFF || static_cast<unsigned char>((*bytes)[1]) != 0xD8 ||
      static_cast<unsigned char>((*bytes)[2]) != 0xFF) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

// With no dot allowed, "alps.wide" and "alps.part" cannot be taken for pack ids, and with no slash
// a name stays a single path component.
bool ground_name_ok(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// One bad item refuses the whole pack: the archive's records have no names and are matched to the
// items by position, so skipping an item would shift the pictures after it.
std::optional<GroundPack> ground_pack_parse(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string() || !ground_name_ok(id->get_ref<const std::string&>())) return std::nullopt;
  const auto items = value.find("items");
  if (items == value.end() || !items->is_array() || items->empty() || items->size() > kPackItemsMax) {
    return std::nullopt;
  }
  GroundPack pack;
  pack.id = id->get<std::string>();
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    const auto key = item.find("key");
    if (key == item.end() || !key->is_string() || !ground_name_ok(key->get_ref<const std::string&>())) {
      return std::nullopt;
    }
    pack.items.push_back(key->get<std::string>());
  }
  auto archive = archive_parse(value, kPackSizeMax);
  if (!archive) return std::nullopt;
  pack.archive = std::move(*archive);
  // A malformed or null `wide` costs only the wide variant; the pack itself remains valid.
  if (const auto wide = value.find("wide"); wide != value.end()) pack.wide = archive_parse(*wide, kWideSizeMax);
  return pack;
}

std::optional<std::vector<PackFile>> ground_pack_split(std::string_view archive, const std::vector<std::string>& items) {
  std::vector<PackFile> out;
  out.reserve(items.size() * 2);
  std::size_t at = 0;
  auto record = [&]() -> std::optional<std::string_view> {
    // `at` never passes the archive's end, so this subtraction cannot wrap around.
    if (archive.size() - at < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(archive.data() + at);
    // The bytes 00 00 01 2C give 1 * 256 + 44 = 300. Each byte is widened before its shift, so a
    // high first byte does not reach a sign bit.
    const std::uint64_t length = (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) |
                                 (std::uint64_t{p[2]} << 8) | std::uint64_t{p[3]};
    at += 4;
    // Compared with what is left after the length field, so a length pointing past the end is
    // refused before the view is made. The minimum of 3 covers the three bytes tested next.
    if (length < 3 || length > archive.size() - at) return std::nullopt;
    const std::string_view bytes = archive.substr(at, length);
    if (static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8 ||
        static_cast<unsigned char>(bytes[2]) != 0xFF) {
      return std::nullopt;
    }
    at += length;
    return bytes;
  };
  for (const auto& item : items) {
    auto light = record();
    if (!light) return std::nullopt;
    auto dark = record();
    if (!dark) return std::nullopt;
    out.push_back(PackFile{item + "-light.jpg", *light});
    out.push_back(PackFile{item + "-dark.jpg", *dark});
  }
  // Bytes left over mean that the archive and the item list do not belong together, even if each
  // record was well formed.
  if (at != archive.size()) return std::nullopt;
  return out;
}

std::vector<std::string> ground_packs_held(const fs::path& cache) {
  std::vector<std::string> out;
  std::error_code ec;
  // A cache folder that does not exist sets `ec` and gives an empty list; an error midway ends the
  // scan with the ids found so far.
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    const std::string id = name.substr(0, name.size() - 5);
    // "alps.json" counts only beside a folder "alps". This also passes over the order file, as
    // long as no folder bears its name.
    if (!ground_name_ok(id) || !is_folder(cache / id)) continue;
    out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Status ground_pack_unpack(const fs::path& cache, const std::string& folder, const PackArchive& archive,
                          const std::vector<std::string>& items, std::string_view body) {
  const bool wide = folder.ends_with(".wide");
  const std::string failed = wide ? "the wide wallpapers did not pass their check" : "the wallpapers did not pass their check";
  // The cheap length test spares the hashing of a body that cannot match. The digest is compared
  // as text, so `archive.sha256` must be lower-case. A failure up to the writing of the new files
  // leaves the old pictures and their marker in place.
  if (body.size() != archive.size || sha256_hex(body) != archive.sha256) return fail(failed);
  auto files = ground_pack_split(body, items);
  if (!files) return fail(failed);

  const fs::path part = cache / (folder + ".part");
  // Leftovers of an earlier attempt would otherwise move in together with the new pictures.
  remove_quietly(part);
  if (auto ec = make_private_folders(part)) return fail("could not make " + part.filename().string() + ": " + ec.message());
  if (auto written = files_write(part, *files); !written) return written;
  // From here until the caller writes the new marker, the folder does not count as complete.
  remove_quietly(marker_of(cache, folder));
  // The old folder has to be gone, as a rename does not replace a folder that still has files in
  // it.
  remove_quietly(cache / folder);
  std::error_code ec;
  fs::rename(part, cache / folder, ec);
  if (ec) return fail("could not move " + part.filename().string() + ": " + ec.message());
  return {};
}

PackGet pack_get_of(const fs::path& data_dir, const service::KeyStore& keys) {
  // The returned function keeps its own copies of the folder and the key store, so it may outlive
  // the arguments it was made from.
  return [data_dir, keys](const std::string& path, std::size_t limit) -> Result<PackAnswer> {
    const auto client = service::api_agent();
    auto answer = service::api_send(data_dir, keys, [&](const std::string& token) {
      service::HttpRequest request = service::api_request("GET", path, token, nullptr);
      request.body_limit = limit;
      return client->send(request);
    });
    if (!answer) return fail(answer.error());
    // An overlong body becomes a failure here, so callers do not meet it as an ordinary answer.
    if (answer->body_over_limit) return fail("the answer is longer than " + std::to_string(limit) + " bytes");
    return PackAnswer{answer->status, std::move(answer->body)};
  };
}

nlohmann::ordered_json ground_packs_load(const DataLayout& layout, const PackGet& get) {
  const fs::path cache = layout.wallpapers_served();
  const auto in_use = packs_in_use(service::settings_load(layout.root()));

  {
    std::lock_guard running(refresh_run());
    bool ask = !present(cache / kOrderFile);
    // Read after the wait for the lock, so a caller that waited compares the present time with the
    // refresh that just ended.
    const std::int64_t now = clock().steady_ms();
    {
      auto& state = refresh_state();
      std::lock_guard guard(state.mutex);
      // With a last time of 1,000,000 ms, a call at 1,599,999 lists from the disk and one at
      // 1,600,000 asks again.
      if (!state.last_ms || now - *state.last_ms >= kRefreshEveryMs) ask = true;
    }
    // Only success moves the time, and it is set to the moment before the refresh began; after a
    // failure the next call asks at once.
    if (ask && refresh(cache, get, in_use)) {
      auto& state = refresh_state();
      std::lock_guard guard(state.mutex);
      state.last_ms = now;
    }
  }
  // Built whether the refresh ran, failed or was not due, and outside the lock, so another caller
  // can start its refresh meanwhile.
  return rows_build(cache);
}

bool ground_packs_wide(const DataLayout& layout, const PackGet& get) {
  std::unique_lock guard(wide_mutex(), std::try_to_lock);
  if (!guard.owns_lock()) return false;
  const fs::path cache = layout.wallpapers_served();
  bool changed = false;
  for (const auto& id : ground_packs_held(cache)) {
    auto stored = json_file(cache / (id + ".json"));
    if (!stored) continue;
    auto pack = ground_pack_parse(*stored);
    if (!pack || pack->id != id) continue;
    const fs::path folder = cache / (id + ".wide");
    const fs::path sha = cache / (id + ".wide.sha");
    // The service lists no wide variant any more. Folder and marker are looked at separately, so
    // half of a pair left by an interrupted step is removed too.
    if (!pack->wide) {
      if (present(folder) || present(sha)) {
        remove_quietly(folder);
        remove_quietly(sha);
        changed = true;
      }
      continue;
    }
    // Both halves must agree: a folder without its digest, or with the digest of an earlier
    // archive, is fetched again.
    if (is_folder(folder) && wide_sha_is(cache, id, pack->wide->sha256)) continue;
    auto body = fetch(get, "/wallpapers/packs/" + id + "/wide", kWideSizeMax, "wide wallpapers");
    if (!body) continue;
    // A pack that fails is passed over and the loop goes on; without a matching marker the next
    // call tries it again.
    if (!ground_pack_unpack(cache, id + ".wide", *pack->wide, pack->items, *body)) continue;
    // Written last, like a pack's description: it vouches for pictures that are already in place.
    if (!write_file(sha, pack->wide->sha256)) continue;
    changed = true;
  }
  return changed;
}

std::optional<std::string> ground_served_read(const DataLayout& layout, std::string_view key, bool light, bool wide) {
  const fs::path cache = layout.wallpapers_served();
  auto ref = ground_ref_parse(key);
  if (!ref) return std::nullopt;
  const auto& [pack, item] = *ref;
  const std::string name = item + (light ? "-light.jpg" : "-dark.jpg");
  std::optional<std::string> bytes;
  // The wide picture is taken only while its marker exists, since the marker is missing during an
  // unpacking. If it is absent or no JPEG, the ordinary one below stands in.
  if (wide && is_folder(cache / pack) && is_file(cache / (pack + ".wide.sha"))) bytes = jpeg_read(cache / (pack + ".wide") / name);
  if (!bytes) bytes = jpeg_read(cache / pack / name);
  if (!bytes) return std::nullopt;
  return "data:image/jpeg;base64," +
         messages::base64_text({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

namespace test_hooks {
void ground_refresh_forget() {
  // Only the time is dropped and the cache stays, so the next `ground_packs_load` asks the service
  // again.
  auto& state = refresh_state();
  std::lock_guard guard(state.mutex);
  state.last_ms.reset();
}
}  // namespace test_hooks

std::optional<std::string> file_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // Only a read error on `in` counts as failure. An empty file gives an empty text and not none:
  // inserting no characters sets the fail bit of `out`, which is not consulted.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace melvok_desktop::ground
