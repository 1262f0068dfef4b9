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
#include "melvok-crypto/lib/attachment.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "melvok-crypto/lib/members.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "melvok-crypto/lib/records.hpp"
#include "melvok-crypto/lib/state.hpp"
#include "melvok-crypto/lib/state_file.hpp"
#include "melvok-crypto/lib/store.hpp"
