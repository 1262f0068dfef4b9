/*
 * Drives the encrypted store through crypto_store_open, state_lock and state_save, then judges the
 * outcome by what lies on disk. A second SQLite connection reads the kv table as hex text, and two
 * such snapshots are compared to see which rows a save touched. Changes made through the guard
 * reach the table at state_save, so a snapshot taken before it serves as the baseline. Statement
 * traces show the SQL a save ran, while injected triggers and a failing random source show what a
 * failed save leaves behind. Row ids and sealed data are also held against golden values, which
 * belong to the storage key with bytes 1 to 32.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "melvok-crypto/lib/golden_values.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/lib/support.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;
using crypto_test::hex;
using melvok_test::TempDir;

// A second connection to the store file, as another process would see it.
class Peek {
 public:
  explicit Peek(const std::filesystem::path& dir) {
    if (sqlite3_open((dir / "melvok-crypto.db").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("peek");
  }
  ~Peek() { sqlite3_close(db_); }
  // Both columns are read as hex text, so blobs with zero bytes survive the trip through C
  // strings. The data stays sealed: two rows holding the same value still compare as different
  // when their nonces differ.
  std::map<std::string, std::string> rows() {
    std::map<std::string, std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT hex(id), hex(data) FROM kv", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text pointers belong to the statement and last only until the next step or finalize,
      // so both are copied into strings here.
      out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    return out;
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases its buffer; the exception needs it
      // afterwards.
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(e);
    }
  }
  // Gives the first column of the first row, or -1 when the query yields no row.
  long long number(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

// SQLite's hex() writes capital letters, so expected ids need the same case before they can be
// compared with Peek's keys.
std::string upper_hex(ByteView b) {
  std::string h = crypto_test::to_hex(b);
  for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

// The keys whose rows differ between two snapshots (added, changed or removed).
std::vector<std::string> changed_ids(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  // The first pass finds changed and removed ids, the second only added ones, so no id is listed
  // twice. With a = {1:x, 2:y} and b = {2:z, 3:w} the result is 1, 2, 3.
  std::vector<std::string> out;
  for (const auto& [id, data] : a) {
    auto it = b.find(id);
    if (it == b.end() || it->second != data) out.push_back(id);
  }
  for (const auto& [id, data] : b) {
    if (a.find(id) == a.end()) out.push_back(id);
  }
  return out;
}

// The callback captures this, so the object must stay in place and alive while statements are
// traced. Each statement is copied, because a string_view does not own its text.
struct Traced {
  std::vector<std::string> statements;
  void attach(StateGuard& g) {
    store_trace_set(g, [this](std::string_view sql) { statements.emplace_back(sql); });
  }
};

// Reports failure without touching the buffer, so a caller that needs random bytes has to take its
// error path.
class FailingRandom : public primitives::RandomSource {
 public:
  primitives::Status fill(primitives::MutableByteView) override {
    return primitives::fail(primitives::Error::RandomFailure);
  }
};

TEST(CryptoLibStore, FreshStoreIsPrivateAndReopensTheSame) {
  TempDir dir;
  // Two folder levels are named so that the open has to create both; each is checked for mode 0700
  // below.
  const auto core = dir.path() / "data/core";
  AppState first;
  {
    auto h = crypto_test::open_store(core);
    // Kept outside the block because it is compared after the handle has gone out of scope and the
    // store is opened again.
    first = state_lock(h).app();
    // The journal files exist while the store is open, with the database's mode.
    EXPECT_EQ(crypto_test::file_mode(core / "melvok-crypto.db-wal"), 0600u);
    EXPECT_EQ(crypto_test::file_mode(core / "melvok-crypto.db-shm"), 0600u);
  }
  EXPECT_EQ(first.user_id, "user-1");
  EXPECT_EQ(first.device_id, "device-1");
  EXPECT_EQ(first.uik.public_key.size(), 32u);
  EXPECT_EQ(first.uik.private_key.size(), 32u);
  EXPECT_EQ(first.leaf.signature_scheme, kSchemeEd25519);
  // The two key pairs must be distinct, not one pair stored in both places.
  EXPECT_NE(first.uik.public_key, first.leaf.public_key);
  EXPECT_EQ(crypto_test::file_mode(dir.path() / "data"), 0700u);
  EXPECT_EQ(crypto_test::file_mode(core), 0700u);
  EXPECT_EQ(crypto_test::file_mode(core / "melvok-crypto.db"), 0600u);

  // Reopened with another session's ids: the stored state is what counts.
  auto again = crypto_test::open_store(core, crypto_test::account("other", "other"));
  EXPECT_EQ(state_lock(again).app(), first);
}

TEST(CryptoLibStore, FreshStoreNeedsAnAccount) {
  TempDir dir;
  // No options are passed, so there are no user and device ids to build the first AppState from.
  auto h = crypto_store_open(dir.path(), crypto_test::storage_key());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, CryptoErrorKind::Storage);
}

TEST(CryptoLibStore, StorageKeyOfAnotherLengthTouchesNoFile) {
  TempDir dir;
  // An empty key, one byte too few and one byte too many: the last two sit right beside the
  // accepted length of 32.
  for (std::size_t n : {0u, 31u, 33u}) {
    auto h = crypto_store_open(dir.path() / "core", Bytes(n, 7), crypto_test::account());
    ASSERT_FALSE(h);
    EXPECT_EQ(crypto_error_text(h.error()), "storage: storage key must be 32 bytes");
  }
  // The missing folder proves that the key length is checked before anything is created on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "core"));
}

TEST(CryptoLibStore, SaveWritesOnlyWhatChanged) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  Peek peek(dir.path());
  const Bytes& key = crypto_test::storage_key();
  {
    auto g = state_lock(h);
    // Five items saved as a baseline, so the steps below can change or delete rows that already
    // exist.
    for (int i = 0; i < 5; ++i) g.storage().put(bytes_of("item/" + std::to_string(i)), bytes_of("v"));
    ASSERT_TRUE(state_save(g));
  }
  auto g = state_lock(h);
  Traced trace;
  // Attached after the first save, so the list holds only the statements of the saves that follow.
  trace.attach(g);

  // Nothing changed: no SQL at all, also after a write of the value that is already saved.
  ASSERT_TRUE(state_save(g));
  g.storage().put(bytes_of("item/1"), bytes_of("v"));
  ASSERT_TRUE(state_save(g));
  EXPECT_TRUE(trace.statements.empty());

  // One changed item: one row.
  auto before = peek.rows();
  g.storage().put(bytes_of("item/3"), bytes_of("w"));
  ASSERT_TRUE(state_save(g));
  EXPECT_EQ(trace.statements, (std::vector<std::string>{
                                  "BEGIN DEFERRED",
                                  "INSERT INTO kv(id, data) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET data = excluded.data",
                                  "COMMIT", "PRAGMA page_count", "PRAGMA freelist_count"}));
  auto after = peek.rows();
  // The row id follows from the storage key and the item key alone, so the test can work out which
  // row has to differ.
  EXPECT_EQ(changed_ids(before, after), std::vector<std::string>{upper_hex(kv_row_id(key, bytes_of("item/3")))});

  // One deleted item: one delete.
  trace.statements.clear();
  before = after;
  g.storage().erase(bytes_of("item/0"));
  ASSERT_TRUE(state_save(g));
  EXPECT_EQ(trace.statements[1], "DELETE FROM kv WHERE id = ?1");
  EXPECT_EQ(trace.statements.size(), 5u);
  after = peek.rows();
  EXPECT_EQ(changed_ids(before, after), std::vector<std::string>{upper_hex(kv_row_id(key, bytes_of("item/0")))});

  // Only AppState: only its row, under the id of its item key.
  before = after;
  // Nothing is put into storage here; the save has to notice the changed field by itself.
  g.app().strict = true;
  ASSERT_TRUE(state_save(g));
  after = peek.rows();
  // The golden id applies because storage_key() has the same bytes, 1 to 32, as the key in the
  // golden comparison below.
  EXPECT_EQ(changed_ids(before, after), std::vector<std::string>{upper_hex(hex(golden::kRowIdAppState))});

  // A put followed by an erase of a key the store never held writes nothing.
  trace.statements.clear();
  g.storage().put(bytes_of("passing"), bytes_of("x"));
  g.storage().erase(bytes_of("passing"));
  ASSERT_TRUE(state_save(g));
  EXPECT_TRUE(trace.statements.empty());
}

TEST(CryptoLibStore, SameValueSavedAgainGetsAFreshNonce) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  Peek peek(dir.path());
  const std::string id = upper_hex(kv_row_id(crypto_test::storage_key(), bytes_of("k")));
  auto g = state_lock(h);
  g.storage().put(bytes_of("k"), bytes_of("same"));
  ASSERT_TRUE(state_save(g));
  const std::string first = peek.rows().at(id);
  // The save in between is necessary: putting a value that is already saved runs no SQL, and the
  // row would keep its old bytes.
  g.storage().put(bytes_of("k"), bytes_of("other"));
  ASSERT_TRUE(state_save(g));
  g.storage().put(bytes_of("k"), bytes_of("same"));
  ASSERT_TRUE(state_save(g));
  const std::string third = peek.rows().at(id);
  // Same key and same value give the same sealed length, so the difference in content comes from
  // sealing anew and not from other data.
  EXPECT_EQ(first.size(), third.size());
  EXPECT_NE(first, third);
}

TEST(CryptoLibStore, RowsMatchTheIndependentComputation) {
  const Bytes key = hex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  // The zero byte after the slash checks that item keys are handled as bytes with a length and not
  // as C strings.
  const Bytes item = {'g', 'r', 'o', 'u', 'p', '/', 0, 1};
  EXPECT_EQ(kv_row_id(key, item), hex(golden::kRowIdItem));
  EXPECT_EQ(kv_row_id(key, app_state_item_key()), hex(golden::kRowIdAppState));
  EXPECT_NE(kv_row_id(Bytes(32, 9), item), kv_row_id(key, item));

  // A seeded source makes the nonce repeatable, which allows the whole sealed row to be compared
  // with a fixed value.
  primitives::DeterministicRandom random(9);
  auto data = kv_row_seal(key, kv_row_id(key, item), item, bytes_of("value"), random);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, hex(golden::kRowDataSeed9));

  // The item key is not passed in, yet it comes back: the sealed data carries it next to the
  // value.
  auto opened = kv_row_open(key, kv_row_id(key, item), *data);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, item);
  EXPECT_EQ(opened->value, (SecretBytes{'v', 'a', 'l', 'u', 'e'}));

  // Flips the lowest bit of one byte at a time over the full length, so no part of the row may lie
  // outside what opening checks.
  for (std::size_t i = 0; i < data->size(); ++i) {
    Bytes tampered = *data;
    tampered[i] ^= 0x01;
    EXPECT_FALSE(kv_row_open(key, kv_row_id(key, item), tampered)) << "byte " << i;
  }
  // Sealed data is bound to its row id, so a row copied to another id does not open.
  EXPECT_FALSE(kv_row_open(key, kv_row_id(key, bytes_of("elsewhere")), *data));
}

TEST(CryptoLibStore, RowsThatDoNotOpenStopTheOpen) {
  TempDir dir;
  { crypto_test::open_store(dir.path()); }
  {
    // This key has the right length, so it passes the length check and the failure comes from the
    // stored rows.
    auto h = crypto_store_open(dir.path(), Bytes(32, 0xEE), crypto_test::account());
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, CryptoErrorKind::Storage);
  }
  struct Case {
    std::string data_hex;
    std::string text;
  };
  // The pair brackets the 12-byte nonce. 22 hex digits are one byte short and count as truncated;
  // 24 digits get past that check and fail when the row is opened.
  const Case cases[] = {
      {std::string(22, 'A'), "storage: row truncated"},  // 11 bytes
      {std::string(24, 'A'), "storage: row cannot be opened with this key"},  // a bare nonce
  };
  for (const auto& c : cases) {
    Peek peek(dir.path());
    // Id 00 is reused, so the second round replaces the first bad row and each open meets just one
    // of them.
    peek.exec("INSERT OR REPLACE INTO kv(id, data) VALUES (X'00', X'" + c.data_hex + "')");
    auto h = crypto_store_open(dir.path(), crypto_test::storage_key(), crypto_test::account());
    ASSERT_FALSE(h);
    EXPECT_EQ(crypto_error_text(h.error()), c.text);
  }
}

TEST(CryptoLibStore, FailedTransactionLeavesTheTableAndTheNextSaveWritesAll) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  Peek peek(dir.path());
  {
    auto g = state_lock(h);
    for (const char* k : {"a", "b", "c"}) g.storage().put(bytes_of(k), bytes_of("1"));
    ASSERT_TRUE(state_save(g));
  }
  const std::string app_id = upper_hex(hex(golden::kRowIdAppState));
  // Two faults, each in the middle of a transaction: at the delete (after the inserts ran),
  // and at the AppState row (the last insert).
  const std::string triggers[] = {
      "CREATE TRIGGER fail BEFORE DELETE ON kv BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON kv WHEN NEW.id = X'" + app_id +
          "' BEGIN SELECT RAISE(ABORT, 'injected'); END",
  };
  int round = 0;
  for (const auto& trigger : triggers) {
    ++round;
    const auto before = peek.rows();
    peek.exec(trigger);
    auto g = state_lock(h);
    g.storage().put(bytes_of("a"), bytes_of("changed " + std::to_string(round)));
    g.storage().put(bytes_of("new " + std::to_string(round)), bytes_of("x"));
    // Each round erases a different item that is still stored. SQLite fires a row trigger only for
    // rows that exist, so round 1 needs a real row to delete.
    g.storage().erase(round == 1 ? bytes_of("b") : bytes_of("c"));
    g.app().conversations.push_back("c" + std::to_string(round));
    auto failed = state_save(g);
    ASSERT_FALSE(failed);
    EXPECT_EQ(crypto_error_text(failed.error()), "storage: injected");
    // Read through the second connection, so this shows the rollback as the file has it and not
    // the store's memory.
    EXPECT_EQ(peek.rows(), before);
    peek.exec("DROP TRIGGER fail");
    // None of the edits is repeated after the failure, so the store must still know its unsaved
    // changes for this save to write them.
    ASSERT_TRUE(state_save(g));
    // Four rows per round: the changed "a", the new item, the erased item and AppState.
    EXPECT_EQ(changed_ids(before, peek.rows()).size(), 4u);
  }
  // Lets go of the handle so that the checks below read state loaded from the file.
  h.reset();
  auto reopened = crypto_test::open_store(dir.path());
  auto g = state_lock(reopened);
  EXPECT_EQ(g.storage().get(bytes_of("a")), (SecretBytes{'c', 'h', 'a', 'n', 'g', 'e', 'd', ' ', '2'}));
  EXPECT_FALSE(g.storage().contains(bytes_of("b")));
  EXPECT_FALSE(g.storage().contains(bytes_of("c")));
  EXPECT_TRUE(g.storage().contains(bytes_of("new 1")));
  EXPECT_TRUE(g.storage().contains(bytes_of("new 2")));
  EXPECT_EQ(g.app().conversations, (std::vector<std::string>{"c1", "c2"}));
}

TEST(CryptoLibStore, RandomSourceFailureWritesNothing) {
  TempDir dir;
  { crypto_test::open_store(dir.path()); }
  auto options = crypto_test::account();
  // The failing source is installed only on the second open. Loading existing rows succeeds with
  // it, and the first need for random bytes comes when the save seals a row.
  options.random = std::make_shared<FailingRandom>();
  auto h = crypto_store_open(dir.path(), crypto_test::storage_key(), options);
  ASSERT_TRUE(h);
  Peek peek(dir.path());
  const auto before = peek.rows();
  auto g = state_lock(*h);
  g.storage().put(bytes_of("x"), bytes_of("y"));
  auto s = state_save(g);
  ASSERT_FALSE(s);
  // The random failure keeps its own kind and name and is not turned into a storage error.
  EXPECT_EQ(crypto_error_text(s.error()), "mls: RandomFailure");
  EXPECT_EQ(peek.rows(), before);
}

TEST(CryptoLibStore, VacuumRule) {
  // The arguments are the page count and the free pages. 257 free of 514 is exactly half and not
  // enough, 257 of 513 is just over half and is. An empty database, 0 of 0, is not due.
  EXPECT_FALSE(vacuum_due(1000, 256));
  EXPECT_FALSE(vacuum_due(514, 257));
  EXPECT_TRUE(vacuum_due(513, 257));
  EXPECT_FALSE(vacuum_due(0, 0));
}

TEST(CryptoLibStore, FreedPagesAreGivenBack) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  Peek peek(dir.path());
  auto g = state_lock(h);
  // 600 values of 3000 bytes make 1.8 MB, so erasing them leaves nearly the whole file free.
  for (int i = 0; i < 600; ++i) g.storage().put(bytes_of("big/" + std::to_string(i)), Bytes(3000, 1));
  ASSERT_TRUE(state_save(g));
  const long long full = peek.number("PRAGMA page_count");
  EXPECT_GT(full, 600);
  EXPECT_EQ(g.storage().erase_prefix(bytes_of("big/")), 600u);
  ASSERT_TRUE(state_save(g));
  // Deleting rows alone moves their pages to the freelist without shrinking the file, so a short
  // freelist and a smaller page count together show that space was returned.
  EXPECT_LT(peek.number("PRAGMA freelist_count"), 257);
  EXPECT_LT(peek.number("PRAGMA page_count"), full / 2);
}

TEST(CryptoLibStore, StorageMapSurvivesReopen) {
  TempDir dir;
  std::map<Bytes, Bytes, BytesLess> expected;
  {
    auto h = crypto_test::open_store(dir.path());
    auto g = state_lock(h);
    for (int i = 0; i < 50; ++i) {
      // The keys differ only in the middle byte and end in zero; value i is i bytes long, so the
      // first one is empty.
      Bytes k = {0x01, static_cast<std::uint8_t>(i), 0x00};
      Bytes v(static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
      g.storage().put(k, v);
      expected[k] = v;
    }
    g.storage().put(Bytes{}, Bytes{});  // the empty key and value are items too
    expected[Bytes{}] = Bytes{};
    ASSERT_TRUE(state_save(g));
  }
  auto h = crypto_test::open_store(dir.path());
  auto g = state_lock(h);
  // 51 items: the 50 from the loop and the empty key. AppState lives in the same table but must
  // not appear as an item.
  EXPECT_EQ(g.storage().size(), expected.size());
  for (const auto& [k, v] : expected) {
    auto got = g.storage().get(k);
    ASSERT_TRUE(got);
    EXPECT_EQ(Bytes(got->begin(), got->end()), v);
  }
  // Only the key made with i = 2, which is 01 02 00, starts with these two bytes.
  EXPECT_EQ(g.storage().keys_with_prefix(Bytes{0x01, 0x02}).size(), 1u);
}

}  // namespace
