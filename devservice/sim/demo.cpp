// The demo world of `melvok-devservice --sim`: made once per state folder, described in
// <state>/sim.json for scripts/phone and the person.
#include <filesystem>
#include <stdexcept>

#include "base/atomic_write.hpp"
#include "sim.hpp"

namespace melvok_devservice::sim {

using nlohmann::json;

namespace {

template <class T>
T must(Outcome<T> outcome, const std::string& what) {
  if (!outcome) throw std::runtime_error("sim demo: " + what + ": " + outcome.error());
  return std::move(*outcome);
}

json text(const std::string& words) { return json{{"v", 1}, {"type", "text"}, {"text", words}}; }

}  // namespace

void demo_world_ensure(SimWorld& world) {
  const std::filesystem::path file = world.state_dir() / "sim.json";
  if (std::filesystem::exists(file)) return;

  const MadeDevice sam = must(world.account_create("Sam", "sam", "Simulated phone", "sim"), "Sam");
  const MadeDevice ada = must(world.account_create("Ada", "ada", "Simulated phone", "sim"), "Ada");

  const std::string direct = must(world.chat_create(sam.device_id, "direct", {ada.user_id}, ""), "the chat of two");
  must(world.step(ada.device_id), "Ada joins");
  must(world.send(sam.device_id, direct, text("Hi Ada, this is Sam."), "msg"), "message");
  must(world.send(ada.device_id, direct, text("Hello Sam! Nice to hear from you."), "msg"), "message");
  must(world.send(sam.device_id, direct, text("Shall we test the new desktop app?"), "msg"), "message");
  must(world.send(ada.device_id, direct, text("Sure, link it and write to me."), "msg"), "message");

  const std::string group = must(world.chat_create(sam.device_id, "group", {ada.user_id}, "Test group"), "the group");
  must(world.step(ada.device_id), "Ada joins the group");
  must(world.send(sam.device_id, group, text("Welcome to the test group."), "msg"), "message");
  must(world.send(ada.device_id, group, text("Thanks! Everything arrives here."), "msg"), "message");
  must(world.send(sam.device_id, group, text("Group messages work too."), "msg"), "message");

  must(world.send(sam.device_id, "self", text("Notes to myself: try the desktop app."), "msg"), "a note");
  must(world.step(sam.device_id), "Sam");
  must(world.step(ada.device_id), "Ada");

  const std::string self = world.store().self_conversation_of(sam.user_id).value_or("");
  const json description{
      {"phone", sam.device_id},
      {"people",
       {{"sam", {{"userId", sam.user_id}, {"deviceId", sam.device_id}}},
        {"ada", {{"userId", ada.user_id}, {"deviceId", ada.device_id}}}}},
      {"chats", {{"self", self}, {"ada", direct}, {"group", group}}}};
  if (auto error = melvok_desktop::atomic_write(file, description.dump(2) + "\n")) {
    throw std::runtime_error("sim demo: cannot write " + file.string() + ": " + error.message());
  }
}

}  // namespace melvok_devservice::sim
