#pragma once
// Desktop notices: the senders' side. A sender hands a job to the one "notices" worker of the
// process and goes on; the worker talks to the desktop's notification service, so no sender
// ever waits on it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "live/ports.hpp"

namespace melvok_desktop::desktop {

// A notice to show: the summary is shown as given, the body is already escaped for the
// notification markup (`notice_markup_escape`).
struct Notice {
  std::string title;
  std::string body;
  // Notices of one tag replace each other: a new one takes the place of the last one shown.
  std::string tag;
};

// A notice job: a notice to show, or none, which withdraws every notice the worker has shown.
using NoticeJob = std::optional<Notice>;

// Queues `job` for the worker and wakes it. A notice starts the worker when none runs (or the
// running one has ended); a withdrawal never starts one and, with none running, is dropped.
// A job that cannot be delivered is dropped; nothing is reported. Any thread may post.
void notice_post(NoticeJob job);

// The body of a notice made safe for the notification markup: "&" as "&amp;", "<" as "&lt;",
// ">" as "&gt;" (an "&" that the other two bring in is never escaped again).
std::string notice_markup_escape(std::string_view body);

// The notice sender: queues a notice with `summary` as it is and `body` escaped.
void html_escape(std::string summary, std::string_view body, std::string tag = {});

// What the program gives the worker at start-up: the label of a notice's one action ("Open
// Melvok" in the interface language) and what a click on a shown notice does (raise the main
// window with the activation token the desktop gave, if any). `on_click` runs on the worker's
// thread and must hand window work to the main thread.
struct NoticeHooks {
  std::function<std::string()> action_label;
  std::function<void(std::optional<std::string> token)> on_click;
};

// Sets the hooks; only the first call counts, later ones are ignored (false). Until then the
// label is the English "Open Melvok" and clicks are dropped.
bool notices_hooks_set(NoticeHooks hooks);

// The hooks set, or none yet.
const NoticeHooks* notices_hooks();

// Puts the notices' withdrawal into `seen`'s hooks (`Ports::seen.notices_withdraw`).
void notices_ports_fill(Ports& ports);

}  // namespace melvok_desktop::desktop
