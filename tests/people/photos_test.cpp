// Profile photos opened against one sealed by libsodium's crypto_aead_aes256gcm (key
// 0x40..0x5f, nonce 0xa0..0xab, the PNG signature as the picture), and the photo replies.
#include "people/photos.hpp"

#include <gtest/gtest.h>

namespace melvok_desktop::people {
namespace {

using melvok_crypto::primitives::as_bytes;
using melvok_crypto::primitives::concat;
using melvok_crypto::primitives::from_hex;
using melvok_crypto::primitives::to_bytes;

constexpr const char* kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Has the same UUID form as kUser, so exchanging the two ids cannot be caught by a format check,
// only by the decryption.
constexpr const char* kPhoto = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

Bytes key() {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
  return k;
}
// The stored layout is the 12-byte nonce, then 8 bytes of ciphertext and the 16-byte tag, 36 bytes
// in all. Unlike a profile field it has no version in front.
Bytes sealed_photo() {
  return concat({*from_hex("a0a1a2a3a4a5a6a7a8a9aaab"), *from_hex("5edf4878efe186279c7de8323b9e5a0bc871bd22ea09d60a")});
}

TEST(ProfilePhoto, OpensAPhotoSealedElsewhereAndNothingElse) {
  const Bytes sealed = sealed_photo();
  auto picture = profile_photo_open(key(), kUser, kPhoto, sealed);
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::string(picture->begin(), picture->end()), "\x89PNG\r\n\x1A\n");

  // Flips one bit at a time across nonce, ciphertext and tag. With no unauthenticated prefix, the
  // loop can start at byte 0.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    changed[i] ^= 1;
    EXPECT_FALSE(profile_photo_open(key(), kUser, kPhoto, changed)) << "byte " << i;
  }
  EXPECT_FALSE(profile_photo_open(key(), kPhoto, kUser, sealed)) << "the ids belong in their places";
  EXPECT_FALSE(profile_photo_open(ByteView(key()).first(31), kUser, kPhoto, sealed));
  // A nonce and a tag alone take 28 bytes, so 27 cannot hold even an empty picture.
  EXPECT_FALSE(profile_photo_open(key(), kUser, kPhoto, ByteView(sealed).first(27)));
}

TEST(ProfilePhoto, RepliesAreDataUrlsOfKnownPicturesOnly) {
  // The type is told from the leading signature: "xyz" after it is no real PNG content, yet the
  // reply is still image/png.
  EXPECT_EQ(photo_reply(as_bytes("\x89PNG\r\n\x1A\nxyz")), "data:image/png;base64,iVBORw0KGgp4eXo=");
  EXPECT_FALSE(photo_reply(as_bytes("<svg/>")));
  EXPECT_FALSE(photo_reply({}));

  // A round photo is a profile field: it opens under its owner and label only.
  const Bytes picture = to_bytes(as_bytes("GIF89a-round"));
  auto sealed = profile_seal(key(), 3, kUser, "avatar", picture);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(photo_reply_of(key(), kUser, "avatar", *sealed), "data:image/gif;base64,R0lGODlhLXJvdW5k");
  EXPECT_FALSE(photo_reply_of(key(), kUser, "group-photo", *sealed));
  // This field opens under the right key, owner and label, so the refusal comes from the check on
  // the decrypted bytes.
  auto text = profile_seal(key(), 3, kUser, "avatar", as_bytes("not a picture"));
  EXPECT_FALSE(photo_reply_of(key(), kUser, "avatar", *text));
}

}  // namespace
}  // namespace melvok_desktop::people
