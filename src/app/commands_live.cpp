// The commands that read the live line's state: the presence watch list, and the news and
// signs feeds and the typing sign, whose bodies are the live line's.
#include "app/commands_shell.hpp"
#include "app/data_dir.hpp"
#include "app/keystore.hpp"
#include "live/feeds.hpp"
#include "live/live.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::app {

Answer cmd_presence_watch(Ctx&, Sp<live::Live> live, TextList users) {
  live::presence_watch(*live, users);
  return Json(nullptr);
}

boost::asio::awaitable<Answer> cmd_news_wait(Ctx&, Sp<News> news, Sp<live::Live> live) {
  co_return co_await live::news_wait(*news, *live);
}

boost::asio::awaitable<Answer> cmd_signs_wait(Ctx& cx, std::uint64_t seen) {
  auto live = cx.sv.states->try_state<live::Live>();
  if (!live) co_return fail(state_error_text(cx.command, "live"));
  co_return co_await live::signs_wait(*cx.sv.runtime, *live, [] { return data_dir(); }, seen);
}

boost::asio::awaitable<Answer> cmd_typing_say(Ctx& cx, Sp<messages::Messenger>, std::string conversation,
                                              std::string state) {
  // The messaging state is read as the command's own (it must be registered), but the typing
  // checks of the ports close over what they need.
  service::KeyStore keys{key_store_context(), &secret_get, &secret_set, &secret_delete};
  co_return co_await live::typing_say(*cx.sv.runtime, cx.sv.ports, [] { return data_dir(); }, std::move(keys),
                                      std::move(conversation), std::move(state));
}

}  // namespace melvok_desktop::app
