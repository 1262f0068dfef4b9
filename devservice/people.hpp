#pragma once
// The people side of the development service: each account's published profile (the sealed
// about text, away note, round photo and profile photos, all as the owner's phone sealed them
// with its profile key, and the key version they name), its contact list, its contact-link
// token, the hashes of its phone numbers, its user name, and the round photos of groups.
// The service never sees a phone number: numbers arrive only as SHA-256 of their kept digits.
//
// The state lives in the same SQLite file as the rest of the service, through a connection of
// its own; every value reaches SQLite bound, never spliced into the statement.
//
// REST routes below "/api/v1" (authorised as every route of api.hpp):
//   GET   /me                  -> {id, displayName, username, nameTone, privacy, pinSet,
//                                 hiddenFrom, keyVersion (0 before any key), awayCipher}
//   PATCH /me {username}       -> 200 as GET /me; 400 "username_required" (empty),
//                                 "username_invalid" (breaks the rule), "username_too_short"
//                                 (under 4 bytes), "username_reserved"; 409 "username_taken"
//   PUT   /me/away {awayCipher: Base64 (at most 1024 characters, 32 bytes or more) | null,
//                   keyVersion} -> 204; 409 "key_version_mismatch" unless keyVersion is the
//                                 account's current key version
//   GET   /me/contact-link     -> {token}: made on the first ask
//   POST  /me/contact-link/reset -> {token}: a new one; the old one answers 404 from now on
//   GET   /contact-links/{token} -> the link owner's person record; 400 for a text that is no
//                                 token (16-32 of [A-Za-z0-9_-]), 404 for an unknown one
//   GET   /users/{id}          -> person record (below); 404 for nobody
//   GET   /users/by-username/{name} -> person record; 404 for nobody
//   GET   /users/{id}/avatar   -> {data}: the sealed round photo; 403 when the owner's photo
//                                 rule keeps it from the caller, 404 when there is none
//   GET   /users/{id}/photos   -> {photos: [{id, wrap}], main (photo id or null)}; 403 / 404
//   GET   /users/{id}/photos/{pid} -> {data}: the sealed profile photo; 403 / 404
//   GET   /conversations/{id}/avatar -> {data}: the group's sealed round photo, for members;
//                                 404 for others and when there is none
//   PUT   /contacts/{id}       -> 204; 400 "cannot_add_self", 404 "user_not_found"
//   GET   /contacts            -> [{userId, addedAt}], in the order they were added
//   POST  /discovery {hashes: [1 to kDiscoveryHashesMax texts of 64 lower-case hex digits]}
//                              -> {matches: [{hash, user: person record}]}: the accounts that
//                                 published the number and whose `discovery` rule lets the
//                                 caller find them (never the caller itself)
//   GET   /usernames/{name}    -> {available, valid}: `valid` when the name keeps the rule, is
//                                 4 bytes or more and is not reserved; `available` when it is
//                                 valid and no other account holds it
// The person record: {id, displayName, username (null when none), nameTone, statusEmoji,
// aboutCipher, awayCipher, photos (count), hasAvatar, keyVersion}. The owner's privacy rules
// decide what another account sees: `photo` (the round photo, the photos and their count) and
// `about` (the about text); "nobody" keeps it from everybody, "contacts" from everybody outside
// the owner's contact list, any other word lets everybody see it.
//
// Test controls (loopback only, as every "/_test/" route):
//   POST /_test/people/number {userId, hash} -> {}: the account published the number whose
//        SHA-256 (64 lower-case hex digits) this is
//   POST /_test/people/contacts {userId, contactIds: [UUID texts]} -> {count}: the account's
//        contact list replaced, in that order
//   POST /_test/people/privacy {userId, privacy: {key: word}} -> {privacy}: the named rules
//        set over the account's others, as its phone sets them
//   POST /_test/people/group-avatar {conversationId, data: Base64 | null} -> {}
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http.hpp"
#include "store.hpp"

struct sqlite3;

namespace melvok_devservice {

inline constexpr std::size_t kDiscoveryHashesMax = 1000;
inline constexpr std::size_t kAwayCipherMax = 1024;        // Base64 characters
inline constexpr std::size_t kAboutCipherMax = 8192;       // Base64 characters
inline constexpr std::size_t kAvatarSealedMax = 307'200;   // bytes
inline constexpr std::size_t kPhotoSealedMax = 6'291'456;  // bytes
inline constexpr std::size_t kPhotosMax = 20;
inline constexpr std::size_t kSealedFieldMin = 32;  // key version, nonce and tag

// One profile photo as its owner published it: the photo key sealed as a profile field
// (`wrap`) and the sealed photo, both standard Base64.
struct PublishedPhoto {
  std::string id;
  std::string wrap;
  std::string data;
};

// What an account publishes about itself; texts are standard Base64 of sealed bytes, empty
// when the field is not published.
struct Profile {
  std::int64_t key_version = 0;
  std::string about_cipher;
  std::string away_cipher;
  std::string avatar;
  std::string status_emoji;
  std::vector<PublishedPhoto> photos;
  std::string main_photo;  // a photo id, empty when none is the main one
};

enum class NameSet { done, required, invalid, too_short, reserved, taken, unknown };
enum class AwaySet { done, mismatch, unknown };

// The user-name rule the service holds: 1 to 32 bytes, a lower-case ASCII letter first, then
// lower-case letters, digits and "_".
bool username_rule(const std::string& name);
bool username_reserved(const std::string& name);

class PeopleStore {
 public:
  explicit PeopleStore(const std::filesystem::path& file);
  ~PeopleStore();
  PeopleStore(const PeopleStore&) = delete;
  PeopleStore& operator=(const PeopleStore&) = delete;

  Profile profile(const std::string& user_id);
  // Replaces everything the account publishes (the photos too); false for an unknown account.
  bool profile_publish(const std::string& user_id, const Profile& profile);
  // The away note alone; `cipher` none removes it.
  AwaySet away_set(const std::string& user_id, const std::optional<std::string>& cipher, std::int64_t key_version);

  NameSet username_set(const std::string& user_id, const std::string& name);
  // The account that holds the name.
  std::optional<std::string> username_holder(const std::string& name);

  // The account's token, made on the first ask; with `reset` always a new one.
  std::optional<std::string> contact_token(const std::string& user_id, bool reset);
  std::optional<std::string> contact_token_owner(const std::string& token);

  bool contact_add(const std::string& user_id, const std::string& contact_id);
  // (contact id, added at), in the order they were added.
  std::vector<std::pair<std::string, std::int64_t>> contacts_of(const std::string& user_id);
  bool contacts_replace(const std::string& user_id, const std::vector<std::string>& contact_ids);
  bool is_contact(const std::string& user_id, const std::string& contact_id);

  bool number_publish(const std::string& user_id, const std::string& hash);
  std::optional<std::string> number_owner(const std::string& hash);

  // Drops every key package the device left at the service (a reinstalled device's old ones).
  void device_packages_drop(const std::string& device_id);

  bool group_avatar_set(const std::string& conversation_id, const std::optional<std::string>& data);
  std::optional<std::string> group_avatar(const std::string& conversation_id);

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  bool account_known_locked(const std::string& user_id);
};

// Whether `viewer` may see what the owner's privacy rule `key` ("photo", "about", "discovery")
// guards.
bool privacy_lets(PeopleStore& people, const Account& owner, const std::string& viewer, const std::string& key);

// The person record of `account` as `viewer` sees it.
nlohmann::json person_json(PeopleStore& people, const Account& account, const std::string& viewer);

void add_people_routes(Router& router, Store& store, PeopleStore& people);

}  // namespace melvok_devservice
