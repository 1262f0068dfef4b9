#include "messages/messages_commands.hpp"

#include "chat/chat_list.hpp"
#include "live/feeds.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "live/text.hpp"
#include "messages/locked_readers.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/message_actions.hpp"
#include "messages/sending/message_info.hpp"
#include "messages/sending/message_forward.hpp"
#include "messages/sending/chat_view.hpp"
#include "messages/sending/seen.hpp"
#include "messages/sending/text_send.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::messages {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<Messenger, "m">;
using SNews = State<News, "news">;
using SLive = State<live::Live, "live">;

// The data folder as the live feeds ask for it. (Built as a named value before any wait:
// temporaries inside a co_await's operands are not destroyed reliably by this compiler.)
live::DataDirFn data_dir_of(const Ctx& cx) {
  return [layout = cx.sv.layout]() -> Result<std::filesystem::path> {
    if (layout.empty()) return fail("could not find the home folder");
    return layout.root();
  };
}

Answer cmd_presence_watch(Ctx&, Sp<live::Live> live, TextList users) {
  live::presence_watch(*live, users);
  return Json(nullptr);
}

// The feeds leave out the chats the open duress view hides.
boost::asio::awaitable<Answer> cmd_news_wait(Ctx&, Sp<News> news, Sp<live::Live> live) {
  ChatHidden hidden = chat::duress_hides;
  co_return co_await live::news_wait(*news, *live, std::move(hidden));
}

boost::asio::awaitable<Answer> cmd_signs_wait(Ctx& cx, std::uint64_t seen) {
  auto live = cx.sv.states->try_state<live::Live>();
  if (!live) co_return fail(state_error_text(cx.command, "live"));
  live::DataDirFn dir = data_dir_of(cx);
  ChatHidden hidden = chat::duress_hides;
  co_return co_await live::signs_wait(*cx.sv.runtime, *live, std::move(dir), seen, std::move(hidden));
}

// The Messenger is read as the row says, though the checks reach it through the ports.
boost::asio::awaitable<Answer> cmd_typing_say(Ctx& cx, Sp<Messenger>, std::string conversation, std::string state) {
  live::DataDirFn dir = data_dir_of(cx);
  co_return co_await live::typing_say(*cx.sv.runtime, cx.sv.ports, std::move(dir), cx.sv.keys, std::move(conversation),
                                      std::move(state));
}

// Marks the chat seen, tells the own devices and sends the read receipts, on the blocking pool
// (it holds the history lock across the posts).
boost::asio::awaitable<Answer> cmd_chat_seen(Ctx& cx, Sp<Messenger> messenger, std::string conversation) {
  auto job = [messenger, layout = cx.sv.layout, keys = cx.sv.keys, chat = std::move(conversation)]() -> Status {
    return chat_seen(*messenger, layout, keys, chat);
  };
  Status done = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!done) co_return fail(done.error());
  co_return Json(nullptr);
}

Answer cmd_reconcile_progress(Ctx& cx) {
  auto m = cx.sv.states->try_state<Messenger>();
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool running = false;
  if (m) {
    auto& p = m->reconcile;
    std::lock_guard guard(p.mutex);
    done = p.done;
    total = p.total;
    running = p.running;
  }
  Json out = Json::object();
  out["done"] = done;
  out["total"] = total;
  out["running"] = running;
  return out;
}

// The sending commands block on the history lock and the service, so their work runs on the
// runtime's blocking pool; the data folder and the key store are this program's own.
template <class F>
boost::asio::awaitable<Answer> on_worker(Ctx& cx, F job) {
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

Answer done_or(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

Answer answer_of(const Status& status) { return done_or(status); }
template <class T>
Answer answer_of(Result<T> result) {
  if (!result) return fail(result.error());
  return Json(std::move(*result));
}

// A command whose whole work is `fn(messenger, data folder, key store, arguments...)` on the
// blocking pool: null for a plain success, the value for one that gives a value.
template <auto Fn, class... A>
boost::asio::awaitable<Answer> on_pool(Ctx& cx, Sp<Messenger> m, A... args) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, ... args = std::move(args)]() -> Answer {
    return answer_of(Fn(*m, layout, keys, args...));
  };
  co_return co_await on_worker(cx, std::move(job));
}

using Str = std::string;
// (chat_send's timings argument has a default, which a function pointer does not carry.)
Status chat_send_now(Messenger& m, const DataLayout& layout, const service::KeyStore& keys, std::string_view chat,
                     std::string_view text, const MaybeText& reply, const MaybeText& quote,
                     const std::optional<nlohmann::json>& link, const MaybeText& fx) {
  return chat_send(m, layout, keys, chat, text, reply, quote, link, fx);
}
constexpr auto cmd_chat_send = &on_pool<&chat_send_now, Str, Str, MaybeText, MaybeText, std::optional<nlohmann::json>, MaybeText>;
constexpr auto cmd_chat_schedule = &on_pool<&chat_schedule, Str, Str, MaybeText, MaybeText, std::int64_t>;
constexpr auto cmd_chat_unschedule = &on_pool<&chat_unschedule, Str, Str>;
constexpr auto cmd_message_react = &on_pool<&message_react, Str, Str, Str>;
constexpr auto cmd_message_delete = &on_pool<&message_delete, Str, Str, bool>;
constexpr auto cmd_message_edit = &on_pool<&message_edit, Str, Str, Str>;
constexpr auto cmd_message_pin = &on_pool<&message_pin, Str, Str, bool>;
constexpr auto cmd_message_info = &on_pool<&message_info, Str, Str>;
// The copies are built under the history lock, then shared and sent one by one; the answer
// is the number of copies that could not be made.
constexpr auto cmd_message_forward = &on_pool<&message_forward, Str, TextList, TextList>;

// chat_open: the chat pane's view, and a refresh of a group's send rights beside it.

// Reads the group's send rights from the service on the blocking pool; the claim taken before
// keeps a second one from being started while this one is due. A changed answer wakes the
// news, and the page's next chat_open shows it.
boost::asio::awaitable<void> rights_refresh_job(Runtime& runtime, std::shared_ptr<Memories> memories,
                                                std::shared_ptr<News> news, ApiCtx api, std::string chat,
                                                RightsClaim claim) {
  auto job = [memories = std::move(memories), news = std::move(news), api = std::move(api), chat = std::move(chat),
              claim = std::move(claim)]() mutable {
    send_rights_refresh_claimed(api, memories->roles, *news, chat, std::move(claim));
  };
  co_await runtime.run_blocking(std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_open(Ctx& cx, Sp<Messenger> m, std::string conversation) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // The news that a changed refresh wakes (the page's argument list has no room for it).
  auto news = cx.sv.states->try_state<News>();
  if (!news) co_return fail(state_error_text(cx.command, "news"));
  auto job = [m, layout = *layout, keys = cx.sv.keys, conversation]() -> Result<ChatViewText> {
    // Asked before the view takes the history lock: it takes that lock itself.
    if (duress_hides_chat(*m, layout, keys, conversation)) return fail("no_chat");
    const service::Settings settings = service::settings_load(layout.root());
    return chat_view_text(*m, layout, keys, conversation, settings.read_receipts);
  };
  // The view comes written as text (a large chat's rows are never built as JSON values).
  Result<ChatViewText> view = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!view) co_return fail(view.error());
  if (view->group) {
    std::shared_ptr<Memories> memories = m->memories;
    if (auto claim = send_rights_claim(memories->roles, conversation)) {
      ApiCtx api{layout->root(), cx.sv.keys};
      cx.sv.runtime->spawn(rights_refresh_job(*cx.sv.runtime, std::move(memories), std::move(news), std::move(api),
                                              std::move(conversation), std::move(*claim)));
    }
  }
  co_return prepared_json(view->text);
}

// clang-format off
const Command kRows[] = {
    {"news_wait", task<cmd_news_wait, SNews, SLive>()},
    {"presence_watch", at_once<&cmd_presence_watch, SLive, Texts<"users">>()},
    {"reconcile_progress", at_once<&cmd_reconcile_progress>()},
    {"signs_wait", task<cmd_signs_wait, Whole<"seen">>()},
    {"typing_say", task<cmd_typing_say, SM, Conversation, Text<"state">>()},

    {"chat_open", task<cmd_chat_open, SM, Conversation>()},
    {"chat_schedule", task<cmd_chat_schedule, SM, Conversation, Text<"text">, ReplyTo, Quote, Signed<"at">>()},
    {"chat_seen", task<cmd_chat_seen, SM, Conversation>()},
    {"chat_send", task<cmd_chat_send, SM, Conversation, Text<"text">, ReplyTo, Quote, OptRecord<"link">, OptText<"fx">>()},
    {"chat_unschedule", task<cmd_chat_unschedule, SM, Conversation, Message>()},
    {"message_delete", task<cmd_message_delete, SM, Conversation, Message, Bool<"everyone">>()},
    {"message_edit", task<cmd_message_edit, SM, Conversation, Message, Text<"text">>()},
    {"message_forward", task<cmd_message_forward, SM, Conversation, Texts<"messages">, Texts<"targets">>()},
    {"message_info", task<cmd_message_info, SM, Conversation, Message>()},
    {"message_pin", task<cmd_message_pin, SM, Conversation, Message, Bool<"pin">>()},
    {"message_react", task<cmd_message_react, SM, Conversation, Message, Text<"emoji">>()},
};
// clang-format on

}  // namespace

TextList presence_watch_list(const TextList& users) {
  TextList kept;
  for (const auto& id : users) {
    if (kept.size() == 64) break;
    if (!live::uuid_check(id)) continue;
    bool repeated = false;
    for (const auto& k : kept) {
      if (k == id) {
        repeated = true;
        break;
      }
    }
    if (!repeated) kept.push_back(id);
  }
  return kept;
}

Rows messages_commands() { return kRows; }

void messages_states_register(shell::StateRegistry& states) {
  states.manage(std::make_shared<Messenger>());
}

}  // namespace melvok_desktop::messages
