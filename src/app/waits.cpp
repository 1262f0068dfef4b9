#include "app/waits.hpp"

#include "app/commands_shell.hpp"
#include "lock/lock.hpp"

namespace melvok_desktop::app {

Json opened_json(std::uint64_t id, const OpenedItem& item) {
  Json out = Json::object();
  out["id"] = id;
  if (item.kind == OpenedItem::Kind::contact) {
    out["kind"] = "contact";
    out["link"] = item.link;
  } else {
    out["kind"] = "join";
    out["link"] = nullptr;
  }
  return out;
}

boost::asio::awaitable<Json> opened_wait(OpenedLinks& opened, lock::Lock& lock, std::uint64_t seen) {
  const auto pass = scaled(kOpenedPass);
  for (int passes = 0; passes < kOpenedPasses; ++passes) {
    bool locked = false;
    {
      std::lock_guard guard(lock.mutex);
      locked = lock.fields.locked;
    }
    std::uint64_t generation = 0;
    {
      std::lock_guard guard(opened.mutex);
      if (!locked && opened.pending && opened.id > seen) co_return opened_json(opened.id, *opened.pending);
      generation = opened.notifier.generation();
    }
    co_await opened.notifier.wait(generation, pass);
  }
  co_return Json(nullptr);
}

Json drop_event_json(const DropEvent& event) {
  Json out = Json::object();
  out["kind"] = event.kind;
  if (event.pick) {
    Json picked = Json::object();
    picked["token"] = event.pick->token;
    picked["name"] = event.pick->name;
    picked["size"] = event.pick->size;
    picked["picture"] = event.pick->picture;
    out["picked"] = std::move(picked);
  } else {
    out["picked"] = nullptr;
  }
  out["more"] = static_cast<std::uint64_t>(event.more);
  if (event.why.empty()) {
    out["why"] = nullptr;
  } else {
    out["why"] = event.why;
  }
  return out;
}

boost::asio::awaitable<Json> drop_wait(Drops& drops) {
  for (;;) {
    std::uint64_t generation = 0;
    {
      std::lock_guard guard(drops.mutex);
      if (!drops.queue.empty()) {
        DropEvent event = std::move(drops.queue.front());
        drops.queue.pop_front();
        co_return drop_event_json(event);
      }
      generation = drops.notifier.generation();
    }
    co_await drops.notifier.wait(generation, scaled(kWakeSlice));
  }
}

boost::asio::awaitable<Json> lock_wait(lock::Lock& lock, std::uint64_t seen) {
  co_await wait_version_change(
      lock.mutex, lock.notifier, [&lock] { return lock.fields.version; }, seen, kLockWaitBound);
  co_return lock_view_json(lock_snapshot(lock));
}

}  // namespace melvok_desktop::app
