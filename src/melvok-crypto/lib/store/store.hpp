#pragma once
// The sealed key-value store on SQLite: one table kv whose row ids are keyed digests of the
// item keys and whose data is sealed with the storage key. crypto_store_open loads it into a
// new crypto state; state_save (state.hpp) writes back exactly what changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/random.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace melvok_crypto {

inline constexpr std::string_view kStoreFileName = "melvok-crypto.db";
inline constexpr std::size_t kStorageKeySize = 32;
inline constexpr std::size_t kRowNonceSize = 12;

// Executed as one batch on every open.
inline constexpr const char* kStoreSetup =
    "PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
    "PRAGMA journal_size_limit=4194304;\n"
    "            CREATE TABLE IF NOT EXISTS kv (id BLOB PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID;";

struct StoreOpenOptions {
  // The account and device of the session. A store that holds no state yet starts with
  // them (and fresh identity and leaf keys); a state file must belong to them.
  std::string user_id;
  std::string device_id;
  // Where row nonces and fresh keys come from; the operating system's source when empty.
  std::shared_ptr<primitives::RandomSource> random;
};

// Opens (creating when missing) directory/melvok-crypto.db and loads it. The directory and
// its missing parents are created 0700, the database files 0600. A storage key of another
// length than 32 fails before any file is touched.
CryptoResult<CryptoHandle> crypto_store_open(const std::filesystem::path& directory, ByteView storage_key,
                                             StoreOpenOptions options = {});

// Removes the temporary files that writers killed midway left in a store's directory (every
// regular file named *.part: the state file's and any other whole-file write's); the number
// removed. For start-up, before any store of the directory is opened: a temporary file that
// a running writer is filling would go too.
std::size_t store_sweep_partials(const std::filesystem::path& directory);

// The item key under which AppState is stored: one zero byte, then "melvok-app-state".
ByteView app_state_item_key() noexcept;

// Row identifier: SHA-256("melvok-kv-id" 0x00 || storage key || item key).
Bytes kv_row_id(ByteView storage_key, ByteView item_key);

// Sealed row data: 12-byte nonce, then ChaCha20-Poly1305 under the storage key with the row
// id as associated data over u32be(item key length) || item key || value.
CryptoResult<Bytes> kv_row_seal(ByteView storage_key, ByteView row_id, ByteView item_key, ByteView value,
                                primitives::RandomSource& random);

struct KvItem {
  Bytes key;
  SecretBytes value;
};
// Opens a row's data; "row truncated" below 12 bytes.
CryptoResult<KvItem> kv_row_open(ByteView storage_key, ByteView row_id, ByteView data);

// The free-page rule after a commit: at least 257 free pages making more than half the file.
bool vacuum_due(std::int64_t page_count, std::int64_t free_pages) noexcept;

// Calls the function with the text of every SQL statement the store runs from now on
// (nullptr stops it). For diagnostics and tests; the texts never hold bound values.
void store_trace_set(StateGuard& guard, std::function<void(std::string_view sql)> trace);

// The SQLite connection of one crypto state, with its prepared statements.
class KvStore {
 public:
  ~KvStore();
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  static CryptoResult<std::unique_ptr<KvStore>> open(const std::filesystem::path& file);

  struct Row {
    Bytes id;
    Bytes data;
  };
  CryptoResult<std::vector<Row>> read_all();
  // One transaction: every upsert in order, then every delete; rolled back on a failure.
  CryptoStatus write(const std::vector<Row>& upserts, const std::vector<Bytes>& deletes);
  // The incremental-vacuum rule; failures are ignored.
  void housekeeping();

  void set_trace(std::function<void(std::string_view)> trace) { trace_ = std::move(trace); }

 private:
  KvStore() = default;
  static int on_trace(unsigned type, void* context, void* statement, void* text);
  CryptoError failure() const;
  CryptoResult<sqlite3_stmt*> cached(sqlite3_stmt*& slot, const char* sql);
  void rollback_if_open();
  // Steps the cached statement once for each row, after bind(statement, row) set its
  // parameters; nothing for no rows. A failure rolls the open transaction back. The
  // statement is left reset and unbound.
  template <class Rows, class Bind>
  CryptoStatus step_each(sqlite3_stmt*& slot, const char* sql, const Rows& rows, Bind bind);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  std::function<void(std::string_view)> trace_;
};

}  // namespace melvok_crypto
