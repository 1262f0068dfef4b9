#include "melvok-crypto/lib/groups/device_cert.hpp"

#include <cstring>

#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/store/json.hpp"
#include "melvok-crypto/primitives/ed25519.hpp"

namespace melvok_crypto {

namespace {

void put_u32_prefixed(Bytes& out, ByteView data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  const std::size_t at = out.size();
  out.resize(at + 4 + data.size());
  out[at] = static_cast<std::uint8_t>(n >> 24);
  out[at + 1] = static_cast<std::uint8_t>(n >> 16);
  out[at + 2] = static_cast<std::uint8_t>(n >> 8);
  out[at + 3] = static_cast<std::uint8_t>(n);
  if (!data.empty()) std::memcpy(out.data() + at + 4, data.data(), data.size());
}

std::string text_of(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Steps shared by both readings: the credential type and the certificate's form.
CryptoResult<DeviceCertificate> parse(const mls::Credential& credential) {
  if (credential.credential_type != mls::credential_type::basic) {
    return crypto_fail(CryptoError::invalid_credential(texts::kWrongCredentialType));
  }
  auto cert = mls::decode<DeviceCertificate>(credential.identity);
  if (!cert) return crypto_fail(CryptoError::invalid_credential(std::string(cert.error().name())));
  return std::move(*cert);
}

CryptoResult<CertifiedDevice> reading(DeviceCertificate cert, bool with_fingerprint = true) {
  if (!json::valid_utf8(cert.user_id)) return crypto_fail(CryptoError::invalid_credential(texts::kUserId));
  if (!json::valid_utf8(cert.device_id)) return crypto_fail(CryptoError::invalid_credential(texts::kDeviceId));
  CertifiedDevice out;
  if (with_fingerprint) out.fingerprint = fingerprint(cert.identity_key);
  out.user_id = std::move(cert.user_id);
  out.device_id = std::move(cert.device_id);
  out.identity_key = std::move(cert.identity_key);
  return out;
}

}  // namespace

void DeviceCertificate::encode(mls::Writer& w) const {
  w.u8(version);
  w.opaque(user_id);
  w.opaque(device_id);
  w.opaque(identity_key);
  w.opaque(signature);
}

DeviceCertificate DeviceCertificate::decode(mls::Reader& r) {
  DeviceCertificate c;
  c.version = r.u8();
  c.user_id = text_of(r.opaque_view());
  c.device_id = text_of(r.opaque_view());
  c.identity_key = r.opaque();
  c.signature = r.opaque();
  return c;
}

Bytes device_certificate_message(std::string_view user_id, std::string_view device_id, ByteView leaf_key) {
  Bytes out(kDeviceCertificateLabel.size() + 1, 0);
  std::memcpy(out.data(), kDeviceCertificateLabel.data(), kDeviceCertificateLabel.size());
  put_u32_prefixed(out, primitives::as_bytes(user_id));
  put_u32_prefixed(out, primitives::as_bytes(device_id));
  put_u32_prefixed(out, leaf_key);
  return out;
}

MemberIdentity member_identity(const CertifiedDevice& device) {
  return MemberIdentity{device.user_id, device.device_id, device.fingerprint};
}

CryptoResult<CredentialWithKey> credential_make(const AppState& app) {
  DeviceCertificate cert;
  cert.user_id = app.user_id;
  cert.device_id = app.device_id;
  cert.identity_key = app.uik.public_key;
  auto signature =
      primitives::ed25519_sign(app.uik.private_key, device_certificate_message(app.user_id, app.device_id, app.leaf.public_key));
  if (!signature) return crypto_fail(CryptoError::mls(std::string(primitives::error_name(signature.error()))));
  cert.signature = std::move(*signature);
  auto identity = mls::encode(cert);
  if (!identity) return crypto_fail(CryptoError::mls(identity.error().render()));
  return CredentialWithKey{mls::Credential::basic(std::move(*identity)), app.leaf.public_key};
}

CryptoResult<CertifiedDevice> credential_read(const mls::Credential& credential, ByteView signature_key) {
  auto cert = parse(credential);
  if (!cert) return crypto_fail(cert.error());
  if (cert->version != kDeviceCertificateVersion) return crypto_fail(CryptoError::invalid_credential(texts::kVersion));
  const Bytes message = device_certificate_message(cert->user_id, cert->device_id, signature_key);
  if (!primitives::ed25519_verify(cert->identity_key, message, cert->signature)) {
    return crypto_fail(CryptoError::invalid_credential(texts::kDeviceNotSigned));
  }
  return reading(std::move(*cert));
}

CryptoResult<CertifiedDevice> credential_peek(const mls::Credential& credential) {
  auto cert = parse(credential);
  if (!cert) return crypto_fail(cert.error());
  return reading(std::move(*cert));
}

CryptoResult<CertifiedDevice> credential_peek_ids(const mls::Credential& credential) {
  auto cert = parse(credential);
  if (!cert) return crypto_fail(cert.error());
  return reading(std::move(*cert), false);
}

}  // namespace melvok_crypto
