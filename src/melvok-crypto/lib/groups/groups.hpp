#pragma once
// The conversations' MLS groups: the public group operations of the crypto library. Every
// operation runs under the state lock, works on the conversation's group (whose MLS group id
// is the conversation id's bytes), saves what changed, and only then hands out the bytes to
// post. A group change this device makes stays pending until the caller, after posting it,
// closes it with group_merge_pending (the service took it) or group_discard_pending.
//
// While saves are held (saves_hold, store/state.hpp) the operations that seal fail with
// CryptoError::saves_held() before they touch anything: message_encrypt, group_create,
// group_add_members, group_commit, group_devices_remove, group_devices_readd,
// group_rules_set, group_self_remove and key_packages_make. The others work and keep their
// changes in memory until the scope's release.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/groups/device_cert.hpp"
#include "melvok-crypto/lib/groups/group_rules.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_crypto {

// The result of every commit-making operation: the Commit and (when somebody joins) the
// Welcome as MLS messages, and the epoch the commit was made in (the one before it).
struct CommitOut {
  Bytes commit;
  std::optional<Bytes> welcome;
  std::uint64_t epoch = 0;
};

// ---- rules ----
// The conversation's rules; none for a group without them.
CryptoResult<std::optional<GroupState>> group_rules_get(const CryptoHandle& handle, std::string_view conversation_id);

// ---- key packages ----
// `count` fresh key packages, and one last-resort package after them when asked; each is an
// encoded KeyPackage for upload. Their private keys stay in the store until a Welcome uses
// them (a last-resort one stays after that too).
CryptoResult<std::vector<Bytes>> key_packages_make(const CryptoHandle& handle, std::uint32_t count, bool last_resort);
// A claimed key package, checked as every group change checks it before adding it.
CryptoResult<mls::KeyPackage> key_package_read(ByteView bytes);

// ---- creation ----
// A group holding only this device, with the rules in its group context.
CryptoStatus group_create(const CryptoHandle& handle, std::string_view conversation_id, const GroupState& rules);
CryptoStatus group_create(const CryptoHandle& handle, std::string_view conversation_id, const GroupSeed& seed);
// One pending commit adding the devices of the key packages; `chosen` are the people the
// person picked (a new person must be among them when the group has rules).
CryptoResult<CommitOut> group_add_members(const CryptoHandle& handle, std::string_view conversation_id,
                                          std::span<const Bytes> key_packages, std::span<const std::string> chosen);
inline CryptoResult<CommitOut> group_add_devices(const CryptoHandle& handle, std::string_view conversation_id,
                                                 std::span<const Bytes> key_packages,
                                                 std::span<const std::string> chosen) {
  return group_add_members(handle, conversation_id, key_packages, chosen);
}

// ---- application messages and member queries ----
// The content framed, padded and encrypted for the group. Refused while an own commit is
// pending (CommitPending) and while a member's identity is not trusted (IdentityNotVerified
// with the user ids joined by ",").
CryptoResult<Bytes> message_encrypt(const CryptoHandle& handle, std::string_view conversation_id, ByteView content);
CryptoResult<std::uint64_t> group_epoch(const CryptoHandle& handle, std::string_view conversation_id);
// Every member leaf in leaf order.
CryptoResult<std::vector<MemberIdentity>> group_members(const CryptoHandle& handle, std::string_view conversation_id);
// The members (other than this account) to whom sending is held: a changed key, and while
// strict is on any identity that is not verified. Saves when it raised an event.
CryptoResult<std::vector<std::string>> group_identity_check(const CryptoHandle& handle,
                                                            std::string_view conversation_id);
inline CryptoResult<std::vector<std::string>> held_members(const CryptoHandle& handle,
                                                           std::string_view conversation_id) {
  return group_identity_check(handle, conversation_id);
}
inline CryptoResult<std::vector<std::string>> group_unconfirmed_members(const CryptoHandle& handle,
                                                                        std::string_view conversation_id) {
  return group_identity_check(handle, conversation_id);
}

// ---- incoming messages ----
struct ProcessedApplication {
  std::string conversation_id;
  MemberIdentity sender;
  Bytes content;
};
struct ProcessedCommit {
  std::string conversation_id;
  std::vector<MemberIdentity> added;
  std::vector<MemberIdentity> removed;
  std::uint64_t epoch = 0;  // the epoch the commit was made in
};
struct ProcessedNothing {
  std::string conversation_id;
};
using ProcessResult = std::variant<ProcessedApplication, ProcessedCommit, ProcessedNothing>;
std::string_view processed_conversation(const ProcessResult& result) noexcept;

// One envelope's MLS message (not a Welcome) applied to its conversation's group.
CryptoResult<ProcessResult> message_process(const CryptoHandle& handle, ByteView message);

// ---- joining ----
// Joins the group of a Welcome (replacing an older group of the conversation when its rules
// allow it); returns the conversation id.
CryptoResult<std::string> group_join(const CryptoHandle& handle, ByteView welcome);

// ---- commits ----
// A pending commit that adds devices; an old leaf of a device among added_device_ids is
// replaced in the same commit.
CryptoResult<CommitOut> group_commit(const CryptoHandle& handle, std::string_view conversation_id,
                                     std::span<const Bytes> key_packages, std::span<const std::string> chosen,
                                     std::span<const std::string> added_device_ids);
// Makes the pending commit the group's state; returns the new epoch (the current one when
// nothing was pending).
CryptoResult<std::uint64_t> group_merge_pending(const CryptoHandle& handle, std::string_view conversation_id);
CryptoStatus group_discard_pending(const CryptoHandle& handle, std::string_view conversation_id);

// ---- devices ----
// A pending commit removing the leaves of these devices.
CryptoResult<CommitOut> group_devices_remove(const CryptoHandle& handle, std::string_view conversation_id,
                                             std::span<const std::string> device_ids);
// A pending commit replacing the old leaves of devices that joined again by their new key
// packages.
CryptoResult<CommitOut> group_devices_readd(const CryptoHandle& handle, std::string_view conversation_id,
                                            std::span<const Bytes> key_packages,
                                            std::span<const std::string> device_ids);

// ---- rules change, leaving, secrets, forgetting ----
CryptoResult<CommitOut> group_rules_set(const CryptoHandle& handle, std::string_view conversation_id,
                                        const GroupState& rules);
// This device's proposal to leave the group, for another member to commit.
CryptoResult<Bytes> group_self_remove(const CryptoHandle& handle, std::string_view conversation_id);
// MLS-Exporter(label, context, length) of the current epoch.
CryptoResult<SecretBytes> group_export_secret(const CryptoHandle& handle, std::string_view conversation_id,
                                              ByteView label, ByteView context, std::uint32_t length);
// Drops everything this device keeps of the conversation's group (no message is sent).
CryptoStatus group_forget(const CryptoHandle& handle, std::string_view conversation_id);

}  // namespace melvok_crypto
