/*
 * Runs the local sign-out as one sequence that only an unknown data directory can stop. Past that
 * point a failure is at most printed, so the remaining steps still run and the caller gets
 * success.
 */
#include "people/sign_out_local.hpp"

#include <cstdio>

#include "calls/calls_port.hpp"
#include "files/dragout.hpp"
#include "live/live.hpp"
#include "messages/messenger.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"

namespace melvok_desktop::people {

void logout_request(const DataLayout& layout, const service::KeyStore& keys) {
  // The session has to be read, and its token used, before the wipe below removes the key-store
  // entries. The double test afterwards tells a failed read from a session that is not there.
  auto session = service::session_load(keys);
  if (session && session->has_value()) {
    const auto request = service::api_request("POST", "/auth/logout", (*session)->access_token, nullptr);
    (void)service::api_agent()->send(request);
  }
  if (auto wiped = service::local_data_wipe(layout.root(), keys.context, keys.del); !wiped) {
    std::fprintf(stderr, "sign-out: some local data could not be removed: %s\n", wiped.error().c_str());
  }
}

Status sign_out_local(const Result<DataLayout>& layout, messages::Messenger& messenger, calls::CallsPort* calls,
                      live::Live* live, const service::KeyStore& keys) {
  if (!layout) return fail(layout.error());
  if (calls) calls->call_end_any();
  messages::messenger_reset(messenger);
  logout_request(*layout, keys);
  files::dragout_sweep(*layout);
  live::stealth_rule_forget();
  messenger.own_lists_flag.raise();
  messenger.names_flag.raise();
  if (live) live::end_word_clear(*live);
  return {};
}

}  // namespace melvok_desktop::people
