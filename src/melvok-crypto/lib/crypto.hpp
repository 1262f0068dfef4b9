#pragma once
// melvok_crypto: the crypto library's own operations.
//
//   error.hpp              CryptoError (nine cases), crypto_error_text, the library's fixed texts
//   pins.hpp               pins, safety code, security events
//   identity.hpp           identity export, inspect, import, fingerprint
//   link.hpp               link code, link keys, link payload seal/open, link hash
//   attachment.hpp         sealed attachment files
//   franking.hpp           vault identifier, franking keys and tags
// store/ (the bottom layer: it reaches nothing of groups/)
//   store/records.hpp      AppState, SigningKeyPair, Pin, SecurityEvent and their compact JSON
//   store/json.hpp         the compact writer and strict reader behind the records
//   store/state.hpp        the crypto state, its lock (state_lock, poisoning, restore),
//                          the MLS storage map, conversation_known, the held-save scope
//                          (saves_hold, SavesHeld)
//   store/store.hpp        crypto_store_open, store_sweep_partials and the sealed SQLite kv
//                          store (state_save)
//   store/state_file.hpp   melvok-crypto.state: the sealed AppState handed between stores
// groups/
//   groups/groups.hpp      the conversations' groups: key packages, create, add, encrypt,
//                          member queries, process, join, commit / merge / discard, remove and
//                          re-add devices, rules get / set, leave, export secrets, forget
//   groups/group_rules.hpp GroupState, its JSON and the 0xF0A1 extension, the rule checks
//   groups/device_cert.hpp the device certificate in every credential, credential_read / peek
//   groups/members.hpp     recording the members' devices a group change reveals
//   groups/frame.hpp       the padded plaintext frame of application messages
// Internal to the group operations (not for callers): groups/group_engine.hpp,
// groups/commit_judge.hpp; groups/group_test_hooks.hpp is linked by tests only
// (melvok_crypto_group_test_hooks).
#include "melvok-crypto/lib/attachment.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/lib/groups/device_cert.hpp"
#include "melvok-crypto/lib/groups/frame.hpp"
#include "melvok-crypto/lib/groups/group_rules.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/groups/members.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "melvok-crypto/lib/store/state_file.hpp"
#include "melvok-crypto/lib/store/store.hpp"
