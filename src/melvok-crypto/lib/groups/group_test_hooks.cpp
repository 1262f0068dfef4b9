/*
 * Runs group creation, commits, merges, key package making and encryption straight on the MLS
 * engine, without calling the checks of group_rules.cpp. Work on an existing group is a lambda
 * given to with_group, which supplies the state guard, the engine and the group; the lambda hands
 * the group to group_keep_saved before it returns its result. The two functions that need no
 * existing group take the state lock themselves and finish with state_save. When saving fails, the
 * error replaces the result.
 */
#include "melvok-crypto/lib/groups/group_test_hooks.hpp"

#include <algorithm>

#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/store/json.hpp"

namespace melvok_crypto::test_hooks {

CryptoResult<CommitOut> commit_raw(const CryptoHandle& handle, std::string_view conversation_id,
                                   const RawCommit& commit) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<CommitOut> {
    mls::CommitOptions options;
    // Goes through the members rather than the given ids, so an id without a leaf is silently
    // ignored and every leaf that carries a listed id is removed.
    for (const auto& m : peeked_members(group->group.tree())) {
      if (std::find(commit.remove_devices.begin(), commit.remove_devices.end(), m.device.device_id) !=
          commit.remove_devices.end()) {
        options.remove.push_back(m.leaf);
      }
    }
    options.group_context_extensions = commit.extensions;
    for (const auto& bytes : commit.add) {
      // Bytes that don't decode end the work as a malformed error while only options has been
      // filled, before the engine is asked to commit.
      auto kp = mls::decode<mls::KeyPackage>(bytes);
      if (!kp) return crypto_fail(CryptoError::malformed(kp.error().render()));
      options.add.push_back(std::move(*kp));
    }
    options.include_queued = commit.include_queued;
    options.test_hooks.commit = commit.tamper;
    auto made = group->group.commit(engine.provider, leaf_private_key(guard.app()), options);
    if (!made) return crypto_fail(engine_error(made.error()));
    // The group is moved away here and must not be used afterwards; made is a separate value and
    // stays usable. Saving comes before commit_out, so no commit is handed out whose pending state
    // wasn't stored.
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return commit_out(*made);
  };
  return with_group(handle, conversation_id, work);
}

CryptoResult<std::uint64_t> merge_raw(const CryptoHandle& handle, std::string_view conversation_id) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<std::uint64_t> {
    // The epoch is kept in its own variable because the group is moved into group_keep_saved
    // before the return.
    auto epoch = group->group.merge_pending_commit(engine.provider);
    if (!epoch) return crypto_fail(engine_error(epoch.error()));
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return *epoch;
  };
  return with_group(handle, conversation_id, work);
}

CryptoStatus group_create_raw(const CryptoHandle& handle, std::string_view conversation_id, const RawGroup& raw) {
  auto guard = state_lock(handle);
  AppState& app = guard.app();
  // Needed even when raw brings its own credential, as the signature key is always taken from
  // here. A test can thus pair a foreign credential with this device's key.
  auto credential = credential_make(app);
  if (!credential) return crypto_fail(credential.error());
  mls::GroupCreateOptions options;
  options.group_id = primitives::to_bytes(id_bytes(conversation_id));
  options.cipher_suite = kCipherSuite;
  options.credential = raw.credential ? *raw.credential : credential->credential;
  options.signature_public_key = credential->signature_key;
  options.capabilities = raw.capabilities ? *raw.capabilities : leaf_capabilities();
  options.lifetime = mls::default_lifetime(now_seconds());
  options.group_context_extensions = raw.extensions;
  options.settings = group_settings();
  Engine engine(guard);
  auto group = mls::Group::create(engine.provider, leaf_private_key(app), options);
  if (!group) return crypto_fail(engine_error(group.error()));
  // Unlike group_keep_saved, this call is followed by a separate save: the group and its entry in
  // the conversation list go out together with the state_save at the end.
  group_keep(guard, conversation_id, std::make_unique<MlsGroup>(std::move(*group)));
  // An id that is no text cannot be listed (the state is JSON); the group is stored anyway.
  if (json::valid_utf8(conversation_id)) app.conversations.emplace_back(conversation_id);
  return state_save(guard);
}

CryptoResult<Bytes> key_package_raw(const CryptoHandle& handle, const RawKeyPackage& raw) {
  auto guard = state_lock(handle);
  const AppState& app = guard.app();
  auto credential = credential_make(app);
  if (!credential) return crypto_fail(credential.error());
  mls::KeyPackageOptions options;
  options.cipher_suite = kCipherSuite;
  options.credential = raw.credential ? *raw.credential : credential->credential;
  options.signature_public_key = credential->signature_key;
  options.capabilities = raw.capabilities ? *raw.capabilities : leaf_capabilities();
  options.lifetime = mls::default_lifetime(now_seconds());
  options.last_resort = raw.last_resort;
  Engine engine(guard);
  auto made = mls::make_key_package(engine.provider, leaf_private_key(app), options);
  if (!made) return crypto_fail(engine_error(made.error()));
  // Saved before the package is returned: a package given out without its stored private keys
  // could not be used to open a Welcome later.
  if (auto s = state_save(guard); !s) return crypto_fail(s.error());
  return std::move(made->encoded);
}

CryptoResult<Bytes> encrypt_raw(const CryptoHandle& handle, std::string_view conversation_id, ByteView data) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<Bytes> {
    auto message = group->group.encrypt(engine.provider, leaf_private_key(guard.app()), data);
    if (!message) return crypto_fail(engine_error(message.error()));
    // Encrypting uses up a message key and moves the sender's ratchet on. The new state is saved
    // before the message leaves, as going back to an older state would use the same key again.
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return message_bytes(*message);
  };
  return with_group(handle, conversation_id, work);
}

}  // namespace melvok_crypto::test_hooks
