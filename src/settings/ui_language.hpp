#pragma once
// Process-wide values of the interface that the shell's commands and the native texts share:
// the page's interface language and whether the tray icon is up.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace melvok_desktop {

// The interface language tag of the native texts (tray menu, desktop notices): empty from
// the start of the process until the page first tells a language with `ui_lang`. Read from
// any thread; only `ui_lang` writes it.
std::string ui_language();
void ui_language_set(std::string_view tag);

// Whether `tag` is one of the 21 interface languages (exact, case included).
bool ui_language_known(std::string_view tag);

// Set by the tray building when the tray icon was made, cleared when it could not be.
std::atomic<bool>& tray_up();

// What `ui_lang` runs on the main thread after a language change while the tray is up: the
// tray code installs a job that puts a menu in the new language on its icon. Failures stay
// inside the job.
void tray_relabel_set(std::function<void()> job);
void tray_relabel_run();

}  // namespace melvok_desktop
