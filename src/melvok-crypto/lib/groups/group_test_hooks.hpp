#pragma once
// Hooks for tests only (linked into test programs, never into the program): they let a real
// member of a group make group changes that the library's own checks would never let out,
// so tests can show that every other member refuses them. Each runs in the operation frame
// (state lock, work, save) like the public operations.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/mls/groups/groups.hpp"

namespace melvok_crypto::test_hooks {

struct RawCommit {
  // Leaves whose certificate names one of these device ids are removed.
  std::vector<std::string> remove_devices;
  // Replaces the group context extensions.
  std::optional<mls::ExtensionList> extensions;
  // Key packages, only decoded (no check of this library).
  std::vector<Bytes> add;
  bool include_queued = true;
  // Changes the Commit after the sender's own checks, before it is signed.
  std::function<void(mls::Commit&)> tamper;
};
// A commit made straight by the engine, kept pending and saved.
CryptoResult<CommitOut> commit_raw(const CryptoHandle& handle, std::string_view conversation_id,
                                   const RawCommit& commit);
// Merges the pending commit without reading any credential.
CryptoResult<std::uint64_t> merge_raw(const CryptoHandle& handle, std::string_view conversation_id);

struct RawGroup {
  mls::ExtensionList extensions;  // the group context extensions, as given
  std::optional<mls::Credential> credential;  // this device's own certificate otherwise
  std::optional<mls::Capabilities> capabilities;
};
// A group made without the rules check; its id is the conversation id's bytes as they are.
CryptoStatus group_create_raw(const CryptoHandle& handle, std::string_view conversation_id, const RawGroup& group);

struct RawKeyPackage {
  std::optional<mls::Credential> credential;
  std::optional<mls::Capabilities> capabilities;
  bool last_resort = false;
};
// One key package of this device with the given credential or capabilities, signed by the
// device's leaf key; its bundle is stored like any other.
CryptoResult<Bytes> key_package_raw(const CryptoHandle& handle, const RawKeyPackage& options);

// An application message whose data is given as it is (no frame, no identity check).
CryptoResult<Bytes> encrypt_raw(const CryptoHandle& handle, std::string_view conversation_id, ByteView data);

}  // namespace melvok_crypto::test_hooks
