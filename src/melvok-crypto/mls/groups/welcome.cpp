#include "melvok-crypto/mls/groups/welcome.hpp"

#include "melvok-crypto/mls/groups/group_internal.hpp"
#include "melvok-crypto/mls/groups/key_packages.hpp"
#include "melvok-crypto/mls/signing.hpp"
#include "melvok-crypto/mls/tree_math.hpp"

namespace melvok_crypto::mls {

namespace tm = tree_math;

struct WelcomeData {
  std::unique_ptr<GroupData> group;
  KeyPackageBundle bundle;
  Bytes ref;
  LeafIndex signer = 0;
  ExtensionList group_info_extensions;
};

StagedWelcome::StagedWelcome(std::unique_ptr<WelcomeData> data) : data_(std::move(data)) {}
StagedWelcome::StagedWelcome(StagedWelcome&&) noexcept = default;
StagedWelcome& StagedWelcome::operator=(StagedWelcome&&) noexcept = default;
StagedWelcome::~StagedWelcome() = default;

ByteView StagedWelcome::group_id() const noexcept { return data_->group->context.group_id; }
const GroupContext& StagedWelcome::context() const noexcept { return data_->group->context; }
const RatchetTree& StagedWelcome::tree() const noexcept { return data_->group->tree; }
LeafIndex StagedWelcome::own_leaf() const noexcept { return data_->group->keys.leaf(); }
LeafIndex StagedWelcome::signer() const noexcept { return data_->signer; }
const LeafNode& StagedWelcome::signer_leaf() const noexcept { return *data_->group->tree.leaf(data_->signer); }
const ExtensionList& StagedWelcome::group_info_extensions() const noexcept { return data_->group_info_extensions; }
const KeyPackage& StagedWelcome::key_package() const noexcept { return data_->bundle.key_package; }
ByteView StagedWelcome::key_package_ref() const noexcept { return data_->ref; }
ByteView StagedWelcome::epoch_authenticator() const noexcept { return data_->group->secrets.epoch_authenticator; }

Result<OpenedWelcome> open_welcome(const Suite& suite, const Storage& storage, const Welcome& welcome,
                                   const EncryptedGroupSecrets& entry, ByteView init_private_key) {
  if (welcome.cipher_suite != suite.id()) return fail(Errc::InvalidInput, "Welcome of another suite");
  OpenedWelcome out;
  MLS_TRY(SecretBytes secrets_bytes,
          decrypt_with_label(suite, init_private_key, "Welcome", welcome.encrypted_group_info,
                             entry.encrypted_group_secrets.kem_output, entry.encrypted_group_secrets.ciphertext));
  MLS_TRY(out.secrets, decode<GroupSecrets>(secrets_bytes));
  // Reinitialised and branched groups (resumption PSKs with usage reinit or branch) are not
  // joined: the checks they need against the old group are not made here.
  for (const PreSharedKeyID& id : out.secrets.psks) {
    if (id.psktype == PskType::resumption && id.usage != ResumptionPskUsage::application) {
      return fail(Errc::InvalidPsk, "reinit and branch Welcomes are not supported");
    }
  }
  MLS_TRY(out.psk_secret, psk_secret_for(suite, storage, {}, nullptr, out.secrets.psks));
  MLS_TRY(SecretBytes welcome_secret, derive_welcome_secret(suite, out.secrets.joiner_secret, out.psk_secret));
  MLS_TRY(AeadKeyNonce kn, welcome_key_nonce(suite, welcome_secret));
  auto opened = suite.aead_open(kn.key, kn.nonce, {}, welcome.encrypted_group_info);
  if (!opened) return fail(Errc::DecryptionFailed, "group info");
  MLS_TRY(out.group_info, decode<GroupInfo>(*opened));
  const GroupContext& context = out.group_info.group_context;
  if (context.cipher_suite != welcome.cipher_suite) return fail(Errc::InvalidInput, "group info of another suite");
  MLS_TRY(out.epoch_secrets, derive_epoch_secrets(suite, out.secrets.joiner_secret, out.psk_secret, context));
  if (!verify_confirmation_tag(suite, out.epoch_secrets.confirmation_key, context.confirmed_transcript_hash,
                               out.group_info.confirmation_tag)) {
    return fail(Errc::InvalidConfirmationTag);
  }
  return out;
}

Result<StagedWelcome> StagedWelcome::stage(Provider& provider, const Welcome& welcome, const JoinOptions& options) {
  MLS_TRY(const Suite* suite_ptr, suite_for(welcome.cipher_suite));
  const Suite& suite = *suite_ptr;
  auto data = std::make_unique<WelcomeData>();

  // This client's entry among the secrets.
  const EncryptedGroupSecrets* mine = nullptr;
  for (const EncryptedGroupSecrets& s : welcome.secrets) {
    MLS_TRY(auto bundle, load_key_package_bundle(provider.storage, s.new_member));
    if (!bundle) continue;
    data->bundle = std::move(*bundle);
    data->ref = s.new_member;
    mine = &s;
    break;
  }
  if (mine == nullptr) return fail(Errc::InvalidKeyPackage, "no key package of this client in the Welcome");
  const KeyPackage& kp = data->bundle.key_package;
  if (kp.cipher_suite != welcome.cipher_suite) return fail(Errc::InvalidKeyPackage, "cipher suite differs");

  MLS_TRY(OpenedWelcome opened, open_welcome(suite, provider.storage, welcome, *mine, data->bundle.init_private_key));
  GroupSecrets& secrets = opened.secrets;
  GroupInfo& info = opened.group_info;
  EpochSecrets& es = opened.epoch_secrets;
  const GroupContext& context = info.group_context;
  if (context.version != kp.version) return fail(Errc::InvalidInput, "group info of another version");

  // The tree: given, or carried in the GroupInfo; it must hash to the context's tree hash
  // and pass the full validation.
  RatchetTree tree;
  if (options.tree) {
    tree = *options.tree;
  } else if (const Extension* ext = info.extensions.find(extension_type::ratchet_tree)) {
    MLS_TRY(tree, decode<RatchetTree>(ext->extension_data));
  } else {
    return fail(Errc::InvalidInput, "no ratchet tree for the Welcome");
  }
  if (tree.tree_hash(suite) != context.tree_hash) return fail(Errc::InvalidTreeHash);
  MLS_CHECK(tree.validate(suite, context.group_id, context.extensions));
  const LeafNode* signer = tree.leaf(info.signer);
  if (signer == nullptr) return fail(Errc::InvalidSender, "group info signer is not a member");
  MLS_CHECK(verify_group_info(suite, info, signer->signature_key));
  auto own = tree.find_leaf(kp.leaf_node);
  if (!own) return fail(Errc::InvalidInput, "this client's leaf is not in the tree");
  if (*own == info.signer) return fail(Errc::InvalidSender, "group info signed by the joiner's leaf");

  TreeKemPrivate keys(*own, data->bundle.encryption_private_key);
  if (secrets.path_secret) {
    const NodeIndex ancestor = tm::common_ancestor(tm::leaf_to_node(*own), tm::leaf_to_node(info.signer));
    MLS_CHECK(keys.implant(suite, tree, ancestor, *secrets.path_secret));
  }

  auto g = std::make_unique<GroupData>();
  g->suite = &suite;
  g->settings = options.settings;
  MLS_TRY(g->interim_transcript_hash,
          interim_transcript_hash(suite, context.confirmed_transcript_hash, info.confirmation_tag));
  g->confirmation_tag = info.confirmation_tag;
  g->context = context;
  g->tree = std::move(tree);
  g->keys = std::move(keys);
  MessageEpoch e;
  e.epoch = context.epoch;
  e.context = context;
  e.sender_data_secret = std::move(es.sender_data_secret);
  e.membership_key = std::move(es.membership_key);
  e.secret_tree = SecretTree(suite, es.encryption_secret, g->tree.leaf_count());
  g->secrets.init_secret = std::move(es.init_secret);
  g->secrets.exporter_secret = std::move(es.exporter_secret);
  g->secrets.external_secret = std::move(es.external_secret);
  g->secrets.resumption_psk = std::move(es.resumption_psk);
  g->secrets.epoch_authenticator = std::move(es.epoch_authenticator);
  g->resumption_psks.push_back(ResumptionPsk{context.epoch, g->secrets.resumption_psk});
  g->epochs.emplace(context.epoch, std::move(e));
  data->signer = info.signer;
  data->group_info_extensions = std::move(info.extensions);
  data->group = std::move(g);
  return StagedWelcome(std::move(data));
}

Result<Group> StagedWelcome::finish(Provider& provider) && {
  if (!data_ || !data_->group) return fail(Errc::InvalidInput, "Welcome already used");
  GroupData& g = *data_->group;
  if (group_exists(provider.storage, g.id())) return fail(Errc::InvalidInput, "a group with this id is stored");
  MLS_CHECK(write_all(provider.storage, g));
  if (!data_->bundle.last_resort()) delete_key_package_bundle(provider.storage, data_->ref);
  return GroupAccess::make(std::move(data_->group));
}

}  // namespace melvok_crypto::mls
