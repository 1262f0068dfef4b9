#pragma once
// The served wallpaper packs. The service starts with a few packs drawn at its start (light
// and dark pictures of each item, and a wide variant for one pack); tests publish, replace,
// damage or withdraw packs and count the requests.
//
//   GET /api/v1/wallpapers/packs[?wide=1] -> {packs: [{id, title, items: [{key, name}], size,
//        sha256, wide?: {size, sha256}}]}: the listed packs in order; `wide` only with wide=1
//        and for a pack that has a wide variant
//   GET /api/v1/wallpapers/packs/{id}      -> the pack's archive (application/octet-stream):
//        per item, the light and the dark JPEG, each after its 4-byte big-endian length;
//        404 "not_found" for a pack the service does not hold
//   GET /api/v1/wallpapers/packs/{id}/wide -> the wide variant's archive, same form; 404
//        when the pack has none
// All three take the bearer token as every authorised route does.
//
// Test controls:
//   POST /_test/extras/wallpapers/packs {id, items: [texts], title?, wide?: bool, scene?}
//        -> {size, sha256}: draws and lists the pack (at the end of the list; a pack of that id
//        is replaced in its place). Ids and keys are taken as given, so that tests can list
//        packs the client must refuse.
//   POST /_test/extras/wallpapers/damage {id, how, wide?: bool} -> {size, sha256}: changes the
//        archive the service hands out, its listing unchanged unless said: "digest" flips one
//        byte (the listing keeps the old digest), "short" drops the last record, "trailing"
//        adds one byte and "size" lists a size one byte longer (the last three list the new
//        size and digest so that only the records are wrong)
//   POST /_test/extras/wallpapers/withdraw {id} -> {}: the pack is no longer listed nor served
//   POST /_test/extras/wallpapers/reset -> {}: the packs of the start, counts at zero
//   GET  /_test/extras/wallpapers/requests -> {list, packs: {id: n}, wide: {id: n}}: the
//        requests of the three routes since the start or the last reset
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

class WallpaperShelf {
 public:
  WallpaperShelf();
  void add_routes(Router& router, Store& store);

 private:
  struct Pack {
    nlohmann::json title;
    std::vector<std::string> items;
    std::string archive;
    std::string wide;  // empty: no wide variant
    std::uint64_t listed_size = 0;
    std::string listed_sha;
    std::uint64_t wide_listed_size = 0;
    std::string wide_listed_sha;
  };

  void reset_locked();
  void publish_locked(const std::string& id, const std::vector<std::string>& items, nlohmann::json title, bool wide,
                      const std::string& scene);
  nlohmann::json listing_locked(bool wide) const;

  mutable std::mutex mutex_;
  std::vector<std::string> order_;
  std::map<std::string, Pack> packs_;
  std::uint64_t list_count_ = 0;
  std::map<std::string, std::uint64_t> pack_counts_;
  std::map<std::string, std::uint64_t> wide_counts_;
};

}  // namespace melvok_devservice
