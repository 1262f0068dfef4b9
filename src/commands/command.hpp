#pragma once
// A command row: the name the page sends, its arm and whether it may run while the program
// is locked. An arm reads the command's states and arguments in the order of its parameter
// list and runs its body, at once on the interface thread or as a task of the runtime.
//
// Every feature folder gives its rows as a `std::span<const Command>`; the program's table
// joins them.
#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "commands/common_items.hpp"
#include "commands/context.hpp"
#include "commands/reply.hpp"

namespace melvok_desktop::commands {

enum class Runs { at_once, task };

struct Command;
using ArmFn = void (*)(const Services&, const Command&, shell::CommandRequest&&, shell::Reply&&);

struct Arm {
  ArmFn run;
  Runs runs;
  std::span<const ItemInfo> items;
  bool built;  // false: the body belongs to a part of the program not built yet
};

// Whether the lock gate lets the command through while the program is locked.
enum class WhenLocked { refused, runs };

// How the request body is read: a JSON object of named arguments, or raw bytes the body
// reads itself (the nesting bound does not apply to those).
enum class Body { json, raw };

struct Command {
  std::string_view name;
  Arm arm;
  WhenLocked when_locked = WhenLocked::refused;
  Body body = Body::json;
};

using Rows = std::span<const Command>;

// The error word of a command whose body is not part of this build yet.
inline constexpr std::string_view kNotAvailable = "not_available";

namespace arm_detail {

template <class... Items>
bool read_items(ItemReader& r, std::tuple<typename Items::type...>& values) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (Items::read(r, std::get<I>(values)) && ...);
  }(std::index_sequence_for<Items...>{});
}

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};

// A body nested past the reader's bound is refused before states or arguments are read.
inline bool body_refused(const Command& c, const shell::CommandRequest& request, shell::Reply& reply) {
  if (c.body == Body::raw || body_depth_ok(request.body)) return false;
  reply.error(depth_error_text(c.name));
  return true;
}

template <auto Body_, class... Items>
void run_at_once(const Services& sv, const Command& c, shell::CommandRequest&& request, shell::Reply&& reply) {
  shell::Reply out = std::move(reply);
  if (body_refused(c, request, out)) return;
  ItemReader r(*sv.states, c.name, request.body);
  std::tuple<typename Items::type...> values;
  if (!read_items<Items...>(r, values)) {
    out.error(r.error());
    return;
  }
  Ctx cx{sv, c.name, request};
  const Answer a = std::apply([&](auto&... v) { return Body_(cx, std::move(v)...); }, values);
  answer_reply(out, a);
}

template <auto Body_, class... Items>
boost::asio::awaitable<void> task_body(const Services* sv, const Command* c, shell::CommandRequest request,
                                       shell::Reply reply) {
  ItemReader r(*sv->states, c->name, request.body);
  std::tuple<typename Items::type...> values;
  if (!read_items<Items...>(r, values)) {
    reply.error(r.error());
    co_return;
  }
  Ctx cx{*sv, c->name, request};
  using R = decltype(std::apply([&](auto&... v) { return Body_(cx, std::move(v)...); }, values));
  if constexpr (is_awaitable<R>::value) {
    const Answer a = co_await std::apply([&](auto&... v) { return Body_(cx, std::move(v)...); }, values);
    answer_reply(reply, a);
  } else {
    const Answer a = std::apply([&](auto&... v) { return Body_(cx, std::move(v)...); }, values);
    answer_reply(reply, a);
  }
}

template <auto Body_, class... Items>
void run_task(const Services& sv, const Command& c, shell::CommandRequest&& request, shell::Reply&& reply) {
  if (body_refused(c, request, reply)) return;
  sv.runtime->spawn(task_body<Body_, Items...>(&sv, &c, std::move(request), std::move(reply)));
}

template <class... Items>
Answer not_available(Ctx&, typename Items::type...) {
  return fail(std::string(kNotAvailable));
}

}  // namespace arm_detail

// An arm that runs its body inside the dispatcher and answers before it returns.
template <auto Body_, class... Items>
constexpr Arm at_once() {
  return Arm{&arm_detail::run_at_once<Body_, Items...>, Runs::at_once, kItemInfos<Items...>, true};
}

// An arm that moves the request into a new task of the runtime and returns at once.
template <auto Body_, class... Items>
constexpr Arm task() {
  return Arm{&arm_detail::run_task<Body_, Items...>, Runs::task, kItemInfos<Items...>, true};
}

// Arms of commands whose bodies are not built yet: they read their states and arguments as
// the table gives them and answer "not_available".
template <class... Items>
constexpr Arm unbuilt_at_once() {
  return Arm{&arm_detail::run_at_once<&arm_detail::not_available<Items...>, Items...>, Runs::at_once,
             kItemInfos<Items...>, false};
}

template <class... Items>
constexpr Arm unbuilt_task() {
  return Arm{&arm_detail::run_task<&arm_detail::not_available<Items...>, Items...>, Runs::task, kItemInfos<Items...>,
             false};
}

}  // namespace melvok_desktop::commands
