// Test-only definitions the room client's tests link until the room layer's core and media
// libraries are in the tree: the key ring and frame encryption (OpenSSL, as the room layer
// has them), the few picture members the client uses, a transparent codec pair in place of
// Opus and VP8 (PCM and picture bytes carried as they are), a queue-per-stream mixer and the
// process's audio backend slot.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "rtc/frame_crypto.hpp"
#include "rtc/media/audio_backend.hpp"
#include "rtc/media/mixer.hpp"
#include "rtc/media/opus.hpp"
#include "rtc/media/vp8.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc {

// ---------------------------------------------------------------- keys

KeyProvider::KeyProvider(KeyProviderOptions options)
    : options_(std::move(options)), ring_(static_cast<std::size_t>(std::max(1, options_.key_ring_size))) {}

// The slots are wiped here because freeing a vector leaves its bytes in memory. OPENSSL_cleanse is
// used since a plain memset before a free may be optimised away. Slots that were never set are
// skipped.
KeyProvider::~KeyProvider() {
  for (auto& k : ring_) {
    if (k) OPENSSL_cleanse(k->data(), k->size());
  }
}

// An index outside the ring is ignored without a report: the ring, the current index and the
// generation stay as they were. The derivation runs before the lock is taken, so its 100000 rounds
// do not hold up threads reading keys.
void KeyProvider::set_shared_key(int index, std::span<const std::uint8_t> key) {
  if (index < 0 || static_cast<std::size_t>(index) >= ring_.size()) return;
  // 16 bytes is the AES-128 key length that seal and frame_open hand to the cipher.
  std::vector<std::uint8_t> out(16);
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()),
                    reinterpret_cast<const unsigned char*>(options_.ratchet_salt.data()),
                    static_cast<int>(options_.ratchet_salt.size()), 100000, EVP_sha256(), 16, out.data());
  std::lock_guard lock(mutex_);
  // The old key must be wiped before the assignment below, which would free its buffer with the
  // bytes still in it.
  if (ring_[index]) OPENSSL_cleanse(ring_[index]->data(), ring_[index]->size());
  ring_[index] = std::move(out);
  current_ = index;
  // This rises on every accepted call, even when the same key is set again. FrameSealer::seal
  // compares it to notice a re-key at an unchanged index.
  ++generation_;
}

void KeyProvider::set_shared_key(int index, std::string_view key) {
  set_shared_key(index, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// re-keys the slot. An index out of range and a slot never filled both give nullopt.
std::optional<std::vector<std::uint8_t>> KeyProvider::frame_key(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= ring_.size()) return std::nullopt;
  return ring_[index];
}

int KeyProvider::current_index() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::uint64_t KeyProvider::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// ---------------------------------------------------------------- pictures

VideoBuffer VideoBuffer::i420(std::uint32_t width, std::uint32_t height) {
  VideoBuffer b;
  b.format = Format::i420;
  b.width = width;
  b.height = height;
  b.stride_y = width;
  // Chroma is rounded up so that an odd last column still has a sample: width 5 gives a stride of
  // 3.
  b.stride_u = b.stride_v = (width + 1) / 2;
  // One luma plane plus two chroma planes, with the height rounded up too: 5x3 needs 15 + 2 * 3 *
  // 2 = 27 bytes. The widening to size_t comes before each multiplication, so the products are not
  // cut to 32 bits.
  b.data.resize(std::size_t(width) * height + 2 * std::size_t(b.stride_u) * ((height + 1) / 2));
  return b;
}

const std::uint8_t* VideoBuffer::plane_y() const { return data.data(); }
const std::uint8_t* VideoBuffer::plane_u() const { return data.data() + std::size_t(stride_y) * height; }
// The offsets must follow the sizes used in i420: for 5x3, U starts at byte 15 and V at 15 + 3 * 2
// = 21.
const std::uint8_t* VideoBuffer::plane_v() const {
  return plane_u() + std::size_t(stride_u) * ((height + 1) / 2);
}
std::uint8_t* VideoBuffer::plane_y() { return data.data(); }
std::uint8_t* VideoBuffer::plane_u() { return data.data() + std::size_t(stride_y) * height; }
std::uint8_t* VideoBuffer::plane_v() { return plane_u() + std::size_t(stride_u) * ((height + 1) / 2); }
// A plain copy with no pixel conversion, so the buffer must already be I420.
VideoBuffer VideoBuffer::to_i420() const { return *this; }

// ---------------------------------------------------------------- frame encryption

std::array<std::uint8_t, MediaHeader::kSize> MediaHeader::pack() const {
  // Fixed 16-byte layout with big-endian numbers: version, kind, key-frame flag and key index take
  // a byte each, then track 2 bytes, sequence 4, timestamp 6. unpack must mirror any change here,
  // and the fixed offsets in seal and frame_open depend on the size.
  std::array<std::uint8_t, kSize> b{};
  b[0] = version;
  b[1] = static_cast<std::uint8_t>(kind);
  b[2] = key_frame ? 1 : 0;
  b[3] = key_index;
  b[4] = static_cast<std::uint8_t>(track >> 8);
  b[5] = static_cast<std::uint8_t>(track);
  for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  // Only the low 48 bits of the timestamp are carried; higher bits are lost.
  for (int i = 0; i < 6; ++i) b[10 + i] = static_cast<std::uint8_t>(timestamp >> (40 - 8 * i));
  return b;
}

std::optional<MediaHeader> MediaHeader::unpack(std::span<const std::uint8_t> b) {
  // The size check covers every index read below, and a kind above 1 is refused before the cast to
  // the enum. The version is not judged here, because sealed and plain frames differ in it and
  // each opener checks its own.
  if (b.size() < kSize || b[1] > 1) return std::nullopt;
  MediaHeader h;
  h.version = b[0];
  h.kind = static_cast<TrackKind>(b[1]);
  h.key_frame = (b[2] & 1) != 0;
  h.key_index = b[3];
  h.track = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  h.sequence = 0;
  for (int i = 0; i < 4; ++i) h.sequence = (h.sequence << 8) | b[6 + i];
  h.timestamp = 0;
  for (int i = 0; i < 6; ++i) h.timestamp = (h.timestamp << 8) | b[10 + i];
  return h;
}

// The result is header (16), IV (12), ciphertext (as long as the payload) and tag (16), so a
// 100-byte payload gives 144 bytes.
Result<std::vector<std::uint8_t>> FrameSealer::seal(const KeyProvider& keys, MediaHeader header,
                                                    std::span<const std::uint8_t> payload) {
  // Whatever index the caller put in the header is replaced, so the receiver is told the slot that
  // was really used.
  header.key_index = static_cast<std::uint8_t>(keys.current_index());
  auto key = keys.frame_key(header.key_index);
  if (!key) return fail("no_key");
  // GCM must never see the same IV twice under one key. A new random prefix is drawn when the
  // index or generation changes, and before the 32-bit counter could wrap.
  if (prefix_index_ != header.key_index || prefix_generation_ != keys.generation() || counter_ == 0xFFFFFFFFu) {
    RAND_bytes(prefix_.data(), static_cast<int>(prefix_.size()));
    prefix_index_ = header.key_index;
    prefix_generation_ = keys.generation();
    counter_ = 0;
  }
  const auto aad = header.pack();
  // The IV is the 8-byte prefix followed by the big-endian counter, which grows by one per frame.
  std::array<std::uint8_t, 12> iv{};
  std::memcpy(iv.data(), prefix_.data(), 8);
  const std::uint32_t c = counter_++;
  for (int i = 0; i < 4; ++i) iv[8 + i] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
  std::vector<std::uint8_t> out(aad.begin(), aad.end());
  out.insert(out.end(), iv.begin(), iv.end());
  out.resize(out.size() + payload.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key->data(), iv.data());
  // With a null output the bytes go in as additional data: the header is authenticated but stays
  // readable, as the receiver needs its key index before it can decrypt.
  EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(ctx, out.data() + 28, &len, payload.data(), static_cast<int>(payload.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 28 + len, &len);
  // The tag exists only after the final call, so this order matters.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 28 + payload.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::expected<Opened, OpenError> frame_open(const KeyProvider& keys, std::span<const std::uint8_t> bytes) {
  auto header = MediaHeader::unpack(bytes);
  // 44 bytes is the smallest sealed frame, one with an empty payload. The check also keeps the
  // subtraction below from wrapping.
  if (!header || header->version != 1 || bytes.size() < 16 + 12 + 16) return std::unexpected(OpenError::malformed);
  auto key = keys.frame_key(header->key_index);
  if (!key) return std::unexpected(OpenError::missing_key);
  const std::size_t n = bytes.size() - 44;
  Opened o;
  o.header = *header;
  o.payload.resize(n);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key->data(), bytes.data() + 16);
  // The header goes in exactly as received, so a change to any of its bits makes the tag check
  // fail.
  EVP_DecryptUpdate(ctx, nullptr, &len, bytes.data(), 16);
  EVP_DecryptUpdate(ctx, o.payload.data(), &len, bytes.data() + 28, static_cast<int>(n));
  std::array<std::uint8_t, 16> tag{};
  std::memcpy(tag.data(), bytes.data() + 28 + n, 16);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  // The tag has to be set before this call, which is where it is compared.
  const int ok = EVP_DecryptFinal_ex(ctx, o.payload.data() + len, &len);
  EVP_CIPHER_CTX_free(ctx);
  // The payload was already decrypted into o before the tag was checked; returning the error drops
  // it, so unauthenticated bytes do not reach the caller.
  if (ok != 1) return std::unexpected(OpenError::decryption_failed);
  return o;
}

std::vector<std::uint8_t> frame_plain(MediaHeader header, std::span<const std::uint8_t> payload) {
  // Version 0 marks a plain frame. frame_open accepts only 1 and frame_open_plain only 0, so
  // neither takes the other's frames.
  header.version = 0;
  const auto h = header.pack();
  std::vector<std::uint8_t> out(h.begin(), h.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::expected<Opened, OpenError> frame_open_plain(std::span<const std::uint8_t> bytes) {
  auto header = MediaHeader::unpack(bytes);
  if (!header || header->version != 0) return std::unexpected(OpenError::malformed);
  // unpack has ensured at least 16 bytes, so the range is valid; a bare header gives an empty
  // payload.
  return Opened{*header, std::vector<std::uint8_t>(bytes.begin() + 16, bytes.end())};
}

}  // namespace melvok_desktop::rtc

namespace melvok_desktop::rtc::media {

// ---------------------------------------------------------------- codecs carried as they are

Result<std::unique_ptr<OpusEncoder>> OpusEncoder::make(int) { return std::make_unique<OpusEncoder>(); }

// Two bytes per sample in the machine's own byte order, which decode on the same machine reads
// back.
Result<std::vector<std::uint8_t>> OpusEncoder::encode(std::span<const std::int16_t> pcm) {
  std::vector<std::uint8_t> out(pcm.size() * 2);
  std::memcpy(out.data(), pcm.data(), out.size());
  return out;
}

Result<std::unique_ptr<OpusDecoder>> OpusDecoder::make() { return std::make_unique<OpusDecoder>(); }

Result<std::vector<std::int16_t>> OpusDecoder::decode(std::span<const std::uint8_t> packet) {
  // Only packets of exactly 960 samples, 1920 bytes, are taken; encode sets no such limit.
  if (packet.size() != 960 * 2) return fail("not a packet");
  std::vector<std::int16_t> pcm(960);
  std::memcpy(pcm.data(), packet.data(), packet.size());
  return pcm;
}

// A lost packet becomes 960 zero samples, that is silence.
std::vector<std::int16_t> OpusDecoder::conceal() { return std::vector<std::int16_t>(960); }

Result<std::unique_ptr<Vp8Encoder>> Vp8Encoder::make(std::uint32_t, std::uint32_t, std::uint32_t, double, bool) {
  return std::make_unique<Vp8Encoder>();
}

Result<std::optional<Vp8Encoder::Out>> Vp8Encoder::encode(const VideoBuffer& i420, std::uint64_t, bool force_key) {
  Out out;
  // The first picture is a key frame even when none is asked for.
  out.key = force_key || !started_;
  started_ = true;
  // Width and height go in front so the decoder can rebuild the buffer: a 4x4 picture becomes 8 +
  // 24 = 32 bytes.
  out.bytes.resize(8);
  std::memcpy(out.bytes.data(), &i420.width, 4);
  std::memcpy(out.bytes.data() + 4, &i420.height, 4);
  out.bytes.insert(out.bytes.end(), i420.data.begin(), i420.data.end());
  return std::optional<Out>(std::move(out));
}

Result<std::unique_ptr<Vp8Decoder>> Vp8Decoder::make() { return std::make_unique<Vp8Decoder>(); }

Result<std::optional<VideoBuffer>> Vp8Decoder::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return fail("not a frame");
  std::uint32_t w = 0, h = 0;
  std::memcpy(&w, bytes.data(), 4);
  std::memcpy(&h, bytes.data() + 4, 4);
  // Checked before i420 allocates, so a garbled size cannot ask for a huge buffer.
  if (w == 0 || h == 0 || w > 4096 || h > 4096) return fail("not a frame");
  auto b = VideoBuffer::i420(w, h);
  // The remaining bytes must match the computed size exactly, or the copy below would read past
  // the input or leave some over.
  if (bytes.size() - 8 != b.data.size()) return fail("not a frame");
  std::memcpy(b.data.data(), bytes.data() + 8, b.data.size());
  return std::optional<VideoBuffer>(std::move(b));
}

// ---------------------------------------------------------------- mixer

void Mixer::push(std::string_view sid, std::uint32_t, std::uint64_t, std::vector<std::uint8_t> opus,
                 std::chrono::steady_clock::time_point) {
  OpusDecoder decoder;
  auto pcm = decoder.decode(opus);
  // Packets that do not decode are dropped before the lookup, so they create no stream.
  if (!pcm) return;
  auto it = streams_.find(sid);
  if (it == streams_.end()) it = streams_.emplace(std::string(sid), std::deque<std::vector<std::int16_t>>{}).first;
  // Holds at most 50 packets per stream; a full queue loses its oldest, which bounds delay and
  // memory.
  if (it->second.size() >= 50) it->second.pop_front();
  it->second.push_back(std::move(*pcm));
}

void Mixer::remove(std::string_view sid) {
  if (auto it = streams_.find(sid); it != streams_.end()) streams_.erase(it);
}

// Takes one queued packet from each stream per call. A stream with nothing queued adds silence,
// and samples beyond the length of out are discarded with their packet.
void Mixer::mix(std::span<std::int16_t> out, std::chrono::steady_clock::time_point) {
  // Summed as int and clamped only at the end: 30000 + 10000 is 40000, written as 32767, where
  // 16-bit sums would wrap.
  std::vector<int> sum(out.size());
  for (auto& [sid, q] : streams_) {
    if (q.empty()) continue;
    const auto& f = q.front();
    for (std::size_t i = 0; i < out.size() && i < f.size(); ++i) sum[i] += f[i];
    q.pop_front();
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
}

// ---------------------------------------------------------------- the backend slot

AudioBackend::~AudioBackend() = default;

namespace {
// Guards both the backend and the device choice below.
std::mutex g_mutex;
std::shared_ptr<AudioBackend> g_backend;
DeviceChoice g_choice;
}  // namespace

// Hands out shared ownership, so a caller's backend stays alive after another is installed. Null
// until one has been.
std::shared_ptr<AudioBackend> audio_backend() {
  std::lock_guard lock(g_mutex);
  return g_backend;
}

void audio_backend_install(std::shared_ptr<AudioBackend> backend) {
  std::lock_guard lock(g_mutex);
  g_backend = std::move(backend);
}

DeviceChoice device_choice() {
  std::lock_guard lock(g_mutex);
  return g_choice;
}

void device_choice_set(DeviceChoice choice) {
  std::lock_guard lock(g_mutex);
  g_choice = std::move(choice);
}

}  // namespace melvok_desktop::rtc::media
