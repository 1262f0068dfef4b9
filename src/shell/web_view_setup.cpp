#include "shell/web_view_setup.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

#include "shell/bridge.hpp"

namespace melvok_desktop::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMostSpellLanguages = 8;

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text before the first "_", or the whole name.
std::string_view language_of(std::string_view name) { return name.substr(0, name.find('_')); }

// A dictionary name the spell checker can be given: letters, digits and "_" only, and a
// language part of two or three lower-case letters.
bool usable_name(std::string_view name) {
  for (char c : name) {
    if (!ascii_lower(c) && !ascii_upper(c) && !ascii_digit(c) && c != '_') return false;
  }
  const std::string_view language = language_of(name);
  return (language.size() == 2 || language.size() == 3) && std::all_of(language.begin(), language.end(), ascii_lower);
}

// The usable names of the dictionaries in `folder` (a ".dic" file with its ".aff" beside it).
void dictionaries_in(const fs::path& folder, std::set<std::string>& names) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& file = it->path();
    if (file.extension() != ".dic") continue;
    const std::string stem = file.stem().string();
    if (stem.empty() || !usable_name(stem)) continue;
    std::error_code kind;
    if (!fs::is_regular_file(file, kind)) continue;
    fs::path partner = file;
    partner.replace_extension(".aff");
    if (!fs::is_regular_file(partner, kind)) continue;
    names.insert(stem);
  }
}

// The dictionary taken for `language`: the locale's own when it is of that language, else the
// language's main country ("de_DE"), else the first other name of that language.
std::optional<std::string> best_dictionary(const std::set<std::string>& names, std::string_view language,
                                           std::string_view locale) {
  if (language_of(locale) == language && names.contains(std::string(locale))) return std::string(locale);
  std::string main(language);
  main += '_';
  for (char c : language) main += static_cast<char>(c - 'a' + 'A');
  if (names.contains(main)) return main;
  for (const auto& name : names) {
    if (language_of(name) == language) return name;
  }
  return std::nullopt;
}

PermissionAsk ask_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Sharing the screen goes through its own helper program, never through the page.
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionAsk::other;
    return PermissionAsk::user_media;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionAsk::device_info;
  return PermissionAsk::other;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::optional<std::string_view> shown = uri != nullptr ? std::optional<std::string_view>(uri) : std::nullopt;
  if (permission_allowed(ask_of(request), shown)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

bool permission_allowed(PermissionAsk ask, std::optional<std::string_view> view_uri) {
  if (ask == PermissionAsk::other || !view_uri) return false;
  const std::string_view uri = *view_uri;
  if (uri == kPageOrigin) return true;
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) && uri[kPageOrigin.size()] == '/';
}

std::vector<fs::path> dictionary_folders() {
  std::vector<fs::path> folders = {"/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell"};
  if (const char* home = std::getenv("HOME")) folders.push_back(fs::path(home) / ".config/enchant/hunspell");
  return folders;
}

std::string spell_locale(const char* lc_all, const char* lc_messages, const char* lang) {
  std::optional<std::string_view> chosen;
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value != nullptr && *value != '\0') {
      chosen = value;
      break;
    }
  }
  if (!chosen) return "en_US";
  chosen = chosen->substr(0, chosen->find_first_of(".@"));
  if (*chosen == "C" || *chosen == "POSIX") return "en_US";
  return std::string(*chosen);
}

std::string spell_locale() {
  return spell_locale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::vector<std::string> spell_languages(const std::vector<fs::path>& folders, std::string_view locale) {
  std::set<std::string> names;
  for (const auto& folder : folders) dictionaries_in(folder, names);
  const std::string_view first = language_of(locale);
  std::vector<std::string> chosen;
  auto best = best_dictionary(names, first, locale);
  if (!best) return chosen;
  chosen.push_back(std::move(*best));
  std::set<std::string, std::less<>> seen = {std::string(first)};
  std::vector<std::string> order = {"en"};
  for (const auto& name : names) order.emplace_back(language_of(name));
  for (const auto& language : order) {
    if (chosen.size() >= kMostSpellLanguages) break;
    if (!seen.insert(language).second) continue;
    if (auto pick = best_dictionary(names, language, locale)) chosen.push_back(std::move(*pick));
  }
  return chosen;
}

void web_view_setup(WebKitWebView* view) {
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  const auto languages = spell_languages(dictionary_folders(), spell_locale());
  if (!languages.empty()) {
    std::vector<const gchar*> list;
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    WebKitWebContext* context = webkit_web_view_get_context(view);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
  }
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace melvok_desktop::shell
