/*
 * Holds the sticker packs in memory, each as a listing entry plus a ready-made download, and
 * answers from that state. The app's routes check the token first and then count and read; the
 * test routes publish, damage or reset the same packs. One mutex guards it all, and the helpers
 * ending in _locked expect the caller to hold it. The handlers capture this object and the store
 * by reference, so both must outlive the router.
 */
#include "extras_stickers.hpp"

#include "api.hpp"
#include "digest.hpp"
#include "served_stickers.hpp"

namespace melvok_devservice {
namespace {

using nlohmann::json;

constexpr std::size_t kPackIdMax = 64;

// Decides whether an item has a picture in the download, not whether it is listed. A missing key
// arrives here as JSON null and fails the first check.
bool key_ok(const json& key) {
  if (!key.is_string()) return false;
  const auto& k = key.get_ref<const std::string&>();
  if (k.empty() || k.size() > 32) return false;
  for (char c : k) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Writes the length high byte first, so a picture of 300 bytes is preceded by 00 00 01 2C. The
// damage route walks these lengths, so both must keep the same form.
void append_picture(std::string& download, const std::string& picture) {
  const auto n = static_cast<std::uint32_t>(picture.size());
  download.push_back(static_cast<char>(n >> 24));
  download.push_back(static_cast<char>(n >> 16));
  download.push_back(static_cast<char>(n >> 8));
  download.push_back(static_cast<char>(n));
  download += picture;
}

}  // namespace

StickerShelf::StickerShelf() {
  std::lock_guard hold(mutex_);
  reset_locked();
}

// Rebuilds the shelf from drawings made once per process, so a reset costs no drawing and brings
// the same digests back.
void StickerShelf::reset_locked() {
  packs_.clear();
  list_requests_ = 0;
  downloads_.clear();
  // The pictures are remembered on the first run and kept by later resets. Without this check each
  // reset would append the same names to drawn_order_ again.
  const bool draw = drawn_.empty();
  static const auto drawn_packs = melvok_art::served_sticker_packs();
  for (const auto& drawn : drawn_packs) {
    Pack p{drawn.id, json::object(), json::array(), "", ""};
    for (const auto& [language, text] : drawn.title) {
      // A text without a language becomes the whole title, as a plain string in place of the
      // object of languages.
      if (language.empty()) p.title = text;
      else p.title[language] = text;
    }
    for (const auto& s : drawn.stickers) {
      p.items.push_back(json{{"key", s.key}, {"emoji", s.emoji}});
      append_picture(p.download, s.webp);
      if (draw) {
        drawn_[drawn.id + "/" + s.key] = s.webp;
        drawn_order_.push_back(drawn.id + "/" + s.key);
      }
    }
    p.sha256 = sha256_hex(p.download);
    packs_.push_back(std::move(p));
  }
}

json StickerShelf::list_locked() const {
  json packs = json::array();
  for (const Pack& p : packs_) {
    packs.push_back(json{{"id", p.id}, {"title", p.title}, {"sha256", p.sha256}, {"items", p.items}});
  }
  return json{{"packs", std::move(packs)}};
}

void StickerShelf::add_routes(Router& router, Store& store) {
  router.add(http::verb::get, std::string(kApiRoot) + "/stickers/packs", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard hold(mutex_);
    // Counted after the token check, so refused requests do not show in the test's count.
    ++list_requests_;
    return json_answer(200, list_locked());
  });

  router.add(http::verb::get, std::string(kApiRoot) + "/stickers/packs/{id}", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard hold(mutex_);
    // Counted before the lookup, so requests for unknown packs show up in the counts too.
    ++downloads_[call.params[0]];
    for (const Pack& p : packs_) {
      if (p.id != call.params[0]) continue;
      return bytes_answer(p.download, "application/octet-stream");
    }
    return error_answer(404, "not_found");
  });

  router.add(http::verb::post, "/_test/extras/stickers/packs", [this](const Call& call) {
    const auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    const auto id = body->find("id");
    const auto items = body->find("items");
    if (id == body->end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > kPackIdMax || items == body->end() || !items->is_array()) {
      return error_answer(400, "bad_request");
    }
    std::lock_guard hold(mutex_);
    Pack p{id->get<std::string>(), body->value("title", json(id->get<std::string>())), json::array(), "", ""};
    std::size_t turn = 0;
    for (const json& item : *items) {
      json listed = item;
      if (listed.is_object()) listed.erase("picture");
      p.items.push_back(listed);
      // An item with an odd key stays in the listing but adds nothing to the download, so the two
      // can differ in length.
      if (!item.is_object() || !key_ok(item.value("key", json()))) continue;
      std::string name = item.value("picture", std::string());
      // Only items that name no picture advance the turn: with 5 drawn stickers the sixth such
      // item gets the first one again.
      if (name.empty()) name = drawn_order_[turn++ % drawn_order_.size()];
      auto drawn = drawn_.find(name);
      // The pack is still a local value here, so a refused request leaves the shelf as it was.
      if (drawn == drawn_.end()) return error_answer(400, "bad_request");
      append_picture(p.download, drawn->second);
    }
    p.sha256 = sha256_hex(p.download);
    // Built before the pack is moved into the list, since its fields can't be read afterwards.
    const json answer{{"id", p.id}, {"sha256", p.sha256}, {"size", p.download.size()}};
    for (Pack& old : packs_) {
      if (old.id == p.id) {
        old = std::move(p);
        return json_answer(200, answer);
      }
    }
    packs_.push_back(std::move(p));
    return json_answer(200, answer);
  });

  router.add(http::verb::post, "/_test/extras/stickers/packs/{id}/damage", [this](const Call& call) {
    const auto body = call.json_body();
    const std::string how = body && body->is_object() ? body->value("how", std::string()) : std::string();
    std::lock_guard hold(mutex_);
    for (Pack& p : packs_) {
      if (p.id != call.params[0]) continue;
      if (how == "digest") {
        if (p.download.empty()) return error_answer(409, "empty");
        // Flipping all bits of a byte always changes it, and the stored digest is left alone so
        // that it no longer matches.
        p.download[p.download.size() / 2] = static_cast<char>(p.download[p.download.size() / 2] ^ 0xff);
      } else if (how == "short" || how == "not_webp") {
        // The lower bound keeps the write to the eighth byte below inside the download.
        if (p.download.size() < 16) return error_answer(409, "empty");
        if (how == "not_webp") {
          // Skips the 4-byte length, then goes to the fourth byte of the first picture.
          p.download[4 + 3] = 'X';  // "RIFF" becomes "RIFX"
        } else {
          // Walk to the start of the last picture and cut there.
          std::size_t at = 0;
          std::size_t last = 0;
          while (at + 4 <= p.download.size()) {
            const auto* b = reinterpret_cast<const unsigned char*>(p.download.data() + at);
            last = at;
            // With pictures of 100 and 50 bytes the records start at 0 and 104 and the walk ends
            // at 158, so the cut is at 104. A lone picture leaves an empty download. A single
            // trailing byte is too short for a length and does not count as a record.
            at += 4 + ((std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3]);
          }
          p.download.resize(last);
        }
        p.sha256 = sha256_hex(p.download);
      } else if (how == "trailing") {
        p.download.push_back('\0');
        p.sha256 = sha256_hex(p.download);
      } else {
        return error_answer(400, "bad_request");
      }
      return json_answer(200, json{{"sha256", p.sha256}, {"size", p.download.size()}});
    }
    return error_answer(404, "not_found");
  });

  router.add(http::verb::get, "/_test/extras/stickers/requests", [this](const Call&) {
    std::lock_guard hold(mutex_);
    json downloads = json::object();
    for (const auto& [id, n] : downloads_) downloads[id] = n;
    return json_answer(200, json{{"list", list_requests_}, {"downloads", std::move(downloads)}});
  });

  router.add(http::verb::post, "/_test/extras/stickers/reset", [this](const Call&) {
    std::lock_guard hold(mutex_);
    reset_locked();
    return json_answer(200, json::object());
  });
}

}  // namespace melvok_devservice
