/*
 * Holds the command handlers of desktop integration and the table that binds them to their names
 * and arguments. Short handlers answer directly, while the update, speech and translation ones are
 * coroutines that pack their work into a job for the blocking pool and await its answer. Jobs hold
 * shared pointers or values of their own, not the call's context. `Offered` and `Unseen`, the
 * states shared between calls, are created by `desktop_states_register`; a handler gives its
 * result as JSON, with null for plain success, or a failure text.
 */
#include "desktop/desktop_commands.hpp"

#include <climits>
#include <cstdlib>

#include "base/data_layout.hpp"
#include "desktop/at_login.hpp"
#include "desktop/speech.hpp"
#include "desktop/spelling.hpp"
#include "desktop/update_check.hpp"
#include "desktop/update_install.hpp"
#include "calls/call_end.hpp"
#include "calls/calls.hpp"
#include "settings/ui_language.hpp"
#include "files/transfers.hpp"
#include "live/ports.hpp"
#include "messages/messenger.hpp"
#include "service/rest.hpp"
#include "service/settings.hpp"
#include "settings/settings_commands.hpp"
#include "shell/window_events.hpp"
#include "shell/window_ops.hpp"

// Declared outside the namespace and with C linkage, so the definition linked in has to carry
// exactly this unmangled name.
extern "C" const char melvok_source_revision[];

namespace melvok_desktop::desktop {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;
using STransfers = State<files::Transfers, "transfers">;
using SOffered = State<Offered, "offered">;
using SUnseen = State<Unseen, "unseen">;

// Counted in bytes, not characters: an address of 2000 bytes passes the length test and one of
// 2001 does not.
constexpr std::size_t kMaxWebAddress = 2000;

// Decodes one UTF-8 character at `i`; false for a malformed sequence.
bool next_char(std::string_view s, std::size_t& i, char32_t& out) {
  // The caller keeps `i` below the size; it moves on only when a character was decoded.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  // The lead byte gives the number of bytes that follow, its own share of the bits and the least
  // value that needs this length. For é, bytes C3 A9, it leaves 0x03, and the next byte makes that
  // 0x03 << 6 | 0x29 = 0xE9.
  if ((b0 & 0xe0) == 0xc0) {
    extra = 1;
    c = b0 & 0x1f;
    least = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    extra = 2;
    c = b0 & 0x0f;
    least = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    extra = 3;
    c = b0 & 0x07;
    least = 0x10000;
  } else {
    // A continuation byte cannot start a character, and lead bytes from 0xF8 up have no meaning in
    // UTF-8.
    return false;
  }
  // The last byte needed is at `i + extra` and has to lie inside the text: a lone C3 at the end
  // stops here instead of reading past it.
  if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xc0) != 0x80) return false;
    c = (c << 6) | (b & 0x3f);
  }
  // Refuses overlong forms, values past the end of Unicode and surrogate halves. C0 AF decodes to
  // 0x2F, below the least 0x80 for two bytes; F5 80 80 80 gives 0x140000, above 0x10FFFF.
  if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
  out = c;
  i += static_cast<std::size_t>(extra) + 1;
  return true;
}

// The code points that Unicode lists as white space, so a no-break or ideographic space is caught
// as well as the ASCII ones.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool refused_char(char32_t c) {
  // Both control ranges, with DEL (127) at the start of the second. Other characters outside
  // ASCII, such as é, are let through unless they are white space.
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  if (white_space(c)) return true;
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`';
}

Answer cmd_open_link(Ctx& cx, std::string url) {
  if (!web_address_ok(url)) return fail("not_a_web_address");
  // The browser is started directly, with the address as its one argument: no shell sees it.
  if (!cx.sv.start_program || !cx.sv.start_program({"xdg-open", url})) return fail("could_not_open");
  return Json(nullptr);
}

Answer cmd_at_login_set(Ctx&, bool on) {
  if (auto set = at_login_set(on); !set) return fail(set.error());
  return Json(nullptr);
}

Answer cmd_ui_report(Ctx&, std::string) {
  // The page's report lines are read and dropped: nothing is logged, shown or stored.
  return Json(nullptr);
}

// The stored flag is the opposite of the switch: turning "stay" on writes `no_stay` false, and
// `cmd_stay_get` turns it back.
Answer cmd_stay_set(Ctx& cx, bool on) { return settings::settings_flag_set(cx, &service::Settings::no_stay, !on); }

Answer cmd_stay_get(Ctx& cx) {
  auto layout = cx.layout();
  if (!layout) return fail(layout.error());
  const service::Settings s = service::settings_load(layout->root());
  Json out = Json::object();
  // With no tray up the answer is null rather than false, so the page can tell "not possible here"
  // from "switched off".
  if (tray_up().load()) {
    out["stay"] = !s.no_stay;
  } else {
    out["stay"] = nullptr;
  }
  // Read from the file system on each call, so an entry deleted outside the program shows as off.
  // A failed look-up also counts as off.
  if (auto path = autostart_path()) {
    std::error_code ec;
    out["atLogin"] = std::filesystem::exists(*path, ec);
  } else {
    out["atLogin"] = nullptr;
  }
  return out;
}

Answer cmd_screen_hide(Ctx& cx, bool on) {
  // Only switching off is supported; it lifts the protection from the main window, if there is
  // one.
  if (on) return fail("unsupported");
  auto layout = cx.layout();
  if (!layout) return fail(layout.error());
  if (cx.sv.windows != nullptr && cx.sv.windows->exists("main")) {
    if (auto allowed = cx.sv.windows->set_capture_protected("main", false); !allowed) return fail(allowed.error());
  }
  // The setting is written after the window call, so a failure there leaves the stored value
  // unchanged.
  return settings::settings_update(cx, [](service::Settings& s) { s.screen_hidden = false; });
}

Answer cmd_seen(Ctx& cx, Sp<Unseen> unseen) {
  // `exchange` reads and clears in one step, so a message counted at the same moment is either in
  // the value taken or left for the next call. With 3 unseen, the first call takes 3 and goes on;
  // a second one finds 0 and stops here.
  if (unseen->count.exchange(0) <= 0) return Json(nullptr);
  if (cx.sv.windows != nullptr && cx.sv.windows->own_window("main")) cx.sv.windows->launcher_badge_clear("main");
  if (cx.sv.ports != nullptr) {
    // A hook may not be filled in, and calling an empty `std::function` throws.
    if (cx.sv.ports->seen.tray_unread_off) cx.sv.ports->seen.tray_unread_off();
    if (cx.sv.ports->seen.notices_withdraw) cx.sv.ports->seen.notices_withdraw();
  }
  return Json(nullptr);
}

Answer cmd_update_progress(Ctx& cx) {
  // Does not require the state: without it the answer is three zeros, the same as before an update
  // has begun.
  auto offered = cx.sv.states->try_state<Offered>();
  const UpdateProgress* p = offered ? &offered->progress : nullptr;
  Json out = Json::object();
  // Three separate loads, so while an update runs `got` and `of` can come from slightly different
  // moments.
  out["stage"] = p ? p->stage.load() : 0;
  out["got"] = p ? p->got.load() : 0;
  out["of"] = p ? p->of.load() : 0;
  return out;
}

// The check and the install wait on the network and on child programs: the blocking pool.
boost::asio::awaitable<Answer> cmd_update_check(Ctx& cx, Sp<Offered> offered) {
  // The job holds its own shared pointer, which keeps the offer state alive for as long as the
  // check runs.
  auto job = [offered]() -> Answer { return update_check(update_env_system(), *offered).to_json(); };
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

boost::asio::awaitable<Answer> cmd_update_install(Ctx& cx, Sp<Offered> offered, Sp<calls::Calls> calls) {
  UpdateEnv env = update_env_system();
  // Holds the calls state by shared pointer, as the job may use it long after this line.
  env.end_calls = [calls] { calls::call_end_any(*calls); };
  env.quit = [app = cx.sv.app] {
    // Set before the quit is asked for, so code that runs during the quit already finds the flag.
    shell::quitting().store(true);
    if (app != nullptr) app->quit(0);
  };
  auto job = [offered, env = std::move(env)]() -> Answer {
    // A returned word is the failure; an empty result means success.
    if (auto word = update_install(env, *offered)) return fail(*word);
    return Json(nullptr);
  };
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

Answer cmd_app_build(Ctx&) { return Json(service::app_build()); }

Answer cmd_app_version(Ctx&) {
  Json out = Json::object();
  out["version"] = std::string(service::app_version());
  out["build"] = service::app_build();
  out["commit"] = std::string(source_revision());
  return out;
}

// Looks for the helper's file on each call and does not start it, so true says only that a regular
// file is there.
Answer cmd_voice_text_ready(Ctx&) { return Json(bundle_path("Helpers/melvok-speech").has_value()); }

// The speech helper runs for minutes at most, off the runtime's own threads.
boost::asio::awaitable<Answer> cmd_voice_text(Ctx& cx, Sp<messages::Messenger> m, Sp<files::Transfers> transfers,
                                              std::string conversation, std::string message, std::uint64_t index,
                                              MaybeText language) {
  // The texts are moved into the job and the layout and keys are captured as members of their own,
  // so the job needs nothing from this call's arguments.
  auto job = [m = std::move(m), transfers = std::move(transfers), layout = cx.sv.layout, keys = cx.sv.keys,
              conversation = std::move(conversation), message = std::move(message), index,
              language = std::move(language)]() -> Answer {
    auto text = voice_text(*m, layout, keys, transfers, conversation, message, index, language, speech_helper_installed());
    if (!text) return fail(text.error());
    return Json(std::move(*text));
  };
  co_return co_await cx.sv.runtime->run_blocking(std::move(job));
}

boost::asio::awaitable<Answer> cmd_translate_text(Ctx& cx, std::string text, std::string to) {
  auto job = [text = std::move(text), to = std::move(to)]() -> Answer {
    auto translated = translate_text(text, to, speech_helper_installed());
    if (!translated) return fail(translated.error());
    return Json(std::move(*translated));
  };
  co_return co_await cx.sv.runtime->run_blocking(std::move(job));
}

Answer cmd_test_tray(Ctx&, std::string) { return Json(nullptr); }

// `app_build` and `ui_report` carry this mark; a row that leaves it out gets the default of
// `Command`.
constexpr WhenLocked kRuns = WhenLocked::runs;

// clang-format off
const Command kRows[] = {
    {"app_build", task<&cmd_app_build>(), kRuns},
    {"app_version", at_once<&cmd_app_version>()},
    {"at_login_set", task<&cmd_at_login_set, On>()},
    {"open_link", at_once<&cmd_open_link, Text<"url">>()},
    {"screen_hide", at_once<&cmd_screen_hide, On>()},
    {"seen", at_once<&cmd_seen, SUnseen>()},
    {"spelling_can", task<&cmd_spelling_can>()},
    {"spelling_check", task<&cmd_spelling_check, Text<"text">>()},
    {"spelling_suggest", task<&cmd_spelling_suggest, Text<"word">>()},
    {"stay_get", at_once<&cmd_stay_get>()},
    {"stay_set", at_once<&cmd_stay_set, On>()},
    {"test_tray", at_once<&cmd_test_tray, Text<"what">>()},
    {"ui_report", at_once<&cmd_ui_report, Text<"text">>(), kRuns},
    {"update_progress", at_once<&cmd_update_progress>()},
    {"voice_text_ready", at_once<&cmd_voice_text_ready>()},

    {"translate_text", task<&cmd_translate_text, Text<"text">, Text<"to">>()},
    {"update_check", task<&cmd_update_check, SOffered>()},
    {"update_install", task<&cmd_update_install, SOffered, SCalls>()},
    {"voice_text", task<&cmd_voice_text, SM, STransfers, Conversation, Message, Index, OptText<"language">>()},
};
// clang-format on

}  // namespace

bool web_address_ok(std::string_view url) {
  if (url.size() > kMaxWebAddress) return false;
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;
  // Walks the whole address by character, not by byte, so a space or control character written in
  // several bytes is found, and one malformed sequence refuses the address.
  for (std::size_t i = 0; i < url.size();) {
    char32_t c = 0;
    if (!next_char(url, i, c) || refused_char(c)) return false;
  }
  return true;
}

// The view's length comes from the terminating zero, so the linked array has to end with one.
std::string_view source_revision() { return melvok_source_revision; }

Rows desktop_commands() { return kRows; }

// Run before the commands that take these states; only `cmd_update_progress` copes with a missing
// `Offered`.
void desktop_states_register(shell::StateRegistry& states) {
  states.manage(std::make_shared<Offered>());
  states.manage(std::make_shared<Unseen>());
}

}  // namespace melvok_desktop::desktop
