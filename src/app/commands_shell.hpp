#pragma once
// Bodies of the shell's own commands. Each takes its states and arguments already read by
// its arm (in the order of the command table) and gives its value or an error text.
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.hpp"
#include "app/dispatch.hpp"
#include "app/states.hpp"
#include "live/news.hpp"

namespace melvok_desktop {
namespace lock {
struct Lock;
}
namespace live {
struct Live;
}
namespace files {
struct Transfers;
}
namespace calls {
struct Calls;
}
namespace messages {
struct Messenger;
}
namespace service {
struct Settings;
}
}  // namespace melvok_desktop

namespace melvok_desktop::app {

template <class T>
using Sp = std::shared_ptr<T>;
using MaybeText = std::optional<std::string>;
using MaybeBool = std::optional<bool>;
using MaybeSmall = std::optional<std::uint8_t>;
using TextList = std::vector<std::string>;

// --- Interface language and settings switches -------------------------------------------
Answer cmd_ui_lang(Ctx& cx, std::string lang);
Answer cmd_lang_set(Ctx& cx, std::string lang);
Answer cmd_look_set(Ctx& cx, MaybeText style, MaybeText look, MaybeSmall text_size, MaybeText ground, MaybeSmall ground_blur,
                    MaybeSmall ground_dim, MaybeBool ground_match);
Answer cmd_link_previews_set(Ctx& cx, bool on);
Answer cmd_typing_set(Ctx& cx, bool on);
Answer cmd_spelling_set(Ctx& cx, bool on);
Answer cmd_stay_set(Ctx& cx, bool on);
Answer cmd_radio_settings_set(Ctx& cx, MaybeBool tones, MaybeBool sound, MaybeBool headset, MaybeBool tap);
Answer cmd_screen_hide(Ctx& cx, bool on);
Answer cmd_stay_get(Ctx& cx);

// A served-wallpaper reference "s:<pack>/<item>": pack and item of 1 to 32 characters of
// a-z, 0-9 and "_".
std::optional<std::pair<std::string, std::string>> ground_ref_parse(std::string_view text);
// The start-at-login entry's path; none when neither XDG_CONFIG_HOME nor HOME names a folder.
std::optional<std::filesystem::path> autostart_path();

// --- Small state commands ---------------------------------------------------------------
// The list `presence_watch` keeps: well-formed ids in the page's order, no repeats, at most 64.
TextList presence_watch_list(const TextList& users);
Answer cmd_media_close(Ctx& cx, Sp<Playing> playing);
Answer cmd_several_drop(Ctx& cx, Sp<Several> several);
Answer cmd_lock_view(Ctx& cx, Sp<lock::Lock> lock);
Answer cmd_lock_now(Ctx& cx, Sp<lock::Lock> lock);

// The lock view the page reads, with the keys on, locked, after, code_set, wait, version.
struct LockSnapshot {
  bool on = false;
  bool locked = false;
  bool code_set = false;
  std::uint64_t after = 0;
  std::uint64_t version = 0;
  std::uint64_t wait = 0;  // whole seconds still to wait after failed tries, rounded up
};
LockSnapshot lock_snapshot(lock::Lock& lock);
Json lock_view_json(const LockSnapshot& snapshot);
bool lock_now(lock::Lock& lock);

// --- Page reports, core check and check hooks -------------------------------------------
Answer cmd_ui_report(Ctx& cx, std::string text);
Answer cmd_core_check(Ctx& cx);
Answer cmd_not_here_code(Ctx& cx, MaybeText code);
Answer cmd_not_here(Ctx& cx);
Answer cmd_test_files_pick(Ctx& cx, Sp<Several> several, TextList paths);
Answer cmd_test_lock_away(Ctx& cx, Sp<lock::Lock> lock, std::uint64_t seconds);

// --- Window commands --------------------------------------------------------------------
Answer cmd_window_drag(Ctx& cx, bool twice);
Answer cmd_call_window_layout(Ctx& cx, bool card);
Answer cmd_call_window_close(Ctx& cx);
Answer cmd_call_full(Ctx& cx, MaybeBool on);

// The labels `call_full` has put into full screen (its lock is held across one request).
struct FullWindows {
  std::mutex mutex;
  std::vector<std::string> labels;
};
FullWindows& full_windows();
// Takes a label out of the list (the "callshare" window's destruction does this).
void full_windows_forget(const std::string& label);

// --- Settings commands ------------------------------------------------------------------
// Loads the settings record, lets `change` edit it and saves it whole (even unchanged), under
// the settings lock; null, or the data directory's or the save's error text.
Answer settings_update(const std::function<void(service::Settings&)>& change);
Answer cmd_settings_get(Ctx& cx);
Answer cmd_settings_set(Ctx& cx, MaybeText notice, MaybeBool read_receipts);
Answer cmd_calls_seen(Ctx& cx);
Answer cmd_ground_photo_drop(Ctx& cx, MaybeText conversation);
// The sealed background photo of one chat (a well-formed id) or of all chats (none).
std::optional<std::filesystem::path> ground_dir(const std::filesystem::path& data_dir, const MaybeText& conversation);

// --- Picks, transfers and links ---------------------------------------------------------
Answer cmd_pick_drop(Ctx& cx, Sp<Picks> picks);
Answer cmd_transfer_state(Ctx& cx, Sp<files::Transfers> transfers, std::string key);
Answer cmd_transfer_cancel(Ctx& cx, Sp<files::Transfers> transfers, std::string key);
Answer cmd_opened_taken(Ctx& cx, Sp<OpenedLinks> opened, std::uint64_t id);
Answer cmd_open_link(Ctx& cx, std::string url);
// Whether `url` is a web address `open_link` hands to the browser.
bool web_address_ok(std::string_view url);

// --- Status readers and check-run commands ----------------------------------------------
// Progress of the reconcile pass after a history hand-over; the sync writes it.
struct ReconcileProgress {
  std::mutex mutex;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool running = false;
};
ReconcileProgress& reconcile_progress();

// Progress of a self-update; the update writes the three words one at a time.
struct UpdateProgress {
  std::atomic<std::uint8_t> stage{0};
  std::atomic<std::uint64_t> got{0};
  std::atomic<std::uint64_t> of{0};
};
UpdateProgress& update_progress();

// The source revision the program was built from (40 lower-case hexadecimal digits).
std::string_view source_revision();

Answer cmd_reconcile_progress(Ctx& cx);
Answer cmd_update_progress(Ctx& cx);
Answer cmd_app_build(Ctx& cx);
Answer cmd_app_version(Ctx& cx);
Answer cmd_clock(Ctx& cx);
Answer cmd_voice_text_ready(Ctx& cx);
Answer cmd_session_left(Ctx& cx, Sp<live::Live> live);
Answer cmd_seen(Ctx& cx, Sp<Unseen> unseen);
Answer cmd_false(Ctx& cx);
Answer cmd_null(Ctx& cx);
Answer cmd_test_do(Ctx& cx);
Answer cmd_test_tray(Ctx& cx, std::string what);
Answer cmd_test_attach(Ctx& cx, Sp<Picks> picks, std::string path);
Answer cmd_test_drop(Ctx& cx, Sp<Picks> picks, Sp<Drops> drops, TextList paths);
Answer cmd_test_opened(Ctx& cx, std::string url);
// The speech helper beside the program: "Helpers/melvok-speech" two folders above it.
std::optional<std::filesystem::path> bundle_path(const std::filesystem::path& relative);

// --- Key store --------------------------------------------------------------------------
boost::asio::awaitable<Answer> cmd_keystore_ready(Ctx& cx);
boost::asio::awaitable<Answer> cmd_session_check(Ctx& cx);

// --- Emoji sets -------------------------------------------------------------------------
Answer cmd_emoji_table(Ctx& cx);
Answer cmd_emoji_panel(Ctx& cx);

// --- Long waits -------------------------------------------------------------------------
boost::asio::awaitable<Answer> cmd_opened_wait(Ctx& cx, Sp<OpenedLinks> opened, Sp<lock::Lock> lock,
                                               std::uint64_t seen);
boost::asio::awaitable<Answer> cmd_drop_wait(Ctx& cx, Sp<Drops> drops);
boost::asio::awaitable<Answer> cmd_lock_wait(Ctx& cx, std::uint64_t seen);

// --- The live line's state --------------------------------------------------------------
Answer cmd_presence_watch(Ctx& cx, Sp<live::Live> live, TextList users);
boost::asio::awaitable<Answer> cmd_news_wait(Ctx& cx, Sp<News> news, Sp<live::Live> live);
boost::asio::awaitable<Answer> cmd_signs_wait(Ctx& cx, std::uint64_t seen);
boost::asio::awaitable<Answer> cmd_typing_say(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                              std::string state);

}  // namespace melvok_desktop::app
