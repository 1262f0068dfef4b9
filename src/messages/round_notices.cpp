/*
 * Turns the arrivals of one round into desktop notices and an unseen total. `round_notices_give`
 * builds a `NoticeView` from the settings, the live state and the application, and the choosing
 * and counting functions then work from that view alone. Choosing can stop early and takes the
 * hidden-window flag; counting goes through the whole list separately, so a muted chat, or a
 * person at the program, silences the notice but not the count. The flag and the unseen total are
 * shared atomics that outlive the round.
 */
#include "messages/round_notices.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "base/clock.hpp"
#include "chat/chat_list.hpp"
#include "desktop/badge.hpp"
#include "desktop/notices.hpp"
#include "live/live.hpp"

namespace melvok_desktop::messages {
namespace {

bool duress_hides(const NoticeView& view, const std::string& chat) { return view.hides && view.hides(chat); }

std::string native(const NoticeView& view, std::string_view english) {
  return view.i18n ? view.i18n(view.language, english) : std::string(english);
}

// Replaces only the first "{0}" and does not scan the inserted value, so a sender's name that
// itself contains "{0}" stays as written. A translation without the placeholder comes back
// unchanged.
std::string fill(std::string text, std::string_view value) {
  if (auto at = text.find("{0}"); at != std::string::npos) text.replace(at, 3, value);
  return text;
}

}  // namespace

bool body_not_plain(const nlohmann::json& body) {
  if (!body.is_object()) return false;
  // A `type` that is missing or not a string decides nothing here; the `file` check below then
  // settles it. So {"type":"text"} gives false and {"type":"text","file":{}} gives true.
  if (auto type = body.find("type"); type != body.end() && type->is_string() && type->get_ref<const std::string&>() != "text") {
    return true;
  }
  auto file = body.find("file");
  return file != body.end() && file->is_object();
}

std::vector<RoundNotice> round_notices_choose(const NoticeView& view, std::span<const ArrivedNotice> arrived,
                                              std::atomic<bool>& hidden_notice_given) {
  std::vector<RoundNotice> out;
  if (view.active) return out;
  for (const ArrivedNotice& each : arrived) {
    const Arrived& a = each.arrived;
    if (a.mine) continue;
    // The comparison is strict: a mute that ends exactly at `now_ms` no longer holds the notice
    // back.
    if (a.about.muted_until > view.now_ms) continue;
    if (duress_hides(view, a.conversation)) continue;
    // This must stay after the three skips above, because `exchange` takes the flag: an own, muted
    // or hidden arrival must not use up the single notice. Once the flag was already set, no later
    // arrival could pass either, hence `break`.
    if (!view.window_shown && hidden_notice_given.exchange(true)) break;

    const std::string& name = a.about.sender.empty() ? a.about.title : a.about.sender;
    RoundNotice notice;
    notice.tag = a.conversation;
    switch (view.level) {
      case service::NoticeLevel::full:
        // A chat of two is named after the person who wrote.
        notice.summary = a.about.group ? a.about.title : name;
        notice.body = chat::preview_localise(view.language, each.summary, each.not_plain, view.i18n);
        break;
      case service::NoticeLevel::name:
        notice.summary = fill(native(view, "New message from {0}"), name);
        break;
      case service::NoticeLevel::none:
        notice.summary = native(view, "New message");
        break;
    }
    out.push_back(std::move(notice));
    // The flag was taken for this notice, so the rest of the round gives none while the window is
    // hidden.
    if (!view.window_shown) break;
  }
  return out;
}

std::size_t round_notices(const NoticeView& view, std::span<const ArrivedNotice> arrived,
                          std::atomic<bool>& hidden_notice_given) {
  const auto notices = round_notices_choose(view, arrived, hidden_notice_given);
  for (const RoundNotice& n : notices) desktop::html_escape(n.summary, n.body, n.tag);
  return notices.size();
}

std::int64_t arrived_unseen(const NoticeView& view, std::span<const ArrivedNotice> arrived) {
  return std::count_if(arrived.begin(), arrived.end(), [&](const ArrivedNotice& each) {
    return !each.arrived.mine && !duress_hides(view, each.arrived.conversation);
  });
}

std::int64_t unseen_add(desktop::Unseen& unseen, std::int64_t count, const std::function<bool(std::int64_t)>& badge) {
  if (count <= 0) return unseen.count.load();
  // `fetch_add` gives the value before the addition, so `count` is added again for the new total:
  // 3 unseen and 2 arrivals give 5.
  const std::int64_t total = unseen.count.fetch_add(count) + count;
  if (badge) badge(total);
  return total;
}

void round_notices_give(const NoticeParts& parts, const std::filesystem::path& data_dir,
                        std::span<const ArrivedNotice> arrived) {
  if (arrived.empty()) return;
  NoticeView view;
  view.level = service::settings_load(data_dir).notice;
  view.active = parts.live && parts.live->active.load();
  view.hides = chat::duress_hides;
  view.now_ms = now_ms();
  view.language = parts.language ? parts.language() : std::string();
  view.i18n = parts.i18n;

  // A program without a shell has no window to hide: its flag is never read again.
  std::atomic<bool> no_window_flag{false};
  std::atomic<bool>* hidden_flag = &no_window_flag;
  if (parts.app != nullptr) {
    shell::App& app = *parts.app;
    hidden_flag = &app.hidden_notice_given;
    auto visible = [&app] {
      GtkWindow* w = app.window("main");
      return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
    };
    // A main loop that has ended shows no window.
    view.window_shown = app.on_main_thread() ? visible() : app.main_call<bool>(visible).value_or(false);
  }
  round_notices(view, arrived, *hidden_flag);

  // The count is kept without an application too; `badge` then stays empty and `unseen_add` skips
  // it.
  if (parts.unseen) {
    std::function<bool(std::int64_t)> badge;
    if (parts.app != nullptr) badge = [app = parts.app](std::int64_t total) { return desktop::unread_badge_set(*app, total); };
    unseen_add(*parts.unseen, arrived_unseen(view, arrived), badge);
  }
}

}  // namespace melvok_desktop::messages
