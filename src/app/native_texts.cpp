#include "app/native_texts.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "settings/ui_language.hpp"

extern "C" const char melvok_native_texts[];
extern "C" const char melvok_native_texts_end[];

namespace melvok_desktop {
namespace {

using Table = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

const Table& table() {
  static const Table t = [] {
    Table out;
    auto doc = nlohmann::json::parse(melvok_native_texts, melvok_native_texts_end, nullptr, false);
    if (!doc.is_object()) return out;
    for (const auto& [lang, texts] : doc.items()) {
      if (!texts.is_object()) continue;
      auto& m = out[lang];
      for (const auto& [key, value] : texts.items()) {
        if (value.is_string()) m.emplace(key, value.get<std::string>());
      }
    }
    return out;
  }();
  return t;
}

}  // namespace

std::string i18n_text(std::string_view language, std::string_view english) {
  const auto& t = table();
  auto lang = t.find(std::string(language));
  if (lang == t.end()) return std::string(english);
  auto hit = lang->second.find(std::string(english));
  return hit == lang->second.end() ? std::string(english) : hit->second;
}

std::string text_fill(std::string text, std::string_view value) {
  if (auto at = text.find("{0}"); at != std::string::npos) text.replace(at, 3, value);
  return text;
}

std::string native_text(std::string_view english) { return i18n_text(ui_language(), english); }

}  // namespace melvok_desktop
