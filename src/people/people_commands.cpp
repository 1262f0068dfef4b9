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

// Most commands of this folder block on the history lock, the key store and the service, so
// their work runs on the runtime's blocking pool. The answer is what the work gives: a value as
// JSON, a done Status as null, a missing picture as null.
template <class T>
Answer json_answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return Json(std::move(*result));
}
Answer json_answer(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}
Answer json_answer(Result<std::optional<std::string>> result) {
  if (!result) return fail(result.error());
  return *result ? Json(**result) : Json(nullptr);
}

template <class F>
boost::asio::awaitable<Answer> on_worker(Ctx& cx, F job) {
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

// How the work is given the data folder: as the context holds it (the work itself answers an
// unknown one), looked up (the work gets the lookup's error), or required (an unknown folder
// fails the command before any work starts).
enum class Folder { as_held, looked_up, required };

template <Folder F>
auto folder_of(const Ctx& cx) {
  if constexpr (F == Folder::as_held) {
    return cx.sv.layout;
  } else {
    return cx.layout();
  }
}

// Fn(messenger, folder, keys, args...) on the blocking pool.
template <auto Fn, Folder F, class... A>
boost::asio::awaitable<Answer> with_messenger(Ctx& cx, Sp<messages::Messenger> m, A... args) {
  auto folder = folder_of<F>(cx);
  if constexpr (F == Folder::required) {
    if (!folder) co_return fail(folder.error());
    auto job = [m = std::move(m), layout = *folder, keys = cx.sv.keys, ... args = std::move(args)]() -> Answer {
      return json_answer(Fn(*m, layout, keys, args...));
    };
    co_return co_await on_worker(cx, std::move(job));
  } else {
    auto job = [m = std::move(m), layout = std::move(folder), keys = cx.sv.keys, ... args = std::move(args)]() -> Answer {
      return json_answer(Fn(*m, layout, keys, args...));
    };
    co_return co_await on_worker(cx, std::move(job));
  }
}

// Fn(folder, keys, args...) on the blocking pool.
template <auto Fn, Folder F, class... A>
boost::asio::awaitable<Answer> without_messenger(Ctx& cx, A... args) {
  auto folder = folder_of<F>(cx);
  if constexpr (F == Folder::required) {
    if (!folder) co_return fail(folder.error());
    auto job = [layout = *folder, keys = cx.sv.keys, ... args = std::move(args)]() -> Answer {
      return json_answer(Fn(layout, keys, args...));
    };
    co_return co_await on_worker(cx, std::move(job));
  } else {
    auto job = [layout = std::move(folder), keys = cx.sv.keys, ... args = std::move(args)]() -> Answer {
      return json_answer(Fn(layout, keys, args...));
    };
    co_return co_await on_worker(cx, std::move(job));
  }
}

std::shared_ptr<calls::CallsPort> calls_port(const Ctx& cx) { return cx.sv.ports ? cx.sv.ports->calls : nullptr; }

// Fn(messenger, calls, looked-up folder, keys, args...) on the blocking pool: the identity
// commands, which also tell a running call that a safety number changed.
template <auto Fn, class... A>
boost::asio::awaitable<Answer> with_calls(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>, A... args) {
  auto job = [m = std::move(m), calls = calls_port(cx), layout = cx.layout(), keys = cx.sv.keys,
              ... args = std::move(args)]() -> Answer { return json_answer(Fn(*m, calls.get(), layout, keys, args...)); };
  co_return co_await on_worker(cx, std::move(job));
}

std::optional<std::int64_t> signed_of(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return *v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(*v);
}

using Str = std::string;
using Whole64 = std::uint64_t;

// ---- avatar, person_photos, person_photo, person_report, away_own, away_set, person,
// person_name, looks ----

constexpr auto cmd_avatar = &without_messenger<&avatar_get, Folder::required, bool, Str, bool>;
constexpr auto cmd_person_photos = &without_messenger<&person_photos_get, Folder::required, Str>;
constexpr auto cmd_person_photo = &without_messenger<&person_photo_get, Folder::required, Str, Str>;
constexpr auto cmd_person = &with_messenger<&person_card, Folder::required, Str>;
constexpr auto cmd_person_name = &with_messenger<&person_name_set, Folder::required, Str, Str>;

// The arguments are checked before the data folder is looked for.
boost::asio::awaitable<Answer> cmd_person_report(Ctx& cx, std::string user, std::string reason, std::string details,
                                                 MaybeText conversation) {
  if (!report_body(user, reason, details, conversation)) co_return fail("not_done");
  co_return co_await without_messenger<&person_report, Folder::required, Str, Str, Str, MaybeText>(
      cx, std::move(user), std::move(reason), std::move(details), std::move(conversation));
}

boost::asio::awaitable<Answer> cmd_away_own(Ctx& cx, Sp<messages::Messenger>) {
  co_return co_await without_messenger<&away_own, Folder::required>(cx);
}

boost::asio::awaitable<Answer> cmd_away_set(Ctx& cx, Sp<messages::Messenger>, MaybeText words,
                                            std::optional<std::uint64_t> until, MaybeText hours,
                                            std::optional<std::uint64_t> days) {
  using MaybeSigned = std::optional<std::int64_t>;
  co_return co_await without_messenger<&away_set, Folder::required, MaybeText, MaybeSigned, MaybeText, MaybeSigned>(
      cx, std::move(words), signed_of(until), std::move(hours), signed_of(days));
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
  co_return co_await on_worker(cx, std::move(job));
}

// ---- people, contacts, contact_add, contact_find, contact_send, contact_mine, contact_code,
// contact_link, contact_phone, contacts_refresh, chat_with ----

constexpr auto cmd_people = &with_messenger<&people_reply, Folder::as_held>;
constexpr auto cmd_contacts = &with_messenger<&contacts_reply, Folder::as_held>;
constexpr auto cmd_contact_add = &with_messenger<&contact_add, Folder::as_held, Str>;
constexpr auto cmd_contact_find = &without_messenger<&contact_find, Folder::as_held, Str>;
constexpr auto cmd_contact_send = &with_messenger<&contact_send, Folder::as_held, Str, Str>;
constexpr auto cmd_contact_mine = &without_messenger<&contact_mine, Folder::as_held, bool>;
constexpr auto cmd_contact_code = &with_messenger<&contact_code, Folder::as_held, Whole64, Whole64, Str>;
constexpr auto cmd_contact_link = &with_messenger<&contact_link, Folder::as_held, Str>;
constexpr auto cmd_contact_phone = &with_messenger<&contact_phone, Folder::as_held, Str>;
constexpr auto cmd_contacts_refresh = &with_messenger<&contacts_refresh, Folder::as_held>;
constexpr auto cmd_chat_with = &with_messenger<&chat_with, Folder::as_held, Str>;

// ---- account, sign_out, username_check, username_set, own_key_ask ----

constexpr auto cmd_account = &without_messenger<&account, Folder::looked_up>;
constexpr auto cmd_username_check = &without_messenger<&username_check, Folder::looked_up, Str>;
constexpr auto cmd_username_set = &without_messenger<&username_set, Folder::looked_up, Str>;
constexpr auto cmd_own_key_ask = &with_messenger<&own_key_ask, Folder::looked_up>;

boost::asio::awaitable<Answer> cmd_sign_out(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>) {
  auto job = [m = std::move(m), calls = calls_port(cx), live = cx.sv.states->try_state<live::Live>(),
              layout = cx.layout(), keys = cx.sv.keys]() -> Answer {
    return json_answer(sign_out_local(layout, *m, calls.get(), live.get(), keys));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- identity, verified, identity_verify, identity_unverify, identity_accept, identity_scan,
// identity_scan_text ----

constexpr auto cmd_identity = &with_messenger<&identity, Folder::looked_up, Str>;
constexpr auto cmd_verified = &with_messenger<&verified, Folder::looked_up>;
constexpr auto cmd_identity_verify = &with_calls<&identity_verify, Str>;
constexpr auto cmd_identity_unverify = &with_calls<&identity_unverify, Str>;
constexpr auto cmd_identity_accept = &with_calls<&identity_accept, Str>;
constexpr auto cmd_identity_scan = &with_calls<&identity_scan, Str, Whole64, Whole64, Str>;

// Codes are compared on this computer only by picture; a pasted text is never taken.
Answer cmd_identity_scan_text(Ctx&, Sp<messages::Messenger>, Sp<calls::Calls>, std::string, std::string) {
  return fail("not here");
}

// clang-format off
const Command kRows[] = {
    {"account", task<cmd_account>()},
    {"avatar", task<cmd_avatar, Bool<"group">, Text<"id">, Bool<"fresh">>()},
    {"away_own", task<&cmd_away_own, SM>()},
    {"away_set", task<&cmd_away_set, SM, OptText<"words">, OptWhole<"until">, OptText<"hours">, OptWhole<"days">>()},
    {"chat_with", task<cmd_chat_with, SM, User>()},
    {"contact_add", task<cmd_contact_add, SM, User>()},
    {"contact_code", task<cmd_contact_code, SM, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"contact_find", task<cmd_contact_find, Text<"name">>()},
    {"contact_link", task<cmd_contact_link, SM, Text<"text">>()},
    {"contact_mine", task<cmd_contact_mine, Bool<"reset">>()},
    {"contact_phone", task<cmd_contact_phone, SM, Text<"number">>()},
    {"contact_send", task<cmd_contact_send, SM, Conversation, User>()},
    {"contacts", task<cmd_contacts, SM>()},
    {"contacts_refresh", task<cmd_contacts_refresh, SM>()},
    {"identity", task<cmd_identity, SM, User>()},
    {"identity_accept", task<cmd_identity_accept, SM, SCalls, User>()},
    {"identity_scan", task<cmd_identity_scan, SM, SCalls, User, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"identity_scan_text", task<&cmd_identity_scan_text, SM, SCalls, User, Text<"text">>()},
    {"identity_unverify", task<cmd_identity_unverify, SM, SCalls, User>()},
    {"identity_verify", task<cmd_identity_verify, SM, SCalls, User>()},
    {"looks", task<&cmd_looks, Texts<"users">, OptBool<"fresh">>()},
    {"own_key_ask", task<cmd_own_key_ask, SM>()},
    {"people", task<cmd_people, SM>()},
    {"person", task<cmd_person, SM, User>()},
    {"person_name", task<cmd_person_name, SM, User, Text<"name">>()},
    {"person_photo", task<cmd_person_photo, User, Text<"photo">>()},
    {"person_photos", task<cmd_person_photos, User>()},
    {"person_report", task<&cmd_person_report, User, Text<"reason">, Text<"details">, OptText<"conversation">>()},
    {"sign_out", task<&cmd_sign_out, SM, SCalls>()},
    {"username_check", task<cmd_username_check, Text<"name">>()},
    {"username_set", task<cmd_username_set, Text<"name">>()},
    {"verified", task<cmd_verified, SM>()},
};
// clang-format on

}  // namespace

Rows people_commands() { return kRows; }

}  // namespace melvok_desktop::people
