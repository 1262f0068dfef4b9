#include "messages/history_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/atomic_write.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::messages {

namespace p = melvok_crypto::primitives;

namespace {

// Output up to this size is kept while inflating; past it the stream is only counted.
constexpr std::size_t kInflateKeepLimit = std::size_t{32} << 20;
// A raw DEFLATE stream of at most the bound is barely larger than the bound (stored blocks
// cost 5 bytes in 65,535), so a longer file is refused before it is read.
constexpr std::int64_t kSealedFileMax = static_cast<std::int64_t>(kHistoryInflateBound + (kHistoryInflateBound >> 10)) +
                                        static_cast<std::int64_t>(kStoreSealedMin) + 1024;
// Level 1: the history is mostly text and ids; the higher levels gain little on it for
// several times the time, and every save writes the whole document.
constexpr int kDeflateLevel = 1;

std::unexpected<std::string> damaged() { return fail(std::string(kHistoryDamaged)); }

std::string system_text(const char* what, int error) {
  return std::string(what) + ": " + std::error_code(error, std::generic_category()).message();
}

HistoryFileId id_of(const struct stat& st) {
  HistoryFileId id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return id;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The opened file and what it is; none when it does not exist.
struct Opened {
  std::unique_ptr<Fd> fd;
  HistoryFileId id;
};

Result<std::optional<Opened>> open_history(const DataLayout& layout) {
  const int fd = ::open(layout.history().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Opened>();
    return fail(system_text("history.sealed could not be read", errno));
  }
  Opened opened{std::make_unique<Fd>(fd), {}};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(system_text("history.sealed could not be read", errno));
  if (!S_ISREG(st.st_mode)) return fail(system_text("history.sealed could not be read", EISDIR));
  opened.id = id_of(st);
  return std::optional<Opened>(std::move(opened));
}

Result<std::string> read_whole(const Opened& opened) {
  if (opened.id.size > kSealedFileMax) return damaged();
  // One byte more than fstat gave, so the end shows without growing the buffer.
  std::string bytes(static_cast<std::size_t>(opened.id.size) + 1, '\0');
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);
    const ssize_t n = ::read(opened.fd->get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text("history.sealed could not be read", errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > static_cast<std::size_t>(kSealedFileMax)) return damaged();
  }
  bytes.resize(done);
  return bytes;
}

Result<chat::History> unpack_parse(KeyView key, std::string_view sealed) {
  auto packed = store_open(key, kLabelHistory, sealed);
  if (!packed) return fail(std::move(packed.error()));
  auto text = history_inflate(*packed);
  if (!text) return fail(std::move(text.error()));
  return history_parse(*text);
}

// Preconditions shared by the load and the save.
Status layout_check(const DataLayout& layout) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  return {};
}

Result<chat::History> load(const DataLayout& layout, const service::KeyStore& keys, HistoryMemo* memo) {
  if (auto ok = layout_check(layout); !ok) return fail(std::move(ok.error()));
  auto opened = open_history(layout);
  if (!opened) return fail(std::move(opened.error()));
  if (!*opened) return chat::History::object();
  // The key is asked for on every load, so a key that was removed or replaced is never
  // answered from memory.
  auto key = storage_key_read(keys);
  if (!key) return fail(std::move(key.error()));
  if (memo) {
    if (auto kept = memo->copy_for((*opened)->id, *key)) return std::move(*kept);
  }
  auto sealed = read_whole(**opened);
  if (!sealed) return fail(std::move(sealed.error()));
  auto history = unpack_parse(*key, *sealed);
  if (!history) return history;
  if (memo) memo->keep((*opened)->id, *key, *history);
  return history;
}

Status save(const DataLayout& layout, const service::KeyStore& keys, const chat::History& history,
            HistoryMemo* memo) {
  if (auto ok = layout_check(layout); !ok) return ok;
  auto key = storage_key_read(keys);
  if (!key) return fail(std::move(key.error()));
  // The file is about to change: whatever happens next, what was kept no longer names it.
  if (memo) memo->forget();
  auto sealed = store_seal(*key, kLabelHistory, history_deflate(history_text(history)));
  if (!sealed) return fail(std::move(sealed.error()));
  if (auto ec = atomic_write(layout.history(), *sealed)) {
    return fail("history.sealed could not be written: " + ec.message());
  }
  if (memo) {
    if (auto id = history_file_id(layout.history())) memo->keep(*id, *key, history);
  }
  return {};
}

// Runs the inflater over the whole input, handing every piece of output to `sink`; false from
// the sink stops it. Gives whether the stream ended exactly at the end of the input.
template <class Room, class Took>
bool inflate_all(std::string_view packed, Room room, Took took) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  bool ended = false;
  while (true) {
    auto [out, size] = room();
    if (out == nullptr) break;
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(size);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = size - z.avail_out;
    if (!took(made)) break;
    if (rc == Z_STREAM_END) {
      ended = z.avail_in == 0;
      break;
    }
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR: no progress possible. With output room left the input ran out before the
    // stream's end.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
    break;
  }
  inflateEnd(&z);
  return ended;
}

}  // namespace

std::optional<HistoryFileId> history_file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

std::optional<chat::History> HistoryMemo::copy_for(const HistoryFileId& file, KeyView key) const {
  std::shared_ptr<const chat::History> kept;
  {
    std::lock_guard lock(mutex_);
    if (!kept_ || kept_->file != file || !p::ct_equal(kept_->key, key)) return std::nullopt;
    kept = kept_->history;
  }
  // Copied outside the lock: other readers need not wait for it.
  return chat::History(*kept);
}

void HistoryMemo::keep(const HistoryFileId& file, KeyView key, chat::History history) {
  auto kept = std::make_shared<const chat::History>(std::move(history));
  std::lock_guard lock(mutex_);
  kept_ = Kept{file, p::to_secret(key), std::move(kept)};
}

void HistoryMemo::forget() {
  std::optional<Kept> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(kept_);
}

Result<chat::History> history_load(const DataLayout& layout, const service::KeyStore& keys) {
  return load(layout, keys, nullptr);
}

Result<chat::History> history_load(const DataLayout& layout, const service::KeyStore& keys, HistoryMemo& memo) {
  return load(layout, keys, &memo);
}

Status history_save(const DataLayout& layout, const service::KeyStore& keys, const chat::History& history) {
  return save(layout, keys, history, nullptr);
}

Status history_save(const DataLayout& layout, const service::KeyStore& keys, const chat::History& history,
                    HistoryMemo& memo) {
  return save(layout, keys, history, &memo);
}

Result<std::string> history_unpack(std::string_view key_text, std::string_view label, std::string_view sealed) {
  auto key = storage_key_parse(key_text);
  if (!key) return fail(std::move(key.error()));
  auto packed = store_open(*key, label, sealed);
  if (!packed) return fail(std::move(packed.error()));
  return history_inflate(*packed);
}

std::string history_text(const chat::History& history) {
  // The object type orders keys by std::string's comparison, which compares bytes as
  // unsigned values: the byte order. Replacing text that is not UTF-8 keeps a save from
  // failing halfway on a value some caller put in unchecked.
  return history.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<chat::History> history_parse(std::string_view text) {
  auto doc = service::json_read(text);
  if (!doc || !doc->value.is_object()) return damaged();
  return std::move(doc->value);
}

std::string history_deflate(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::bad_alloc();  // deflateBound's room always suffices
  return out;
}

Result<std::string> history_inflate(std::string_view packed, std::size_t bound) {
  if (packed.size() > static_cast<std::size_t>(kSealedFileMax)) return damaged();
  const std::size_t keep_limit = std::min(kInflateKeepLimit, bound + 1);

  // First pass: keep the output while it is small, then only count it.
  std::string out;
  std::size_t used = 0;
  std::size_t total = 0;
  bool counting = false;
  std::string scratch;
  auto room = [&]() -> std::pair<char*, std::size_t> {
    if (!counting) {
      if (used == out.size()) {
        if (out.size() >= keep_limit) {
          counting = true;
          std::string().swap(out);
          scratch.resize(std::size_t{256} << 10);
        } else {
          const std::size_t start = std::min(std::max<std::size_t>(packed.size() * 4, 64 << 10), keep_limit);
          out.resize(out.empty() ? start : std::min(out.size() * 2, keep_limit));
        }
      }
      if (!counting) return {out.data() + used, out.size() - used};
    }
    return {scratch.data(), scratch.size()};
  };
  auto took = [&](std::size_t made) {
    total += made;
    if (!counting) used += made;
    return total <= bound;
  };
  if (!inflate_all(packed, room, took) || total > bound) return damaged();
  if (!counting) {
    out.resize(used);
    return out;
  }

  // Second pass into a buffer of the exact size, now known to be within the bound.
  std::string exact(total, '\0');
  bool given = false;
  std::size_t made_again = 0;
  auto once = [&]() -> std::pair<char*, std::size_t> {
    if (given) return {scratch.data(), scratch.size()};  // anything more is a change of mind
    given = true;
    return {exact.data(), exact.size()};
  };
  auto count = [&](std::size_t made) {
    made_again += made;
    return made_again <= total;
  };
  if (!inflate_all(packed, once, count) || made_again != total) return damaged();
  return exact;
}

}  // namespace melvok_desktop::messages
