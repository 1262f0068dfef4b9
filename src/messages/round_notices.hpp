#pragma once
// The desktop notices of the messages a round filed, and the unseen count with the tray's
// unread mark.
//
// A notice is given for a message from someone else, in a chat that is not muted, never while
// the person is at the program, under the duress view only for the chats that view shows, and
// while the main window is hidden only once until the window is shown again. What it shows
// follows the settings' `notice` level.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"
#include "chat/preview.hpp"
#include "desktop/desktop_commands.hpp"
#include "live/news.hpp"
#include "service/settings.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::live {
struct Live;
}

namespace melvok_desktop::messages {

// One message a round filed, as its notice needs it.
struct ArrivedNotice {
  Arrived arrived;
  // The stored summary text the arrival's preview was taken from (machine summaries in their
  // coded form, so that their labels can be translated).
  std::string summary;
  // The message carries a file or is not a plain text message (`body_not_plain`).
  bool not_plain = false;
};

// Whether a message body counts as "not plain" for its notice: its `type` is a text other than
// "text", or (type "text" or no text type) it carries a `file` object.
bool body_not_plain(const nlohmann::json& body);

// What the notices of one round look at.
struct NoticeView {
  service::NoticeLevel level = service::NoticeLevel::name;
  bool active = false;                      // `Live::active`: the person is at the program
  // Whether the open duress view hides a chat (`chat::duress_hides`); none hides nothing.
  std::function<bool(std::string_view chat)> hides;
  bool window_shown = true;                 // the main window is shown
  std::int64_t now_ms = 0;                  // the service's now, for the mutes
  std::string language;                     // the native texts' language
  chat::NativeText i18n;                    // (language, English) -> native text
};

// One notice to give: the summary as shown, the body unescaped, the chat as its tag.
struct RoundNotice {
  std::string summary;
  std::string body;
  std::string tag;
  bool operator==(const RoundNotice&) const = default;
};

// The notices the arrivals call for, in order. `hidden_notice_given` is the process flag of
// the notice given while the main window is hidden: taken here when such a notice is chosen.
std::vector<RoundNotice> round_notices_choose(const NoticeView& view, std::span<const ArrivedNotice> arrived,
                                              std::atomic<bool>& hidden_notice_given);

// Chooses the notices and queues each for the notices worker, its body escaped
// (`desktop::html_escape`). Gives how many notices were queued.
std::size_t round_notices(const NoticeView& view, std::span<const ArrivedNotice> arrived,
                          std::atomic<bool>& hidden_notice_given);

// How many of the arrivals are new to the person: messages from someone else, in a chat the
// duress view does not hide.
std::int64_t arrived_unseen(const NoticeView& view, std::span<const ArrivedNotice> arrived);

// Adds `count` to the unseen messages and, when there were any, hands the new total to
// `badge` (`desktop::unread_badge_set` of the program's application). Gives the new total.
std::int64_t unseen_add(desktop::Unseen& unseen, std::int64_t count, const std::function<bool(std::int64_t)>& badge);

// What the round's notices take from the program.
struct NoticeParts {
  shell::App* app = nullptr;           // the main window, its hidden-notice flag, the tray mark
  std::shared_ptr<live::Live> live;    // whether the person is at the program
  std::shared_ptr<desktop::Unseen> unseen;
  chat::NativeText i18n;               // the native texts (`i18n_text`)
  std::function<std::string()> language;  // the native texts' language (`ui_language`)
};

// The notices and the unseen count of one round's arrivals, after the round let the history
// lock go: the settings' `notice` from the data folder, the chats the duress view hides from
// its kept list, the window and the flag from the application (without one, the window
// counts as shown and no tray mark is set).
void round_notices_give(const NoticeParts& parts, const std::filesystem::path& data_dir,
                        std::span<const ArrivedNotice> arrived);

}  // namespace melvok_desktop::messages
