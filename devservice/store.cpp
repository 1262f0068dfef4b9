/*
 * Keeps the accounts, devices, tokens, blocks and identity keys of the service in one SQLite
 * database. The methods share one connection and take `mutex_` before they use it; `issue` and
 * `account_erased_locked` take no lock and run under their caller's. A device gets its first pair
 * of tokens in `device_create`, `by_access_token` judges a presented access token, and `refresh`
 * trades a refresh token for a new pair. Tokens are stored and looked up by digest, and expiry is
 * measured on a clock that can be shifted while the service runs.
 */
#include "store.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "base64.hpp"
#include "sql.hpp"

namespace melvok_devservice {

using nlohmann::json;
using sql::Statement;
using sql::exec;

namespace {


// The order matters: `device_from` reads these columns by position, so a column added or moved
// here must change there too.
constexpr const char* kDeviceColumns = "id, user_id, name, platform, created_at, last_seen_at, revoked, access_expires_at";

// Expects a row selected with kDeviceColumns, with `step` already having returned true. A NULL
// `last_seen_at` leaves the field as Device initialises it, since `integer` would turn NULL into
// 0.
Device device_from(const Statement& s) {
  Device d;
  d.id = s.text(0);
  d.user_id = s.text(1);
  d.name = s.text(2);
  d.platform = s.text(3);
  d.created_at = s.integer(4);
  if (!s.is_null(5)) d.last_seen_at = s.integer(5);
  d.revoked = s.integer(6) != 0;
  d.access_expires_at = s.integer(7);
  return d;
}

}  // namespace

// SHA-256 as 64 lower-case hex digits. The lookups compare this text exactly, so another hash or
// letter case would make the digests already stored unreachable.
std::string token_digest(const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating zero; the byte 0x0a gives "0a", its leading zero kept by
  // `%02x`.
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Static, so one shift applies to all Store objects of the process; atomic, because it is read and
// changed without `mutex_`.
std::atomic<std::int64_t> Store::clock_offset_{0};

std::int64_t Store::now_ms() {
  using namespace std::chrono;
  // Wall-clock milliseconds since the Unix epoch plus the shift. With an offset of 60000, tokens
  // run out one minute earlier in real time.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + clock_offset_.load();
}

void Store::clock_offset_set(std::int64_t offset_ms) { clock_offset_.store(offset_ms); }
std::int64_t Store::clock_offset() { return clock_offset_.load(); }
// Adds to the present shift, where `clock_offset_set` replaces it: advancing by 1000 twice gives
// 2000. A negative value moves the clock back.
void Store::clock_advance(std::int64_t ms) { clock_offset_.fetch_add(ms); }

// A random UUID in the version 4 layout, in lower case. Throws when the random generator fails, so
// no id is ever built from unfilled bytes.
std::string Store::new_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("store: no random bytes");
  // The high half of byte 6 becomes the version, 4: 0x3c turns into 0x4c.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The two top bits of byte 8 become the variant, binary 10: 0xff turns into 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 dashes and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

Store::Store(const std::filesystem::path& file) {
  db_ = sql::open(file, "store");
  exec(db_, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
  // IF NOT EXISTS makes this harmless on an existing file, but also means that a column added to
  // the text here does not reach a table that already exists.
  exec(db_,
       "CREATE TABLE IF NOT EXISTS accounts ("
       " id TEXT PRIMARY KEY, display_name TEXT NOT NULL, username TEXT NOT NULL, name_tone INTEGER NOT NULL,"
       " pin_set INTEGER NOT NULL, privacy TEXT NOT NULL, hidden_from TEXT NOT NULL, created_at INTEGER NOT NULL);"
       "CREATE TABLE IF NOT EXISTS devices ("
       " id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, name TEXT NOT NULL,"
       " platform TEXT NOT NULL, created_at INTEGER NOT NULL, last_seen_at INTEGER, revoked INTEGER NOT NULL DEFAULT 0,"
       " access_digest TEXT UNIQUE, access_expires_at INTEGER NOT NULL DEFAULT 0, refresh_digest TEXT UNIQUE);"
       "CREATE TABLE IF NOT EXISTS conversations ("
       " id TEXT PRIMARY KEY, kind TEXT NOT NULL, permissions TEXT NOT NULL, requester TEXT,"
       " epoch INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);"
       "CREATE TABLE IF NOT EXISTS members ("
       " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
       " user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, role TEXT NOT NULL, position INTEGER NOT NULL,"
       " PRIMARY KEY (conversation_id, user_id));"
       "CREATE TABLE IF NOT EXISTS key_packages ("
       " seq INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
       " data TEXT NOT NULL, last_resort INTEGER NOT NULL);"
       "CREATE INDEX IF NOT EXISTS key_packages_device ON key_packages (device_id, last_resort, seq);"
       "CREATE TABLE IF NOT EXISTS envelopes ("
       " seq INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
       " id TEXT NOT NULL, conversation_id TEXT NOT NULL, sender_user_id TEXT NOT NULL, sender_device_id TEXT NOT NULL,"
       " created_at INTEGER NOT NULL, kind TEXT NOT NULL, message_id TEXT NOT NULL, payload TEXT NOT NULL,"
       " frank TEXT NOT NULL DEFAULT '');"
       "CREATE INDEX IF NOT EXISTS envelopes_device ON envelopes (device_id, seq);"
       "CREATE INDEX IF NOT EXISTS envelopes_device_id ON envelopes (device_id, id);"
       "CREATE TABLE IF NOT EXISTS held_messages ("
       " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
       " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE, id TEXT NOT NULL,"
       " sender_user_id TEXT NOT NULL, sender_device_id TEXT NOT NULL, kind TEXT NOT NULL, payload TEXT NOT NULL,"
       " frank TEXT NOT NULL, epoch INTEGER NOT NULL, send_at INTEGER NOT NULL, state TEXT NOT NULL,"
       " UNIQUE (conversation_id, id));"
       "CREATE INDEX IF NOT EXISTS held_due ON held_messages (state, send_at);"
       "CREATE TABLE IF NOT EXISTS erased_accounts (user_id TEXT PRIMARY KEY, erased_at INTEGER NOT NULL);"
       "CREATE TABLE IF NOT EXISTS blocks ("
       " user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, blocked_user_id TEXT NOT NULL,"
       " position INTEGER NOT NULL, PRIMARY KEY (user_id, blocked_user_id));"
       "CREATE TABLE IF NOT EXISTS identities ("
       " user_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE, uik_pub TEXT NOT NULL);");
  groups_schema();
}

Store::~Store() { sqlite3_close(db_); }

// Fills in what the caller left out and returns the account as stored. An id that is already taken
// makes the insert throw, and nothing is kept.
Account Store::account_create(Account a) {
  std::lock_guard lock(mutex_);
  if (a.id.empty()) a.id = new_id();
  // `privacy` must be an object and `hidden_from` an array; another JSON type, null included, is
  // replaced by an empty one before it is written.
  if (!a.privacy.is_object()) a.privacy = json::object();
  if (!a.hidden_from.is_array()) a.hidden_from = json::array();
  a.created_at = now_ms();
  // Account and self conversation are stored together or not at all: an exception before `commit`
  // rolls both back.
  sql::Transaction transaction(db_);
  Statement s(db_,
              "INSERT INTO accounts (id, display_name, username, name_tone, pin_set, privacy, hidden_from, created_at)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  s.bind(1, a.id).bind(2, a.display_name).bind(3, a.username).bind(4, std::int64_t{a.name_tone});
  s.bind(5, std::int64_t{a.pin_set ? 1 : 0}).bind(6, a.privacy.dump()).bind(7, a.hidden_from.dump()).bind(8, a.created_at);
  s.step();
  // Every account has its own conversation from the start, with only itself as member.
  conversation_insert_locked("self", {Member{a.id, "admin"}}, json::object(), std::nullopt);
  transaction.commit();
  return a;
}

std::optional<Account> Store::account(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT id, display_name, username, name_tone, pin_set, privacy, hidden_from, created_at FROM accounts WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Account a;
  a.id = s.text(0);
  a.display_name = s.text(1);
  a.username = s.text(2);
  a.name_tone = static_cast<int>(s.integer(3));
  a.pin_set = s.integer(4) != 0;
  // Parsing without exceptions: text that is not valid JSON gives a discarded value instead of
  // throwing.
  a.privacy = json::parse(s.text(5), nullptr, false);
  a.hidden_from = json::parse(s.text(6), nullptr, false);
  a.created_at = s.integer(7);
  return a;
}

// False means that no account has this id. Writing the values already stored still counts as a
// change, because SQLite counts the rows matched.
bool Store::account_privacy_set(const std::string& id, const json& privacy, const json& hidden_from) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE accounts SET privacy = ?1, hidden_from = ?2 WHERE id = ?3");
  s.bind(1, privacy.dump()).bind(2, hidden_from.dump()).bind(3, id);
  s.step();
  return sqlite3_changes(db_) > 0;
}

// Overwrites both digests of the device, so its earlier access and refresh tokens stop matching at
// once. The plain tokens exist only in the returned value and cannot be read back from the
// database.
Tokens Store::issue(const std::string& device_id) {
  Tokens t{random_token(32), random_token(32), access_lifetime_s_};
  Statement s(db_, "UPDATE devices SET access_digest = ?1, refresh_digest = ?2, access_expires_at = ?3 WHERE id = ?4");
  // The lifetime is in seconds and the clock in milliseconds: a lifetime of 900 expires 900000 ms
  // from now.
  s.bind(1, token_digest(t.access_token)).bind(2, token_digest(t.refresh_token)).bind(3, now_ms() + t.expires_in * 1000).bind(4, device_id);
  s.step();
  return t;
}

// Gives none for an unknown account, checked first because the foreign key would otherwise make
// the insert throw.
std::optional<std::pair<Device, Tokens>> Store::device_create(const std::string& user_id, const std::string& name,
                                                              const std::string& platform) {
  std::lock_guard lock(mutex_);
  {
    Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
    s.bind(1, user_id);
    if (!s.step()) return std::nullopt;
  }
  const std::string id = new_id();
  // Leaves both digests NULL until `issue` fills them; a UNIQUE column accepts several NULLs.
  Statement s(db_, "INSERT INTO devices (id, user_id, name, platform, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  s.bind(1, id).bind(2, user_id).bind(3, name).bind(4, platform).bind(5, now_ms());
  s.step();
  Tokens tokens = issue(id);
  // Read back after `issue`, so the returned device carries the expiry just written.
  Statement q(db_, (std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE id = ?1").c_str());
  q.bind(1, id);
  q.step();
  return std::pair{device_from(q), tokens};
}

std::optional<Device> Store::device(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE id = ?1").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return device_from(s);
}

// Leaves revoked devices out and lists the oldest first; the id settles the order of devices made
// in the same millisecond.
std::vector<Device> Store::devices_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE user_id = ?1 AND revoked = 0 ORDER BY created_at, id").c_str());
  s.bind(1, user_id);
  std::vector<Device> out;
  while (s.step()) out.push_back(device_from(s));
  return out;
}

// The row and its digests stay, so the device's tokens are answered as revoked and not as unknown.
// Revoking twice gives true both times.
bool Store::device_revoke(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE devices SET revoked = 1 WHERE id = ?1");
  s.bind(1, id);
  s.step();
  return s.changes() > 0;
}

// Ends only the access token by putting its expiry at 0; the refresh token still works and brings
// a new pair.
bool Store::device_expire(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE devices SET access_expires_at = 0 WHERE id = ?1");
  s.bind(1, id);
  s.step();
  return s.changes() > 0;
}

// Deletes the row, and by cascade the device's key packages and queued envelopes. Its tokens are
// unknown from then on, unlike after `device_revoke`.
bool Store::device_remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "DELETE FROM devices WHERE id = ?1");
  s.bind(1, id);
  s.step();
  return s.changes() > 0;
}

// The order of the checks decides the answer when several apply: erased comes before revoked, and
// revoked before expired. The device is returned in all states but unknown.
std::pair<TokenState, std::optional<Device>> Store::by_access_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE access_digest = ?1").c_str());
  s.bind(1, token_digest(token));
  if (!s.step()) return {TokenState::unknown, std::nullopt};
  Device d = device_from(s);
  if (account_erased_locked(d.user_id)) return {TokenState::erased, d};
  if (d.revoked) return {TokenState::revoked, d};
  const std::int64_t now = now_ms();
  // The expiry moment itself no longer counts as valid: a token expiring at 5000 is good at 4999
  // and expired at 5000.
  if (d.access_expires_at <= now) return {TokenState::expired, d};
  // Only a good token marks the device as seen; the copy in hand is updated too, so the caller
  // gets the new time.
  Statement seen(db_, "UPDATE devices SET last_seen_at = ?1 WHERE id = ?2");
  seen.bind(1, now).bind(2, d.id);
  seen.step();
  d.last_seen_at = now;
  return {TokenState::good, d};
}

// Does not look at the access token's expiry. Each success replaces the refresh token as well, so
// presenting the same one again gives unknown.
std::pair<TokenState, std::optional<Tokens>> Store::refresh(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE refresh_digest = ?1").c_str());
  s.bind(1, token_digest(refresh_token));
  if (!s.step()) return {TokenState::unknown, std::nullopt};
  Device d = device_from(s);
  if (account_erased_locked(d.user_id)) return {TokenState::erased, std::nullopt};
  if (d.revoked) return {TokenState::revoked, std::nullopt};
  return {TokenState::good, issue(d.id)};
}

// ---- erased accounts, blocks, identity keys ----

bool Store::account_erased_locked(const std::string& user_id) {
  Statement s(db_, "SELECT 1 FROM erased_accounts WHERE user_id = ?1");
  s.bind(1, user_id);
  return s.step();
}

// Only records the erasure; the account and its devices keep their rows, which lets token checks
// answer erased.
bool Store::account_erase(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  {
    Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
    s.bind(1, user_id);
    if (!s.step()) return false;
  }
  // A repeated call still gives true, but IGNORE keeps the time of the first erasure.
  Statement s(db_, "INSERT OR IGNORE INTO erased_accounts (user_id, erased_at) VALUES (?1, ?2)");
  s.bind(1, user_id).bind(2, now_ms());
  s.step();
  return true;
}

// Replaces the whole list; an empty one clears it. The transaction keeps the old list if an insert
// throws after the delete.
bool Store::blocks_set(const std::string& user_id, const std::vector<std::string>& blocked) {
  std::lock_guard lock(mutex_);
  {
    Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
    s.bind(1, user_id);
    if (!s.step()) return false;
  }
  sql::Transaction transaction(db_);
  Statement drop(db_, "DELETE FROM blocks WHERE user_id = ?1");
  drop.bind(1, user_id);
  drop.step();
  // A repeated id keeps its first place: for a, a, b the rows are a at 0 and b at 2. The gap is
  // harmless, as positions serve only for sorting.
  Statement add(db_, "INSERT OR IGNORE INTO blocks (user_id, blocked_user_id, position) VALUES (?1, ?2, ?3)");
  std::int64_t position = 0;
  for (const std::string& b : blocked) {
    // A statement that has been stepped must be reset before it takes new bindings; on the first
    // pass this changes nothing.
    add.reset();
    add.bind(1, user_id).bind(2, b).bind(3, position++);
    add.step();
  }
  transaction.commit();
  return true;
}

// An account without blocks and an unknown account both give an empty list.
std::vector<std::string> Store::blocks_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT blocked_user_id FROM blocks WHERE user_id = ?1 ORDER BY position");
  s.bind(1, user_id);
  std::vector<std::string> out;
  while (s.step()) out.push_back(s.text(0));
  return out;
}

// Stores the first key or replaces the present one, so an account has at most one. False for an
// unknown account.
bool Store::identity_set(const std::string& user_id, const std::string& uik_pub) {
  std::lock_guard lock(mutex_);
  {
    Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
    s.bind(1, user_id);
    if (!s.step()) return false;
  }
  Statement s(db_,
              "INSERT INTO identities (user_id, uik_pub) VALUES (?1, ?2)"
              " ON CONFLICT (user_id) DO UPDATE SET uik_pub = excluded.uik_pub");
  s.bind(1, user_id).bind(2, uik_pub);
  s.step();
  return true;
}

// None covers both an unknown account and one whose key was never set.
std::optional<std::string> Store::identity_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT uik_pub FROM identities WHERE user_id = ?1");
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

}  // namespace melvok_devservice
