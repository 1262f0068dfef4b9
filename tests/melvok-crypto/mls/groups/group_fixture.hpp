/*
 * Runs several group members inside one process, each as a Device that owns its storage, seeded
 * random source, signing key and settings. Steps on an existing group load a new Group from
 * storage, act through a Provider over that same storage and drop the Group again, so only stored
 * bytes and the Device's own fields carry over. A sender calls commit and then merge, while
 * receivers call apply_commit, or join if the commit added them. Failures become exceptions in
 * must, so a test that expects a refusal uses process or calls the Group directly.
 */
#pragma once
// In-process members of 0x004D groups for round-trip tests. Each device has its own byte map
// and loads its group from it afresh for every step (group()), so every step also checks
// that what the engine stored is enough to carry on.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "melvok-crypto/mls/groups/groups.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace groups_test {

namespace mls = melvok_crypto::mls;
using mls::Bytes;
using mls::ByteView;

inline constexpr std::uint16_t kSuite = 0x004D;
// Has to be both required by the group and announced by each device; rules_extensions does the
// first, Device::extensions the second.
inline constexpr std::uint16_t kRulesExtension = 0xF0A1;
// One fixed clock for lifetimes and providers, so key packages do not expire as real time passes.
inline constexpr std::uint64_t kNow = 1'800'000'000;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Throws instead of asserting, because gtest's fatal assertions work only in functions returning
// void and this one hands the value back.
template <class T>
T must(mls::Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().render());
  return std::move(*r);
}
inline void must(mls::Status s, const char* what) {
  if (!s) throw std::runtime_error(std::string(what) + ": " + s.error().render());
}

// The rules extensions of a group: required_capabilities naming 0xF0A1, then 0xF0A1.
inline mls::ExtensionList rules_extensions(std::string_view rules) {
  mls::RequiredCapabilities req;
  // Once this is in the group context, a commit that adds a device not announcing 0xF0A1 is
  // refused.
  req.extension_types = {kRulesExtension};
  mls::ExtensionList list;
  list.entries.push_back(mls::Extension{mls::extension_type::required_capabilities, *mls::encode(req)});
  list.entries.push_back(mls::Extension{kRulesExtension, bytes_of(rules)});
  return list;
}

struct Device {
  std::string name;
  mls::MemoryStorage storage;
  melvok_crypto::primitives::DeterministicRandom random;
  melvok_crypto::primitives::SignatureKeyPair signature;
  std::vector<std::uint16_t> extensions = {mls::extension_type::last_resort, kRulesExtension};
  // Set by create and join; group() loads this id, so after several creates the last one counts.
  Bytes group_id;
  mls::GroupSettings settings;

  // Give each device in a test its own seed: equal seeds would produce equal keys.
  explicit Device(std::string device_name, std::uint64_t seed)
      : name(std::move(device_name)), random(seed) {
    auto pair = mls::suite_for(kSuite).value()->signature_generate(random);
    if (!pair) throw std::runtime_error("signature key");
    signature = std::move(*pair);
  }

  // The provider works on this device's own storage and random, so the Device must outlive it.
  mls::Provider provider() { return mls::Provider{storage, random, kNow}; }
  mls::Credential credential() const { return mls::Credential::basic(bytes_of(name)); }

  // Each call leaves a new private bundle in storage, and only the device holding that bundle can
  // join with the package.
  mls::KeyPackage key_package(bool last_resort = false) {
    mls::KeyPackageOptions o;
    o.credential = credential();
    o.signature_public_key = signature.public_key;
    o.capabilities = mls::default_capabilities(extensions);
    o.lifetime = mls::default_lifetime(kNow);
    o.last_resort = last_resort;
    auto p = provider();
    return must(mls::make_key_package(p, signature.private_key, o), "key package").key_package;
  }

  void create(std::string_view id, mls::ExtensionList group_extensions = {}) {
    mls::GroupCreateOptions o;
    o.group_id = bytes_of(id);
    o.credential = credential();
    o.signature_public_key = signature.public_key;
    o.capabilities = mls::default_capabilities(extensions);
    o.lifetime = mls::default_lifetime(kNow);
    o.group_context_extensions = std::move(group_extensions);
    // Settings are taken over here and in join; changing the field later does not touch a stored
    // group.
    o.settings = settings;
    auto p = provider();
    must(mls::Group::create(p, signature.private_key, o), "create");
    group_id = o.group_id;
  }

  // The group, loaded from the byte map.
  mls::Group group() const {
    // Load has two negative outcomes: an error for damaged data, and an empty optional when no
    // such group is stored.
    auto g = must(mls::Group::load(storage, group_id), "load");
    if (!g) throw std::runtime_error(name + " has no group");
    return std::move(*g);
  }

  void join(const mls::MLSMessage& welcome) {
    auto p = provider();
    mls::JoinOptions o;
    o.settings = settings;
    auto staged = must(mls::StagedWelcome::stage(p, std::get<mls::Welcome>(welcome.body), o), "stage welcome");
    // Copied before finish, which consumes the staged Welcome.
    group_id = Bytes(staged.group_id().begin(), staged.group_id().end());
    must(std::move(staged).finish(p), "finish welcome");
  }

  // The commit stays pending in storage and the epoch does not move until merge.
  mls::CommitOutput commit(const mls::CommitOptions& options) {
    auto p = provider();
    return must(group().commit(p, signature.private_key, options), "commit");
  }

  std::uint64_t merge() {
    auto p = provider();
    return must(group().merge_pending_commit(p), "merge");
  }

  mls::MLSMessage encrypt(std::string_view text) {
    auto p = provider();
    return must(group().encrypt(p, signature.private_key, bytes_of(text)), "encrypt");
  }

  // Returns the Result unopened so tests can check refusals; a staged commit in it still has to be
  // merged.
  mls::Result<mls::Processed> process(const mls::MLSMessage& message) {
    auto p = provider();
    auto g = group();
    return g.process(p, message);
  }

  // Processes a commit of another member and merges it.
  std::uint64_t apply_commit(const mls::MLSMessage& message) {
    auto p = provider();
    auto g = group();
    auto processed = must(g.process(p, message), "process commit");
    auto* staged = std::get_if<mls::StagedCommit>(&processed);
    if (staged == nullptr) throw std::runtime_error("not a commit");
    return must(g.merge_staged_commit(p, std::move(*staged)), "merge staged");
  }

  std::string decrypt(const mls::MLSMessage& message) {
    auto processed = must(process(message), "decrypt");
    const auto& app = std::get<mls::ApplicationMessage>(processed);
    return std::string(app.data.begin(), app.data.end());
  }
};

// Passes a message through its wire encoding, so the receiver gets only what the bytes carry.
inline mls::MLSMessage roundtrip(const mls::MLSMessage& m) {
  return must(mls::decode<mls::MLSMessage>(must(mls::encode(m), "encode")), "decode");
}

}  // namespace groups_test
