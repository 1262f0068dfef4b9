#include "people/people_commands.hpp"

#include <climits>

#include "base/runtime.hpp"
#include "calls/calls.hpp"
#include "messages/messenger.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "live/ports.hpp"
#include "people/away.hpp"
#include "people/looks.hpp"
#include "people/person_view.hpp"
#include "people/photos.hpp"
#include "people/reports.hpp"
#include "calls/calls_port.hpp"
#include "people/account.hpp"
#include "people/contact_links.hpp"
#include "people/contacts.hpp"
#include "people/discovery.hpp"
#include "people/identity.hpp"
#include "people/sign_out_local.hpp"
#include "people/username.hpp"

namespace melvok_desktop::people {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;

// The commands avatar, person_photos, person_photo, person_report, away_own and away_set:
// their work blocks on the service and the disk, so it runs on the runtime's blocking pool.
template <class T>
Answer json_answer(Result<T> result) {
  if (!result) return fail(result.error());
  return Json(std::move(*result));
}
Answer json_answer(Status status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}
Answer json_answer(Result<std::optional<std::string>> result) {
  if (!result) return fail(result.error());
  return *result ? Json(**result) : Json(nullptr);
}

// Runs `job(layout, keys)` on the blocking pool once the data folder is known.
template <class F>
boost::asio::awaitable<Answer> on_pool(Ctx& cx, F job) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto work = [job = std::move(job), layout = *layout, keys = cx.sv.keys]() -> Answer {
    return json_answer(job(layout, keys));
  };
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(work));
  co_return answer;
}

std::optional<std::int64_t> signed_of(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return *v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(*v);
}

boost::asio::awaitable<Answer> cmd_avatar(Ctx& cx, bool group, std::string id, bool fresh) {
  auto job = [=](const DataLayout& layout, const service::KeyStore& keys) {
    return avatar_get(layout, keys, group, id, fresh);
  };
  co_return co_await on_pool(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_person_photos(Ctx& cx, std::string user) {
  auto job = [=](const DataLayout& layout, const service::KeyStore& keys) {
    return person_photos_get(layout, keys, user);
  };
  co_return co_await on_pool(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_person_photo(Ctx& cx, std::string user, std::string photo) {
  auto job = [=](const DataLayout& layout, const service::KeyStore& keys) {
    return person_photo_get(layout, keys, user, photo);
  };
  co_return co_await on_pool(cx, std::move(job));
}

// The arguments are checked before the data folder is looked for.
boost::asio::awaitable<Answer> cmd_person_report(Ctx& cx, std::string user, std::string reason, std::string details,
                                                 MaybeText conversation) {
  if (!report_body(user, reason, details, conversation)) co_return fail("not_done");
  auto job = [=](const DataLayout& layout, const service::KeyStore& keys) {
    return person_report(layout, keys, user, reason, details, conversation);
  };
  co_return co_await on_pool(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_away_own(Ctx& cx, Sp<messages::Messenger>) {
  auto job = [](const DataLayout& layout, const service::KeyStore& keys) { return away_own(layout, keys); };
  co_return co_await on_pool(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_away_set(Ctx& cx, Sp<messages::Messenger>, MaybeText words,
                                            std::optional<std::uint64_t> until, MaybeText hours,
                                            std::optional<std::uint64_t> days) {
  auto job = [=, until = signed_of(until), days = signed_of(days)](const DataLayout& layout,
                                                                    const service::KeyStore& keys) {
    return away_set(layout, keys, words, until, hours, days);
  };
  co_return co_await on_pool(cx, std::move(job));
}

// The commands person and person_name.
boost::asio::awaitable<Answer> cmd_person_name(Ctx& cx, Sp<messages::Messenger> m, std::string user, std::string name) {
  auto job = [=](const DataLayout& layout, const service::KeyStore& keys) {
    return person_name_set(*m, layout, keys, user, name);
  };
  co_return co_await on_pool(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_person(Ctx& cx, Sp<messages::Messenger> m, std::string user) {
  auto job = [=](const DataLayout& layout, const service::KeyStore& keys) {
    return person_card(*m, layout, keys, user);
  };
  co_return co_await on_pool(cx, std::move(job));
}

// The command looks: the states are looked up, not read as the row's items, so that the page
// asks with the people's ids only; without a Messenger no keys are asked for.
boost::asio::awaitable<Answer> cmd_looks(Ctx& cx, TextList users, MaybeBool fresh) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  messages::TaskParts parts;
  parts.layout = *layout;
  parts.keys = cx.sv.keys;
  parts.messenger = cx.sv.states->try_state<messages::Messenger>();
  parts.live = cx.sv.states->try_state<live::Live>();
  parts.news = cx.sv.states->try_state<News>();
  if (cx.sv.ports) parts.calls = cx.sv.ports->calls;
  auto job = [parts = std::move(parts), users = std::move(users), fresh = fresh.value_or(false)]() -> Answer {
    return json_answer(looks_get(parts, users, fresh));
  };
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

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

template <class T>
Answer value_or_error(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return Json(std::move(*result));
}

Answer null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

std::shared_ptr<calls::CallsPort> calls_port(const Ctx& cx) { return cx.sv.ports ? cx.sv.ports->calls : nullptr; }

// ---- account, sign_out, username_check, username_set, own_key_ask ----

boost::asio::awaitable<Answer> cmd_account(Ctx& cx) {
  auto job = [layout = cx.layout(), keys = cx.sv.keys]() -> Answer { return value_or_error(account(layout, keys)); };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_sign_out(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>) {
  auto job = [m = std::move(m), calls = calls_port(cx), live = cx.sv.states->try_state<live::Live>(),
              layout = cx.layout(), keys = cx.sv.keys]() -> Answer {
    return null_or_error(sign_out_local(layout, *m, calls.get(), live.get(), keys));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_username_check(Ctx& cx, std::string name) {
  auto job = [layout = cx.layout(), keys = cx.sv.keys, name = std::move(name)]() -> Answer {
    return value_or_error(username_check(layout, keys, name));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_username_set(Ctx& cx, std::string name) {
  auto job = [layout = cx.layout(), keys = cx.sv.keys, name = std::move(name)]() -> Answer {
    return value_or_error(username_set(layout, keys, name));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_own_key_ask(Ctx& cx, Sp<messages::Messenger> m) {
  auto job = [m = std::move(m), layout = cx.layout(), keys = cx.sv.keys]() -> Answer {
    return value_or_error(own_key_ask(*m, layout, keys));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- identity, verified, identity_verify, identity_unverify, identity_accept, identity_scan,
// identity_scan_text ----

boost::asio::awaitable<Answer> cmd_identity(Ctx& cx, Sp<messages::Messenger> m, std::string user) {
  auto job = [m = std::move(m), layout = cx.layout(), keys = cx.sv.keys, user = std::move(user)]() -> Answer {
    return value_or_error(identity(*m, layout, keys, user));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_verified(Ctx& cx, Sp<messages::Messenger> m) {
  auto job = [m = std::move(m), layout = cx.layout(), keys = cx.sv.keys]() -> Answer {
    return value_or_error(verified(*m, layout, keys));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_identity_verify(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>,
                                                   std::string user) {
  auto job = [m = std::move(m), calls = calls_port(cx), layout = cx.layout(), keys = cx.sv.keys,
              user = std::move(user)]() -> Answer {
    return value_or_error(identity_verify(*m, calls.get(), layout, keys, user));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_identity_unverify(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>,
                                                     std::string user) {
  auto job = [m = std::move(m), calls = calls_port(cx), layout = cx.layout(), keys = cx.sv.keys,
              user = std::move(user)]() -> Answer {
    return null_or_error(identity_unverify(*m, calls.get(), layout, keys, user));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_identity_accept(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>,
                                                   std::string user) {
  auto job = [m = std::move(m), calls = calls_port(cx), layout = cx.layout(), keys = cx.sv.keys,
              user = std::move(user)]() -> Answer {
    return null_or_error(identity_accept(*m, calls.get(), layout, keys, user));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_identity_scan(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>,
                                                 std::string user, std::uint64_t width, std::uint64_t height,
                                                 std::string luma) {
  auto job = [m = std::move(m), calls = calls_port(cx), layout = cx.layout(), keys = cx.sv.keys,
              user = std::move(user), width, height, luma = std::move(luma)]() -> Answer {
    return value_or_error(identity_scan(*m, calls.get(), layout, keys, user, width, height, luma));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// Codes are compared on this computer only by picture; a pasted text is never taken.
Answer cmd_identity_scan_text(Ctx&, Sp<messages::Messenger>, Sp<calls::Calls>, std::string, std::string) {
  return fail("not here");
}

// clang-format off
const Command kRows[] = {
    {"account", task<&cmd_account>()},
    {"avatar", task<&cmd_avatar, Bool<"group">, Text<"id">, Bool<"fresh">>()},
    {"away_own", task<&cmd_away_own, SM>()},
    {"away_set", task<&cmd_away_set, SM, OptText<"words">, OptWhole<"until">, OptText<"hours">, OptWhole<"days">>()},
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
    {"identity", task<&cmd_identity, SM, User>()},
    {"identity_accept", task<&cmd_identity_accept, SM, SCalls, User>()},
    {"identity_scan", task<&cmd_identity_scan, SM, SCalls, User, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"identity_scan_text", task<&cmd_identity_scan_text, SM, SCalls, User, Text<"text">>()},
    {"identity_unverify", task<&cmd_identity_unverify, SM, SCalls, User>()},
    {"identity_verify", task<&cmd_identity_verify, SM, SCalls, User>()},
    {"looks", task<&cmd_looks, Texts<"users">, OptBool<"fresh">>()},
    {"own_key_ask", task<&cmd_own_key_ask, SM>()},
    {"people", task<&cmd_people, SM>()},
    {"person", task<&cmd_person, SM, User>()},
    {"person_name", task<&cmd_person_name, SM, User, Text<"name">>()},
    {"person_photo", task<&cmd_person_photo, User, Text<"photo">>()},
    {"person_photos", task<&cmd_person_photos, User>()},
    {"person_report", task<&cmd_person_report, User, Text<"reason">, Text<"details">, OptText<"conversation">>()},
    {"sign_out", task<&cmd_sign_out, SM, SCalls>()},
    {"username_check", task<&cmd_username_check, Text<"name">>()},
    {"username_set", task<&cmd_username_set, Text<"name">>()},
    {"verified", task<&cmd_verified, SM>()},
};
// clang-format on

}  // namespace

Rows people_commands() { return kRows; }

}  // namespace melvok_desktop::people
