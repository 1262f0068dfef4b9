// Device certificates: what this device makes, and both readings of a member's credential.
#include <gtest/gtest.h>

#include "melvok-crypto/lib/groups/device_cert.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/support.hpp"
#include "melvok-crypto/primitives/ed25519.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;
using crypto_test::hex;

// The left operand is taken by value, so the append works on a copy and calls can be chained to
// spell out expected bytes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Keys {
  primitives::Ed25519KeyPair identity;
  primitives::Ed25519KeyPair leaf;
};

Keys keys(std::uint64_t seed) {
  primitives::DeterministicRandom random(seed);
  // Braced initialisation runs left to right, so the identity key takes the first random bytes and
  // the leaf key the next. The same seed therefore gives the same pair in each run.
  return Keys{primitives::ed25519_generate(random).value(), primitives::ed25519_generate(random).value()};
}

AppState app_with(const Keys& k, std::string user = "user-1", std::string device = "dev-1") {
  AppState app;
  app.user_id = std::move(user);
  app.device_id = std::move(device);
  app.uik = SigningKeyPair{k.identity.private_key, k.identity.public_key, kSchemeEd25519};
  app.leaf = SigningKeyPair{k.leaf.private_key, k.leaf.public_key, kSchemeEd25519};
  return app;
}

// A certificate with the given ids signed by the identity key over the leaf key.
mls::Credential signed_credential(const Keys& k, std::string_view user, std::string_view device, ByteView leaf_key,
                                  std::uint8_t version = 1) {
  DeviceCertificate cert;
  cert.version = version;
  cert.user_id = user;
  cert.device_id = device;
  cert.identity_key = k.identity.public_key;
  // The signed message covers the two ids and the leaf key but not the version. A certificate with
  // another version thus still carries a matching signature, and a refusal must come from the
  // version itself.
  cert.signature = primitives::ed25519_sign(k.identity.private_key, device_certificate_message(user, device, leaf_key)).value();
  return mls::Credential::basic(mls::encode(cert).value());
}

// The layout is a 16-byte label, a zero byte, then each field behind a four-byte big-endian
// length. Here that makes 16 + 1 + (4 + 1) + (4 + 2) + (4 + 2) = 34 bytes.
TEST(DeviceCertificate, SignedMessageLayout) {
  EXPECT_EQ(device_certificate_message("u", "dv", hex("aabb")),
            bytes_of("melvok-device-v1") + hex("00") + hex("00000001") + bytes_of("u") + hex("00000002") +
                bytes_of("dv") + hex("00000002aabb"));
}

TEST(DeviceCertificate, MadeCredentialReadsBack) {
  const Keys k = keys(1);
  const AppState app = app_with(k);
  auto made = credential_make(app).value();
  EXPECT_EQ(made.signature_key, k.leaf.public_key);
  EXPECT_EQ(made.credential.credential_type, mls::credential_type::basic);
  // version, then the four vectors with one-byte length headers.
  EXPECT_EQ(made.credential.identity[0], 1);
  // The user id "user-1" is six bytes long, so its header is the single byte 6.
  EXPECT_EQ(made.credential.identity[1], 6);
  auto device = credential_read(made.credential, made.signature_key).value();
  EXPECT_EQ(device.user_id, "user-1");
  EXPECT_EQ(device.device_id, "dev-1");
  EXPECT_EQ(device.identity_key, k.identity.public_key);
  EXPECT_EQ(device.fingerprint, fingerprint(k.identity.public_key));
  // Peeking gets no leaf key, so it cannot check the signature, yet it must return the same device
  // as the full reading.
  EXPECT_EQ(credential_peek(made.credential).value(), device);
  EXPECT_EQ(member_identity(device), (MemberIdentity{"user-1", "dev-1", device.fingerprint}));
}

TEST(DeviceCertificate, ReadingRefusesInOrder) {
  const Keys k = keys(2);
  const Keys other = keys(3);
  const Bytes& leaf = k.leaf.public_key;
  const mls::Credential good = signed_credential(k, "user-1", "dev-1", leaf);
  auto with_identity = [](Bytes identity) { return mls::Credential::basic(std::move(identity)); };

  // Only the type changes and the identity bytes stay valid, so the error can come from nothing
  // but the type.
  mls::Credential x509 = good;
  x509.credential_type = mls::credential_type::x509;
  Bytes trailing = good.identity;
  trailing.push_back(0);
  // With the last byte gone, the header of the final vector promises one byte more than is left.
  Bytes truncated(good.identity.begin(), good.identity.end() - 1);

  struct Case {
    const char* name;
    mls::Credential credential;
    Bytes leaf_key;
    const char* read_error;  // the full reading
    const char* peek_error;  // the reading without checks (nullptr: it reads)
  };
  // Both readings decode the certificate and check that the ids are UTF-8; only the full one
  // checks version and signature. In "01c0" the version is followed by a header whose top two bits
  // are 11, a prefix that MLS does not allow. The ids that are not UTF-8 are signed as they stand,
  // so their signatures match and the text alone is at fault.
  const Case cases[] = {
      {"x509", x509, leaf, "WrongCredentialType", "WrongCredentialType"},
      {"trailing byte", with_identity(trailing), leaf, "TrailingData", "TrailingData"},
      {"cut short", with_identity(truncated), leaf, "EndOfStream", "EndOfStream"},
      {"bad length header", with_identity(hex("01c0")), leaf, "InvalidVectorLength", "InvalidVectorLength"},
      {"version 2", signed_credential(k, "user-1", "dev-1", leaf, 2), leaf, "version", nullptr},
      {"signed over another leaf key", good, other.leaf.public_key, "device not signed by its identity key", nullptr},
      {"user id not UTF-8", signed_credential(k, "user-\xff", "dev-1", leaf), leaf, "user id", "user id"},
      {"device id not UTF-8", signed_credential(k, "user-1", "dev-\xc0\x80", leaf), leaf, "device id", "device id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = credential_read(c.credential, c.leaf_key);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), CryptoError::invalid_credential(c.read_error));
    auto peek = credential_peek(c.credential);
    // A null peek error marks a certificate that decodes but fails a check made only by the full
    // reading, so peeking has to succeed.
    if (c.peek_error == nullptr) {
      EXPECT_TRUE(peek.has_value());
    } else {
      ASSERT_FALSE(peek.has_value());
      EXPECT_EQ(peek.error(), CryptoError::invalid_credential(c.peek_error));
    }
  }
}

}  // namespace
