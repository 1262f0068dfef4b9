// The people side of the service's state: published profiles and photos, contact lists,
// contact-link tokens, number hashes, user names and group photos.
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base64.hpp"
#include "people.hpp"
#include "sql.hpp"

namespace melvok_devservice {

using nlohmann::json;
using sql::Statement;

namespace {


const std::set<std::string> kReservedNames = {"admin", "administrator", "help", "melvok", "moderator", "official",
                                              "root",  "security",      "staff", "support", "system",   "team"};

}  // namespace

bool username_rule(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool username_reserved(const std::string& name) { return kReservedNames.count(name) != 0; }

PeopleStore::PeopleStore(const std::filesystem::path& file) {
  db_ = sql::open(file, "people store");
  sql::exec(db_, "PRAGMA foreign_keys=ON;");
  sql::exec(db_,
            "CREATE TABLE IF NOT EXISTS profiles ("
            " user_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
            " key_version INTEGER NOT NULL DEFAULT 0, about_cipher TEXT NOT NULL DEFAULT '',"
            " away_cipher TEXT NOT NULL DEFAULT '', avatar TEXT NOT NULL DEFAULT '',"
            " status_emoji TEXT NOT NULL DEFAULT '', main_photo TEXT NOT NULL DEFAULT '');"
            "CREATE TABLE IF NOT EXISTS profile_photos ("
            " user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, photo_id TEXT NOT NULL,"
            " position INTEGER NOT NULL, wrap TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (user_id, photo_id));"
            "CREATE TABLE IF NOT EXISTS contacts ("
            " user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, contact_user_id TEXT NOT NULL,"
            " seq INTEGER NOT NULL, added_at INTEGER NOT NULL, PRIMARY KEY (user_id, contact_user_id));"
            "CREATE INDEX IF NOT EXISTS contacts_order ON contacts (user_id, seq);"
            "CREATE TABLE IF NOT EXISTS contact_links ("
            " token TEXT PRIMARY KEY, user_id TEXT NOT NULL UNIQUE REFERENCES accounts(id) ON DELETE CASCADE);"
            "CREATE TABLE IF NOT EXISTS number_hashes ("
            " hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE);"
            "CREATE TABLE IF NOT EXISTS group_avatars ("
            " conversation_id TEXT PRIMARY KEY REFERENCES conversations(id) ON DELETE CASCADE, data TEXT NOT NULL);");
}

PeopleStore::~PeopleStore() { sqlite3_close(db_); }

bool PeopleStore::account_known_locked(const std::string& user_id) {
  Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
  s.bind(1, user_id);
  return s.step();
}

Profile PeopleStore::profile(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Profile p;
  Statement s(db_,
              "SELECT key_version, about_cipher, away_cipher, avatar, status_emoji, main_photo FROM profiles WHERE user_id = ?1");
  s.bind(1, user_id);
  if (s.step()) {
    p.key_version = s.integer(0);
    p.about_cipher = s.text(1);
    p.away_cipher = s.text(2);
    p.avatar = s.text(3);
    p.status_emoji = s.text(4);
    p.main_photo = s.text(5);
  }
  Statement photos(db_, "SELECT photo_id, wrap, data FROM profile_photos WHERE user_id = ?1 ORDER BY position");
  photos.bind(1, user_id);
  while (photos.step()) p.photos.push_back(PublishedPhoto{photos.text(0), photos.text(1), photos.text(2)});
  return p;
}

bool PeopleStore::profile_publish(const std::string& user_id, const Profile& p) {
  std::lock_guard lock(mutex_);
  if (!account_known_locked(user_id)) return false;
  sql::Transaction transaction(db_);
  Statement s(db_,
              "INSERT INTO profiles (user_id, key_version, about_cipher, away_cipher, avatar, status_emoji, main_photo)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (user_id) DO UPDATE SET key_version = excluded.key_version,"
              " about_cipher = excluded.about_cipher, away_cipher = excluded.away_cipher, avatar = excluded.avatar,"
              " status_emoji = excluded.status_emoji, main_photo = excluded.main_photo");
  s.bind(1, user_id).bind(2, p.key_version).bind(3, p.about_cipher).bind(4, p.away_cipher).bind(5, p.avatar);
  s.bind(6, p.status_emoji).bind(7, p.main_photo);
  s.step();
  Statement drop(db_, "DELETE FROM profile_photos WHERE user_id = ?1");
  drop.bind(1, user_id);
  drop.step();
  Statement add(db_, "INSERT INTO profile_photos (user_id, photo_id, position, wrap, data) VALUES (?1, ?2, ?3, ?4, ?5)");
  std::int64_t position = 0;
  for (const PublishedPhoto& photo : p.photos) {
    add.reset();
    add.bind(1, user_id).bind(2, photo.id).bind(3, position++).bind(4, photo.wrap).bind(5, photo.data);
    add.step();
  }
  transaction.commit();
  return true;
}

AwaySet PeopleStore::away_set(const std::string& user_id, const std::optional<std::string>& cipher,
                              std::int64_t key_version) {
  std::lock_guard lock(mutex_);
  if (!account_known_locked(user_id)) return AwaySet::unknown;
  sql::Transaction transaction(db_);
  std::int64_t current = 0;
  {
    Statement s(db_, "SELECT key_version FROM profiles WHERE user_id = ?1");
    s.bind(1, user_id);
    if (s.step()) current = s.integer(0);
  }
  // A note is sealed with the account's current profile key, so it names that key's version.
  if (cipher && (current < 1 || key_version != current)) return AwaySet::mismatch;
  Statement s(db_,
              "INSERT INTO profiles (user_id, away_cipher) VALUES (?1, ?2)"
              " ON CONFLICT (user_id) DO UPDATE SET away_cipher = excluded.away_cipher");
  s.bind(1, user_id).bind(2, cipher.value_or(""));
  s.step();
  transaction.commit();
  return AwaySet::done;
}

NameSet PeopleStore::username_set(const std::string& user_id, const std::string& name) {
  if (name.empty()) return NameSet::required;
  if (!username_rule(name)) return NameSet::invalid;
  if (name.size() < 4) return NameSet::too_short;
  if (username_reserved(name)) return NameSet::reserved;
  std::lock_guard lock(mutex_);
  sql::Transaction transaction(db_);
  if (!account_known_locked(user_id)) return NameSet::unknown;
  {
    Statement s(db_, "SELECT 1 FROM accounts WHERE username = ?1 AND id <> ?2");
    s.bind(1, name).bind(2, user_id);
    if (s.step()) return NameSet::taken;
  }
  Statement s(db_, "UPDATE accounts SET username = ?1 WHERE id = ?2");
  s.bind(1, name).bind(2, user_id);
  s.step();
  transaction.commit();
  return NameSet::done;
}

std::optional<std::string> PeopleStore::username_holder(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT id FROM accounts WHERE username = ?1 ORDER BY created_at LIMIT 1");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

std::optional<std::string> PeopleStore::contact_token(const std::string& user_id, bool reset) {
  std::lock_guard lock(mutex_);
  if (!account_known_locked(user_id)) return std::nullopt;
  sql::Transaction transaction(db_);
  if (!reset) {
    Statement s(db_, "SELECT token FROM contact_links WHERE user_id = ?1");
    s.bind(1, user_id);
    if (s.step()) return s.text(0);
  }
  Statement drop(db_, "DELETE FROM contact_links WHERE user_id = ?1");
  drop.bind(1, user_id);
  drop.step();
  const std::string token = random_token(16);  // a contact-link token: 22 characters
  Statement add(db_, "INSERT INTO contact_links (token, user_id) VALUES (?1, ?2)");
  add.bind(1, token).bind(2, user_id);
  add.step();
  transaction.commit();
  return token;
}

std::optional<std::string> PeopleStore::contact_token_owner(const std::string& token) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT user_id FROM contact_links WHERE token = ?1");
  s.bind(1, token);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

bool PeopleStore::contact_add(const std::string& user_id, const std::string& contact_id) {
  std::lock_guard lock(mutex_);
  if (!account_known_locked(user_id) || !account_known_locked(contact_id)) return false;
  Statement s(db_,
              "INSERT OR IGNORE INTO contacts (user_id, contact_user_id, seq, added_at)"
              " VALUES (?1, ?2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM contacts WHERE user_id = ?1), ?3)");
  s.bind(1, user_id).bind(2, contact_id).bind(3, Store::now_ms());
  s.step();
  return true;
}

std::vector<std::pair<std::string, std::int64_t>> PeopleStore::contacts_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT contact_user_id, added_at FROM contacts WHERE user_id = ?1 ORDER BY seq");
  s.bind(1, user_id);
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (s.step()) out.emplace_back(s.text(0), s.integer(1));
  return out;
}

bool PeopleStore::contacts_replace(const std::string& user_id, const std::vector<std::string>& contact_ids) {
  std::lock_guard lock(mutex_);
  if (!account_known_locked(user_id)) return false;
  sql::Transaction transaction(db_);
  Statement drop(db_, "DELETE FROM contacts WHERE user_id = ?1");
  drop.bind(1, user_id);
  drop.step();
  Statement add(db_, "INSERT OR IGNORE INTO contacts (user_id, contact_user_id, seq, added_at) VALUES (?1, ?2, ?3, ?4)");
  const std::int64_t now = Store::now_ms();
  std::int64_t seq = 1;
  for (const std::string& id : contact_ids) {
    add.reset();
    add.bind(1, user_id).bind(2, id).bind(3, seq++).bind(4, now);
    add.step();
  }
  transaction.commit();
  return true;
}

bool PeopleStore::is_contact(const std::string& user_id, const std::string& contact_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT 1 FROM contacts WHERE user_id = ?1 AND contact_user_id = ?2");
  s.bind(1, user_id).bind(2, contact_id);
  return s.step();
}

bool PeopleStore::number_publish(const std::string& user_id, const std::string& hash) {
  std::lock_guard lock(mutex_);
  if (!account_known_locked(user_id)) return false;
  Statement s(db_,
              "INSERT INTO number_hashes (hash, user_id) VALUES (?1, ?2)"
              " ON CONFLICT (hash) DO UPDATE SET user_id = excluded.user_id");
  s.bind(1, hash).bind(2, user_id);
  s.step();
  return true;
}

std::optional<std::string> PeopleStore::number_owner(const std::string& hash) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT user_id FROM number_hashes WHERE hash = ?1");
  s.bind(1, hash);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void PeopleStore::device_packages_drop(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "DELETE FROM key_packages WHERE device_id = ?1");
  s.bind(1, device_id);
  s.step();
}

bool PeopleStore::group_avatar_set(const std::string& conversation_id, const std::optional<std::string>& data) {
  std::lock_guard lock(mutex_);
  {
    Statement s(db_, "SELECT 1 FROM conversations WHERE id = ?1");
    s.bind(1, conversation_id);
    if (!s.step()) return false;
  }
  if (!data) {
    Statement s(db_, "DELETE FROM group_avatars WHERE conversation_id = ?1");
    s.bind(1, conversation_id);
    s.step();
    return true;
  }
  Statement s(db_,
              "INSERT INTO group_avatars (conversation_id, data) VALUES (?1, ?2)"
              " ON CONFLICT (conversation_id) DO UPDATE SET data = excluded.data");
  s.bind(1, conversation_id).bind(2, *data);
  s.step();
  return true;
}

std::optional<std::string> PeopleStore::group_avatar(const std::string& conversation_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT data FROM group_avatars WHERE conversation_id = ?1");
  s.bind(1, conversation_id);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

bool privacy_lets(PeopleStore& people, const Account& owner, const std::string& viewer, const std::string& key) {
  if (viewer == owner.id) return true;
  const json* word = nullptr;
  if (owner.privacy.is_object()) {
    auto it = owner.privacy.find(key);
    if (it != owner.privacy.end() && it->is_string()) word = &*it;
  }
  if (word == nullptr) return true;
  if (*word == "nobody") return false;
  if (*word == "contacts") return people.is_contact(owner.id, viewer);
  return true;
}

json person_json(PeopleStore& people, const Account& a, const std::string& viewer) {
  const Profile p = people.profile(a.id);
  const bool photos_shown = privacy_lets(people, a, viewer, "photo");
  const bool about_shown = privacy_lets(people, a, viewer, "about");
  auto text_or_null = [](const std::string& t) { return t.empty() ? json(nullptr) : json(t); };
  return json{{"id", a.id},
              {"displayName", a.display_name},
              {"username", text_or_null(a.username)},
              {"nameTone", a.name_tone},
              {"statusEmoji", text_or_null(p.status_emoji)},
              {"aboutCipher", about_shown ? text_or_null(p.about_cipher) : json(nullptr)},
              {"awayCipher", text_or_null(p.away_cipher)},
              {"photos", photos_shown ? p.photos.size() : 0},
              {"hasAvatar", photos_shown && !p.avatar.empty()},
              {"keyVersion", p.key_version}};
}

}  // namespace melvok_devservice
