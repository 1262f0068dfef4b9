// The store's side of groups: former members, each account's marks of a conversation (mute,
// answered request), a group's cap and close, the rules every membership change is held to,
// blocks one by one, and the reports people hand in.
#include <algorithm>
#include <set>

#include "sql.hpp"
#include "store.hpp"

namespace melvok_devservice {

using nlohmann::json;
using sql::Statement;

namespace {

// 24 x 3600 x 1000 = 86,400,000 milliseconds, the window in which report_take counts a person's
// reports.
constexpr std::int64_t kDayMs = 24ll * 3600 * 1000;

// Builds the answer for a change that was not made: a status, a code and details such as the ids
// at fault or the cap. It names no conversation and nobody to tell.
GroupResult refusal(unsigned status, std::string code, json values = json::object()) {
  GroupResult r;
  r.status = status;
  r.code = std::move(code);
  r.values = std::move(values);
  return r;
}

json ids_json(const std::vector<std::string>& ids) { return json{{"userIds", ids}}; }

std::vector<std::string> member_ids(const Conversation& c) {
  std::vector<std::string> out;
  for (const Member& m : c.members) out.push_back(m.user_id);
  return out;
}

// Counts current members only. The rules that keep a group from losing its last admin rest on this
// number.
std::size_t admin_count(const Conversation& c) {
  return static_cast<std::size_t>(std::count_if(c.members.begin(), c.members.end(), [](const Member& m) { return m.role == "admin"; }));
}

// The members before a change and whoever joined with it, each once.
std::vector<std::string> told_of(std::vector<std::string> before, const Conversation& after) {
  for (const Member& m : after.members) {
    if (std::find(before.begin(), before.end(), m.user_id) == before.end()) before.push_back(m.user_id);
  }
  return before;
}

}  // namespace

// Only the value "admins" restricts anything, as admins_only reads it. members_add goes by "add",
// and "send" is switched to "admins" when a group passes kBigGroupOver.
json group_permissions_default() { return json{{"add", "admins"}, {"info", "admins"}, {"send", "all"}, {"sendNow", "all"}}; }

// The pointer leads into the members vector, so it holds only while this Conversation lives and
// its list is unchanged. Null means the user is not a current member.
const Member* Conversation::member(const std::string& user_id) const {
  for (const Member& m : members) {
    if (m.user_id == user_id) return &m;
  }
  return nullptr;
}

// Can be run again, since everything is created only if missing, but the members table must
// already exist because an index is put on it. Marks hang on the conversation and the account, not
// on the member row, so a mute outlasts leaving and coming back. Reports reference no other table,
// so they do not depend on the account or conversation they name.
void Store::groups_schema() {
  sql::exec(db_,
            "CREATE TABLE IF NOT EXISTS conversation_rules ("
            " conversation_id TEXT PRIMARY KEY REFERENCES conversations(id) ON DELETE CASCADE,"
            " closed_at INTEGER, cap_max INTEGER);"
            "CREATE TABLE IF NOT EXISTS members_left ("
            " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
            " user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, role TEXT NOT NULL,"
            " left_at INTEGER NOT NULL, PRIMARY KEY (conversation_id, user_id));"
            "CREATE TABLE IF NOT EXISTS member_marks ("
            " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
            " user_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, muted_until INTEGER,"
            " accepted INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (conversation_id, user_id));"
            "CREATE INDEX IF NOT EXISTS members_user ON members (user_id);"
            "CREATE TABLE IF NOT EXISTS reports ("
            " seq INTEGER PRIMARY KEY AUTOINCREMENT, reporter_user_id TEXT NOT NULL, user_id TEXT NOT NULL,"
            " conversation_id TEXT, reason TEXT NOT NULL, details TEXT, created_at INTEGER NOT NULL);"
            "CREATE INDEX IF NOT EXISTS reports_reporter ON reports (reporter_user_id, created_at);");
}

void Store::conversation_extras_locked(Conversation& c) {
  // Set first because most of the rules are optional: with no rules row, or a NULL cap in it, the
  // default stands.
  c.cap_max = kGroupCapDefault;
  {
    Statement r(db_, "SELECT closed_at, cap_max FROM conversation_rules WHERE conversation_id = ?1");
    r.bind(1, c.id);
    if (r.step()) {
      // closed_at and cap_max share a row but are written separately by close and cap_set, so
      // either may be NULL while the other is set.
      if (!r.is_null(0)) c.closed_at = r.integer(0);
      if (!r.is_null(1)) c.cap_max = r.integer(1);
    }
  }
  Statement marks(db_, "SELECT muted_until, accepted FROM member_marks WHERE conversation_id = ?1 AND user_id = ?2");
  for (Member& m : c.members) {
    // A member without a marks row keeps the defaults; rows appear only once somebody mutes or
    // accepts.
    marks.reset();
    marks.bind(1, c.id).bind(2, m.user_id);
    if (marks.step()) {
      if (!marks.is_null(0)) m.muted_until = marks.integer(0);
      m.accepted = marks.integer(1) != 0;
    }
  }
  // A former member who is back counts as a member only.
  Statement left(db_,
                 "SELECT user_id, role, left_at FROM members_left WHERE conversation_id = ?1 AND user_id NOT IN"
                 " (SELECT user_id FROM members WHERE conversation_id = ?1) ORDER BY left_at, user_id");
  // members_add deletes the old members_left row when somebody returns, but members_set does not,
  // so the query has to filter out those who are members again.
  left.bind(1, c.id);
  while (left.step()) {
    Member m{left.text(0), left.text(1)};
    m.left_at = left.integer(2);
    c.left.push_back(std::move(m));
  }
}

// A block counts in both directions: if either of the two has blocked the other, the answer is
// true, whichever order they are passed in.
bool Store::blocked_between_locked(const std::string& a, const std::string& b) {
  Statement s(db_,
              "SELECT 1 FROM blocks WHERE (user_id = ?1 AND blocked_user_id = ?2) OR (user_id = ?2 AND blocked_user_id = ?1)");
  s.bind(1, a).bind(2, b);
  return s.step();
}

// Whether the account keeps itself out of groups that others make: its `privacy.groups` is
// "nobody", or "contacts" (the service keeps no contact lists, so nobody passes that rule).
bool Store::groups_private_locked(const std::string& user_id) {
  // Answers false for anything it cannot read as a refusal: no such account, broken JSON, no
  // "groups" entry or one that is not a string.
  Statement s(db_, "SELECT privacy FROM accounts WHERE id = ?1");
  s.bind(1, user_id);
  if (!s.step()) return false;
  const json privacy = json::parse(s.text(0), nullptr, false);
  if (!privacy.is_object()) return false;
  auto groups = privacy.find("groups");
  return groups != privacy.end() && groups->is_string() && (*groups == "nobody" || *groups == "contacts");
}

// Moves a person from members to members_left. It does nothing for somebody who is not a member,
// and it needs the caller's transaction so the delete and the insert stay together.
void Store::member_leave_locked(const std::string& conversation_id, const std::string& user_id) {
  Statement role(db_, "SELECT role FROM members WHERE conversation_id = ?1 AND user_id = ?2");
  role.bind(1, conversation_id).bind(2, user_id);
  if (!role.step()) return;
  // The role has to be read before the delete, since members_left records what the person was.
  const std::string was = role.text(0);
  Statement drop(db_, "DELETE FROM members WHERE conversation_id = ?1 AND user_id = ?2");
  drop.bind(1, conversation_id).bind(2, user_id);
  drop.step();
  // Somebody can leave more than once; the later role and time then overwrite the earlier row.
  Statement keep(db_,
                 "INSERT INTO members_left (conversation_id, user_id, role, left_at) VALUES (?1, ?2, ?3, ?4)"
                 " ON CONFLICT (conversation_id, user_id) DO UPDATE SET role = excluded.role, left_at = excluded.left_at");
  keep.bind(1, conversation_id).bind(2, user_id).bind(3, was).bind(4, now_ms());
  keep.step();
}

// Lists current memberships only, oldest conversation first, closed groups included. Ids are
// collected first and each conversation is then loaded in full under the same lock.
std::vector<Conversation> Store::conversations_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT c.id FROM conversations c JOIN members m ON m.conversation_id = c.id"
              " WHERE m.user_id = ?1 ORDER BY c.created_at, c.id");
  s.bind(1, user_id);
  std::vector<std::string> ids;
  while (s.step()) ids.push_back(s.text(0));
  std::vector<Conversation> out;
  for (const std::string& id : ids) {
    if (auto c = conversation_locked(id)) out.push_back(std::move(*c));
  }
  return out;
}

// Starts a group, or a chat of two for any other kind. Each check gathers every offending id
// before it refuses, so the caller can show them all at once, and nothing is written until all
// checks have passed.
GroupResult Store::conversation_start(const std::string& creator, const std::string& kind,
                                      const std::vector<std::string>& user_ids) {
  std::lock_guard lock(mutex_);
  const bool group = kind == "group";
  if (!group && user_ids.size() != 1) return refusal(400, "bad_request");
  // The 1 is the creator, who is not in user_ids. Were the cap 10, nine named people would pass
  // and ten would be refused.
  if (group && static_cast<std::int64_t>(user_ids.size()) + 1 > kGroupCapDefault) {
    return refusal(409, "group_full", json{{"max", kGroupCapDefault}});
  }
  std::vector<std::string> unknown, blocked, kept_out;
  Statement exists(db_, "SELECT 1 FROM accounts WHERE id = ?1");
  for (const std::string& id : user_ids) {
    exists.reset();
    exists.bind(1, id);
    if (!exists.step()) unknown.push_back(id);
  }
  if (!unknown.empty()) return refusal(404, "member_not_found", ids_json(unknown));
  for (const std::string& id : user_ids) {
    if (blocked_between_locked(creator, id)) blocked.push_back(id);
  }
  if (!blocked.empty()) return refusal(403, "blocked", ids_json(blocked));

  if (!group) {
    // The pair's chat of two, when they have one.
    Statement s(db_,
                "SELECT c.id FROM conversations c JOIN members a ON a.conversation_id = c.id AND a.user_id = ?1"
                " JOIN members b ON b.conversation_id = c.id AND b.user_id = ?2 WHERE c.kind = 'direct'"
                " ORDER BY c.created_at LIMIT 1");
    s.bind(1, creator).bind(2, user_ids.front());
    GroupResult r;
    // An existing chat is returned with `told` left empty, as nothing changed. The block check has
    // run by now, so a blocked pair is refused even when they already have a chat.
    if (s.step()) {
      r.conversation = conversation_locked(s.text(0));
      return r;
    }
    sql::Transaction transaction(db_);
    // Both people become admins of a chat of two, and its permissions stay an empty object.
    const std::string id = conversation_insert_locked(
        "direct", {Member{creator, "admin"}, Member{user_ids.front(), "admin"}}, json::object(), std::nullopt);
    transaction.commit();
    r.conversation = conversation_locked(id);
    r.told = member_ids(*r.conversation);
    return r;
  }

  // Asked only for groups; a chat of two has returned by this point, so privacy.groups does not
  // stand in its way.
  for (const std::string& id : user_ids) {
    if (groups_private_locked(id)) kept_out.push_back(id);
  }
  if (!kept_out.empty()) return refusal(403, "privacy_groups", ids_json(kept_out));
  // The creator comes first, so holds position 0, and is the only admin at the start.
  std::vector<Member> members{Member{creator, "admin"}};
  for (const std::string& id : user_ids) members.push_back(Member{id, "member"});
  json permissions = group_permissions_default();
  // A group that starts past the big-group line lets only its admins write.
  if (static_cast<std::int64_t>(members.size()) > kBigGroupOver) permissions["send"] = "admins";
  sql::Transaction transaction(db_);
  const std::string id = conversation_insert_locked("group", members, permissions, std::nullopt);
  transaction.commit();
  GroupResult r;
  r.conversation = conversation_locked(id);
  r.told = member_ids(*r.conversation);
  return r;
}

namespace {

// The first checks of every group change: a member of a group that is still open.
std::optional<GroupResult> open_group_check(const std::optional<Conversation>& c, const std::string& actor) {
  // An outsider gets the same answer as for a conversation that does not exist, so the reply does
  // not give away that it does. Callers rely on this check before they dereference c.
  if (!c || !c->has_member(actor)) return refusal(404, "not_found");
  if (c->kind != "group") return refusal(409, "not_a_group");
  if (c->closed_at) return refusal(409, "chat_closed");
  return std::nullopt;
}

bool is_admin(const Conversation& c, const std::string& user_id) {
  const Member* m = c.member(user_id);
  return m != nullptr && m->role == "admin";
}

// A missing key, or one that is not a string, reads as no restriction.
bool admins_only(const Conversation& c, const char* what) {
  auto it = c.permissions.find(what);
  return it != c.permissions.end() && it->is_string() && *it == "admins";
}

}  // namespace

GroupResult Store::members_add(const std::string& conversation_id, const std::string& actor,
                               const std::vector<std::string>& user_ids) {
  std::lock_guard lock(mutex_);
  auto c = conversation_locked(conversation_id);
  if (auto refused = open_group_check(c, actor)) return *refused;
  if (admins_only(*c, "add") && !is_admin(*c, actor)) return refusal(403, "admin_only");

  std::vector<std::string> fresh;
  std::set<std::string> seen;
  for (const std::string& id : user_ids) {
    // Drops people already in the group and repeats within the request. With members a and b, the
    // list b, c, c leaves just c; insert().second is false for the second c.
    if (!c->has_member(id) && seen.insert(id).second) fresh.push_back(id);
  }
  if (fresh.empty()) {
    // Everybody named is in the group already: nothing changes and nobody is told.
    GroupResult r;
    // The size is read before c is moved into the result on the next line; the other way round it
    // would be read from a moved-from object.
    if (static_cast<std::int64_t>(c->members.size()) > kBigGroupOver) r.big_over = kBigGroupOver;
    r.conversation = std::move(c);
    return r;
  }
  std::vector<std::string> unknown, blocked, kept_out;
  Statement exists(db_, "SELECT 1 FROM accounts WHERE id = ?1");
  for (const std::string& id : fresh) {
    exists.reset();
    exists.bind(1, id);
    if (!exists.step()) unknown.push_back(id);
  }
  if (!unknown.empty()) return refusal(404, "member_not_found", ids_json(unknown));
  for (const std::string& id : fresh) {
    // Blocks are looked at only between the person adding and each newcomer, not between newcomers
    // and the other members.
    if (blocked_between_locked(actor, id)) blocked.push_back(id);
  }
  if (!blocked.empty()) return refusal(403, "blocked", ids_json(blocked));
  for (const std::string& id : fresh) {
    if (groups_private_locked(id)) kept_out.push_back(id);
  }
  if (!kept_out.empty()) return refusal(403, "privacy_groups", ids_json(kept_out));
  const auto before = static_cast<std::int64_t>(c->members.size());
  const std::int64_t after = before + static_cast<std::int64_t>(fresh.size());
  // The cap is the group's own, and reaching it exactly is allowed: 8 members plus 2 newcomers fit
  // a cap of 10, plus 3 do not.
  if (after > c->cap_max) return refusal(409, "group_full", json{{"max", c->cap_max}});

  const std::vector<std::string> told_before = member_ids(*c);
  sql::Transaction transaction(db_);
  // Leaving makes gaps, so the next position comes from the highest one and not from the count.
  // With positions 0 and 2 left, the newcomer gets 3; counting would give 2, which is taken. For
  // no rows, -1 + 1 gives 0.
  Statement last(db_, "SELECT COALESCE(MAX(position), -1) FROM members WHERE conversation_id = ?1");
  last.bind(1, conversation_id);
  last.step();
  std::int64_t position = last.integer(0) + 1;
  Statement add(db_, "INSERT INTO members (conversation_id, user_id, role, position) VALUES (?1, ?2, 'member', ?3)");
  Statement back(db_, "DELETE FROM members_left WHERE conversation_id = ?1 AND user_id = ?2");
  for (const std::string& id : fresh) {
    add.reset();
    add.bind(1, conversation_id).bind(2, id).bind(3, position++);
    add.step();
    // Somebody who comes back stops being a former member, so the old row goes in the same
    // transaction.
    back.reset();
    back.bind(1, conversation_id).bind(2, id);
    back.step();
  }
  // Growing past the big-group line switches the group to "only admins write" once.
  if (before <= kBigGroupOver && after > kBigGroupOver && !admins_only(*c, "send")) {
    // The copy keeps the other permissions. Because the size before the change must be at or under
    // the line, admins who open writing again keep that choice through later additions, unless the
    // group shrinks back and crosses the line anew.
    json permissions = c->permissions;
    permissions["send"] = "admins";
    Statement set(db_, "UPDATE conversations SET permissions = ?1 WHERE id = ?2");
    set.bind(1, permissions.dump()).bind(2, conversation_id);
    set.step();
  }
  transaction.commit();
  GroupResult r;
  r.conversation = conversation_locked(conversation_id);
  if (after > kBigGroupOver) r.big_over = kBigGroupOver;
  r.told = told_of(told_before, *r.conversation);
  return r;
}

GroupResult Store::member_remove(const std::string& conversation_id, const std::string& actor,
                                 const std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto c = conversation_locked(conversation_id);
  if (auto refused = open_group_check(c, actor)) return *refused;
  // Tested before the admin check, so a plain member naming themselves is pointed to leaving. It
  // also means the acting admin stays, so removing another admin can never leave the group without
  // one.
  if (user_id == actor) return refusal(409, "leave_instead");
  if (!is_admin(*c, actor)) return refusal(403, "admin_only");
  if (!c->has_member(user_id)) return refusal(404, "member_not_found", ids_json({user_id}));
  sql::Transaction transaction(db_);
  member_leave_locked(conversation_id, user_id);
  transaction.commit();
  GroupResult r;
  // c was loaded before the removal, so the removed person is among those told, while
  // r.conversation shows the group without them.
  r.told = member_ids(*c);
  r.conversation = conversation_locked(conversation_id);
  return r;
}

GroupResult Store::role_set(const std::string& conversation_id, const std::string& actor, const std::string& user_id,
                            const std::string& role) {
  std::lock_guard lock(mutex_);
  auto c = conversation_locked(conversation_id);
  if (auto refused = open_group_check(c, actor)) return *refused;
  if (!is_admin(*c, actor)) return refusal(403, "admin_only");
  const Member* target = c->member(user_id);
  if (target == nullptr) return refusal(404, "member_not_found", ids_json({user_id}));
  // A group always keeps an admin.
  if (role != "admin" && target->role == "admin" && admin_count(*c) == 1) return refusal(409, "last_admin");
  // A single UPDATE is atomic by itself in SQLite, so no transaction is opened. An admin may step
  // down this way as long as another admin remains.
  Statement s(db_, "UPDATE members SET role = ?1 WHERE conversation_id = ?2 AND user_id = ?3");
  s.bind(1, role).bind(2, conversation_id).bind(3, user_id);
  s.step();
  GroupResult r;
  r.told = member_ids(*c);
  r.conversation = conversation_locked(conversation_id);
  return r;
}

// Does not use open_group_check, which would refuse a closed group. When the last member leaves,
// the conversation row stays, with no members.
GroupResult Store::leave(const std::string& conversation_id, const std::string& actor) {
  std::lock_guard lock(mutex_);
  auto c = conversation_locked(conversation_id);
  if (!c || !c->has_member(actor)) return refusal(404, "not_found");
  if (c->kind != "group") return refusal(409, "not_a_group");
  // The one admin of an open group hands the role on (or deletes the group) before leaving;
  // anybody may leave a closed group, and the last member any group.
  if (!c->closed_at && is_admin(*c, actor) && admin_count(*c) == 1 && c->members.size() > 1) {
    return refusal(409, "sole_admin");
  }
  sql::Transaction transaction(db_);
  member_leave_locked(conversation_id, actor);
  transaction.commit();
  GroupResult r;
  r.told = member_ids(*c);
  r.conversation = conversation_locked(conversation_id);
  return r;
}

// Closes a group in one transaction: a last "gone" message goes to the members' devices, then the
// closing time is stored. Members stay listed and can still leave.
GroupResult Store::close(const std::string& conversation_id, const Device& sender, const std::string& message_id,
                         const std::string& payload) {
  GroupResult r;
  std::vector<std::string> grown;
  {
    std::lock_guard lock(mutex_);
    auto c = conversation_locked(conversation_id);
    if (!c || !c->has_member(sender.user_id)) return refusal(404, "not_found");
    if (c->kind != "group") return refusal(409, "not_a_group");
    if (c->closed_at) return refusal(409, "group_closed");
    if (!is_admin(*c, sender.user_id)) return refusal(403, "admin_only");
    sql::Transaction transaction(db_);
    // Must run before closed_at is written, because message_take_locked refuses a closed
    // conversation and the farewell would never go out.
    const Relayed relayed = message_take_locked(conversation_id, sender, message_id, "gone", payload);
    // Any full device queue keeps the group open. message_take_locked checks everything before it
    // queues, so neither refusal here has written a thing.
    if (relayed == Relayed::queue_full) return refusal(503, "queue_full");
    if (relayed != Relayed::taken) return refusal(404, "not_found");
    // The upsert touches only closed_at, so a cap set earlier stays in the row.
    Statement s(db_,
                "INSERT INTO conversation_rules (conversation_id, closed_at) VALUES (?1, ?2)"
                " ON CONFLICT (conversation_id) DO UPDATE SET closed_at = excluded.closed_at");
    s.bind(1, conversation_id).bind(2, now_ms());
    s.step();
    transaction.commit();
    grown = grown_take_locked();
    r.told = member_ids(*c);
    r.conversation = conversation_locked(conversation_id);
  }
  announce(grown);
  return r;
}

// Finds the groups that leave would refuse with "sole_admin", by the same test. It takes no lock
// itself because conversations_of already does.
std::vector<std::string> Store::sole_admin_groups(const std::string& user_id) {
  std::vector<std::string> out;
  for (const Conversation& c : conversations_of(user_id)) {
    if (c.kind == "group" && !c.closed_at && is_admin(c, user_id) && admin_count(c) == 1 && c.members.size() > 1) {
      out.push_back(c.id);
    }
  }
  return out;
}

// Marks the request as answered for this member alone. Accepting again changes nothing, and an
// existing mute in the same row is kept.
bool Store::request_accept(const std::string& conversation_id, const std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto c = conversation_locked(conversation_id);
  if (!c || !c->has_member(user_id)) return false;
  Statement s(db_,
              "INSERT INTO member_marks (conversation_id, user_id, accepted) VALUES (?1, ?2, 1)"
              " ON CONFLICT (conversation_id, user_id) DO UPDATE SET accepted = 1");
  s.bind(1, conversation_id).bind(2, user_id);
  s.step();
  return true;
}

// Passing no time stores NULL, which ends the mute. The accepted mark is not touched; a new row
// gets its default of 0.
bool Store::mute_set(const std::string& conversation_id, const std::string& user_id, std::optional<std::int64_t> until) {
  std::lock_guard lock(mutex_);
  auto c = conversation_locked(conversation_id);
  if (!c || !c->has_member(user_id)) return false;
  Statement s(db_,
              "INSERT INTO member_marks (conversation_id, user_id, muted_until) VALUES (?1, ?2, ?3)"
              " ON CONFLICT (conversation_id, user_id) DO UPDATE SET muted_until = excluded.muted_until");
  s.bind(1, conversation_id).bind(2, user_id);
  if (until) {
    s.bind(3, *until);
  } else {
    s.bind_null(3);
  }
  s.step();
  return true;
}

// A cap below the present size removes nobody: members_add just refuses newcomers until the group
// has shrunk enough. The upsert leaves closed_at alone.
bool Store::cap_set(const std::string& conversation_id, std::int64_t cap_max) {
  std::lock_guard lock(mutex_);
  if (!conversation_locked(conversation_id)) return false;
  Statement cap(db_,
                "INSERT INTO conversation_rules (conversation_id, cap_max) VALUES (?1, ?2)"
                " ON CONFLICT (conversation_id) DO UPDATE SET cap_max = excluded.cap_max");
  cap.bind(1, conversation_id).bind(2, cap_max);
  cap.step();
  return true;
}

bool Store::block_add(const std::string& user_id, const std::string& blocked_user_id) {
  std::lock_guard lock(mutex_);
  {
    Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
    s.bind(1, blocked_user_id);
    if (!s.step()) return false;
  }
  // An aggregate without GROUP BY gives one row even for no blocks, so the first block gets
  // position -1 + 1 = 0 and later ones go to the end of that user's list.
  Statement s(db_,
              "INSERT OR IGNORE INTO blocks (user_id, blocked_user_id, position)"
              " SELECT ?1, ?2, COALESCE(MAX(position), -1) + 1 FROM blocks WHERE user_id = ?1");
  s.bind(1, user_id).bind(2, blocked_user_id);
  s.step();
  return true;
}

// Lifts one direction only. If the other person has a block of their own, blocked_between_locked
// still answers true. Removing a block that is not there does nothing.
void Store::block_remove(const std::string& user_id, const std::string& blocked_user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "DELETE FROM blocks WHERE user_id = ?1 AND blocked_user_id = ?2");
  s.bind(1, user_id).bind(2, blocked_user_id);
  s.step();
}

ReportTaken Store::report_take(Report report) {
  std::lock_guard lock(mutex_);
  {
    Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1");
    s.bind(1, report.user_id);
    if (!s.step()) return ReportTaken::unknown_user;
  }
  // Overwrites whatever time the caller passed. The same value then marks the end of the counting
  // window and goes into the row.
  report.created_at = now_ms();
  Statement count(db_, "SELECT COUNT(*) FROM reports WHERE reporter_user_id = ?1 AND created_at > ?2");
  count.bind(1, report.reporter_user_id).bind(2, report.created_at - kDayMs);
  count.step();
  // The window slides with the clock and does not follow calendar days: a report exactly 24 hours
  // old no longer counts. If the limit were 3, a fourth report within the window would be refused.
  // Refused reports are not stored, so they do not count either.
  if (count.integer(0) >= kReportsPerDay) return ReportTaken::rate_limited;
  Statement s(db_,
              "INSERT INTO reports (reporter_user_id, user_id, conversation_id, reason, details, created_at)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  s.bind(1, report.reporter_user_id).bind(2, report.user_id);
  if (report.conversation_id) {
    s.bind(3, *report.conversation_id);
  } else {
    s.bind_null(3);
  }
  s.bind(4, report.reason);
  if (report.details) {
    s.bind(5, *report.details);
  } else {
    s.bind_null(5);
  }
  s.bind(6, report.created_at);
  s.step();
  return ReportTaken::taken;
}

// Returns all reports in the order they were taken. The NULLs that report_take stores for a
// missing conversation or details come back as unset optionals, not as empty text.
std::vector<Report> Store::reports() {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT reporter_user_id, user_id, conversation_id, reason, details, created_at FROM reports ORDER BY seq");
  std::vector<Report> out;
  while (s.step()) {
    Report r;
    r.reporter_user_id = s.text(0);
    r.user_id = s.text(1);
    if (!s.is_null(2)) r.conversation_id = s.text(2);
    r.reason = s.text(3);
    if (!s.is_null(4)) r.details = s.text(4);
    r.created_at = s.integer(5);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace melvok_devservice
