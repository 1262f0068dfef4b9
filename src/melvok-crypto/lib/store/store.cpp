/*
 * Keeps the crypto state in a SQLite table of sealed rows and moves it between that table and the
 * live fields. Opening decrypts every row, sets the AppState item apart from the storage map's
 * items, takes in a state file if there is one, and saves before the handle is given out. A save
 * compares the touched keys with the saved copies, seals the differences, writes them in one
 * transaction and only then updates those copies. KvStore sees just row ids and sealed blobs,
 * while StoreAccess does the work on the state's private fields. Saving needs the state lock,
 * which the guard passed in stands for.
 */
#include "melvok-crypto/lib/store/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_write.hpp"
#include "melvok-crypto/lib/fs_util.hpp"
#include "melvok-crypto/lib/store/state_file.hpp"
#include "melvok-crypto/primitives/aead.hpp"
#include "melvok-crypto/primitives/ed25519.hpp"
#include "melvok-crypto/primitives/hash.hpp"

namespace melvok_crypto {

namespace p = primitives;

namespace {

// The item key of AppState: a zero byte and 16 characters, without a terminator. Opening tells
// AppState from the engine's items by this key alone, so no storage map item may use it.
constexpr std::uint8_t kAppStateKey[17] = {0,   'm', 'e', 'l', 'v', 'o', 'k', '-', 'a',
                                           'p', 'p', '-', 's', 't', 'a', 't', 'e'};
// The length is given because the label includes its final zero byte: 12 characters and the zero
// make 13. A changed label changes every row id, so saves would add rows beside the existing ones
// and deletes would miss their targets.
constexpr std::string_view kRowIdLabel{"melvok-kv-id\0", 13};
// Sealing refuses plaintexts of 2^38 - 64 bytes and more (the cipher's message limit).
constexpr std::uint64_t kSealLimit = (std::uint64_t{1} << 38) - 64;
// Serves new and changed items alike, so a save need not tell them apart.
constexpr const char* kUpsertSql =
    "INSERT INTO kv(id, data) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET data = excluded.data";

// Writes the highest byte first: 258 becomes 0, 0, 1, 2. kv_row_open reads the length back in the
// same order.
void put_u32be(std::uint8_t* out, std::uint32_t v) noexcept {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

bool same_bytes(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

CryptoError random_error(p::Error e) { return CryptoError::mls(std::string(p::error_name(e))); }

}  // namespace

ByteView app_state_item_key() noexcept { return ByteView(kAppStateKey, sizeof kAppStateKey); }

// The same storage key and item key give the same id each time, which lets a later save find the
// row it must replace or delete. The item key itself is not visible in the id. The storage key has
// a fixed size, checked on opening, so the joined parts cannot be split in two ways.
Bytes kv_row_id(ByteView storage_key, ByteView item_key) {
  return p::sha256(p::concat({p::as_bytes(kRowIdLabel), storage_key, item_key}));
}

// Seals the key length in four bytes, the item key and the value together, and puts the nonce in
// front. With a 17-byte key and a 100-byte value the plaintext is 4 + 17 + 100 = 121 bytes, and
// the row data 12 + 121 + 16 = 149.
CryptoResult<Bytes> kv_row_seal(ByteView storage_key, ByteView row_id, ByteView item_key, ByteView value,
                                p::RandomSource& random) {
  const std::uint64_t length = 4 + static_cast<std::uint64_t>(item_key.size()) + value.size();
  // The sum is made in 64 bits and checked before any buffer is allocated. The key must also fit
  // the four-byte length field.
  if (length >= kSealLimit || item_key.size() > UINT32_MAX) return crypto_fail(CryptoError::storage(texts::kSealFailed));
  SecretBytes plain(static_cast<std::size_t>(length));
  put_u32be(plain.data(), static_cast<std::uint32_t>(item_key.size()));
  if (!item_key.empty()) std::memcpy(plain.data() + 4, item_key.data(), item_key.size());
  if (!value.empty()) std::memcpy(plain.data() + 4 + item_key.size(), value.data(), value.size());

  Bytes data(kRowNonceSize + plain.size() + p::kAeadTagSize);
  // A new nonce for every sealing, also when the same item is written again: two plaintexts under
  // one key and nonce would expose each other.
  if (auto s = random.fill(p::MutableByteView(data.data(), kRowNonceSize)); !s) {
    return crypto_fail(random_error(s.error()));
  }
  // The row id is the associated data, so data copied into a row with another id no longer opens.
  auto sealed = p::aead_seal_into(p::AeadAlg::ChaCha20Poly1305, storage_key, ByteView(data.data(), kRowNonceSize),
                                  row_id, plain, p::MutableByteView(data.data() + kRowNonceSize, data.size() - kRowNonceSize));
  if (!sealed) return crypto_fail(CryptoError::storage(texts::kSealFailed));
  return data;
}

// Undoes kv_row_seal. The row id must be the one the data was sealed with, otherwise
// authentication fails with the same message as for a wrong key.
CryptoResult<KvItem> kv_row_open(ByteView storage_key, ByteView row_id, ByteView data) {
  if (data.size() < kRowNonceSize) return crypto_fail(CryptoError::storage(texts::kRowTruncated));
  const ByteView nonce = data.first(kRowNonceSize);
  const ByteView sealed = data.subspan(kRowNonceSize);
  // Without this check the plaintext size below would wrap around to a huge number.
  if (sealed.size() < p::kAeadTagSize) {
    return crypto_fail(CryptoError::storage("row cannot be opened with this key"));
  }
  SecretBytes plain(sealed.size() - p::kAeadTagSize);
  if (!p::aead_open_into(p::AeadAlg::ChaCha20Poly1305, storage_key, nonce, row_id, sealed, plain)) {
    return crypto_fail(CryptoError::storage("row cannot be opened with this key"));
  }
  if (plain.size() < 4) return crypto_fail(CryptoError::storage("row length runs past its data"));
  const std::uint64_t key_length = (std::uint64_t{plain[0]} << 24) | (std::uint64_t{plain[1]} << 16) |
                                   (std::uint64_t{plain[2]} << 8) | plain[3];
  // The size is at least 4 here, so the subtraction cannot wrap. For 121 bytes of plaintext a key
  // length of 17 leaves a 100-byte value, 117 leaves an empty one, and 118 is refused.
  if (key_length > plain.size() - 4) return crypto_fail(CryptoError::storage("row length runs past its data"));
  KvItem item;
  item.key.assign(plain.begin() + 4, plain.begin() + 4 + static_cast<std::ptrdiff_t>(key_length));
  item.value.assign(plain.begin() + 4 + static_cast<std::ptrdiff_t>(key_length), plain.end());
  return item;
}

// Both conditions must hold: enough free pages to be worth the work, and more than half of the
// file. Of 1000 pages, 500 free are not enough and 501 are; 256 free pages never are, however
// small the file.
bool vacuum_due(std::int64_t page_count, std::int64_t free_pages) noexcept {
  return free_pages >= 257 && 2 * free_pages > page_count;
}

// ---- KvStore ----

KvStore::~KvStore() {
  // The statements go before the connection they belong to. Finalizing null does nothing, so this
  // also serves a store whose statements were never prepared.
  sqlite3_finalize(upsert_);
  sqlite3_finalize(delete_);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// SQLite calls this as a statement starts. The text holds the placeholders and not the bound
// values, so ids and row data do not reach the trace.
int KvStore::on_trace(unsigned type, void* context, void*, void* text) {
  auto* self = static_cast<KvStore*>(context);
  if (type == SQLITE_TRACE_STMT && self->trace_ && text != nullptr) {
    self->trace_(static_cast<const char*>(text));
  }
  return 0;
}

// Reads the connection's most recent error, so callers take it before a reset, finalize or
// rollback can replace it.
CryptoError KvStore::failure() const { return CryptoError::storage(sqlite3_errmsg(db_)); }

CryptoResult<std::unique_ptr<KvStore>> KvStore::open(const std::filesystem::path& file) {
  // Create the file ourselves so that it (and the journal files SQLite gives the same
  // mode) is private from the first byte.
  {
    // The mode applies only when the file is created; an existing store keeps its content and its
    // mode.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return crypto_fail(fs_util::os_error(errno));
    ::close(fd);
  }
  std::unique_ptr<KvStore> store(new KvStore());
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
  // once. The state lock ensures that after opening.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // SQLite usually hands back a connection even when opening fails. It supplies the message here
  // and is closed by the destructor; null means that not even the connection could be allocated.
  if (sqlite3_open_v2(file.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) {
    CryptoError error = CryptoError::storage(store->db_ != nullptr ? sqlite3_errmsg(store->db_)
                                                                   : "out of memory opening the store");
    return crypto_fail(std::move(error));
  }
  sqlite3_extended_result_codes(store->db_, 1);
  // Waits up to five seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(store->db_, 5000);
  // The context is the address of the heap object, which stays the same when the unique_ptr moves.
  // No trace function is set yet, so the setup below is not reported.
  sqlite3_trace_v2(store->db_, SQLITE_TRACE_STMT, &KvStore::on_trace, store.get());
  if (sqlite3_exec(store->db_, kStoreSetup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return crypto_fail(store->failure());
  }
  return store;
}

CryptoResult<std::vector<KvStore::Row>> KvStore::read_all() {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT id, data FROM kv", -1, &stmt, nullptr) != SQLITE_OK) {
    return crypto_fail(failure());
  }
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    const auto* id = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
    // The column pointers are valid only until the next step, so the bytes are copied out at once.
    row.id.assign(id, id + sqlite3_column_bytes(stmt, 0));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 1));
    row.data.assign(data, data + sqlite3_column_bytes(stmt, 1));
    rows.push_back(std::move(row));
  }
  // The loop ends on an error as well as on the last row; only SQLITE_DONE means that the table
  // was read completely.
  if (rc != SQLITE_DONE) {
    CryptoError error = failure();
    sqlite3_finalize(stmt);
    return crypto_fail(std::move(error));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Prepares the statement on first use and keeps it in the slot for later writes; the destructor
// finalizes it. After a failure the slot is null, so the next call tries again.
CryptoResult<sqlite3_stmt*> KvStore::cached(sqlite3_stmt*& slot, const char* sql) {
  if (slot == nullptr) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
      slot = nullptr;
      return crypto_fail(failure());
    }
  }
  return slot;
}

void KvStore::rollback_if_open() {
  // Some errors make SQLite roll back by itself. Autocommit is then on again, and another ROLLBACK
  // would only fail.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs one statement for each row inside the transaction that write has opened. A failure rolls
// the whole transaction back here, so write only has to pass the error on. With no rows the
// statement is not even prepared.
template <class Rows, class Bind>
CryptoStatus KvStore::step_each(sqlite3_stmt*& slot, const char* sql, const Rows& rows, Bind bind) {
  if (rows.empty()) return {};
  auto stmt = cached(slot, sql);
  if (!stmt) {
    rollback_if_open();
    return crypto_fail(stmt.error());
  }
  for (const auto& row : rows) {
    bind(*stmt, row);
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) {
      CryptoError error = failure();
      sqlite3_reset(*stmt);
      sqlite3_clear_bindings(*stmt);
      rollback_if_open();
      return crypto_fail(std::move(error));
    }
    // A statement that has been stepped must be reset before it takes new bindings.
    sqlite3_reset(*stmt);
  }
  // The bindings point into the caller's rows, and the cached statement outlives them, so the
  // pointers are dropped here.
  sqlite3_clear_bindings(*stmt);
  return {};
}

CryptoStatus KvStore::write(const std::vector<Row>& upserts, const std::vector<Bytes>& deletes) {
  auto fail_here = [this]() {
    CryptoError error = failure();
    rollback_if_open();
    return crypto_fail(std::move(error));
  };
  const auto bind_row = [](sqlite3_stmt* stmt, const Row& row) {
    // SQLITE_STATIC makes SQLite use the bytes where they are, without a copy. The rows stay
    // unchanged until the step is done.
    sqlite3_bind_blob(stmt, 1, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 2, row.data.data(), static_cast<int>(row.data.size()), SQLITE_STATIC);
  };
  const auto bind_id = [](sqlite3_stmt* stmt, const Bytes& id) {
    sqlite3_bind_blob(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  };
  if (sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) return fail_here();
  if (auto s = step_each(upsert_, kUpsertSql, upserts, bind_row); !s) return s;
  if (auto s = step_each(delete_, "DELETE FROM kv WHERE id = ?1", deletes, bind_id); !s) return s;
  // A COMMIT that fails, for instance as busy, can leave the transaction open; fail_here then
  // rolls it back so that the next BEGIN works.
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail_here();
  return {};
}

namespace {

std::int64_t pragma_number(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

}  // namespace

// Runs after the commit and reports no error, because the data is already saved and a failed
// clean-up takes nothing from it.
void KvStore::housekeeping() {
  const std::int64_t pages = pragma_number(db_, "PRAGMA page_count");
  const std::int64_t free_pages = pragma_number(db_, "PRAGMA freelist_count");
  if (!vacuum_due(pages, free_pages)) return;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA incremental_vacuum", -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
  }
  sqlite3_finalize(stmt);
}

// ---- the state's side of the store ----

struct StoreAccess {
  static CryptoStatus save(StateGuard& guard) {
    CryptoState& st = *guard.state_;
    StorageMap& live = st.storage_;
    // Held: the live fields and the keys touched keep everything for the scope's release.
    if (st.saves_held_) return {};

    // 1. The differences of the MLS items, from the keys touched since the last save.
    std::vector<std::pair<Bytes, SecretBytes>> upserts;
    std::vector<Bytes> deletes;
    {
      // A poisoned map throws here, before anything is written. When the exception unwinds through
      // the caller's guard, the next state_lock restores the last save.
      StorageMap::ReadLock lock(live);
      // Only the end result of each touched key counts. A key put and erased again since the last
      // save is in neither map and gives no work; one erased and put back with the same value
      // compares equal and is left out too.
      for (const Bytes& key : live.dirty_) {
        auto now = live.entries_.find(key);
        auto saved = st.saved_storage_.find(key);
        if (now != live.entries_.end()) {
          if (saved == st.saved_storage_.end() || !same_bytes(saved->second, now->second)) {
            upserts.emplace_back(now->first, now->second);
          }
        } else if (saved != st.saved_storage_.end()) {
          deletes.push_back(key);
        }
      }
    }
    // 2. AppState as it would be stored.
    auto json = app_state_to_json(st.app_);
    if (!json) return crypto_fail(CryptoError::storage(json.error()));
    // The texts are compared, not the fields, so an unchanged AppState must always serialize to
    // the same bytes.
    const bool app_changed = !same_bytes(*json, st.saved_app_);

    // 3. Nothing changed: nothing is written.
    if (upserts.empty() && deletes.empty() && !app_changed) {
      StorageMap::WriteLock lock(live);
      // The touched keys all ended up equal to their saved copies, so the next save need not
      // compare them again.
      live.dirty_.clear();
      return {};
    }

    // 4. Every row is sealed before the transaction starts.
    std::vector<KvStore::Row> rows;
    rows.reserve(upserts.size() + 1);
    // A failed sealing returns with the database untouched and the dirty keys still noted, so a
    // later save starts over with the same differences.
    for (const auto& [key, value] : upserts) {
      KvStore::Row row;
      row.id = kv_row_id(st.storage_key_, key);
      auto data = kv_row_seal(st.storage_key_, row.id, key, value, *st.random_);
      if (!data) return crypto_fail(data.error());
      row.data = std::move(*data);
      rows.push_back(std::move(row));
    }
    if (app_changed) {
      KvStore::Row row;
      row.id = kv_row_id(st.storage_key_, app_state_item_key());
      auto data = kv_row_seal(st.storage_key_, row.id, app_state_item_key(), *json, *st.random_);
      if (!data) return crypto_fail(data.error());
      row.data = std::move(*data);
      rows.push_back(std::move(row));
    }
    std::vector<Bytes> delete_ids;
    delete_ids.reserve(deletes.size());
    for (const Bytes& key : deletes) delete_ids.push_back(kv_row_id(st.storage_key_, key));

    // 5-8. One transaction; on a failure the saved copies stay, so the next save retries.
    if (auto s = st.store_->write(rows, delete_ids); !s) return s;

    // 9. Give free pages back when they make up most of the file.
    st.store_->housekeeping();

    // 10. The saved copies now equal the live fields.
    for (auto& [key, value] : upserts) st.saved_storage_.insert_or_assign(std::move(key), std::move(value));
    for (const Bytes& key : deletes) {
      auto it = st.saved_storage_.find(key);
      if (it != st.saved_storage_.end()) st.saved_storage_.erase(it);
    }
    if (app_changed) st.saved_app_ = std::move(*json);
    {
      StorageMap::WriteLock lock(live);
      // Reached only after the commit. The failing returns above leave dirty_ alone, since it is
      // the only record of which keys to compare.
      live.dirty_.clear();
    }
    return {};
  }

  // Used when neither the store nor a state file supplies an AppState. Both ids are required, and
  // two separate key pairs are generated, one for uik and one for leaf.
  static CryptoResult<AppState> fresh_app_state(const StoreOpenOptions& options, p::RandomSource& random) {
    if (options.user_id.empty() || options.device_id.empty()) {
      return crypto_fail(CryptoError::storage("the store holds no state and no account was given to start one"));
    }
    AppState app;
    app.user_id = options.user_id;
    app.device_id = options.device_id;
    auto uik = p::ed25519_generate(random);
    if (!uik) return crypto_fail(random_error(uik.error()));
    auto leaf = p::ed25519_generate(random);
    if (!leaf) return crypto_fail(random_error(leaf.error()));
    app.uik = SigningKeyPair{std::move(uik->private_key), std::move(uik->public_key), kSchemeEd25519};
    app.leaf = SigningKeyPair{std::move(leaf->private_key), std::move(leaf->public_key), kSchemeEd25519};
    return app;
  }

  static CryptoResult<CryptoHandle> open(const std::filesystem::path& directory, ByteView storage_key,
                                         StoreOpenOptions options) {
    // Checked before any folder or file is created.
    if (storage_key.size() != kStorageKeySize) return crypto_fail(CryptoError::storage(texts::kStorageKeySize));
    if (auto ec = melvok_desktop::make_private_folders(directory)) return crypto_fail(fs_util::os_error(ec));

    auto store = KvStore::open(directory / kStoreFileName);
    if (!store) return crypto_fail(store.error());
    auto rows = (*store)->read_all();
    if (!rows) return crypto_fail(rows.error());

    CryptoHandle state(new CryptoState());
    state->directory_ = directory;
    state->storage_key_ = p::to_secret(storage_key);
    // Without a source in the options, this shared_ptr points at the system's random source but
    // owns nothing, so dropping the state does not delete it.
    state->random_ = options.random ? options.random : std::shared_ptr<p::RandomSource>(std::shared_ptr<void>(), &p::os_random());
    state->store_ = std::move(*store);

    std::optional<SecretBytes> app_bytes;
    for (const auto& row : *rows) {
      auto item = kv_row_open(storage_key, row.id, row.data);
      // One row that does not open fails the whole opening, so a store is never continued with
      // some of its items missing.
      if (!item) return crypto_fail(item.error());
      if (same_bytes(item->key, app_state_item_key())) {
        app_bytes = std::move(item->value);
      } else {
        state->storage_.entries_.insert_or_assign(std::move(item->key), std::move(item->value));
      }
    }
    // The entries were filled in directly and not through put, so dirty_ is empty and both maps
    // agree, as after a save.
    state->saved_storage_ = state->storage_.entries_;

    std::optional<AppState> stored;
    if (app_bytes) {
      auto parsed = app_state_from_json(*app_bytes);
      if (!parsed) return crypto_fail(CryptoError::storage(parsed.error()));
      // The saved copy is the text written anew from the parsed state, not the bytes read. A
      // difference in formatting alone then does not count as a change in the next save.
      auto json = app_state_to_json(*parsed);
      if (!json) return crypto_fail(CryptoError::storage(json.error()));
      state->saved_app_ = std::move(*json);
      stored = std::move(*parsed);
    }

    auto from_file = state_file::read(directory, storage_key);
    if (!from_file) return crypto_fail(from_file.error());

    bool must_save = false;
    if (*from_file) {
      // The null pointer tells merge that the store has no AppState of its own, which selects its
      // rules for a new store.
      auto merged = state_file::merge(stored ? &*stored : nullptr, std::move(**from_file), options);
      if (!merged) return crypto_fail(merged.error());
      state->app_ = std::move(*merged);
      must_save = true;
    } else if (stored) {
      state->app_ = std::move(*stored);
    } else {
      auto fresh = fresh_app_state(options, *state->random_);
      if (!fresh) return crypto_fail(fresh.error());
      state->app_ = std::move(*fresh);
      must_save = true;
    }

    if (must_save) {
      // A fresh AppState is always written here, because saved_app_ is still empty and differs
      // from its JSON. The new keys are thus on disk before a caller can use them.
      auto guard = state_lock(*state);
      if (auto s = state_save(guard); !s) return crypto_fail(s.error());
    }
    if (*from_file) {
      // Taken in and saved: the file has done its work and must not be applied again.
      const auto path = directory / kStateFileName;
      // Removed only after the save has succeeded, so a crash before that leaves the file for the
      // next opening. A file already gone counts as removed.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return crypto_fail(fs_util::os_error(errno));
    }
    return state;
  }

  static CryptoStatus write_state_file(CryptoState& st) {
    auto guard = state_lock(st);
    // The file would carry AppState that a dropped hold or a crash may still take back.
    if (st.saves_held_) return crypto_fail(CryptoError::saves_held());
    auto json = app_state_to_json(st.app_);
    if (!json) return crypto_fail(CryptoError::storage(json.error()));
    // Sealed under this store's own storage key, so the store that takes the file in must be
    // opened with the same key.
    auto content = state_file::seal(st.storage_key_, *json, *st.random_);
    if (!content) return crypto_fail(content.error());
    // The view is given its length because sealed bytes may contain zeros, where a C string would
    // end.
    const std::string_view bytes(reinterpret_cast<const char*>(content->data()), content->size());
    if (auto ec = melvok_desktop::atomic_write(st.directory_ / kStateFileName, bytes)) {
      return crypto_fail(fs_util::os_error(ec));
    }
    return {};
  }

  static void set_trace(StateGuard& guard, std::function<void(std::string_view)> trace) {
    guard.state_->store_->set_trace(std::move(trace));
  }
};

CryptoStatus state_save(StateGuard& guard) { return StoreAccess::save(guard); }

CryptoResult<CryptoHandle> crypto_store_open(const std::filesystem::path& directory, ByteView storage_key,
                                             StoreOpenOptions options) {
  return StoreAccess::open(directory, storage_key, std::move(options));
}

CryptoStatus state_file_write(const CryptoHandle& handle) { return StoreAccess::write_state_file(*handle); }

std::size_t store_sweep_partials(const std::filesystem::path& directory) {
  return melvok_desktop::atomic_write_sweep(directory);
}

// The function runs inside SQLite calls, during a save with the state lock held. It must not call
// state_lock or a public operation on the same state, since the mutex is not recursive.
void store_trace_set(StateGuard& guard, std::function<void(std::string_view sql)> trace) {
  StoreAccess::set_trace(guard, std::move(trace));
}

}  // namespace melvok_crypto
