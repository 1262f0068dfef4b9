#include "melvok-crypto/lib/link.hpp"

#include <cstdio>
#include <initializer_list>

#include "melvok-crypto/primitives/hash.hpp"
#include "melvok-crypto/primitives/suite.hpp"

namespace melvok_crypto {

namespace p = primitives;

namespace {

const p::Suite& provider() { return p::Suite::xwing_chacha20poly1305(); }

CryptoError provider_error(p::Error e) { return CryptoError::mls(std::string(p::error_name(e))); }

void append_u32be(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

Bytes link_info(ByteView context) {
  Bytes info(kLinkInfoLabel.begin(), kLinkInfoLabel.end());
  info.push_back(0);
  info.insert(info.end(), context.begin(), context.end());
  return info;
}

CryptoResult<Bytes> link_auth(ByteView secret, ByteView context, ByteView public_key, ByteView body) {
  const ByteView parts[] = {context, public_key, body};
  return link_derive(secret, kLinkAuthLabel, parts);
}

}  // namespace

CryptoResult<Bytes> link_derive(ByteView secret, std::string_view label, std::span<const ByteView> parts) {
  if (secret.size() < kLinkSecretMinSize) return crypto_fail(CryptoError::malformed(texts::kLinkSecret));
  std::size_t size = label.size() + 1;
  for (ByteView part : parts) size += 4 + part.size();
  Bytes info;
  info.reserve(size);
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(0);
  for (ByteView part : parts) {
    append_u32be(info, part.size());
    info.insert(info.end(), part.begin(), part.end());
  }
  return p::hmac_sha256(secret, info);
}

CryptoResult<std::string> link_code(ByteView secret, ByteView first_part, ByteView second_part) {
  const ByteView parts[] = {first_part, second_part};
  auto d = link_derive(secret, kLinkCodeLabel, parts);
  if (!d) return crypto_fail(d.error());
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 8; ++i) n = (n << 8) | (*d)[i];
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(n % 1000000));
  return std::string(buf, 6);
}

CryptoResult<LinkKeys> link_keys_make(p::RandomSource& random) {
  auto ikm = random.secret_bytes(32);
  if (!ikm) return crypto_fail(provider_error(ikm.error()));
  auto pair = provider().hpke_derive_keypair(*ikm);
  if (!pair) return crypto_fail(provider_error(pair.error()));
  auto secret = random.secret_bytes(kLinkSecretSize);
  if (!secret) return crypto_fail(provider_error(secret.error()));
  return LinkKeys{std::move(pair->private_key), std::move(pair->public_key), std::move(*secret)};
}

CryptoResult<LinkKeys> link_keys_make() { return link_keys_make(p::os_random()); }

CryptoResult<Bytes> link_payload_seal(ByteView recipient_public_key, ByteView context, ByteView secret,
                                      ByteView plaintext, p::RandomSource& random) {
  auto sealed = provider().hpke_seal(recipient_public_key, link_info(context), {}, plaintext, random);
  if (!sealed) return crypto_fail(provider_error(sealed.error()));
  Bytes out;
  out.reserve(4 + sealed->enc.size() + sealed->ciphertext.size() + kLinkAuthSize);
  append_u32be(out, sealed->enc.size());
  out.insert(out.end(), sealed->enc.begin(), sealed->enc.end());
  out.insert(out.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  auto auth = link_auth(secret, context, recipient_public_key, out);
  if (!auth) return crypto_fail(auth.error());
  out.insert(out.end(), auth->begin(), auth->end());
  return out;
}

CryptoResult<Bytes> link_payload_seal(ByteView recipient_public_key, ByteView context, ByteView secret,
                                      ByteView plaintext) {
  return link_payload_seal(recipient_public_key, context, secret, plaintext, p::os_random());
}

CryptoResult<SecretBytes> link_payload_open(ByteView private_key, ByteView context, ByteView own_public_key,
                                            ByteView secret, ByteView sealed) {
  if (sealed.size() < 4 + kLinkAuthSize) return crypto_fail(CryptoError::malformed(texts::kLinkPayload));
  const ByteView body = sealed.first(sealed.size() - kLinkAuthSize);
  const ByteView given = sealed.last(kLinkAuthSize);
  auto expected = link_auth(secret, context, own_public_key, body);
  if (!expected) return crypto_fail(expected.error());
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kLinkAuthSize; ++i) difference |= static_cast<std::uint8_t>((*expected)[i] ^ given[i]);
  if (difference != 0) return crypto_fail(CryptoError::refused(texts::kLinkPayloadNotFromScanner));

  const std::uint64_t enc_size = (std::uint64_t{body[0]} << 24) | (std::uint64_t{body[1]} << 16) |
                                 (std::uint64_t{body[2]} << 8) | body[3];
  if (body.size() < 4 + enc_size) return crypto_fail(CryptoError::malformed(texts::kLinkPayload));
  const ByteView enc = body.subspan(4, static_cast<std::size_t>(enc_size));
  const ByteView ciphertext = body.subspan(4 + static_cast<std::size_t>(enc_size));
  auto plain = provider().hpke_open(private_key, enc, link_info(context), {}, ciphertext);
  if (!plain) return crypto_fail(CryptoError::malformed(texts::kLinkPayloadCannotBeOpened));
  SecretBytes out(plain->begin(), plain->end());
  p::secure_zero(*plain);
  return out;
}

CryptoResult<Bytes> link_hash(ByteView data) { return p::sha256(data); }

}  // namespace melvok_crypto
