#pragma once
// The development service's state, kept in SQLite ("service.db" in its state folder) so a
// restart keeps accounts, devices, conversations, key packages and the devices' envelope
// queues. Tokens are stored only as SHA-256 digests. One mutex serialises every operation,
// so a Commit's epoch check, the epoch's step and the queueing happen as one.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// One member of a conversation and their role ("admin" or "member"); `left_at` is set for a
// member who left or was removed. The account's own marks of the conversation ride along:
// its mute and whether it answered a message request.
struct Member {
  std::string user_id;
  std::string role;
  std::optional<std::int64_t> left_at;
  std::optional<std::int64_t> muted_until;
  bool accepted = false;
};

// A conversation as the service keeps it. `requester` is set for a message request: the
// member who asked; every other member sees the conversation as a request.
struct Conversation {
  std::string id;
  std::string kind;  // "self", "direct" or "group"
  std::vector<Member> members;
  nlohmann::json permissions;  // object of texts
  std::optional<std::string> requester;
  std::int64_t epoch = 0;  // the Commits taken so far
  std::int64_t created_at = 0;
  std::optional<std::int64_t> closed_at;  // a group its admin deleted for everyone
  std::int64_t cap_max = 0;               // the most members the group may have
  std::vector<Member> left;               // former members, each with `left_at`

  bool has_member(const std::string& user_id) const;
  // The current member entry of the account, or null.
  const Member* member(const std::string& user_id) const;
};

// A device of a conversation's member.
struct DeviceRef {
  std::string user_id;
  std::string device_id;
};

// One queued envelope; `payload` is the standard Base64 text it was posted with.
struct Envelope {
  std::string id;
  std::string conversation_id;
  std::string sender_user_id;
  std::string sender_device_id;
  std::int64_t created_at = 0;
  std::string kind;
  std::string message_id;
  std::string payload;
  std::string frank;  // the franking tag posted with the message, "" when none
};

struct ClaimedPackage {
  std::string user_id;
  std::string device_id;
  std::string key_package;  // standard Base64
};

// A Commit as POST /mls/commit hands it in (texts in standard Base64).
struct CommitPost {
  std::int64_t epoch = 0;
  std::string commit;
  std::optional<std::string> welcome;
  std::vector<std::string> added_device_ids;
};

// What became of a post to a conversation.
enum class Relayed { taken, unknown, not_member, stale_epoch, bad_device, queue_full, closed };

// Bounds of everything the outside hands the relay.
inline constexpr std::size_t kMembersMax = 1024;
inline constexpr std::size_t kPayloadMax = 5 * 1024 * 1024;  // decoded bytes of one message, Commit or Welcome
inline constexpr std::size_t kKeyPackageMax = 64 * 1024;     // decoded bytes
inline constexpr std::size_t kKeyPackagesPerPost = 100;
inline constexpr std::size_t kKeyPackageStock = 200;  // ordinary packages one device may hold
inline constexpr std::size_t kClaimUsersMax = 255;
inline constexpr std::size_t kAddedDevicesMax = 1024;
inline constexpr std::int64_t kQueueEnvelopesMax = 10'000;  // per device
inline constexpr std::int64_t kQueueTextMax = 256ll * 1024 * 1024;  // Base64 bytes queued per device

// What a bearer token stands for; `erased` for any token of an erased account.
enum class TokenState { unknown, expired, revoked, good, erased };

// A message posted with a delivery time, held in the conversation's scheduled queue until
// the service's clock reaches `send_at`. `id` is the post's `messageId`.
struct HeldMessage {
  std::string conversation_id;
  std::string id;
  std::string sender_user_id;
  std::string sender_device_id;
  std::string kind;
  std::string payload;
  std::string frank;  // empty when none
  std::int64_t epoch = 0;  // the group epoch the payload was sealed under
  std::int64_t send_at = 0;
  std::string state;  // "pending", "sent", "failed" or "cancelled"
};

// What became of a change to a held message.
enum class HeldChange { done, not_found, already_sent, exists, full };

// One page of a device's queue: oldest first, and whether more wait behind it.
struct EnvelopePage {
  std::vector<Envelope> envelopes;
  bool more = false;
};

inline constexpr std::size_t kHeldPendingMax = 1000;  // pending held messages per account

// Groups: the most members a group may have unless a test sets another cap, and the size past
// which a group that grows lets only its admins write.
inline constexpr std::int64_t kGroupCapDefault = 1000;
inline constexpr std::int64_t kBigGroupOver = 256;
// Reports one account may hand in within a day.
inline constexpr std::int64_t kReportsPerDay = 100;

// The rules a new group starts with.
nlohmann::json group_permissions_default();

// What became of a change to a conversation's members or rules: `status` 200 with the
// conversation as it is now, or a refusal with its `code` and the values that go with it
// (`userIds`, `max`). `told` are the people whom the change concerns (members before and
// after it); `big_over` is set when the group is past the big-group line.
struct GroupResult {
  unsigned status = 200;
  std::string code;
  nlohmann::json values = nlohmann::json::object();
  std::optional<Conversation> conversation;
  std::optional<std::int64_t> big_over;
  std::vector<std::string> told;
};

// A report as POST /reports hands it in.
struct Report {
  std::string reporter_user_id;
  std::string user_id;
  std::optional<std::string> conversation_id;
  std::string reason;
  std::optional<std::string> details;
  std::int64_t created_at = 0;
};
enum class ReportTaken { taken, unknown_user, rate_limited };

class Store {
 public:
  explicit Store(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Account account_create(Account account);
  std::optional<Account> account(const std::string& id);
  // Replaces the account's `privacy` and `hiddenFrom` as GET /me gives them; false for an
  // unknown account.
  bool account_privacy_set(const std::string& id, const nlohmann::json& privacy, const nlohmann::json& hidden_from);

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

  // ---- conversations ----
  // A new conversation; every member id must name an account (none otherwise).
  std::optional<std::string> conversation_create(const std::string& kind, const std::vector<Member>& members,
                                                 const nlohmann::json& permissions,
                                                 const std::optional<std::string>& requester);
  std::optional<Conversation> conversation(const std::string& id);
  // The account's own conversation (kind "self"), made with the account.
  std::optional<std::string> self_conversation_of(const std::string& user_id);
  // Replaces the member list; false for an unknown conversation or a member that is no account.
  bool members_set(const std::string& id, const std::vector<Member>& members);
  // Replaces the permissions object; false for an unknown conversation.
  bool permissions_set(const std::string& id, const nlohmann::json& permissions);
  // Sets the roles of current members; false for an unknown conversation or a user who is
  // not a member (nothing changes then).
  bool roles_set(const std::string& id, const std::map<std::string, std::string>& roles);
  // Every device (not revoked) of every current member, by member order then device age.
  std::vector<DeviceRef> conversation_devices(const std::string& id);

  // ---- key packages ----
  // Adds to the device's stock (and replaces its last-resort package when one is given);
  // the new count of ordinary packages, or none when the stock would pass kKeyPackageStock.
  std::optional<std::size_t> key_packages_add(const std::string& device_id, const std::vector<std::string>& packages,
                                              const std::optional<std::string>& last_resort);
  std::size_t key_package_count(const std::string& device_id);
  // One package for every device (not revoked, not the claimer) of the users: the oldest
  // ordinary one, which is used up, else the last-resort one, which stays.
  std::vector<ClaimedPackage> key_packages_claim(const std::string& claimer_device_id,
                                                 const std::vector<std::string>& user_ids);

  // ---- the relay ----
  // Takes a Commit at the conversation's current epoch: the epoch moves on by one, the
  // Commit is queued for every member device but the sender's and the added ones, the
  // Welcome for the added devices (each a device of a current member). Gives the new epoch.
  std::pair<Relayed, std::int64_t> commit_take(const std::string& conversation_id, const Device& sender,
                                              const CommitPost& post);
  // Queues an application message for every member device but the sender's.
  Relayed message_take(const std::string& conversation_id, const Device& sender, const std::string& message_id,
                       const std::string& kind, const std::string& payload, const std::string& frank = "");
  // The device's queue, oldest first.
  std::vector<Envelope> envelopes_for(const std::string& device_id);
  // The oldest envelopes of the device's queue, at most `max_count`, handed to `fits` one by
  // one until it says no (the first one is always taken, so a page is never empty while the
  // queue is not).
  EnvelopePage envelopes_page(const std::string& device_id, std::size_t max_count,
                              const std::function<bool(const Envelope&)>& fits);
  // Removes these envelopes from the device's queue; ids it does not hold are ignored.
  void envelopes_ack(const std::string& device_id, const std::vector<std::string>& ids);
  // Test control: while a device's queue is held, its pages come empty and nothing leaves
  // the queue; what is posted meanwhile queues behind the rest. Releasing tells the device's
  // line that envelopes wait when any do. False for an unknown device.
  bool envelopes_hold(const std::string& device_id, bool on);

  // Called with the devices whose queues grew, after the change is stored (set once, before
  // the service starts serving).
  void on_queued(std::function<void(const std::vector<std::string>&)> observer) { on_queued_ = std::move(observer); }

  // ---- held (scheduled) messages ----
  // Holds the post of `sender` until `send_at`, sealed under the conversation's current epoch.
  HeldChange held_take(const std::string& conversation_id, const Device& sender, const std::string& id,
                       const std::string& kind, const std::string& payload, const std::string& frank,
                       std::int64_t send_at);
  // The conversation's held messages posted by the account, oldest first.
  std::vector<HeldMessage> held_of(const std::string& conversation_id, const std::string& user_id);
  // A pending message of the account sealed again (by `sender`, a device of the account).
  HeldChange held_replace(const std::string& conversation_id, const Device& sender, const std::string& id,
                          const std::string& kind, const std::string& payload, const std::string& frank,
                          std::int64_t epoch);
  HeldChange held_cancel(const std::string& conversation_id, const std::string& user_id, const std::string& id);
  // Delivers every pending message whose time has come on the service's clock; how many went.
  std::size_t held_deliver_due();
  // Delivers one pending message now, whatever its time (test control); its new state, none
  // when no pending message has that id.
  std::optional<std::string> held_deliver_now(const std::string& id);

  // ---- erased accounts, blocks, identity keys ----
  // Marks the account erased: every token of it stands for `TokenState::erased` from now on.
  bool account_erase(const std::string& user_id);
  bool blocks_set(const std::string& user_id, const std::vector<std::string>& blocked);
  std::vector<std::string> blocks_of(const std::string& user_id);
  // The account's identity public key as its devices publish it (standard Base64 of 32 bytes).
  bool identity_set(const std::string& user_id, const std::string& uik_pub);
  std::optional<std::string> identity_of(const std::string& user_id);

  // ---- groups, requests, mutes, blocks and reports ----
  // The conversations the account is a current member of, oldest first.
  std::vector<Conversation> conversations_of(const std::string& user_id);
  // A new conversation made by `creator` with the people of `user_ids` (texts without repeats
  // and without the creator): a group, or a chat of two ("direct", one other person; the
  // chat the two have already when there is one). Refusals: 404 "member_not_found", 403
  // "blocked", 403 "privacy_groups", 409 "group_full".
  GroupResult conversation_start(const std::string& creator, const std::string& kind,
                                 const std::vector<std::string>& user_ids);
  // The group changes; each holds the service's rules (admins only where the group says so,
  // the group's one admin cannot leave, the cap, blocks, people's group privacy).
  GroupResult members_add(const std::string& conversation_id, const std::string& actor,
                          const std::vector<std::string>& user_ids);
  GroupResult member_remove(const std::string& conversation_id, const std::string& actor, const std::string& user_id);
  GroupResult role_set(const std::string& conversation_id, const std::string& actor, const std::string& user_id,
                       const std::string& role);
  GroupResult leave(const std::string& conversation_id, const std::string& actor);
  // Closes a group for everyone: the sealed deletion goes to every member device but the
  // sender's as a "gone" envelope, and the conversation takes no post from then on.
  GroupResult close(const std::string& conversation_id, const Device& sender, const std::string& message_id,
                    const std::string& payload);
  // The groups, open ones, in which the account is the only admin among other members.
  std::vector<std::string> sole_admin_groups(const std::string& user_id);
  // The account's own marks of a conversation it is a member of; false otherwise.
  bool request_accept(const std::string& conversation_id, const std::string& user_id);
  bool mute_set(const std::string& conversation_id, const std::string& user_id, std::optional<std::int64_t> until);
  // Test control: the most members the group may have; false for an unknown conversation.
  bool cap_set(const std::string& conversation_id, std::int64_t cap_max);
  // One block more (false for an unknown person), one less.
  bool block_add(const std::string& user_id, const std::string& blocked_user_id);
  void block_remove(const std::string& user_id, const std::string& blocked_user_id);
  ReportTaken report_take(Report report);
  std::vector<Report> reports();

  // The service's clock: the wall clock moved by an offset that tests set.
  static std::int64_t now_ms();
  static void clock_offset_set(std::int64_t offset_ms);
  static std::int64_t clock_offset();
  static void clock_advance(std::int64_t ms);
  static std::string new_id();  // a random UUID text

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::function<void(const std::vector<std::string>&)> on_queued_;
  std::vector<std::string> grown_;  // under `mutex_`: queues that grew since the last announce
  std::set<std::string> queues_held_;  // under `mutex_`: devices whose pages come empty
  static std::atomic<std::int64_t> clock_offset_;
  std::int64_t access_lifetime_s_ = 3600;

  Tokens issue(const std::string& device_id);
  // The parts that run under `mutex_`.
  std::optional<Conversation> conversation_locked(const std::string& id);
  std::vector<DeviceRef> devices_locked(const Conversation& conversation);
  std::string conversation_insert_locked(const std::string& kind, const std::vector<Member>& members,
                                         const nlohmann::json& permissions, const std::optional<std::string>& requester);
  bool accounts_exist_locked(const std::vector<Member>& members);
  // Whether every recipient's queue can take `text_bytes` more.
  bool queues_have_room_locked(const std::vector<std::string>& device_ids, std::size_t text_bytes);
  void envelope_queue_locked(const std::string& device_id, const Envelope& envelope);
  std::pair<Relayed, std::int64_t> commit_take_locked(const std::string& conversation_id, const Device& sender,
                                                      const CommitPost& post);
  Relayed message_take_locked(const std::string& conversation_id, const Device& sender, const std::string& message_id,
                              const std::string& kind, const std::string& payload, const std::string& frank = "");
  bool account_erased_locked(const std::string& user_id);
  // Delivers the held message through the relay; its new state.
  std::string held_deliver_locked(const HeldMessage& held);
  std::vector<std::string> grown_take_locked();
  // The group parts of the store (store_groups.cpp).
  void groups_schema();
  void conversation_extras_locked(Conversation& conversation);
  bool blocked_between_locked(const std::string& a, const std::string& b);
  bool groups_private_locked(const std::string& user_id);
  void member_leave_locked(const std::string& conversation_id, const std::string& user_id);

  // Tells the observer about queues that grew; called without `mutex_`.
  void announce(const std::vector<std::string>& devices);
};

std::string token_digest(const std::string& token);

}  // namespace melvok_devservice
