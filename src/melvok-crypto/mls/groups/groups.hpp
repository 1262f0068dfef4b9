#pragma once
// melvok_crypto::mls, group layer: an RFC 9420 member's groups on top of the engine's core.
//
// Everything a group knows lives in a byte map the caller persists (Storage; MemoryStorage
// for tests): one key prefix per group, so groups can be listed (list_groups) and deleted
// (delete_group) whole; key package bundles and external PSKs are global items. Operations
// take a Provider {storage, random, now} and write the items they change as they go; a Group
// object can always be dropped and loaded again (Group::load) with nothing lost.
//
//   key_packages.hpp  make_key_package (init key from 32 fresh random bytes, fresh leaf key,
//                     lifetime, last_resort extension), the stored bundles, check_key_package
//   group.hpp         Group: create; load; settings (GroupSettings: public/private handshake,
//                     padding, past epochs kept, resumption PSKs kept, ratchet tree extension,
//                     out-of-order tolerance, maximum forward distance); encrypt (always a
//                     PrivateMessage); propose_remove_self; commit (Removes, one
//                     GroupContextExtensions, Adds, the queued proposals by reference; an
//                     UpdatePath where RFC 9420 requires it; a Welcome with GroupInfo, ratchet
//                     tree extension and each joiner's path secret) kept as the pending commit
//                     across restarts until merge_pending_commit / discard_pending_commit;
//                     process (PrivateMessage, PublicMessage when accept_public is set; full
//                     section 12 validation; late application messages of kept epochs), which
//                     returns an ApplicationMessage, a ReceivedProposal (store_proposal keeps it)
//                     or a StagedCommit to inspect (committer, proposals and their senders,
//                     added key packages, removed leaves, new extensions, path leaf,
//                     removes_me) and merge_staged_commit; export_secret (MLS-Exporter)
//   welcome.hpp       StagedWelcome: stage (decrypt and check, writes nothing; the caller looks
//                     at group id, members, extensions and signer) and finish (writes the group,
//                     removes the used bundle unless it is a last-resort one)
//   storage.hpp       Storage, Provider, key layout, list_groups, delete_group, external PSKs
//
// Only members send: external senders, new-member proposals and external commits are refused,
// and so are Welcomes of reinitialised or branched groups. Key package lifetimes are checked
// for what this member sends (Provider::now), not for leaves received from others.
//
// Failures are the core's Error values; their texts never contain key material. Capability
// refusals say "not supported by all group members".
#include "melvok-crypto/mls/groups/group.hpp"
#include "melvok-crypto/mls/groups/key_packages.hpp"
#include "melvok-crypto/mls/groups/settings.hpp"
#include "melvok-crypto/mls/groups/storage.hpp"
#include "melvok-crypto/mls/groups/welcome.hpp"
