#include "people/people_commands.hpp"

#include "calls/calls.hpp"
#include "messages/messenger.hpp"
#include "people/contact_links.hpp"
#include "people/contacts.hpp"
#include "people/discovery.hpp"

namespace melvok_desktop::people {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;

// These commands block on the history lock, the key store and the service, so their work
// runs on the runtime's blocking pool.
template <class F>
boost::asio::awaitable<Answer> on_worker(Ctx& cx, F job) {
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

Answer answer_of(Result<Json> value) {
  if (!value) return fail(value.error());
  return std::move(*value);
}

Answer null_or(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// ---- people, contacts, contact_add, contact_find, contact_send, contact_mine, contact_code,
// contact_link, contact_phone, contacts_refresh, chat_with ----

boost::asio::awaitable<Answer> cmd_people(Ctx& cx, Sp<messages::Messenger> m) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys]() -> Answer {
    return answer_of(people_reply(*m, layout, keys));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contacts(Ctx& cx, Sp<messages::Messenger> m) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys]() -> Answer {
    return answer_of(contacts_reply(*m, layout, keys));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contact_add(Ctx& cx, Sp<messages::Messenger> m, std::string user) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, user = std::move(user)]() -> Answer {
    return null_or(contact_add(*m, layout, keys, user));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contact_find(Ctx& cx, std::string name) {
  auto job = [layout = cx.sv.layout, keys = cx.sv.keys, name = std::move(name)]() -> Answer {
    return answer_of(contact_find(layout, keys, name));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contact_send(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                                std::string user) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              user = std::move(user)]() -> Answer { return null_or(contact_send(*m, layout, keys, conversation, user)); };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contact_mine(Ctx& cx, bool reset) {
  auto job = [layout = cx.sv.layout, keys = cx.sv.keys, reset]() -> Answer {
    return answer_of(contact_mine(layout, keys, reset));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contact_code(Ctx& cx, Sp<messages::Messenger> m, std::uint64_t width,
                                                std::uint64_t height, std::string luma) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, width, height,
              luma = std::move(luma)]() -> Answer { return answer_of(contact_code(*m, layout, keys, width, height, luma)); };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contact_link(Ctx& cx, Sp<messages::Messenger> m, std::string text) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, text = std::move(text)]() -> Answer {
    return answer_of(contact_link(*m, layout, keys, text));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contact_phone(Ctx& cx, Sp<messages::Messenger> m, std::string number) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, number = std::move(number)]() -> Answer {
    return answer_of(contact_phone(*m, layout, keys, number));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_contacts_refresh(Ctx& cx, Sp<messages::Messenger> m) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys]() -> Answer {
    auto changed = contacts_refresh(*m, layout, keys);
    if (!changed) return fail(changed.error());
    return Json(*changed);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_with(Ctx& cx, Sp<messages::Messenger> m, std::string user) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, user = std::move(user)]() -> Answer {
    auto id = chat_with(*m, layout, keys, user);
    if (!id) return fail(id.error());
    return Json(*id);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// clang-format off
const Command kRows[] = {
    {"account", unbuilt_task<>()},
    {"avatar", unbuilt_task<Bool<"group">, Text<"id">, Bool<"fresh">>()},
    {"away_own", unbuilt_task<SM>()},
    {"away_set", unbuilt_task<SM, OptText<"words">, OptWhole<"until">, OptText<"hours">, OptWhole<"days">>()},
    {"chat_with", task<&cmd_chat_with, SM, User>()},
    {"contact_add", task<&cmd_contact_add, SM, User>()},
    {"contact_code", task<&cmd_contact_code, SM, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"contact_find", task<&cmd_contact_find, Text<"name">>()},
    {"contact_link", task<&cmd_contact_link, SM, Text<"text">>()},
    {"contact_mine", task<&cmd_contact_mine, Bool<"reset">>()},
    {"contact_phone", task<&cmd_contact_phone, SM, Text<"number">>()},
    {"contact_send", task<&cmd_contact_send, SM, Conversation, User>()},
    {"contacts", task<&cmd_contacts, SM>()},
    {"contacts_refresh", task<&cmd_contacts_refresh, SM>()},
    {"identity", unbuilt_task<SM, User>()},
    {"identity_accept", unbuilt_task<SM, SCalls, User>()},
    {"identity_scan", unbuilt_task<SM, SCalls, User, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"identity_scan_text", unbuilt_task<SM, SCalls, User, Text<"text">>()},
    {"identity_unverify", unbuilt_task<SM, SCalls, User>()},
    {"identity_verify", unbuilt_task<SM, SCalls, User>()},
    {"looks", unbuilt_task<Texts<"users">, OptBool<"fresh">>()},
    {"own_key_ask", unbuilt_task<SM>()},
    {"people", task<&cmd_people, SM>()},
    {"person", unbuilt_task<SM, User>()},
    {"person_name", unbuilt_task<SM, User, Text<"name">>()},
    {"person_photo", unbuilt_task<User, Text<"photo">>()},
    {"person_photos", unbuilt_task<User>()},
    {"person_report", unbuilt_task<User, Text<"reason">, Text<"details">, OptText<"conversation">>()},
    {"sign_out", unbuilt_task<SM, SCalls>()},
    {"username_check", unbuilt_task<Text<"name">>()},
    {"username_set", unbuilt_task<Text<"name">>()},
    {"verified", unbuilt_task<SM>()},
};
// clang-format on

}  // namespace

Rows people_commands() { return kRows; }

}  // namespace melvok_desktop::people
