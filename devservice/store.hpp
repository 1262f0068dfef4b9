#pragma once
// The development service's state, kept in SQLite ("service.db" in its state folder) so a
// restart keeps accounts and devices. Tokens are stored only as SHA-256 digests.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace melvok_devservice {

struct Account {
  std::string id;
  std::string display_name;
  std::string username;
  int name_tone = 1;
  bool pin_set = false;
  nlohmann::json privacy;      // object
  nlohmann::json hidden_from;  // array of user ids
  std::int64_t created_at = 0;
};

struct Device {
  std::string id;
  std::string user_id;
  std::string name;
  std::string platform;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_seen_at;
  bool revoked = false;
  std::int64_t access_expires_at = 0;
};

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;  // seconds
};

// What a bearer token stands for.
enum class TokenState { unknown, expired, revoked, good };

class Store {
 public:
  explicit Store(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Account account_create(Account account);
  std::optional<Account> account(const std::string& id);

  // Adds a device to an account and gives its first pair of tokens.
  std::optional<std::pair<Device, Tokens>> device_create(const std::string& user_id, const std::string& name,
                                                         const std::string& platform);
  std::optional<Device> device(const std::string& id);
  std::vector<Device> devices_of(const std::string& user_id);
  bool device_revoke(const std::string& id);
  bool device_expire(const std::string& id);  // the access token stops being accepted
  bool device_remove(const std::string& id);

  // The device of an access token, with what the token is worth now; marks the device seen.
  std::pair<TokenState, std::optional<Device>> by_access_token(const std::string& token);
  // Spends a refresh token: a fresh pair for a good device.
  std::pair<TokenState, std::optional<Tokens>> refresh(const std::string& refresh_token);

  static std::int64_t now_ms();
  static std::string new_id();  // a random UUID text

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::int64_t access_lifetime_s_ = 3600;

  Tokens issue(const std::string& device_id);
};

std::string token_digest(const std::string& token);

}  // namespace melvok_devservice
