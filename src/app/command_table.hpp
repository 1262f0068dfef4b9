#pragma once
// The command table: every command name the program knows with its arm. An arm reads the
// command's states and arguments in the order of its parameter list and runs its body, at
// once on the interface thread or as a task of the asynchronous runtime.
#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/args.hpp"
#include "app/dispatch.hpp"
#include "base/runtime.hpp"

namespace melvok_desktop::app {

enum class Runs { at_once, task };

struct Command;
using ArmFn = void (*)(const Services&, const Command&, shell::CommandRequest&&, shell::Reply&&);

struct Arm {
  ArmFn run;
  Runs runs;
  std::span<const ItemInfo> items;
  bool built;  // false: the body belongs to a part of the program not built yet
};

struct Command {
  std::string_view name;
  Arm arm;
};

// The error word of a command whose body is not part of this build yet.
inline constexpr std::string_view kNotAvailable = "not_available";

// The whole table, in no particular order, and the exact lookup (none for an unknown name).
std::span<const Command> command_table();
const Command* command_find(std::string_view name);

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

template <auto Body, class... Items>
void run_at_once(const Services& sv, const Command& c, shell::CommandRequest&& request, shell::Reply&& reply) {
  shell::Reply out = std::move(reply);
  ItemReader r(*sv.states, c.name, request.body);
  std::tuple<typename Items::type...> values;
  if (!read_items<Items...>(r, values)) {
    out.error(r.error());
    return;
  }
  Ctx cx{sv, c.name, request};
  const Answer a = std::apply([&](auto&... v) { return Body(cx, std::move(v)...); }, values);
  answer_reply(out, a);
}

template <auto Body, class... Items>
boost::asio::awaitable<void> task_body(const Services* sv, const Command* c, shell::CommandRequest request,
                                       shell::Reply reply) {
  ItemReader r(*sv->states, c->name, request.body);
  std::tuple<typename Items::type...> values;
  if (!read_items<Items...>(r, values)) {
    reply.error(r.error());
    co_return;
  }
  Ctx cx{*sv, c->name, request};
  using R = decltype(std::apply([&](auto&... v) { return Body(cx, std::move(v)...); }, values));
  if constexpr (is_awaitable<R>::value) {
    const Answer a = co_await std::apply([&](auto&... v) { return Body(cx, std::move(v)...); }, values);
    answer_reply(reply, a);
  } else {
    const Answer a = std::apply([&](auto&... v) { return Body(cx, std::move(v)...); }, values);
    answer_reply(reply, a);
  }
}

template <auto Body, class... Items>
void run_task(const Services& sv, const Command& c, shell::CommandRequest&& request, shell::Reply&& reply) {
  sv.runtime->spawn(task_body<Body, Items...>(&sv, &c, std::move(request), std::move(reply)));
}

template <class... Items>
Answer not_available(Ctx&, typename Items::type...) {
  return fail(std::string(kNotAvailable));
}

}  // namespace arm_detail

// An arm that runs its body inside the dispatcher and answers before it returns.
template <auto Body, class... Items>
constexpr Arm at_once() {
  return Arm{&arm_detail::run_at_once<Body, Items...>, Runs::at_once, kItemInfos<Items...>, true};
}

// An arm that moves the request into a new task of the runtime and returns at once.
template <auto Body, class... Items>
constexpr Arm task() {
  return Arm{&arm_detail::run_task<Body, Items...>, Runs::task, kItemInfos<Items...>, true};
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

}  // namespace melvok_desktop::app
