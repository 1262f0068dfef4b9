/*
 * Takes a frame message from header packing through sealing to opening. Most cases fill a key ring
 * with keyed(), seal one payload under one sample header, then open the result as it is or with
 * something altered and look at the error. The byte offsets and sizes they use follow from the
 * message layout: a 16-byte header, a 12-byte IV, the ciphertext and a 16-byte tag. A single
 * sealer is kept across seals where IVs are compared, since its counter must run on from call to
 * call.
 */
#include <gtest/gtest.h>

#include <set>

#include "rtc/frame_crypto.hpp"

using namespace melvok_desktop::rtc;

namespace {

constexpr std::string_view media_key = "dGhpcyBpcyBhIG1lZGlhIGtleSBvZiA0NCBieXRlcz0=";

// The index is the slot filled and, being the last one set, also the slot a sealer uses:
// keyed(media_key, 3) gives messages whose header says 3.
std::shared_ptr<KeyProvider> keyed(std::string_view text, int index = 0) {
  auto keys = std::make_shared<KeyProvider>();
  keys->set_shared_key(index, text);
  return keys;
}

const std::vector<std::uint8_t> payload = {'o', 'p', 'u', 's', ' ', 'f', 'r', 'a', 'm', 'e', 0, 1, 2, 3};

MediaHeader video_header() {
  MediaHeader h;
  h.kind = TrackKind::video;
  h.key_frame = true;
  h.track = 2;
  h.sequence = 77;
  h.timestamp = 90'000;
  return h;
}

// Copies bytes 16 to 27, right behind the header. The message must hold at least 28 bytes; nothing
// here checks that.
std::array<std::uint8_t, 12> iv_of(const std::vector<std::uint8_t>& message) {
  std::array<std::uint8_t, 12> iv{};
  std::copy_n(message.begin() + media_header_size, iv.size(), iv.begin());
  return iv;
}

}  // namespace

TEST(MediaHeader, PacksBigEndianAndBack) {
  MediaHeader h;
  h.version = 1;
  h.kind = TrackKind::video;
  h.key_frame = true;
  h.key_index = 15;
  h.track = 0x0102;
  h.sequence = 0x03040506;
  h.timestamp = 0x0708090a0b0c;
  const auto bytes = h.pack();
  // One byte each for version, kind, key-frame flag and key index, then 2 for the track, 4 for the
  // sequence and 6 for the timestamp: 16 in all. The values from the track on count upwards, so a
  // swapped byte would show.
  const std::array<std::uint8_t, 16> want = {1, 1, 1, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(MediaHeader::unpack(bytes), h);

  // Only the low 48 bits of the timestamp travel.
  h.timestamp = 0xffff'0000'0000'0001;
  EXPECT_EQ(MediaHeader::unpack(h.pack())->timestamp, 1u);
}

TEST(MediaHeader, RefusesShortOrUnknownHeaders) {
  auto bytes = video_header().pack();
  EXPECT_FALSE(MediaHeader::unpack(std::span(bytes).first(15)));
  // Each bad copy starts again from the good bytes, so a single field is at fault each time.
  auto bad_version = bytes;
  bad_version[0] = 2;
  EXPECT_FALSE(MediaHeader::unpack(bad_version));
  auto bad_kind = bytes;
  bad_kind[1] = 2;
  EXPECT_FALSE(MediaHeader::unpack(bad_kind));
}

TEST(FrameCrypto, SealedFramesOpenWithTheSameKeyText) {
  const auto sender = keyed(media_key);
  const auto receiver = keyed(media_key);
  FrameSealer sealer;
  // The empty body shows that a message without ciphertext is still valid: 16 + 12 + 0 + 16 = 44
  // bytes.
  for (const auto& body : {payload, std::vector<std::uint8_t>{}}) {
    auto sealed = sealer.seal(*sender, video_header(), body);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->size(), 16 + 12 + body.size() + 16);
    auto opened = frame_open(*receiver, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->payload, body);
    auto want = video_header();
    // The opened header must name the slot that sealed the frame, which is 0 because keyed()
    // filled that one.
    want.key_index = 0;
    EXPECT_EQ(opened->header, want);
  }
  // The payload does not travel in the clear.
  auto sealed = sealer.seal(*sender, video_header(), payload);
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), payload.begin(), payload.begin() + 8), sealed->end());
}

TEST(FrameCrypto, AnyChangedBitFailsTheTag) {
  const auto keys = keyed(media_key);
  FrameSealer sealer;
  const auto sealed = *sealer.seal(*keys, video_header(), payload);
  // The header and the IV travel readable, yet a change there must break opening just as one in
  // the ciphertext does. A changed version or key index gives a different error (malformed or
  // missing_key), so those bytes are left to other tests.
  struct Case {
    const char* where;
    std::size_t offset;
    std::uint8_t bit;
  };
  const Case cases[] = {
      {"key-frame flag", 2, 0x01}, {"track number", 5, 0x01},  {"sequence", 9, 0x80},
      {"timestamp", 15, 0x01},     {"IV prefix", 16, 0x01},    {"IV counter", 27, 0x01},
      {"ciphertext", 30, 0x10},    {"tag", sealed.size() - 1, 0x01},
  };
  for (const auto& c : cases) {
    auto bent = sealed;
    bent[c.offset] ^= c.bit;
    auto opened = frame_open(*keys, bent);
    ASSERT_FALSE(opened) << c.where;
    EXPECT_EQ(opened.error(), OpenError::decryption_failed) << c.where;
  }
  // The untouched message still opens, so the failures above come from the flipped bits and not
  // from the setup.
  EXPECT_TRUE(frame_open(*keys, sealed));
}

TEST(FrameCrypto, AKeyOneCharacterOffFails) {
  std::string off(media_key);
  off[0] = 'e';
  FrameSealer sealer;
  const auto sealed = *sealer.seal(*keyed(media_key), video_header(), payload);
  // Both sides hold a key in slot 0, so the lookup succeeds and the mismatch comes out as
  // decryption_failed, not missing_key.
  auto opened = frame_open(*keyed(off), sealed);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), OpenError::decryption_failed);
}

TEST(FrameCrypto, AnEmptyIndexIsAMissingKey) {
  FrameSealer sealer;
  const auto sealed = *sealer.seal(*keyed(media_key, 3), video_header(), payload);
  EXPECT_EQ(MediaHeader::unpack(sealed)->key_index, 3);
  // The receiver holds the same key, but at another index.
  auto opened = frame_open(*keyed(media_key, 0), sealed);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), OpenError::missing_key);
  // A header whose index lies outside the ring.
  auto far = sealed;
  // Byte 3 is the key index, and 200 is past the 16 slots of a default ring. The changed header
  // would fail the tag too, so missing_key shows that the lookup comes first.
  far[3] = 200;
  EXPECT_EQ(frame_open(*keyed(media_key, 3), far).error(), OpenError::missing_key);
}

TEST(FrameCrypto, NoKeyMeansNothingIsSealed) {
  KeyProvider empty;
  FrameSealer sealer;
  auto sealed = sealer.seal(empty, video_header(), payload);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "no_key");
}

TEST(FrameCrypto, MalformedAndCleartextMessagesAreRefused) {
  const auto keys = keyed(media_key);
  FrameSealer sealer;
  const auto sealed = *sealer.seal(*keys, video_header(), payload);
  // 43 bytes, one less than the 44 that even an empty body needs.
  EXPECT_EQ(frame_open(*keys, std::span(sealed).first(16 + 12 + 15)).error(), OpenError::malformed);
  auto unknown = sealed;
  unknown[0] = 9;
  EXPECT_EQ(frame_open(*keys, unknown).error(), OpenError::malformed);
  // With a key in use, a version-0 message is never taken, however it is padded.
  std::vector<std::uint8_t> long_payload(64, 'x');
  // The 64-byte body alone is longer than the 44-byte minimum, so the message cannot be refused
  // for its length; the version has to do it.
  const auto plain = frame_plain(video_header(), long_payload);
  EXPECT_EQ(frame_open(*keys, plain).error(), OpenError::malformed);

  auto opened = frame_open_plain(plain);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->payload, long_payload);
  EXPECT_EQ(opened->header.version, 0);
  EXPECT_EQ(opened->header.sequence, 77u);
  EXPECT_EQ(frame_open_plain(sealed).error(), OpenError::malformed);
}

TEST(FrameCrypto, IvsNeverRepeatAcrossSealsAndReKeys) {
  auto keys = keyed(media_key);
  FrameSealer sealer;
  std::set<std::array<std::uint8_t, 12>> seen;
  // Seals n messages and reads each IV as an 8-byte prefix and a 4-byte big-endian counter. The
  // counter is compared with i, which starts at 0, so this must be called right after a key
  // change; a second call under the same key would fail.
  auto seal_many = [&](int n) {
    std::array<std::uint8_t, 8> prefix{};
    for (int i = 0; i < n; ++i) {
      auto sealed = sealer.seal(*keys, video_header(), payload);
      // A failed ASSERT in here leaves the lambda only, and the test goes on with the next run.
      ASSERT_TRUE(sealed);
      const auto iv = iv_of(*sealed);
      ASSERT_TRUE(seen.insert(iv).second) << "IV repeated at seal " << i;
      if (i == 0) std::copy_n(iv.begin(), 8, prefix.begin());
      // Within one key the prefix stays and the counter counts.
      ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), iv.begin()));
      ASSERT_EQ((iv[8] << 24 | iv[9] << 16 | iv[10] << 8 | iv[11]), i);
    }
  };
  seal_many(10'000);
  // The same key text set again (a new generation) and a key at another index: each starts
  // a fresh prefix, so even a counter back at 0 gives a new IV.
  keys->set_shared_key(0, media_key);
  seal_many(10'000);
  keys->set_shared_key(1, "another media key");
  seal_many(100);
  EXPECT_EQ(seen.size(), 20'100u);
}
