#pragma once
// Joining a group from a Welcome (RFC 9420 section 12.4.3.1) in two steps: stage() decrypts and
// checks everything and writes nothing, so the caller can look at the group it would join and
// refuse it; finish() writes the group and removes the used key package bundle (a last-resort
// bundle stays).
#include <memory>
#include <optional>

#include "melvok-crypto/mls/groups/group.hpp"
#include "melvok-crypto/mls/key_schedule.hpp"

namespace melvok_crypto::mls {

struct WelcomeData;

// The first half of joining: this client's GroupSecrets decrypted with the init key, the PSKs
// found, the GroupInfo decrypted, and the epoch's secrets with the confirmation tag checked.
// The GroupInfo's signature is not checked here (its key is in the tree).
struct OpenedWelcome {
  GroupSecrets secrets;
  SecretBytes psk_secret;
  GroupInfo group_info;
  EpochSecrets epoch_secrets;
};
Result<OpenedWelcome> open_welcome(const Suite& suite, const Storage& storage, const Welcome& welcome,
                                   const EncryptedGroupSecrets& entry, ByteView init_private_key);

struct JoinOptions {
  GroupSettings settings;
  // The ratchet tree, when the Welcome's GroupInfo does not carry it.
  std::optional<RatchetTree> tree;
};

class StagedWelcome {
 public:
  StagedWelcome(StagedWelcome&&) noexcept;
  StagedWelcome& operator=(StagedWelcome&&) noexcept;
  ~StagedWelcome();

  // Finds this client's key package bundle among the Welcome's secrets, decrypts the group
  // secrets and the GroupInfo, verifies its signature, the tree (hash and full validation)
  // and the confirmation tag, and builds the group's first epoch. Pre-shared keys come from
  // the storage (external PSKs; resumption PSKs of stored groups).
  static Result<StagedWelcome> stage(Provider& provider, const Welcome& welcome, const JoinOptions& options);

  ByteView group_id() const noexcept;
  const GroupContext& context() const noexcept;
  const RatchetTree& tree() const noexcept;
  LeafIndex own_leaf() const noexcept;
  // The member that signed the GroupInfo (its leaf is checked to be a member).
  LeafIndex signer() const noexcept;
  const LeafNode& signer_leaf() const noexcept;
  const ExtensionList& group_info_extensions() const noexcept;
  const KeyPackage& key_package() const noexcept;
  ByteView key_package_ref() const noexcept;
  ByteView epoch_authenticator() const noexcept;

  // Writes the group. Refused when a group with this id is stored already (delete it first).
  Result<Group> finish(Provider& provider) &&;

 private:
  explicit StagedWelcome(std::unique_ptr<WelcomeData> data);
  std::unique_ptr<WelcomeData> data_;
};

}  // namespace melvok_crypto::mls
