// AES-128-GCM over the media messages (OpenSSL EVP).
#include "rtc/frame_crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace melvok_desktop::rtc {

namespace {

// Packs and parses the 16-byte media header and turns payloads into sealed or plain messages and
// back. Sealing takes the current key from the KeyProvider, builds an IV from the sealer's prefix
// and counter, and binds the packed header to the ciphertext as additional data. Opening parses
// the header first, because its key index selects the key, and returns the payload only once the
// tag verifies. A FrameSealer carries state from one call to the next, while the open functions
// keep none.
constexpr std::uint64_t counter_limit = std::uint64_t{1} << 32;
constexpr std::uint64_t timestamp_mask = (std::uint64_t{1} << 48) - 1;

// Lets unique_ptr free the OpenSSL context on every return path, including the early failures.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Wipes a frame key copy when it goes out of scope.
struct KeyCopy {
  std::vector<std::uint8_t> bytes;
  ~KeyCopy() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Writes the low bytes of value, most significant first; higher bits are dropped. With value
// 0x0102 and bytes 2, out[1] gets 0x02 first, then out[0] gets 0x01.
void put_be(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
}

std::uint64_t get_be(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

// The fields fill the 16 bytes exactly: four single bytes, the track at 4, the sequence at 6 and
// the timestamp at 10. A timestamp of 2^48 + 5 goes out as 5.
std::array<std::uint8_t, media_header_size> MediaHeader::pack() const {
  std::array<std::uint8_t, media_header_size> out{};
  out[0] = version;
  out[1] = static_cast<std::uint8_t>(kind);
  out[2] = key_frame ? 1 : 0;
  out[3] = key_index;
  put_be(out.data() + 4, track, 2);
  put_be(out.data() + 6, sequence, 4);
  put_be(out.data() + 10, timestamp & timestamp_mask, 6);
  return out;
}

std::optional<MediaHeader> MediaHeader::unpack(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < media_header_size) return std::nullopt;
  if (bytes[0] != media_version_plain && bytes[0] != media_version_sealed) return std::nullopt;
  // Kinds are accepted up to the value of TrackKind::video, so one numbered above it would be
  // refused here.
  if (bytes[1] > static_cast<std::uint8_t>(TrackKind::video)) return std::nullopt;
  MediaHeader h;
  h.version = bytes[0];
  h.kind = static_cast<TrackKind>(bytes[1]);
  // Only the lowest bit counts: a flag byte of 3 still reads as a key frame, and packing that
  // header again gives 1.
  h.key_frame = (bytes[2] & 1) != 0;
  h.key_index = bytes[3];
  h.track = static_cast<std::uint16_t>(get_be(bytes.data() + 4, 2));
  h.sequence = static_cast<std::uint32_t>(get_be(bytes.data() + 6, 4));
  h.timestamp = get_be(bytes.data() + 10, 6);
  return h;
}

Result<std::vector<std::uint8_t>> FrameSealer::seal(const KeyProvider& keys, MediaHeader header,
                                                    std::span<const std::uint8_t> payload) {
  // The generation is read before the key: should a new key land in between, the next seal
  // sees the new generation and takes a fresh prefix, and the counter never goes back.
  const auto generation = keys.generation();
  const int index = keys.current_index();
  KeyCopy key;
  // frame_key hands out its own copy; moving it takes over that buffer, so the destructor wipes
  // the very bytes received.
  if (auto k = keys.frame_key(index)) key.bytes = std::move(*k);
  // An empty slot or an index outside the ring leaves the vector empty and ends here, before any
  // counter value is used.
  if (key.bytes.size() != 16) return fail("no_key");

  // Counter 4294967295 is still used; the increment then reaches 2^32, and the next seal draws a
  // new prefix and starts again at 0.
  if (!have_prefix_ || index != key_index_ || generation != generation_ || counter_ >= counter_limit) {
    // On failure the remembered index, generation and counter stay as they were, so the next call
    // tries again for a fresh prefix.
    if (RAND_bytes(prefix_.data(), static_cast<int>(prefix_.size())) != 1) return fail("no_random");
    have_prefix_ = true;
    key_index_ = index;
    generation_ = generation;
    counter_ = 0;
  }
  std::array<std::uint8_t, media_iv_size> iv{};
  std::copy(prefix_.begin(), prefix_.end(), iv.begin());
  put_be(iv.data() + prefix_.size(), counter_, 4);
  // Advanced before the encryption runs, so a failed seal skips a value and its IV is not used
  // again.
  ++counter_;

  // Both fields must be set before packing, since the packed bytes are sent and also
  // authenticated.
  header.version = media_version_sealed;
  header.key_index = static_cast<std::uint8_t>(index);
  const auto aad = header.pack();

  // A 100-byte payload gives 16 + 12 + 100 + 16 = 144 bytes.
  std::vector<std::uint8_t> out(media_header_size + media_iv_size + payload.size() + media_tag_size);
  std::copy(aad.begin(), aad.end(), out.begin());
  std::copy(iv.begin(), iv.end(), out.begin() + media_header_size);
  auto* cipher_text = out.data() + media_header_size + media_iv_size;

  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  // The order matters: cipher, IV length, then key and IV. The update with a null output feeds the
  // header as additional data and must precede the payload; the tag can be read only after the
  // final call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher_text, &len, payload.data(), static_cast<int>(payload.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher_text + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(media_tag_size),
                          cipher_text + payload.size()) != 1) {
    return fail("seal_failed");
  }
  return out;
}

// The header is taken by value, so the caller's version and key index stay unchanged.
std::vector<std::uint8_t> frame_plain(MediaHeader header, std::span<const std::uint8_t> payload) {
  header.version = media_version_plain;
  header.key_index = 0;
  const auto head = header.pack();
  std::vector<std::uint8_t> out(head.size() + payload.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return out;
}

std::expected<Opened, OpenError> frame_open(const KeyProvider& keys, std::span<const std::uint8_t> bytes) {
  // At least 44 bytes are needed, which also keeps the subtraction for cipher_size from wrapping
  // below zero.
  if (bytes.size() < media_header_size + media_iv_size + media_tag_size) return std::unexpected(OpenError::malformed);
  const auto header = MediaHeader::unpack(bytes);
  if (!header || header->version != media_version_sealed) return std::unexpected(OpenError::malformed);
  KeyCopy key;
  if (auto k = keys.frame_key(header->key_index)) key.bytes = std::move(*k);
  if (key.bytes.size() != 16) return std::unexpected(OpenError::missing_key);

  const auto* iv = bytes.data() + media_header_size;
  const auto* cipher_text = iv + media_iv_size;
  const auto cipher_size = bytes.size() - media_header_size - media_iv_size - media_tag_size;
  // The tag is handed over as a copy: OpenSSL's control call takes a non-const pointer.
  std::array<std::uint8_t, media_tag_size> tag{};
  std::copy(cipher_text + cipher_size, cipher_text + cipher_size + media_tag_size, tag.begin());

  std::vector<std::uint8_t> plain(cipher_size);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  // The additional data is the header as received, not a repacked one, so a change even to flag
  // bits that unpack ignores fails the tag. The expected tag must be set before the final call,
  // whose result decides whether the message is authentic.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(media_iv_size), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), iv) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes.data(), static_cast<int>(media_header_size)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher_text, static_cast<int>(cipher_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) == 1;
  if (!ok) {
    // Whatever was decrypted before the tag failed is not to be seen by anyone.
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(OpenError::decryption_failed);
  }
  return Opened{*header, std::move(plain)};
}

std::expected<Opened, OpenError> frame_open_plain(std::span<const std::uint8_t> bytes) {
  const auto header = MediaHeader::unpack(bytes);
  if (!header || header->version != media_version_plain) return std::unexpected(OpenError::malformed);
  // A successful unpack guarantees the 16 header bytes, so the start is in range; a message of
  // just a header gives an empty payload.
  return Opened{*header, std::vector<std::uint8_t>(bytes.begin() + media_header_size, bytes.end())};
}

}  // namespace melvok_desktop::rtc
