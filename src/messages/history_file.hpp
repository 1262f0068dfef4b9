#pragma once
// The history file `history.sealed`: the whole `History` as compact JSON (object keys in byte
// order), raw DEFLATE (RFC 1951), sealed under the label "history" (sealed_store.hpp), and
// written whole by the one atomic file write. A missing file loads as `{}`.
//
// Loading is bounded: inflation stops past 512 MiB of output, and a bad DEFLATE stream, bad
// JSON or a document that is not an object all read as "the stored history is damaged".
// Integers stay integers and fractions stay floats through a load and a save; every key is
// carried through unchanged.
//
// Callers of `history_load` and `history_save` hold the Messenger lock (the history lock).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "messages/sealed_store.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

inline constexpr std::size_t kHistoryInflateBound = std::size_t{512} << 20;
inline constexpr std::string_view kHistoryDamaged = "the stored history is damaged";
inline constexpr std::string_view kNoDataFolder = "could not find the home folder";

// Which file a path named when it was read or written: a later save always replaces the file
// (a new inode), and any other change moves its size or times.
struct HistoryFileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const HistoryFileId&) const = default;
};

// The identity of the file at `path` now; none when it cannot be examined.
std::optional<HistoryFileId> history_file_id(const std::filesystem::path& path);

// The History this program last loaded or saved, with the identity of the file that held
// it and the key it was sealed with. While the file and the key are unchanged a load hands
// out a copy of it instead of reading, opening, inflating and parsing the file again. One per
// program (the Messenger holds it); it has its own mutex, so readers without the history
// lock may use it too.
class HistoryMemo {
 public:
  // A copy of the kept History when it was kept for this file and this key.
  std::optional<chat::History> copy_for(const HistoryFileId& file, KeyView key) const;
  void keep(const HistoryFileId& file, KeyView key, chat::History history);
  void forget();
  // Forgets the kept History and hands it over (none when nothing was kept), so the caller
  // chooses where the large value is let go.
  std::shared_ptr<const chat::History> take();

 private:
  struct Kept {
    HistoryFileId file;
    StorageKey key;
    std::shared_ptr<const chat::History> history;
  };
  mutable std::mutex mutex_;
  std::optional<Kept> kept_;
};

// Reads, opens, inflates and parses `history.sealed` on every call; `{}` when it is missing.
// Errors: the key store's text, "not linked" (no storage key), "the storage key is not 32
// bytes", "the sealed data is damaged", "the stored history is damaged", or the file's read
// error.
Result<chat::History> history_load(const DataLayout& layout, const service::KeyStore& keys);
// The same, handing out a copy of what `memo` keeps while the file's identity and the
// storage key are those it was kept for; a file read anew is kept for the next call.
Result<chat::History> history_load(const DataLayout& layout, const service::KeyStore& keys, HistoryMemo& memo);

// Serialises, deflates, seals and writes `history.sealed` whole (mode 0600).
Status history_save(const DataLayout& layout, const service::KeyStore& keys, const chat::History& history);
// The same, keeping the saved History in `memo` for the next load.
Status history_save(const DataLayout& layout, const service::KeyStore& keys, const chat::History& history,
                    HistoryMemo& memo);

// The bytes of `history.sealed` to the JSON text of the History, given the storage key's
// key-store text and the label ("history"): the load's own code on given bytes, for readers
// that hold no lock. Its errors are those of `storage_key_parse`, `store_open` and the
// inflation ("the stored history is damaged").
Result<std::string> history_unpack(std::string_view key_text, std::string_view label, std::string_view sealed);

// The steps, for the loader and for figures.
// The compact JSON text, object keys in byte order (text that is not UTF-8 is replaced).
std::string history_text(const chat::History& history);
// The strict JSON reader over the text; anything but one JSON object is "the stored history
// is damaged".
Result<chat::History> history_parse(std::string_view text);
// Raw DEFLATE (no zlib or gzip wrapper).
std::string history_deflate(std::string_view text);
// Inflates a raw DEFLATE stream that must end exactly at the end of `packed`; more than
// `bound` bytes of output, a broken or cut stream, or bytes after its end give "the stored
// history is damaged". Memory stays bounded whatever the stream claims: output past 32 MiB is
// only counted, and a stream that ends within the bound is inflated a second time into a
// buffer of its exact size.
Result<std::string> history_inflate(std::string_view packed, std::size_t bound = kHistoryInflateBound);

}  // namespace melvok_desktop::messages
