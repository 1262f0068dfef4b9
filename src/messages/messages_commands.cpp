#include "messages/messages_commands.hpp"

#include "chat/chat_list.hpp"
#include "files/transfers.hpp"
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
using STransfers = State<files::Transfers, "transfers">;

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

boost::asio::awaitable<Answer> cmd_chat_send(Ctx& cx, Sp<Messenger> m, std::string conversation, std::string text,
                                             MaybeText reply, MaybeText quote, std::optional<nlohmann::json> link,
                                             MaybeText fx) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              text = std::move(text), reply = std::move(reply), quote = std::move(quote), link = std::move(link),
              fx = std::move(fx)]() -> Answer {
    return done_or(chat_send(*m, layout, keys, conversation, text, reply, quote, link, fx));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_schedule(Ctx& cx, Sp<Messenger> m, std::string conversation, std::string text,
                                                 MaybeText reply, MaybeText quote, std::int64_t at) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              text = std::move(text), reply = std::move(reply), quote = std::move(quote), at]() -> Answer {
    return done_or(chat_schedule(*m, layout, keys, conversation, text, reply, quote, at));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_unschedule(Ctx& cx, Sp<Messenger> m, std::string conversation,
                                                   std::string message) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              message = std::move(message)]() -> Answer {
    auto taken = chat_unschedule(*m, layout, keys, conversation, message);
    if (!taken) return fail(taken.error());
    return Json(*taken);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// message_react, message_delete, message_edit, message_pin, message_info
boost::asio::awaitable<Answer> cmd_message_react(Ctx& cx, Sp<Messenger> m, std::string conversation,
                                                 std::string message, std::string emoji) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              message = std::move(message), emoji = std::move(emoji)]() -> Answer {
    return done_or(message_react(*m, layout, keys, conversation, message, emoji));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_message_delete(Ctx& cx, Sp<Messenger> m, std::string conversation,
                                                  std::string message, bool everyone) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              message = std::move(message), everyone]() -> Answer {
    return done_or(message_delete(*m, layout, keys, conversation, message, everyone));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_message_edit(Ctx& cx, Sp<Messenger> m, std::string conversation,
                                                std::string message, std::string text) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              message = std::move(message), text = std::move(text)]() -> Answer {
    return done_or(message_edit(*m, layout, keys, conversation, message, text));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_message_pin(Ctx& cx, Sp<Messenger> m, std::string conversation,
                                               std::string message, bool pin) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              message = std::move(message), pin]() -> Answer {
    return done_or(message_pin(*m, layout, keys, conversation, message, pin));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_message_info(Ctx& cx, Sp<Messenger> m, std::string conversation,
                                                std::string message) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              message = std::move(message)]() -> Answer {
    auto info = message_info(*m, layout, keys, conversation, message);
    if (!info) return fail(info.error());
    return std::move(*info);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// message_forward: the copies are built under the history lock, then shared and sent one by
// one on the blocking pool; the answer is the number of copies that could not be made.
boost::asio::awaitable<Answer> cmd_message_forward(Ctx& cx, Sp<Messenger> m, std::string conversation,
                                                   TextList messages, TextList targets) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              messages = std::move(messages), targets = std::move(targets)]() -> Answer {
    auto failed = message_forward(*m, layout, keys, conversation, messages, targets);
    if (!failed) return fail(failed.error());
    return Json(*failed);
  };
  co_return co_await on_worker(cx, std::move(job));
}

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
    {"news_wait", task<&cmd_news_wait, SNews, SLive>()},
    {"presence_watch", at_once<&cmd_presence_watch, SLive, Texts<"users">>()},
    {"reconcile_progress", at_once<&cmd_reconcile_progress>()},
    {"signs_wait", task<&cmd_signs_wait, Whole<"seen">>()},
    {"typing_say", task<&cmd_typing_say, SM, Conversation, Text<"state">>()},

    {"chat_open", task<&cmd_chat_open, SM, Conversation>()},
    {"chat_schedule", task<&cmd_chat_schedule, SM, Conversation, Text<"text">, ReplyTo, Quote, Signed<"at">>()},
    {"chat_seen", task<&cmd_chat_seen, SM, Conversation>()},
    {"chat_send", task<&cmd_chat_send, SM, Conversation, Text<"text">, ReplyTo, Quote, OptRecord<"link">, OptText<"fx">>()},
    {"chat_unschedule", task<&cmd_chat_unschedule, SM, Conversation, Message>()},
    {"message_delete", task<&cmd_message_delete, SM, Conversation, Message, Bool<"everyone">>()},
    {"message_edit", task<&cmd_message_edit, SM, Conversation, Message, Text<"text">>()},
    {"message_forward", task<&cmd_message_forward, SM, Conversation, Texts<"messages">, Texts<"targets">>()},
    {"message_info", task<&cmd_message_info, SM, Conversation, Message>()},
    {"message_pin", task<&cmd_message_pin, SM, Conversation, Message, Bool<"pin">>()},
    {"message_react", task<&cmd_message_react, SM, Conversation, Message, Text<"emoji">>()},
    {"recorded_send", unbuilt_task<SM, STransfers, Conversation, Record<"recorded">, ReplyTo, Quote>()},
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
