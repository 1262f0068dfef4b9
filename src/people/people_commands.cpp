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

// clang-format off
const Command kRows[] = {
    {"account", unbuilt_task<>()},
    {"avatar", task<&cmd_avatar, Bool<"group">, Text<"id">, Bool<"fresh">>()},
    {"away_own", task<&cmd_away_own, SM>()},
    {"away_set", task<&cmd_away_set, SM, OptText<"words">, OptWhole<"until">, OptText<"hours">, OptWhole<"days">>()},
    {"chat_with", unbuilt_task<SM, User>()},
    {"contact_add", unbuilt_task<SM, User>()},
    {"contact_code", unbuilt_task<SM, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"contact_find", unbuilt_task<Text<"name">>()},
    {"contact_link", unbuilt_task<SM, Text<"text">>()},
    {"contact_mine", unbuilt_task<Bool<"reset">>()},
    {"contact_phone", unbuilt_task<SM, Text<"number">>()},
    {"contact_send", unbuilt_task<SM, Conversation, User>()},
    {"contacts", unbuilt_task<SM>()},
    {"contacts_refresh", unbuilt_task<SM>()},
    {"identity", unbuilt_task<SM, User>()},
    {"identity_accept", unbuilt_task<SM, SCalls, User>()},
    {"identity_scan", unbuilt_task<SM, SCalls, User, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"identity_scan_text", unbuilt_task<SM, SCalls, User, Text<"text">>()},
    {"identity_unverify", unbuilt_task<SM, SCalls, User>()},
    {"identity_verify", unbuilt_task<SM, SCalls, User>()},
    {"looks", task<&cmd_looks, Texts<"users">, OptBool<"fresh">>()},
    {"own_key_ask", unbuilt_task<SM>()},
    {"people", unbuilt_task<SM>()},
    {"person", task<&cmd_person, SM, User>()},
    {"person_name", task<&cmd_person_name, SM, User, Text<"name">>()},
    {"person_photo", task<&cmd_person_photo, User, Text<"photo">>()},
    {"person_photos", task<&cmd_person_photos, User>()},
    {"person_report", task<&cmd_person_report, User, Text<"reason">, Text<"details">, OptText<"conversation">>()},
    {"sign_out", unbuilt_task<SM, SCalls>()},
    {"username_check", unbuilt_task<Text<"name">>()},
    {"username_set", unbuilt_task<Text<"name">>()},
    {"verified", unbuilt_task<SM>()},
};
// clang-format on

}  // namespace

Rows people_commands() { return kRows; }

}  // namespace melvok_desktop::people
