/*
 * Hands out KeyStore values whose callbacks work on one mutex-guarded map, so a test can seed or
 * inspect what the code using the store reads and writes. The failure switches live beside the map
 * and are checked on every callback, so they also affect stores handed out earlier. The test's own
 * get and put go straight to the map and ignore the switches.
 */
#pragma once
// An in-memory key store for tests, with switches that make its operations fail.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/key_store.hpp"

namespace melvok_test {

class FakeKeyStore {
 public:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::string> entries;  // "context/entry" -> text or raw bytes
    // Empty means the operation works. A text makes every such call fail with it until the switch
    // is set to nullopt.
    std::optional<std::string> get_failure, set_failure, delete_failure;
  };

  FakeKeyStore() : state_(std::make_shared<State>()) {}

  melvok_desktop::service::KeyStore keys(const std::string& context = "com.melvok.desktop") const {
    // The callbacks capture this shared pointer and not the object, so a KeyStore stays usable
    // after its FakeKeyStore is gone.
    auto s = state_;
    melvok_desktop::service::KeyStore k;
    k.context = context;
    k.get = [s](const std::string& ctx, const std::string& entry) -> melvok_desktop::Result<std::optional<std::string>> {
      std::lock_guard lock(s->mutex);
      if (s->get_failure) return melvok_desktop::fail(*s->get_failure);
      auto it = s->entries.find(ctx + "/" + entry);
      // A missing entry is a success holding an empty optional, distinct from a failed read.
      if (it == s->entries.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
    k.set = [s](const std::string& ctx, const std::string& entry, const std::string& text) -> melvok_desktop::Status {
      std::lock_guard lock(s->mutex);
      // Checked before the map is touched, so a failed set leaves the old text in place.
      if (s->set_failure) return melvok_desktop::fail(*s->set_failure);
      s->entries[ctx + "/" + entry] = text;
      return {};
    };
    k.del = [s](const std::string& ctx, const std::string& entry) -> melvok_desktop::Status {
      std::lock_guard lock(s->mutex);
      if (s->delete_failure) return melvok_desktop::fail(*s->delete_failure);
      // Deleting an entry that does not exist also succeeds.
      s->entries.erase(ctx + "/" + entry);
      return {};
    };
    // The entries are raw bytes either way: the byte calls share the map with the text ones.
    k.get_bytes = k.get;
    // This copies the callable, so it must come after k.set is assigned.
    k.set_bytes = k.set;
    return k;
  }

  std::optional<std::string> get(const std::string& entry, const std::string& context = "com.melvok.desktop") const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(context + "/" + entry);
    if (it == state_->entries.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& entry, const std::string& text, const std::string& context = "com.melvok.desktop") {
    std::lock_guard lock(state_->mutex);
    state_->entries[context + "/" + entry] = text;
  }
  void fail_get(std::optional<std::string> text) {
    std::lock_guard lock(state_->mutex);
    state_->get_failure = std::move(text);
  }
  void fail_set(std::optional<std::string> text) {
    std::lock_guard lock(state_->mutex);
    state_->set_failure = std::move(text);
  }
  void fail_delete(std::optional<std::string> text) {
    std::lock_guard lock(state_->mutex);
    state_->delete_failure = std::move(text);
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace melvok_test
