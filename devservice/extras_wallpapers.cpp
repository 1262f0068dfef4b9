/*
 * Draws wallpaper packs into length-prefixed archives and serves them with a listing of their
 * sizes and digests. Publishing is the one way in, for the starting packs and for those of tests;
 * the listed figures are stored beside the archive, so a test can make the two disagree. The order
 * of the list and the packs themselves live in two containers that must hold the same ids. One
 * mutex guards everything, and helpers ending in _locked expect it held.
 */
#include "extras_wallpapers.hpp"

#include <algorithm>

#include "api.hpp"
#include "digest.hpp"
#include "wallpapers.hpp"

namespace melvok_devservice {
namespace {

using nlohmann::json;

// Upright pictures and the wide variant's, small enough to draw quickly at the start.
constexpr int kUpright[2] = {360, 640};
constexpr int kWide[2] = {640, 360};

// Writes the length high byte first: 70,000 bytes are preceded by 00 01 11 70. last_record_at
// reads the same form back.
void record_append(std::string& archive, const std::string& bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  archive.push_back(static_cast<char>((n >> 24) & 0xFF));
  archive.push_back(static_cast<char>((n >> 16) & 0xFF));
  archive.push_back(static_cast<char>((n >> 8) & 0xFF));
  archive.push_back(static_cast<char>(n & 0xFF));
  archive += bytes;
}

// Gives two records per item, light then dark, so three items make six records and no items make
// an empty archive.
std::string archive_draw(const std::string& scene, const std::vector<std::string>& items, const int size[2]) {
  std::string archive;
  unsigned seed = 1;
  for (const auto& item : items) {
    // The seed carries over from item to item, so a key listed twice gets a different seed each
    // time. The hash is only sure to repeat within one run of the program, so digests should not
    // be written into tests as constants.
    seed = seed * 31 + static_cast<unsigned>(std::hash<std::string>{}(item));
    record_append(archive, melvok_art::wallpaper_jpeg(scene, false, size[0], size[1], seed));
    record_append(archive, melvok_art::wallpaper_jpeg(scene, true, size[0], size[1], seed));
  }
  return archive;
}

json names(const std::string& en, const std::string& de) { return json{{"en", en}, {"de", de}}; }

// The record boundaries of an archive: where the last record starts.
std::size_t last_record_at(const std::string& archive) {
  // Steps from length to length and keeps the last start: records of 10 and 20 bytes start at 0
  // and 14, so the result is 14. An empty archive gives 0.
  std::size_t at = 0;
  std::size_t last = 0;
  while (at + 4 <= archive.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(archive.data() + at);
    const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    last = at;
    at += 4 + n;
  }
  return last;
}

}  // namespace

WallpaperShelf::WallpaperShelf() {
  std::lock_guard guard(mutex_);
  reset_locked();
}

void WallpaperShelf::publish_locked(const std::string& id, const std::vector<std::string>& items, json title, bool wide,
                                    const std::string& scene) {
  Pack pack;
  pack.title = std::move(title);
  pack.items = items;
  pack.archive = archive_draw(scene, items, kUpright);
  // Size and digest are copies taken now; the damage route later changes the archive and these
  // separately.
  pack.listed_size = pack.archive.size();
  pack.listed_sha = sha256_hex(pack.archive);
  // Without a wide variant the field stays empty, which the listing and the wide route take as
  // "none". Publishing an id again without it therefore removes an earlier one.
  if (wide) {
    pack.wide = archive_draw(scene, items, kWide);
    pack.wide_listed_size = pack.wide.size();
    pack.wide_listed_sha = sha256_hex(pack.wide);
  }
  // A known id keeps its place and a new one goes to the end. Every id in order_ needs an entry in
  // packs_, or the listing's at() throws.
  if (std::find(order_.begin(), order_.end(), id) == order_.end()) order_.push_back(id);
  packs_[id] = std::move(pack);
}

// Draws the starting packs anew, through the same path as published ones. Within one run the seeds
// repeat, since they depend on the item names alone.
void WallpaperShelf::reset_locked() {
  order_.clear();
  packs_.clear();
  list_count_ = 0;
  pack_counts_.clear();
  wide_counts_.clear();
  publish_locked("winter", {"pine", "frost", "night"}, names("Winter", "Winter"), true, "snow");
  publish_locked("seaside", {"bay", "dusk"}, names("Seaside", "Am Meer"), false, "sea");
  publish_locked("skyline", {"roofs", "stars"}, names("Skyline", "Stadt"), false, "city");
}

json WallpaperShelf::listing_locked(bool wide) const {
  json packs = json::array();
  for (const auto& id : order_) {
    const Pack& pack = packs_.at(id);
    json items = json::array();
    // Items have no names of their own, so the key serves in both languages.
    for (const auto& key : pack.items) items.push_back(json{{"key", key}, {"name", names(key, key)}});
    json entry = {{"id", id}, {"title", pack.title}, {"items", items}, {"size", pack.listed_size}, {"sha256", pack.listed_sha}};
    if (wide && !pack.wide.empty()) entry["wide"] = json{{"size", pack.wide_listed_size}, {"sha256", pack.wide_listed_sha}};
    packs.push_back(std::move(entry));
  }
  return json{{"packs", packs}};
}

void WallpaperShelf::add_routes(Router& router, Store& store) {
  const std::string root = std::string(kApiRoot) + "/wallpapers/packs";
  router.add(http::verb::get, root, [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard guard(mutex_);
    ++list_count_;
    return json_answer(200, listing_locked(call.query_value("wide") == "1"));
  });
  router.add(http::verb::get, root + "/{id}", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard guard(mutex_);
    // Counted before the lookup, so a request for a withdrawn or unknown pack is counted as well.
    ++pack_counts_[call.params[0]];
    auto it = packs_.find(call.params[0]);
    if (it == packs_.end()) return error_answer(404, "not_found");
    return bytes_answer(it->second.archive, "application/octet-stream");
  });
  router.add(http::verb::get, root + "/{id}/wide", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard guard(mutex_);
    ++wide_counts_[call.params[0]];
    auto it = packs_.find(call.params[0]);
    if (it == packs_.end() || it->second.wide.empty()) return error_answer(404, "not_found");
    return bytes_answer(it->second.wide, "application/octet-stream");
  });

  router.add(http::verb::post, "/_test/extras/wallpapers/packs", [this](const Call& call) {
    auto body = call.json_body();
    // Indexing a missing field on this non-const object adds a null, so absent and wrongly typed
    // fields fail the same test.
    if (!body || !body->is_object() || !(*body)["id"].is_string() || !(*body)["items"].is_array()) {
      return error_answer(400, "bad_request");
    }
    std::vector<std::string> items;
    for (const auto& item : (*body)["items"]) {
      if (!item.is_string()) return error_answer(400, "bad_request");
      items.push_back(item.get<std::string>());
    }
    // Each item costs two drawings, or four with a wide variant, and they are drawn while the
    // mutex is held; this bounds the time other requests wait.
    if (items.size() > 100) return error_answer(400, "bad_request");
    const std::string id = (*body)["id"];
    json title = body->value("title", json(names(id, id)));
    const bool wide = body->value("wide", false);
    const std::string scene = body->value("scene", std::string("hills"));
    std::lock_guard guard(mutex_);
    publish_locked(id, items, std::move(title), wide, scene);
    const Pack& pack = packs_.at(id);
    return json_answer(200, json{{"size", pack.listed_size}, {"sha256", pack.listed_sha}});
  });

  router.add(http::verb::post, "/_test/extras/wallpapers/damage", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["id"].is_string() || !(*body)["how"].is_string()) {
      return error_answer(400, "bad_request");
    }
    std::lock_guard guard(mutex_);
    auto it = packs_.find((*body)["id"].get<std::string>());
    if (it == packs_.end()) return error_answer(404, "not_found");
    const bool wide = body->value("wide", false);
    Pack& pack = it->second;
    // These three references pick the upright or the wide variant, so the branches below serve
    // both alike.
    std::string& archive = wide ? pack.wide : pack.archive;
    std::uint64_t& size = wide ? pack.wide_listed_size : pack.listed_size;
    std::string& sha = wide ? pack.wide_listed_sha : pack.listed_sha;
    // Covers a pack without a wide variant and an archive that "short" has already emptied. It
    // also keeps the "digest" branch from indexing an empty string.
    if (archive.empty()) return error_answer(404, "not_found");
    const std::string how = (*body)["how"];
    if (how == "digest") {
      archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0xFF);
    } else if (how == "short") {
      // The last record is the dark picture of the last item, so that item keeps its light one.
      // Size and digest then follow, leaving the missing record as the only thing wrong.
      archive.resize(last_record_at(archive));
      size = archive.size();
      sha = sha256_hex(archive);
    } else if (how == "trailing") {
      archive.push_back('\0');
      size = archive.size();
      sha = sha256_hex(archive);
    } else if (how == "size") {
      // Counted from the archive, not from the listed value, so repeating it does not add up: 1000
      // bytes are listed as 1001 each time.
      size = archive.size() + 1;
    } else {
      return error_answer(400, "bad_request");
    }
    return json_answer(200, json{{"size", size}, {"sha256", sha}});
  });

  router.add(http::verb::post, "/_test/extras/wallpapers/withdraw", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["id"].is_string()) return error_answer(400, "bad_request");
    const std::string id = (*body)["id"];
    std::lock_guard guard(mutex_);
    // Both containers must lose the id together. An unknown id changes nothing and still gets a
    // 200, and the request counts stay.
    packs_.erase(id);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    return json_answer(200, json::object());
  });

  router.add(http::verb::post, "/_test/extras/wallpapers/reset", [this](const Call&) {
    std::lock_guard guard(mutex_);
    reset_locked();
    return json_answer(200, json::object());
  });

  router.add(http::verb::get, "/_test/extras/wallpapers/requests", [this](const Call&) {
    std::lock_guard guard(mutex_);
    return json_answer(200, json{{"list", list_count_}, {"packs", pack_counts_}, {"wide", wide_counts_}});
  });
}

}  // namespace melvok_devservice
