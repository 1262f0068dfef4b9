#pragma once
// melvok_crypto: the crypto library's own operations.
//
//   error.hpp       CryptoError (nine cases), crypto_error_text, the library's fixed texts
//   records.hpp     AppState, SigningKeyPair, Pin, SecurityEvent and their compact JSON
//   json.hpp        the compact writer and strict reader behind the records
//   state.hpp       the crypto state, its lock (state_lock, poisoning, restore),
//                   the MLS storage map, conversation_known
//   store.hpp       crypto_store_open and the sealed SQLite kv store (state_save)
//   state_file.hpp  melvok-crypto.state: the sealed AppState handed between stores
//   pins.hpp        pins, safety code, security events
//   members.hpp     recording the members' devices a group change reveals
//   identity.hpp    identity export, inspect, import, fingerprint
//   link.hpp        link code, link keys, link payload seal/open, link hash
//   attachment.hpp  sealed attachment files
//   franking.hpp    vault identifier, franking keys and tags
//   groups.hpp      the conversations' groups: key packages, create, add, encrypt, member
//                   queries, process, join, commit / merge / discard, remove and re-add
//                   devices, rules get / set, leave, export secrets, forget
//   group_rules.hpp GroupState, its JSON and the 0xF0A1 extension, the rule checks
//   device_cert.hpp the device certificate in every credential, credential_read / peek
//   frame.hpp       the padded plaintext frame of application messages
// Internal to the group operations (not for callers): group_engine.hpp, commit_judge.hpp;
// group_test_hooks.hpp is linked by tests only (melvok_crypto_group_test_hooks).
#include "melvok-crypto/lib/attachment.hpp"
#include "melvok-crypto/lib/device_cert.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/frame.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/lib/group_rules.hpp"
#include "melvok-crypto/lib/groups.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "melvok-crypto/lib/members.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "melvok-crypto/lib/records.hpp"
#include "melvok-crypto/lib/state.hpp"
#include "melvok-crypto/lib/state_file.hpp"
#include "melvok-crypto/lib/store.hpp"
