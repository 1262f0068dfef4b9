// MLSMessage: decoding, and the unprotect paths of PublicMessage and PrivateMessage with a
// fixed group so hostile messages reach the crypto code.
#include "fuzz_common.hpp"
#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/message_structs.hpp"

namespace mls = melvok_crypto::mls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The Welcome only gives the storage an initial value; a successful decode replaces it.
  mls::MLSMessage storage{mls::Welcome{}};
  const mls::MLSMessage* message = mls_fuzz::decode_round_trip(data, size, storage);
  if (message == nullptr) return 0;
  const mls::Suite& suite = **mls::suite_for(mls::cipher_suite::x25519_chacha20poly1305_sha256_ed25519);
  mls::GroupContext context;
  context.cipher_suite = suite.id();
  const mls::Bytes secret(32, 0x42);
  // Only these two bodies go further; a Welcome, for example, ends after the round trip.
  if (const auto* pub = std::get_if<mls::PublicMessage>(&message->body)) {
    auto content = mls::unprotect_public(suite, *pub, context, secret);
    // The signature step needs the content that unprotect_public returns, so a message failing
    // there skips it.
    if (content) (void)mls::verify_framed_content(suite, secret, *content, context);
  } else if (const auto* priv = std::get_if<mls::PrivateMessage>(&message->body)) {
    // Built anew for each input, so no state of the tree carries over to the next message. The
    // protection below points to it, so it has to be declared first.
    mls::SecretTree tree(suite, secret, 4, {4, 16});
    mls::PrivateProtection protection{secret, &tree, 0};
    (void)mls::unprotect_private(suite, *priv, protection);
  }
  return 0;
}
