#pragma once
// The sticker packs of the service: a few packs drawn when the service starts, listed with
// the digest of their download, and test controls to publish, replace or damage a pack and
// to count the requests for them.
//
//   GET  /api/v1/stickers/packs      -> {packs: [{id, title, sha256, items: [{key, emoji}]}]}
//   GET  /api/v1/stickers/packs/{id} -> the download: for each item whose key is 1 to 32 of
//        a-z, 0-9 and "_", in the items' order, a 4-byte big-endian length and that many bytes
//        of its WebP picture; 404 "not_found" for an unknown pack
//   POST /_test/extras/stickers/packs {id, title, items: [{key, emoji, picture?}]}
//        -> {id, sha256, size}: publishes the pack, or replaces the one of that id (which keeps
//        its place in the list). `picture` names a drawn sticker ("<pack>/<key>"); without
//        it the drawn pictures are used in turn. Items are listed as given, so a test may list
//        odd keys; the id is any text of 1 to 64 bytes.
//   POST /_test/extras/stickers/packs/{id}/damage {how} -> {sha256, size}: "digest" flips a
//        byte in the middle of the download and keeps the listed digest; "short" drops the
//        last picture, "trailing" adds one byte after it, "not_webp" spoils the first
//        picture's header, each listed with the digest of the damaged download
//   GET  /_test/extras/stickers/requests -> {list, downloads: {id: n}}: the requests so far
//   POST /_test/extras/stickers/reset -> {}: back to the drawn packs, counts at zero
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

class StickerShelf {
 public:
  // Draws the service's own packs.
  StickerShelf();
  void add_routes(Router& router, Store& store);

 private:
  struct Pack {
    std::string id;
    nlohmann::json title;
    nlohmann::json items;
    std::string sha256;
    std::string download;
  };

  void reset_locked();
  nlohmann::json list_locked() const;

  mutable std::mutex mutex_;
  std::vector<Pack> packs_;
  std::map<std::string, std::string> drawn_;  // "<pack>/<key>" -> WebP bytes
  std::vector<std::string> drawn_order_;
  std::uint64_t list_requests_ = 0;
  std::map<std::string, std::uint64_t> downloads_;
};

}  // namespace melvok_devservice
