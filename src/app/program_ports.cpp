#include "app/program_ports.hpp"

#include "calls/call_watch.hpp"
#include "calls/calls_port_real.hpp"
#include "callwin/call_windows.hpp"
#include "callwin/callwin_parts.hpp"
#include "desktop/badge.hpp"
#include "app/native_texts.hpp"
#include "desktop/notices.hpp"
#include "link/link_ports.hpp"
#include "messages/after_steps.hpp"
#include "messages/key_upkeep.hpp"
#include "desktop/desktop_commands.hpp"
#include "messages/messenger.hpp"
#include "messages/sync_round.hpp"
#include "messages/round_upkeep.hpp"
#include "messages/sending/privacy.hpp"
#include "messages/typing_policy.hpp"
#include "messages/sending/send_check.hpp"
#include "live/live.hpp"
#include "lock/lock.hpp"
#include "settings/ui_language.hpp"
#include "shell/app.hpp"
#include "shell/instance.hpp"

namespace melvok_desktop {

std::shared_ptr<const Ports> ports_make(shell::StateRegistry& states, shell::App* app, const DataLayout& layout,
                                        const service::KeyStore& keys) {
  Ports ports;
  // Each owner fills its fields here once it is part of this program.
  auto messenger = states.state<messages::Messenger>();
  // The typing checks: the send check, the stranger test, the chat's peer and the privacy rule.
  messages::TypingHooks typing = messages::typing_hooks_make(messenger, layout, keys);
  typing.send_allowed_check = [messenger, layout, keys](const std::filesystem::path&,
                                                        const std::string& conversation) -> std::optional<std::string> {
    auto allowed = messages::send_allowed_check(*messenger, layout, keys, conversation);
    if (!allowed) return allowed.error();
    return std::nullopt;
  };
  ports.typing = messages::typing_checks(std::move(typing));
  // The upkeep's tables; the round removes the account's `own_missing_at` entry from the same
  // object when it finds envelopes.
  auto round_memory = std::make_shared<messages::RoundMemory>();
  ports.after = messages::after_port(
      messages::AfterParts{layout, keys, messenger, round_memory, std::make_shared<messages::RejoinAsks>()});
  // The calls over the process's call state, with the limits' watch on every tick and, where
  // windows are shown, the call windows' and the call tray's sync.
  if (auto call_state = states.try_state<calls::Calls>()) {
    const calls::CallCtx call_ctx{messenger, layout, keys};
    calls::CallsPortParts call_parts{*call_state, call_ctx, {}, {}, {}};
    call_parts.watch = [calls = *call_state, call_ctx] { calls::call_watch(calls, call_ctx); };
    if (app != nullptr) {
      callwin::callwin_parts_install(callwin::CallWinParts{
          *call_state, call_ctx, native_text});
      call_parts.view_sync = [app] { callwin::view_sync_tick(*app); };
    }
    call_parts.on_air_notice = [](std::string_view) {
      desktop::html_escape(native_text("On air on the walkie-talkie"), "", "ptt");
    };
    ports.calls = calls::calls_port_real(std::move(call_parts));
  } else {
    ports.calls = calls::calls_port_none();
  }
  messages::RoundParts round{layout, keys, messenger};
  round.live = states.try_state<live::Live>();
  round.round_memory = round_memory;
  round.lock = [&states] { return states.try_state<lock::Lock>(); };
  round.calls = ports.calls;
  round.key_upkeep = [ctx = messages::ApiCtx{layout.root(), keys}](const melvok_crypto::CryptoHandle& crypto,
                                                                     chat::History& history) {
    auto changed = messages::key_packages_upkeep(ctx, crypto, history);
    return changed && *changed;
  };
  round.notices = messages::NoticeParts{app, round.live, states.try_state<desktop::Unseen>(),
                                        [](std::string_view language, std::string_view english) {
                                          return i18n_text(language, english);
                                        },
                                        [] { return ui_language(); }};
  ports.round = messages::sync_round_port(std::move(round));
  ports.recent_touch = messages::recent_touch_port(messenger->memories);
  desktop::notices_ports_fill(ports);
  if (app != nullptr) {
    desktop::badge_ports_fill(ports, *app);
    // A click on a notice raises the main window; only the program's first set counts.
    desktop::notices_hooks_set(desktop::NoticeHooks{
        [] { return native_text("Open {0}"); },
        [app](std::optional<std::string> token) { shell::notice_action_handler(*app, std::move(token)); }});
    link::link_ports_fill(ports, *app, keys, native_text);
  }
  return std::make_shared<const Ports>(std::move(ports));
}

}  // namespace melvok_desktop
