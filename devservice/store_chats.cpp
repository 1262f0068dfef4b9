// The conversations, the key-package stocks and the per-device envelope queues of the store.
#include <algorithm>
#include <set>

#include "sql.hpp"
#include "store.hpp"

namespace melvok_devservice {

using nlohmann::json;
using sql::Statement;

// Looks at current members only. People who left are kept apart in `left` by
// conversation_extras_locked, so the relay checks that call this turn a former member away.
bool Conversation::has_member(const std::string& user_id) const {
  return std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.user_id == user_id; });
}

// Like the other methods ending in _locked, it takes no lock itself and counts on the caller
// holding mutex_. It stops at the first id without an account; an empty list passes.
bool Store::accounts_exist_locked(const std::vector<Member>& members) {
  Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
  for (const Member& m : members) {
    // SQLite wants a stepped statement reset before new values are bound, so each reused statement
    // here goes through reset, bind, step in that order.
    s.reset();
    s.bind(1, m.user_id);
    if (!s.step()) return false;
  }
  return true;
}

// Writes the conversation row and one row per member, but checks nothing and opens no transaction.
// The caller must do both, or a failed member insert would leave a half-filled conversation
// behind. The epoch is not named in the insert, so it starts at the column's default.
std::string Store::conversation_insert_locked(const std::string& kind, const std::vector<Member>& members,
                                              const json& permissions, const std::optional<std::string>& requester) {
  const std::string id = new_id();
  Statement c(db_, "INSERT INTO conversations (id, kind, permissions, requester, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  c.bind(1, id).bind(2, kind).bind(3, permissions.dump());
  if (requester) {
    c.bind(4, *requester);
  } else {
    // NULL stands for "no requester"; conversation_locked reads it back as an unset optional.
    c.bind_null(4);
  }
  c.bind(5, now_ms());
  c.step();
  Statement m(db_, "INSERT INTO members (conversation_id, user_id, role, position) VALUES (?1, ?2, ?3, ?4)");
  std::int64_t position = 0;
  for (const Member& member : members) {
    m.reset();
    // Positions run 0, 1, 2 in list order. Reads sort by them, so the order given here is the
    // order members keep.
    m.bind(1, id).bind(2, member.user_id).bind(3, member.role).bind(4, position++);
    m.step();
  }
  return id;
}

// Returns nullopt, with nothing written, when any listed member has no account. The check and the
// insert share one lock, so no other store call comes between them.
std::optional<std::string> Store::conversation_create(const std::string& kind, const std::vector<Member>& members,
                                                      const json& permissions,
                                                      const std::optional<std::string>& requester) {
  std::lock_guard lock(mutex_);
  if (!accounts_exist_locked(members)) return std::nullopt;
  sql::Transaction transaction(db_);
  std::string id = conversation_insert_locked(kind, members, permissions, requester);
  transaction.commit();
  return id;
}

// Builds the whole conversation from several tables: the row itself, its members, then the marks,
// rules and former members. Most methods here start from this snapshot, which does not follow
// later writes; callers that change rows load it again.
std::optional<Conversation> Store::conversation_locked(const std::string& id) {
  Statement s(db_, "SELECT id, kind, permissions, requester, epoch, created_at FROM conversations WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Conversation c;
  c.id = s.text(0);
  c.kind = s.text(1);
  // Parsed without exceptions: broken text gives a discarded value, which is not an object, so the
  // next line turns it into an empty one and later key lookups stay valid.
  c.permissions = json::parse(s.text(2), nullptr, false);
  if (!c.permissions.is_object()) c.permissions = json::object();
  if (!s.is_null(3)) c.requester = s.text(3);
  c.epoch = s.integer(4);
  c.created_at = s.integer(5);
  Statement m(db_, "SELECT user_id, role FROM members WHERE conversation_id = ?1 ORDER BY position");
  m.bind(1, id);
  while (m.step()) c.members.push_back(Member{m.text(0), m.text(1)});
  // Must come after the members are loaded, because it fills in the mute and the accepted mark of
  // each entry already in c.members.
  conversation_extras_locked(c);
  return c;
}

std::optional<Conversation> Store::conversation(const std::string& id) {
  std::lock_guard lock(mutex_);
  return conversation_locked(id);
}

// Should the user be in several conversations of kind 'self', the oldest wins, so repeated calls
// keep giving the same one.
std::optional<std::string> Store::self_conversation_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT c.id FROM conversations c JOIN members m ON m.conversation_id = c.id"
              " WHERE c.kind = 'self' AND m.user_id = ?1 ORDER BY c.created_at LIMIT 1");
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// Replaces the whole list instead of merging into it. Both checks run before the delete, so an
// unknown conversation or account leaves the old members in place, and the transaction keeps the
// delete and the inserts together. Positions start again from 0.
bool Store::members_set(const std::string& id, const std::vector<Member>& members) {
  std::lock_guard lock(mutex_);
  if (!conversation_locked(id) || !accounts_exist_locked(members)) return false;
  sql::Transaction transaction(db_);
  Statement d(db_, "DELETE FROM members WHERE conversation_id = ?1");
  d.bind(1, id);
  d.step();
  Statement m(db_, "INSERT INTO members (conversation_id, user_id, role, position) VALUES (?1, ?2, ?3, ?4)");
  std::int64_t position = 0;
  for (const Member& member : members) {
    m.reset();
    m.bind(1, id).bind(2, member.user_id).bind(3, member.role).bind(4, position++);
    m.step();
  }
  transaction.commit();
  return true;
}

// The stored object is replaced as a whole. A caller who wants to change one key must pass the
// other keys along, or they are lost.
bool Store::permissions_set(const std::string& id, const json& permissions) {
  std::lock_guard lock(mutex_);
  if (!conversation_locked(id)) return false;
  Statement u(db_, "UPDATE conversations SET permissions = ?2 WHERE id = ?1");
  u.bind(1, id).bind(2, permissions.dump());
  u.step();
  return true;
}

bool Store::roles_set(const std::string& id, const std::map<std::string, std::string>& roles) {
  std::lock_guard lock(mutex_);
  auto conversation = conversation_locked(id);
  if (!conversation) return false;
  // Every user is checked before the first update, so one stranger in the map means no role
  // changes at all. Members the map does not name keep their role.
  for (const auto& [user, role] : roles) {
    const bool member = std::any_of(conversation->members.begin(), conversation->members.end(),
                                    [&user](const Member& m) { return m.user_id == user; });
    if (!member) return false;
  }
  sql::Transaction transaction(db_);
  Statement u(db_, "UPDATE members SET role = ?3 WHERE conversation_id = ?1 AND user_id = ?2");
  for (const auto& [user, role] : roles) {
    u.reset();
    u.bind(1, id).bind(2, user).bind(3, role);
    u.step();
  }
  transaction.commit();
  return true;
}

// Lists the devices that envelopes may go to: members in their stored order, each one's devices by
// age, with the id settling ties. Revoked devices and former members are left out, and a member
// without a live device adds nothing.
std::vector<DeviceRef> Store::devices_locked(const Conversation& conversation) {
  std::vector<DeviceRef> out;
  Statement s(db_, "SELECT id FROM devices WHERE user_id = ?1 AND revoked = 0 ORDER BY created_at, id");
  for (const Member& m : conversation.members) {
    s.reset();
    s.bind(1, m.user_id);
    while (s.step()) out.push_back(DeviceRef{m.user_id, s.text(0)});
  }
  return out;
}

// An unknown conversation gives an empty list, the same answer as one whose members have no live
// devices.
std::vector<DeviceRef> Store::conversation_devices(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto c = conversation_locked(id);
  if (!c) return {};
  return devices_locked(*c);
}

// ---- key packages ----

std::optional<std::size_t> Store::key_packages_add(const std::string& device_id, const std::vector<std::string>& packages,
                                                   const std::optional<std::string>& last_resort) {
  std::lock_guard lock(mutex_);
  // Only one-time packages count towards the stock. The last-resort package is kept outside it, so
  // it can be replaced even when the stock is full.
  Statement count(db_, "SELECT COUNT(*) FROM key_packages WHERE device_id = ?1 AND last_resort = 0");
  count.bind(1, device_id);
  count.step();
  const auto held = static_cast<std::size_t>(count.integer(0));
  // The batch is taken whole or not at all. Filling the stock exactly is allowed; one package more
  // refuses everything, the last-resort package included.
  if (held + packages.size() > kKeyPackageStock) return std::nullopt;
  sql::Transaction transaction(db_);
  Statement add(db_, "INSERT INTO key_packages (device_id, data, last_resort) VALUES (?1, ?2, ?3)");
  for (const std::string& p : packages) {
    add.reset();
    add.bind(1, device_id).bind(2, p).bind(3, std::int64_t{0});
    add.step();
  }
  if (last_resort) {
    // The old last-resort package goes before the new one comes in, so this method leaves at most
    // one per device. Sharing the transaction means a failure cannot leave the device without
    // either.
    Statement drop(db_, "DELETE FROM key_packages WHERE device_id = ?1 AND last_resort = 1");
    drop.bind(1, device_id);
    drop.step();
    add.reset();
    add.bind(1, device_id).bind(2, *last_resort).bind(3, std::int64_t{1});
    add.step();
  }
  transaction.commit();
  return held + packages.size();
}

// Uses the same count as the stock check in key_packages_add, so a device holding nothing but its
// last-resort package gets 0.
std::size_t Store::key_package_count(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  Statement count(db_, "SELECT COUNT(*) FROM key_packages WHERE device_id = ?1 AND last_resort = 0");
  count.bind(1, device_id);
  count.step();
  return static_cast<std::size_t>(count.integer(0));
}

// Takes one package for each live device of the named users, passing over the claimer's own
// device. A device with no package at all is left out of the result, so a caller may get fewer
// entries than there are devices.
std::vector<ClaimedPackage> Store::key_packages_claim(const std::string& claimer_device_id,
                                                      const std::vector<std::string>& user_ids) {
  std::lock_guard lock(mutex_);
  sql::Transaction transaction(db_);
  std::vector<ClaimedPackage> out;
  Statement devices(db_, "SELECT id FROM devices WHERE user_id = ?1 AND revoked = 0 ORDER BY created_at, id");
  // last_resort is 0 or 1, so sorting by it first puts one-time packages ahead, oldest first. With
  // rows (seq 4, last resort), (seq 7, one-time) and (seq 9, one-time), seq 7 is picked.
  Statement pick(db_,
                 "SELECT seq, data, last_resort FROM key_packages WHERE device_id = ?1"
                 " ORDER BY last_resort, seq LIMIT 1");
  Statement spend(db_, "DELETE FROM key_packages WHERE seq = ?1");
  for (const std::string& user : user_ids) {
    devices.reset();
    devices.bind(1, user);
    std::vector<std::string> ids;
    while (devices.step()) ids.push_back(devices.text(0));
    for (const std::string& device : ids) {
      if (device == claimer_device_id) continue;
      pick.reset();
      pick.bind(1, device);
      if (!pick.step()) continue;
      out.push_back(ClaimedPackage{user, device, pick.text(1)});
      // A one-time package is deleted as it is handed out, so no second claim can get it. The
      // last-resort row stays and is given out again whenever the stock is empty.
      if (pick.integer(2) == 0) {
        spend.reset();
        spend.bind(1, pick.integer(0));
        spend.step();
      }
    }
  }
  transaction.commit();
  return out;
}

// ---- the relay ----

bool Store::queues_have_room_locked(const std::vector<std::string>& device_ids, std::size_t text_bytes) {
  // SUM over no rows is NULL in SQL; COALESCE makes an empty queue count as 0.
  Statement s(db_, "SELECT COUNT(*), COALESCE(SUM(LENGTH(payload)), 0) FROM envelopes WHERE device_id = ?1");
  for (const std::string& device : device_ids) {
    s.reset();
    s.bind(1, device);
    s.step();
    if (s.integer(0) + 1 > kQueueEnvelopesMax) return false;
    if (s.integer(1) + static_cast<std::int64_t>(text_bytes) > kQueueTextMax) return false;
  }
  return true;
}

// Adds one row to one device's queue. The row gets an id of its own while message_id is shared by
// all copies, so each device can acknowledge its copy alone. Room is not checked here, and the
// caller holds the transaction.
void Store::envelope_queue_locked(const std::string& device_id, const Envelope& e) {
  Statement s(db_,
              "INSERT INTO envelopes (device_id, id, conversation_id, sender_user_id, sender_device_id, created_at, kind,"
              " message_id, payload, frank) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  s.bind(1, device_id).bind(2, new_id()).bind(3, e.conversation_id).bind(4, e.sender_user_id).bind(5, e.sender_device_id);
  s.bind(6, e.created_at).bind(7, e.kind).bind(8, e.message_id).bind(9, e.payload).bind(10, e.frank);
  s.step();
  // Only noted for now. The callback must wait until the rows are committed and the mutex is free.
  grown_.push_back(device_id);
}

// The swap empties grown_, so the next call does not announce these devices again. Sorting comes
// first because std::unique drops only neighbouring repeats: b, a, b becomes a, b, b and then a,
// b.
std::vector<std::string> Store::grown_take_locked() {
  std::vector<std::string> out;
  out.swap(grown_);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Called after the mutex is released, so a callback that goes back into the store can take the
// lock.
void Store::announce(const std::vector<std::string>& devices) {
  if (!devices.empty() && on_queued_) on_queued_(devices);
}

std::pair<Relayed, std::int64_t> Store::commit_take(const std::string& conversation_id, const Device& sender,
                                                   const CommitPost& post) {
  std::pair<Relayed, std::int64_t> out;
  std::vector<std::string> grown;
  {
    std::lock_guard lock(mutex_);
    out = commit_take_locked(conversation_id, sender, post);
    grown = grown_take_locked();
  }
  announce(grown);
  return out;
}

// Moves the conversation from one epoch to the next and queues the commit and, if there is one,
// the welcome. Along with the result it returns the epoch now in force, so a refused sender learns
// where the conversation stands; an unknown conversation gives 0.
std::pair<Relayed, std::int64_t> Store::commit_take_locked(const std::string& conversation_id, const Device& sender,
                                                          const CommitPost& post) {
  auto c = conversation_locked(conversation_id);
  if (!c) return {Relayed::unknown, 0};
  if (!c->has_member(sender.user_id)) return {Relayed::not_member, c->epoch};
  if (c->closed_at) return {Relayed::closed, c->epoch};
  // Lets one commit through per epoch. If two devices both post for epoch 4, the first moves the
  // conversation to 5 and the second gets stale_epoch with 5.
  if (post.epoch != c->epoch) return {Relayed::stale_epoch, c->epoch};

  const std::vector<DeviceRef> devices = devices_locked(*c);
  // The set drops repeated ids, so a device named twice still gets one welcome.
  const std::set<std::string> added(post.added_device_ids.begin(), post.added_device_ids.end());
  for (const std::string& id : added) {
    const bool member_device =
        std::any_of(devices.begin(), devices.end(), [&](const DeviceRef& d) { return d.device_id == id; });
    // An added device must already be a live device of a current member, so the member rows have
    // to be written before the commit is posted. The sender cannot add its own device.
    if (!member_device || id == sender.id) return {Relayed::bad_device, c->epoch};
  }
  std::vector<std::string> commit_to, welcome_to(added.begin(), added.end());
  for (const DeviceRef& d : devices) {
    // Added devices are kept off the commit list, so the two lists never overlap. Each device gets
    // at most one envelope per call, which is why testing room for one envelope on each list is
    // enough.
    if (d.device_id != sender.id && added.count(d.device_id) == 0) commit_to.push_back(d.device_id);
  }
  if (!queues_have_room_locked(commit_to, post.commit.size())) return {Relayed::queue_full, c->epoch};
  if (post.welcome && !queues_have_room_locked(welcome_to, post.welcome->size())) return {Relayed::queue_full, c->epoch};

  sql::Transaction transaction(db_);
  Statement step(db_, "UPDATE conversations SET epoch = epoch + 1 WHERE id = ?1");
  step.bind(1, conversation_id);
  step.step();
  Envelope e;
  e.conversation_id = conversation_id;
  e.sender_user_id = sender.user_id;
  e.sender_device_id = sender.id;
  e.created_at = now_ms();
  e.kind = "commit";
  e.message_id = new_id();
  e.payload = post.commit;
  for (const std::string& device : commit_to) envelope_queue_locked(device, e);
  if (post.welcome) {
    e.kind = "welcome";
    // The welcome is a message of its own, with a new message_id, but it reuses the sender and the
    // time set for the commit.
    e.message_id = new_id();
    e.payload = *post.welcome;
    for (const std::string& device : welcome_to) envelope_queue_locked(device, e);
  }
  transaction.commit();
  return {Relayed::taken, c->epoch + 1};
}

// Holds the transaction around message_take_locked, which opens none so that close can run it
// inside its own. A refusal commits an empty transaction and leaves nothing to announce.
Relayed Store::message_take(const std::string& conversation_id, const Device& sender, const std::string& message_id,
                            const std::string& kind, const std::string& payload, const std::string& frank) {
  Relayed out;
  std::vector<std::string> grown;
  {
    std::lock_guard lock(mutex_);
    sql::Transaction transaction(db_);
    out = message_take_locked(conversation_id, sender, message_id, kind, payload, frank);
    transaction.commit();
    grown = grown_take_locked();
  }
  announce(grown);
  return out;
}

Relayed Store::message_take_locked(const std::string& conversation_id, const Device& sender,
                                   const std::string& message_id, const std::string& kind, const std::string& payload,
                                   const std::string& frank) {
  auto c = conversation_locked(conversation_id);
  if (!c) return Relayed::unknown;
  if (!c->has_member(sender.user_id)) return Relayed::not_member;
  if (c->closed_at) return Relayed::closed;
  std::vector<std::string> to;
  // The sender's other devices are included, only the posting one is skipped. With no other device
  // the message still counts as taken, though nothing is queued.
  for (const DeviceRef& d : devices_locked(*c)) {
    if (d.device_id != sender.id) to.push_back(d.device_id);
  }
  if (!queues_have_room_locked(to, payload.size())) return Relayed::queue_full;
  Envelope e;
  e.conversation_id = conversation_id;
  e.sender_user_id = sender.user_id;
  e.sender_device_id = sender.id;
  e.created_at = now_ms();
  e.kind = kind;
  e.message_id = message_id;
  e.payload = payload;
  e.frank = frank;
  for (const std::string& device : to) envelope_queue_locked(device, e);
  return Relayed::taken;
}

// Reading removes nothing: envelopes stay, in the order they were queued, until envelopes_ack
// deletes them.
std::vector<Envelope> Store::envelopes_for(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT id, conversation_id, sender_user_id, sender_device_id, created_at, kind, message_id, payload, frank"
              " FROM envelopes WHERE device_id = ?1 ORDER BY seq");
  s.bind(1, device_id);
  std::vector<Envelope> out;
  while (s.step()) {
    Envelope e;
    e.id = s.text(0);
    e.conversation_id = s.text(1);
    e.sender_user_id = s.text(2);
    e.sender_device_id = s.text(3);
    e.created_at = s.integer(4);
    e.kind = s.text(5);
    e.message_id = s.text(6);
    e.payload = s.text(7);
    e.frank = s.text(8);
    out.push_back(std::move(e));
  }
  return out;
}

EnvelopePage Store::envelopes_page(const std::string& device_id, std::size_t max_count,
                                   const std::function<bool(const Envelope&)>& fits) {
  std::lock_guard lock(mutex_);
  // A held queue looks empty to the device. The envelopes stay stored and show up once
  // envelopes_hold lifts the hold.
  if (queues_held_.count(device_id) != 0) return {};
  // One more than a page is read, to tell whether more wait.
  Statement s(db_,
              "SELECT id, conversation_id, sender_user_id, sender_device_id, created_at, kind, message_id, payload"
              " FROM envelopes WHERE device_id = ?1 ORDER BY seq LIMIT ?2");
  s.bind(1, device_id).bind(2, static_cast<std::int64_t>(max_count) + 1);
  EnvelopePage page;
  while (s.step()) {
    // With max_count 2 and three envelopes waiting, the query reads three rows; the third finds
    // the page full and only sets `more`.
    if (page.envelopes.size() == max_count) {
      page.more = true;
      break;
    }
    Envelope e;
    e.id = s.text(0);
    e.conversation_id = s.text(1);
    e.sender_user_id = s.text(2);
    e.sender_device_id = s.text(3);
    e.created_at = s.integer(4);
    e.kind = s.text(5);
    e.message_id = s.text(6);
    e.payload = s.text(7);
    // fits may keep a running total, so it is asked once per envelope: here for later ones, below
    // for the first. Taking the first regardless keeps one oversized envelope from blocking the
    // queue for good.
    if (!page.envelopes.empty() && !fits(e)) {
      page.more = true;
      break;
    }
    if (page.envelopes.empty()) (void)fits(e);  // counted, and taken whatever its size
    page.envelopes.push_back(std::move(e));
  }
  return page;
}

void Store::envelopes_ack(const std::string& device_id, const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  sql::Transaction transaction(db_);
  // Matching on the device as well as the id means a device can clear only its own queue. Ids that
  // are unknown or already acknowledged delete nothing, so an acknowledgement can be sent twice.
  Statement s(db_, "DELETE FROM envelopes WHERE device_id = ?1 AND id = ?2");
  for (const std::string& id : ids) {
    s.reset();
    s.bind(1, device_id).bind(2, id);
    s.step();
  }
  transaction.commit();
}

// Returns false only for a device that does not exist. Holding a held queue, or releasing one that
// is not held, succeeds and changes nothing.
bool Store::envelopes_hold(const std::string& device_id, bool on) {
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    {
      Statement s(db_, "SELECT 1 FROM devices WHERE id = ?1");
      s.bind(1, device_id);
      if (!s.step()) return false;
    }
    if (on) {
      queues_held_.insert(device_id);
      return true;
    }
    // Only a real release goes on to look for waiting envelopes; otherwise the device would be
    // announced with no hold having been lifted.
    if (queues_held_.erase(device_id) == 0) return true;
    Statement s(db_, "SELECT 1 FROM envelopes WHERE device_id = ?1 LIMIT 1");
    s.bind(1, device_id);
    waiting = s.step();
  }
  // The frames that came while it was held sent the device to fetch nothing.
  if (waiting) announce({device_id});
  return true;
}

}  // namespace melvok_devservice
