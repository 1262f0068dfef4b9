#pragma once
// melvok_crypto::mls: the state-free core of our RFC 9420 engine, generic over the cipher
// suites 0x0001, 0x0003 and 0x004D (X-Wing) of the primitives library.
//
//   error.hpp           Error {Errc, detail}, Result<T>, Status; stable case names
//   codec.hpp           Reader / Writer of the presentation language (strict, bounded)
//   types.hpp           code points: content types, wire formats, extension types, ...
//   tree_structs.hpp    Extension(List), Capabilities, Credential, LeafNode, ParentNode, Node,
//                       HPKECiphertext, UpdatePath(Node), KeyPackage
//   group_structs.hpp   GroupContext, RequiredCapabilities, ExternalSender, PreSharedKeyID, the
//                       proposals, ProposalOrRef, Commit, GroupInfo, GroupSecrets, Welcome
//   message_structs.hpp Sender, FramedContent, FramedContentAuthData, PublicMessage,
//                       PrivateMessage, SenderData, MLSMessage, AuthenticatedContent
//   crypto.hpp          suite_for, RefHash, ExpandWithLabel, DeriveSecret, DeriveTreeSecret,
//                       Sign/VerifyWithLabel, Encrypt/DecryptWithLabel, KeyPackageRef, ProposalRef
//   signing.hpp         signing and checking LeafNode, KeyPackage, GroupInfo
//   tree_math.hpp       array-tree index arithmetic
//   ratchet_tree.hpp    RatchetTree (add/update/remove, resolution, filtered path, tree and parent
//                       hashes, validation) and LeafNode validation
//   key_schedule.hpp    epoch secrets, PSK secret, exporter, external init, transcript hashes,
//                       confirmation tag, Welcome key
//   secret_tree.hpp     SecretTree with out-of-order window and forward distance; sender data keys
//   framing.hpp         signing FramedContent; PublicMessage and PrivateMessage protection
//   treekem.hpp         TreeKemPrivate; making, merging and decrypting UpdatePaths
#include "melvok-crypto/mls/codec.hpp"
#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/error.hpp"
#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/group_structs.hpp"
#include "melvok-crypto/mls/key_schedule.hpp"
#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"
#include "melvok-crypto/mls/secret_tree.hpp"
#include "melvok-crypto/mls/signing.hpp"
#include "melvok-crypto/mls/tree_math.hpp"
#include "melvok-crypto/mls/tree_structs.hpp"
#include "melvok-crypto/mls/treekem.hpp"
#include "melvok-crypto/mls/types.hpp"
