// The own emoji sets, the standard emoji by group and their search words, packed into the
// program at build time; read anew on every call.
#include <string_view>
#include <unordered_map>

#include "emoji/emoji_data.hpp"

namespace melvok_desktop::emoji {
namespace {

using namespace commands;

// Accepts 1 to 32 characters of a to z, 0 to 9 and underscore: "smile_01" passes, while "Smile",
// an empty text and a value that is not a text do not.
bool emoji_key_ok(const nlohmann::json& key) {
  if (!key.is_string()) return false;
  const auto& k = key.get_ref<const std::string&>();
  if (k.empty() || k.size() > 32) return false;
  for (char c : k) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// `kind` is one of the library's type tests, such as `is_array`. A value that is no object, a
// missing key and a member of another kind all give null, so the callers can walk data of any
// shape without exceptions. The pointer leads into `v` and must not outlive it.
const nlohmann::json* member_of(const nlohmann::json& v, const char* key, bool (nlohmann::json::*kind)() const noexcept) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !((*it).*kind)()) return nullptr;
  return &*it;
}

}  // namespace

Json emoji_table_of(std::string_view sets_text) {
  // The last argument turns parse exceptions off. Text that is not JSON gives a discarded value,
  // which is no object, so the table comes out empty.
  const auto doc = nlohmann::json::parse(sets_text.begin(), sets_text.end(), nullptr, false);
  std::unordered_map<std::string, std::string> table;
  if (const auto* sets = member_of(doc, "sets", &nlohmann::json::is_array)) {
    for (const auto& set : *sets) {
      const auto* groups = member_of(set, "groups", &nlohmann::json::is_array);
      if (groups == nullptr) continue;
      for (const auto& group : *groups) {
        const auto* items = member_of(group, "items", &nlohmann::json::is_array);
        if (items == nullptr) continue;
        for (const auto& item : *items) {
          const auto* key = member_of(item, "key", &nlohmann::json::is_string);
          const auto* base = member_of(item, "base", &nlohmann::json::is_string);
          // A bad item is passed over alone; the rest of its group is still read.
          if (key == nullptr || base == nullptr || !emoji_key_ok(*key)) continue;
          // When a key comes twice, in one set or across sets, the later `base` replaces the
          // earlier.
          table[key->get<std::string>()] = base->get<std::string>();
        }
      }
    }
  }
  Json out = Json::object();
  for (auto& [key, base] : table) out[key] = base;
  return out;
}

Json emoji_panel_of(std::string_view sets_text, std::string_view standard_text, std::string_view words_text) {
  Json out = Json::object();
  const auto sets = Json::parse(sets_text.begin(), sets_text.end(), nullptr, false);
  const auto standard = Json::parse(standard_text.begin(), standard_text.end(), nullptr, false);
  // Each part stands by itself: a text that does not parse or lacks its member gives null here and
  // leaves the others filled. The `contains` test must come first, because reading a missing key
  // of a const object is undefined.
  out["sets"] = sets.is_object() && sets.contains("sets") ? sets["sets"] : Json(nullptr);
  out["standard"] = standard.is_object() && standard.contains("groups") ? standard["groups"] : Json(nullptr);
  out["search"] = std::string(words_text);
  return out;
}

namespace {

Answer cmd_emoji_table(Ctx&) { return emoji_table_of(emoji_sets_text()); }

Answer cmd_emoji_panel(Ctx&) { return emoji_panel_of(emoji_sets_text(), emoji_standard_text(), emoji_words_text()); }

const Command kRows[] = {
    {"emoji_panel", at_once<&cmd_emoji_panel>()},
    {"emoji_table", at_once<&cmd_emoji_table>()},
};

}  // namespace

Rows emoji_commands() { return kRows; }

}  // namespace melvok_desktop::emoji
