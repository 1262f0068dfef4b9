#include "messages/history_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <latch>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/atomic_write.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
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
// Texts longer than this are deflated in pieces side by side, each piece at least this long.
constexpr std::size_t kDeflatePiece = std::size_t{512} << 10;
constexpr std::size_t kDeflatePiecesMax = 4;

// Jobs on threads of their own beside the caller; waits for all of them when it goes, so the
// jobs may use what the caller's frame holds. The count the jobs report to is shared with
// them, so a job still leaving its thread never touches a frame that has gone.
class Beside {
 public:
  explicit Beside(std::size_t jobs) : shared_(std::make_shared<Shared>(jobs)) {}
  ~Beside() { wait(); }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // A job that throws (out of memory) counts as failed.
  void run(std::function<void()> job) {
    thread_detached([shared = shared_, job = std::move(job)]() mutable {
      try {
        std::function<void()> own = std::move(job);
        own();  // the job and what it holds end here, before the count
      } catch (...) {
        shared->failed.store(true);
      }
      shared->done.count_down();
    });
  }
  // Whether every job finished without failing.
  bool wait() {
    if (!waited_) {
      shared_->done.wait();
      waited_ = true;
    }
    return !shared_->failed.load();
  }

 private:
  struct Shared {
    explicit Shared(std::size_t jobs) : done(static_cast<std::ptrdiff_t>(jobs)) {}
    std::latch done;
    std::atomic<bool> failed{false};
  };
  std::shared_ptr<Shared> shared_;
  bool waited_ = false;
};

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

using Fd = UniqueFd;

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
  std::shared_ptr<const chat::History> old = memo ? memo->take() : nullptr;

  // With a memo the text is made beside while this thread drops the old copy and makes the
  // new one (reusing the memory just let go): both only read the History, which the caller
  // leaves alone until this returns.
  std::string packed;
  std::optional<chat::History> copy;
  {
    Beside beside(memo ? 1 : 0);
    if (memo) {
      beside.run([&packed, &history] { packed = history_deflate(history_text(history)); });
      old.reset();
      copy.emplace(history);
    } else {
      packed = history_deflate(history_text(history));
    }
    if (!beside.wait()) throw std::bad_alloc();
  }
  auto sealed = store_seal(*key, kLabelHistory, packed);
  if (!sealed) return fail(std::move(sealed.error()));
  if (auto ec = atomic_write(layout.history(), *sealed)) {
    return fail("history.sealed could not be written: " + ec.message());
  }
  if (memo) {
    if (auto id = history_file_id(layout.history())) memo->keep(*id, *key, std::move(*copy));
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


// The compact JSON writer: nlohmann's output for every value, faster on the texts the
// history is made of. A text that holds anything to escape or that is not UTF-8, a float and
// every unusual value go through nlohmann's own writer.
void write_by_library(std::string& out, const nlohmann::json& v) {
  out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_text(std::string& out, const std::string& text) {
  bool ascii = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return write_by_library(out, nlohmann::json(text));
    ascii = ascii && c < 0x80;
  }
  if (!ascii && !utf8::valid(text)) return write_by_library(out, nlohmann::json(text));
  out.push_back('"');
  out += text;
  out.push_back('"');
}

template <class Int>
void write_integer(std::string& out, Int value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void write_value(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: out += "null"; return;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case T::number_integer: return write_integer(out, v.get<std::int64_t>());
    case T::number_unsigned: return write_integer(out, v.get<std::uint64_t>());
    case T::string: return write_text(out, v.get_ref<const std::string&>());
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_text(out, key);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      return;
    }
    default: return write_by_library(out, v);  // floats, binary, discarded
  }
}

// One piece of a raw DEFLATE stream: pieces before the last end on a byte boundary without
// closing the stream, so the pieces joined in order are one stream.
bool deflate_piece(std::string_view text, bool last, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound covers the stream's end; a flush marker costs a few bytes more.
  out.resize(deflateBound(&z, static_cast<uLong>(text.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool whole = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return whole;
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

void HistoryMemo::forget() { (void)take(); }

std::shared_ptr<const chat::History> HistoryMemo::take() {
  std::optional<Kept> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(kept_);
  }
  return dropped ? std::move(dropped->history) : nullptr;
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
  std::string out;
  out.reserve(std::size_t{1} << 16);
  write_value(out, history);
  return out;
}

Result<chat::History> history_parse(std::string_view text) {
  auto doc = service::json_read(text);
  if (!doc || !doc->value.is_object()) return damaged();
  return std::move(doc->value);
}

std::string history_deflate(std::string_view text) {
  const std::size_t pieces = std::clamp<std::size_t>(text.size() / kDeflatePiece, 1, kDeflatePiecesMax);
  const std::size_t step = text.size() / pieces;
  std::vector<std::string> out(pieces);
  bool whole = true;
  {
    Beside beside(pieces - 1);
    for (std::size_t i = 1; i < pieces; ++i) {
      const auto piece = text.substr(i * step, i + 1 == pieces ? std::string_view::npos : step);
      beside.run([&out, &whole, piece, i, last = i + 1 == pieces] {
        if (!deflate_piece(piece, last, out[i])) throw std::bad_alloc();
      });
    }
    whole = deflate_piece(text.substr(0, pieces == 1 ? std::string_view::npos : step), pieces == 1, out[0]);
    whole = beside.wait() && whole;
  }
  if (!whole) throw std::bad_alloc();  // zlib fails only when it cannot get memory
  std::size_t size = 0;
  for (const auto& piece : out) size += piece.size();
  std::string joined;
  joined.reserve(size);
  for (const auto& piece : out) joined += piece;
  return joined;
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
