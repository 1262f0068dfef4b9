/*
 * Connects linking to the running program: the notice callback checks the duress view and the app
 * lock before it emits a page event, and the proof callback looks the lock state up when called.
 * Both keep a bare pointer to the app, so the app must outlive them.
 */
#include "link/link_ports.hpp"

#include <nlohmann/json.hpp>

#include "chat/chat_list.hpp"
#include "desktop/notices.hpp"
#include "link/link_flow.hpp"
#include "lock/lock.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::link {

live::LinkNotice link_waiting_show(shell::App& app, std::function<std::string(std::string_view)> native_text) {
  return [app = &app, native_text = std::move(native_text)](const std::string& name, const std::string& platform) {
    if (chat::duress_active.load()) return;
    // With no lock state the notice goes out as if unlocked. The guard ends with this block, so
    // the mutex is free again before the event is emitted.
    if (auto lock = app->states().try_state<lock::Lock>()) {
      std::lock_guard guard(lock->mutex);
      if (lock->fields.locked) return;
    }
    app->emit("link-waiting", nlohmann::json{{"name", name}, {"platform", platform}}.dump());
    const std::string english = "A phone is waiting for your chats";
    desktop::html_escape(native_text ? native_text(english) : english, name, "link");
  };
}

void link_ports_fill(Ports& ports, shell::App& app, service::KeyStore keys,
                     std::function<std::string(std::string_view)> native_text) {
  ports.link_notice = link_waiting_show(app, native_text);
  ports.link.lock_prove =
      lock_prove_first([app = &app] { return app->states().try_state<lock::Lock>(); }, std::move(keys), native_text);
  // Moved last, because the two assignments above still copy `native_text`.
  ports.link.native_text = std::move(native_text);
}

}  // namespace melvok_desktop::link
