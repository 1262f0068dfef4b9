#pragma once
// How each web view that shows the page is prepared once its window is made: capture from the
// camera and microphone is switched on, the view's permission requests get a fixed answer, and
// its spell checker gets the languages of the dictionaries installed on the computer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace melvok_desktop::shell {

// What a permission request of the web view asks for.
enum class PermissionAsk {
  user_media,   // the camera or the microphone
  device_info,  // the list of capture devices
  other,        // anything else (notifications, the screen, places, pointer lock...)
};

// The rule: camera, microphone and the device list are allowed to the page's own address
// (exactly its origin, or the origin followed by "/..."); everything else, and every request of
// a view that shows no address, is denied.
bool permission_allowed(PermissionAsk ask, std::optional<std::string_view> view_uri);

// The folders searched for hunspell dictionaries, in order: the system's three, then
// HOME/.config/enchant/hunspell when HOME is set.
std::vector<std::filesystem::path> dictionary_folders();

// The locale that picks the first spelling language: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, cut before its first "." or "@"; "en_US" for none, "C" or "POSIX".
std::string spell_locale(const char* lc_all, const char* lc_messages, const char* lang);
std::string spell_locale();  // from this process's environment

// The spell checker's languages (at most 8 dictionary names): the best dictionary for the
// locale's language first, then one for English and one for each other installed language,
// in the order of their names. Empty when the locale's language has no dictionary.
std::vector<std::string> spell_languages(const std::vector<std::filesystem::path>& folders, std::string_view locale);

// Switches media capture on for `view`, gives its context the spelling languages (when there
// are any) and answers its permission requests by the rule above (each one reported as
// handled). Main thread.
void web_view_setup(WebKitWebView* view);

}  // namespace melvok_desktop::shell
