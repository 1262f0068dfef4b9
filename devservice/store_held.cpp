// The conversations' scheduled queues: messages posted with a delivery time wait here until
// the service's clock reaches it, then go through the relay like any application message.
#include "sql.hpp"
#include "store.hpp"

namespace melvok_devservice {

using sql::Statement;

namespace {

constexpr const char* kHeldColumns =
    "conversation_id, id, sender_user_id, sender_device_id, kind, payload, frank, epoch, send_at, state";

HeldMessage held_from(const Statement& s) {
  HeldMessage h;
  h.conversation_id = s.text(0);
  h.id = s.text(1);
  h.sender_user_id = s.text(2);
  h.sender_device_id = s.text(3);
  h.kind = s.text(4);
  h.payload = s.text(5);
  h.frank = s.text(6);
  h.epoch = s.integer(7);
  h.send_at = s.integer(8);
  h.state = s.text(9);
  return h;
}

}  // namespace

HeldChange Store::held_take(const std::string& conversation_id, const Device& sender, const std::string& id,
                            const std::string& kind, const std::string& payload, const std::string& frank,
                            std::int64_t send_at) {
  std::vector<std::string> grown;
  HeldChange out = HeldChange::done;
  {
    std::lock_guard lock(mutex_);
    auto c = conversation_locked(conversation_id);
    if (!c || !c->has_member(sender.user_id)) return HeldChange::not_found;
    {
      Statement s(db_, "SELECT 1 FROM held_messages WHERE conversation_id = ?1 AND id = ?2");
      s.bind(1, conversation_id).bind(2, id);
      if (s.step()) return HeldChange::exists;
    }
    {
      Statement s(db_, "SELECT COUNT(*) FROM held_messages WHERE sender_user_id = ?1 AND state = 'pending'");
      s.bind(1, sender.user_id);
      s.step();
      if (s.integer(0) >= static_cast<std::int64_t>(kHeldPendingMax)) return HeldChange::full;
    }
    HeldMessage h{conversation_id, id, sender.user_id, sender.id, kind, payload, frank, c->epoch, send_at, "pending"};
    sql::Transaction transaction(db_);
    Statement s(db_, (std::string("INSERT INTO held_messages (") + kHeldColumns +
                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                         .c_str());
    s.bind(1, h.conversation_id).bind(2, h.id).bind(3, h.sender_user_id).bind(4, h.sender_device_id).bind(5, h.kind);
    s.bind(6, h.payload).bind(7, h.frank).bind(8, h.epoch).bind(9, h.send_at).bind(10, h.state);
    s.step();
    // A time that has come already is met at once.
    if (send_at <= now_ms()) held_deliver_locked(h);
    transaction.commit();
    grown = grown_take_locked();
  }
  announce(grown);
  return out;
}

std::vector<HeldMessage> Store::held_of(const std::string& conversation_id, const std::string& user_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kHeldColumns +
                    " FROM held_messages WHERE conversation_id = ?1 AND sender_user_id = ?2 ORDER BY seq")
                       .c_str());
  s.bind(1, conversation_id).bind(2, user_id);
  std::vector<HeldMessage> out;
  while (s.step()) out.push_back(held_from(s));
  return out;
}

HeldChange Store::held_replace(const std::string& conversation_id, const Device& sender, const std::string& id,
                               const std::string& kind, const std::string& payload, const std::string& frank,
                               std::int64_t epoch) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT state FROM held_messages WHERE conversation_id = ?1 AND id = ?2 AND sender_user_id = ?3");
  s.bind(1, conversation_id).bind(2, id).bind(3, sender.user_id);
  if (!s.step()) return HeldChange::not_found;
  const std::string state = s.text(0);
  if (state == "sent") return HeldChange::already_sent;
  if (state != "pending") return HeldChange::not_found;
  // The device that sealed it again is its sender from now on.
  Statement u(db_,
              "UPDATE held_messages SET kind = ?1, payload = ?2, frank = ?3, epoch = ?4, sender_device_id = ?5"
              " WHERE conversation_id = ?6 AND id = ?7");
  u.bind(1, kind).bind(2, payload).bind(3, frank).bind(4, epoch).bind(5, sender.id).bind(6, conversation_id).bind(7, id);
  u.step();
  return HeldChange::done;
}

HeldChange Store::held_cancel(const std::string& conversation_id, const std::string& user_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT state FROM held_messages WHERE conversation_id = ?1 AND id = ?2 AND sender_user_id = ?3");
  s.bind(1, conversation_id).bind(2, id).bind(3, user_id);
  if (!s.step()) return HeldChange::not_found;
  const std::string state = s.text(0);
  if (state == "sent") return HeldChange::already_sent;
  if (state != "pending") return HeldChange::not_found;
  // The sealed copy goes; the entry stays so its sender's devices learn that it was taken back.
  Statement u(db_, "UPDATE held_messages SET state = 'cancelled', payload = '' WHERE conversation_id = ?1 AND id = ?2");
  u.bind(1, conversation_id).bind(2, id);
  u.step();
  return HeldChange::done;
}

std::string Store::held_deliver_locked(const HeldMessage& held) {
  std::string state = "failed";
  auto sender = [&]() -> std::optional<Device> {
    Statement s(db_, "SELECT id, user_id, name, platform, created_at, last_seen_at, revoked, access_expires_at"
                     " FROM devices WHERE id = ?1");
    s.bind(1, held.sender_device_id);
    if (!s.step()) return std::nullopt;
    Device d;
    d.id = s.text(0);
    d.user_id = s.text(1);
    d.revoked = s.integer(6) != 0;
    return d;
  }();
  // A sender that left the account, or an account that left the conversation, sends nothing.
  if (sender && !sender->revoked && !account_erased_locked(sender->user_id)) {
    if (message_take_locked(held.conversation_id, *sender, held.id, held.kind, held.payload, held.frank) == Relayed::taken) {
      state = "sent";
    }
  }
  Statement u(db_, "UPDATE held_messages SET state = ?1, payload = '' WHERE conversation_id = ?2 AND id = ?3");
  u.bind(1, state).bind(2, held.conversation_id).bind(3, held.id);
  u.step();
  return state;
}

std::size_t Store::held_deliver_due() {
  std::size_t count = 0;
  std::vector<std::string> grown;
  {
    std::lock_guard lock(mutex_);
    std::vector<HeldMessage> due;
    {
      Statement s(db_, (std::string("SELECT ") + kHeldColumns +
                        " FROM held_messages WHERE state = 'pending' AND send_at <= ?1 ORDER BY send_at, seq")
                           .c_str());
      s.bind(1, now_ms());
      while (s.step()) due.push_back(held_from(s));
    }
    if (due.empty()) return 0;
    sql::Transaction transaction(db_);
    for (const HeldMessage& h : due) {
      held_deliver_locked(h);
      ++count;
    }
    transaction.commit();
    grown = grown_take_locked();
  }
  announce(grown);
  return count;
}

std::optional<std::string> Store::held_deliver_now(const std::string& id) {
  std::optional<std::string> state;
  std::vector<std::string> grown;
  {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string("SELECT ") + kHeldColumns +
                      " FROM held_messages WHERE id = ?1 AND state = 'pending' ORDER BY seq LIMIT 1")
                         .c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    const HeldMessage h = held_from(s);
    sql::Transaction transaction(db_);
    state = held_deliver_locked(h);
    transaction.commit();
    grown = grown_take_locked();
  }
  announce(grown);
  return state;
}

}  // namespace melvok_devservice
