/*
 * Passes JSON signalling and binary media between the clients of one in-process room. The opener
 * makes a connected pair of ends for a new client, keeps the relay's end and starts a reader
 * thread on it. That thread waits for messages without the lock and handles each one under the
 * single mutex, so publications, owners and subscriptions change as a whole for the other threads.
 * Text messages update that state and are answered or told to the other joined clients, while
 * media is looked up by sid and sent on. The opener holds a plain pointer to the relay, so the
 * relay must outlive its use.
 */
#pragma once
// A tiny room relay for tests of two clients: joins (the token "id:<identity>" names the
// participant), publications, mute flags, subscriptions with a key frame request for video,
// data stamped with the sender, and media forwarded unchanged to the subscribers of its sid.
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "memory_channel.hpp"
#include "rtc/client/wire.hpp"

namespace melvok_test {

class Forwarder {
 public:
  // Closing the ends wakes the readers out of their blocking receive. The joins come after the
  // lock is released, because a reader takes the same mutex on its way out and would otherwise
  // deadlock. The local vector keeps the clients alive until their threads are done.
  ~Forwarder() {
    std::vector<std::unique_ptr<Client>> clients;
    {
      std::lock_guard lock(mutex_);
      for (auto& c : clients_) c->end->close();
      clients = std::move(clients_);
    }
    for (auto& c : clients) {
      if (c->reader.joinable()) c->reader.join();
    }
  }

  // The way a client's connector opens its line to this relay.
  std::function<melvok_desktop::Result<std::shared_ptr<SignalChannel>>(std::string_view)> opener() {
    return [this](std::string_view) -> melvok_desktop::Result<std::shared_ptr<SignalChannel>> {
      auto [client, relay] = memory_pair();
      auto c = std::make_unique<Client>();
      c->end = relay;
      // The pointer stays good when the vector grows, since only the unique_ptr moves and not the
      // Client it owns.
      Client* raw = c.get();
      {
        std::lock_guard lock(mutex_);
        clients_.push_back(std::move(c));
      }
      raw->reader = std::thread([this, raw] { serve(*raw); });
      return std::shared_ptr<SignalChannel>(client);
    };
  }

  // Every media message forwarded so far, as it went through.
  std::vector<std::vector<std::uint8_t>> tap() {
    std::lock_guard lock(mutex_);
    return tap_;
  }
  std::size_t tapped() {
    std::lock_guard lock(mutex_);
    return tap_.size();
  }

 private:
  using json = nlohmann::json;
  struct Client {
    std::shared_ptr<MemoryEnd> end;
    std::string identity;
    std::set<std::string> subscriptions;
    std::thread reader;
    bool joined = false;
  };

  void send(Client& c, const json& j) { c.end->send_text(j.dump()); }

  // Expects the mutex to be held, as it walks the client list. Sending under the lock does not
  // wait for the receiver, because the channel's queue has no bound.
  void others(const Client& from, const json& j) {
    for (auto& c : clients_) {
      if (c.get() != &from && c->joined) send(*c, j);
    }
  }

  void serve(Client& me) {
    while (auto m = me.end->receive()) {
      std::lock_guard lock(mutex_);
      if (m->binary) {
        const auto read = melvok_desktop::rtc::client::media_message_read(m->bytes);
        if (!read) continue;
        const std::string sid(read->sid);
        if (owners_[sid] != me.identity) continue;  // only a publication's own publisher sends on it
        // The tap stops growing at 5000 messages while forwarding goes on, so a test that waits
        // for the count to rise must stay below that.
        if (tap_.size() < 5000) tap_.push_back(m->bytes);
        for (auto& c : clients_) {
          if (c.get() != &me && c->subscriptions.contains(sid)) c->end->send_binary(m->bytes);
        }
        continue;
      }
      const json j = json::parse(m->text);
      const std::string type = j.value("type", "");
      if (type == "join") {
        const std::string token = j.value("token", "");
        // A prefix test: "id:bob.d1" passes and is cut to "bob.d1" below.
        if (token.rfind("id:", 0) != 0) {
          send(me, {{"type", "error"}, {"code", "bad_token"}});
          me.end->close();
          break;
        }
        me.identity = token.substr(3);
        // The newcomer learns of earlier participants from this snapshot, and they learn of the
        // newcomer from participant_joined. Both happen under one lock, so no join falls between
        // the two.
        json parts = json::array();
        for (auto& c : clients_) {
          if (c.get() == &me || !c->joined) continue;
          json pubs = json::array();
          for (auto& [sid, p] : publications_) {
            if (owners_[sid] == c->identity) pubs.push_back(p);
          }
          parts.push_back({{"identity", c->identity}, {"publications", pubs}});
        }
        me.joined = true;
        send(me, {{"type", "joined"}, {"identity", me.identity}, {"room", "test"}, {"participants", parts}});
        others(me, {{"type", "participant_joined"}, {"identity", me.identity}});
      } else if (type == "publish") {
        const std::string sid = "TR_" + std::to_string(++next_sid_);
        json p = {{"sid", sid}, {"name", j["name"]}, {"kind", j["kind"]}, {"source", j["source"]}, {"muted", j["muted"]}};
        publications_[sid] = p;
        owners_[sid] = me.identity;
        send(me, {{"type", "published"}, {"cid", j["cid"]}, {"sid", sid}});
        others(me, {{"type", "track_published"}, {"identity", me.identity}, {"publication", p}});
      } else if (type == "unpublish") {
        const std::string sid = j.value("sid", "");
        publications_.erase(sid);
        owners_.erase(sid);
        others(me, {{"type", "track_unpublished"}, {"identity", me.identity}, {"sid", sid}});
      } else if (type == "mute") {
        const std::string sid = j.value("sid", "");
        // The stored copy is changed too, so that a client joining later sees the current mute
        // state in its snapshot.
        if (publications_.contains(sid)) publications_[sid]["muted"] = j["muted"];
        others(me, {{"type", "track_muted"}, {"identity", me.identity}, {"sid", sid}, {"muted", j["muted"]}});
      } else if (type == "subscribe") {
        const std::string sid = j.value("sid", "");
        if (!publications_.contains(sid)) continue;
        const bool on = j.value("on", false);
        if (on) {
          me.subscriptions.insert(sid);
        } else {
          me.subscriptions.erase(sid);
        }
        send(me, {{"type", "subscribed"}, {"sid", sid}, {"on", on}});
        // A new subscriber cannot start decoding in the middle of a video stream, so the publisher
        // is asked for a frame that stands alone.
        if (on && publications_[sid]["kind"] == "video") {
          for (auto& c : clients_) {
            if (c->identity == owners_[sid]) send(*c, {{"type", "keyframe_request"}, {"sid", sid}});
          }
        }
      } else if (type == "data") {
        others(me, {{"type", "data"}, {"from", me.identity}, {"topic", j["topic"]}, {"payload", j["payload"]}});
      } else if (type == "ping") {
        send(me, {{"type", "pong"}});
      } else if (type == "leave") {
        break;
      }
    }
    // The lock of the loop body is released by a break as well, so taking the mutex again here
    // cannot deadlock.
    std::lock_guard lock(mutex_);
    me.end->close();
    if (me.joined) {
      me.joined = false;
      others(me, {{"type", "participant_left"}, {"identity", me.identity}});
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Client>> clients_;
  // Keyed by sid like owners_; publish and unpublish change the two together.
  std::map<std::string, json> publications_;
  std::map<std::string, std::string> owners_;
  std::vector<std::vector<std::uint8_t>> tap_;
  int next_sid_ = 0;
};

}  // namespace melvok_test
