#pragma once
// The registry of managed states: at most one shared object of each type, found by type.
// Registering a type twice or asking for a missing one is an assembly fault and ends the
// process with a message that names the type.
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace melvok_desktop::shell {

std::string type_name(const std::type_info& type);
[[noreturn]] void state_fault(const std::string& what, const std::type_info& type);

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) state_fault("state registered twice: ", typeid(T));
  }

  // Registers unless one of the type is there; gives whether it was registered.
  template <class T>
  bool manage_once(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) state_fault("state not registered: ", typeid(T));
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return states_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace melvok_desktop::shell
