#pragma once
// Several accounts and devices in one process, each device with its own store in its own
// folder. Messages travel by hand: a test hands one device's bytes to the others. Every
// device can drop its handle and open its store again (reload), so each step also shows that
// what was saved is enough to carry on.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "melvok-crypto/lib/support.hpp"

namespace groups_test {

using namespace melvok_crypto;
using crypto_test::bytes_of;

// The value of a result, or a test failure (thrown, so the test stops there).
template <class T>
T ok(CryptoResult<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + crypto_error_text(result.error()));
  return std::move(*result);
}
inline void ok(CryptoStatus status, std::string_view what) {
  if (!status) throw std::runtime_error(std::string(what) + ": " + crypto_error_text(status.error()));
}
// The rendered error of a result that must fail.
template <class T>
std::string fails(const CryptoResult<T>& result) {
  if (result) return "(it succeeded)";
  return crypto_error_text(result.error());
}

class Device {
 public:
  Device(std::string user, std::string device) : user_(std::move(user)), device_(std::move(device)) { reload(); }

  const std::string& user() const { return user_; }
  const std::string& id() const { return device_; }
  const CryptoHandle& h() const { return handle_; }
  // A second handle on the same store, as the process that starts after a crash opens it.
  CryptoHandle open_again() const { return crypto_test::open_store(dir_.path(), crypto_test::account(user_, device_)); }

  // Drops the handle and opens the store from its file again.
  void reload() {
    handle_.reset();
    handle_ = crypto_test::open_store(dir_.path(), crypto_test::account(user_, device_));
  }

  std::vector<Bytes> key_packages(std::uint32_t count, bool last_resort = false) {
    return ok(key_packages_make(handle_, count, last_resort), "key packages of " + user_ + "/" + device_);
  }
  Bytes key_package() { return key_packages(1).at(0); }

  // Takes the identity of another device of the same account, as linking does.
  void link_from(const Device& other) {
    auto document = ok(identity_export(other.h()), "identity export");
    ok(identity_import(handle_, document), "identity import");
  }

  Bytes identity_key() const { return pin_key_get(handle_, user_).value(); }

 private:
  std::string user_;
  std::string device_;
  melvok_test::TempDir dir_;
  CryptoHandle handle_;
};

using Devices = std::vector<Device*>;

class World {
 public:
  // A new device; with `account_of` it becomes another device of that device's account.
  Device& add(std::string user, std::string device, Device* account_of = nullptr) {
    devices_.push_back(std::make_unique<Device>(std::move(user), std::move(device)));
    if (account_of != nullptr) devices_.back()->link_from(*account_of);
    return *devices_.back();
  }
  void reload_all() {
    for (auto& d : devices_) d->reload();
  }

 private:
  std::vector<std::unique_ptr<Device>> devices_;
};

inline ProcessResult process_ok(Device& d, const Bytes& message) {
  return ok(message_process(d.h(), message), "message_process on " + d.user() + "/" + d.id());
}

// Every device of `to` processes the message; each must take it.
inline void deliver(const Bytes& message, const Devices& to) {
  for (Device* d : to) process_ok(*d, message);
}

// The commit reaches the members, the committer merges it, the joiners join.
inline void commit_round(Device& committer, const CommitOut& out, const Devices& members, const Devices& joiners,
                         std::string_view conversation) {
  deliver(out.commit, members);
  ok(group_merge_pending(committer.h(), conversation), "merge on " + committer.id());
  for (Device* d : joiners) {
    ASSERT_TRUE(out.welcome.has_value());
    EXPECT_EQ(ok(group_join(d->h(), *out.welcome), "join on " + d->id()), conversation);
  }
}

// All devices are in the same epoch, see the same members and derive the same secret.
inline void expect_in_step(std::string_view conversation, const Devices& devices) {
  ASSERT_FALSE(devices.empty());
  const auto epoch = ok(group_epoch(devices[0]->h(), conversation), "epoch");
  const auto members = ok(group_members(devices[0]->h(), conversation), "members");
  const auto secret = ok(group_export_secret(devices[0]->h(), conversation, bytes_of("melvok call v1"), {}, 32), "secret");
  for (Device* d : devices) {
    SCOPED_TRACE(d->user() + "/" + d->id());
    EXPECT_EQ(ok(group_epoch(d->h(), conversation), "epoch"), epoch);
    EXPECT_EQ(ok(group_members(d->h(), conversation), "members"), members);
    EXPECT_EQ(ok(group_export_secret(d->h(), conversation, bytes_of("melvok call v1"), {}, 32), "secret"), secret);
  }
}

// The device ids of the members, in leaf order.
inline std::vector<std::string> member_devices(Device& d, std::string_view conversation) {
  std::vector<std::string> out;
  for (const auto& m : ok(group_members(d.h(), conversation), "members")) out.push_back(m.device_id);
  return out;
}

inline GroupState rules_of(bool direct, std::vector<std::string> admins, AddRule add = AddRule::Admins) {
  GroupState r;
  r.direct = direct;
  r.admins = std::move(admins);
  r.add = add;
  return r;
}

// The creator makes the group and adds the joiners' devices in one commit.
inline void start_group(Device& creator, std::string_view conversation, const GroupState& rules,
                        const Devices& joiners, const std::vector<std::string>& chosen) {
  ok(group_create(creator.h(), conversation, rules), "create");
  if (joiners.empty()) return;
  std::vector<Bytes> packages;
  for (Device* d : joiners) packages.push_back(d->key_package());
  CommitOut out = ok(group_add_members(creator.h(), conversation, packages, chosen), "add");
  commit_round(creator, out, {}, joiners, conversation);
}

inline std::vector<SecurityEvent> events_of(Device& d) { return ok(events_take(d.h()), "events"); }

inline bool has_event(const std::vector<SecurityEvent>& events, EventKind kind) {
  for (const auto& e : events) {
    if (e.kind == kind) return true;
  }
  return false;
}

}  // namespace groups_test
