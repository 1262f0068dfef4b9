#pragma once
// One own device of an account as the program holds it, for the tests of the senders and the
// sync round: its session and storage key in a key store of its own, the crypto store in its
// data folder opened through its Messenger, and a way to open and file what its queue holds
// the way the round does it by hand.
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/apply.hpp"
#include "chat/own_sync/sync_join.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sync_hold.hpp"
#include "posting_support.hpp"

namespace posting_test {

namespace md = melvok_desktop;
namespace mm = melvok_desktop::messages;

// One own device as the program holds it: session and storage key in its key store, the
// crypto store in its data folder, opened through its Messenger.
class OwnDevice {
 public:
  OwnDevice(const melvok_test::DevService& service, const json& registered) : service_(service) {
    session_ = {registered["userId"], registered["deviceId"], registered["accessToken"], registered["refreshToken"]};
    store_.put(md::kEntrySession, md::service::session_to_json(session_));
    store_.put(md::kEntryStorageKey, std::string(64, 'c'));
  }

  const md::service::Session& session() const { return session_; }
  mm::ApiCtx ctx() const { return {layout_.root(), keys_}; }
  mc::CryptoHandle crypto() {
    auto held = mm::messenger_lock(*messenger_);
    auto opened = mm::crypto_open(held, layout_, keys_);
    if (!opened) throw std::runtime_error("crypto_open: " + opened.error());
    return opened->crypto;
  }
  md::chat::History history() {
    auto loaded = mm::history_load(layout_, keys_, messenger_->history);
    if (!loaded) throw std::runtime_error("history_load: " + loaded.error());
    return *loaded;
  }
  void save(const md::chat::History& h) {
    if (auto saved = mm::history_save(layout_, keys_, h, messenger_->history); !saved) {
      throw std::runtime_error("history_save: " + saved.error());
    }
  }
  mm::Messenger& messenger() { return *messenger_; }
  const std::shared_ptr<mm::Messenger>& messenger_ptr() const { return messenger_; }
  const md::DataLayout& layout() const { return layout_; }
  md::service::KeyStore& keys() { return keys_; }
  melvok_test::FakeKeyStore& store() { return store_; }
  md::chat::HoldFn hold() { return mm::sync_hold(*messenger_, layout_, keys_); }

  // Opens and files every application message queued for this device since the last call;
  // the kinds of what was filed, in order.
  std::vector<std::string> take() {
    auto queue = service_.control("GET", "/_test/envelopes?deviceId=" + session_.device_id)["envelopes"];
    std::vector<std::string> kinds;
    md::chat::History h = history();
    const md::chat::ApplyContext context{md::chat::sync_apply_bound()};
    for (std::size_t i = taken_; i < queue.size(); ++i) {
      const json& envelope = queue[i];
      if (envelope["kind"] == "welcome") {
        ok(mc::group_join(crypto(), unb64(envelope["payload"])), "join");
        kinds.push_back("welcome");
        continue;
      }
      auto processed = ok(mc::message_process(crypto(), unb64(envelope["payload"])), "process");
      auto* app = std::get_if<mc::ProcessedApplication>(&processed);
      if (app == nullptr) continue;
      md::chat::AppliedMessage message{envelope["conversationId"], app->sender.user_id, app->sender.device_id,
                                   session_.user_id, session_.device_id,
                                   json::parse(std::string(app->content.begin(), app->content.end())), md::now_ms()};
      md::chat::message_apply(h, message, md::now_ms(), context);
      kinds.push_back(envelope["kind"]);
    }
    taken_ = queue.size();
    save(h);
    return kinds;
  }

 private:
  const melvok_test::DevService& service_;
  md::service::Session session_;
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_ = store_.keys();
  melvok_test::TempDir data_;
  md::DataLayout layout_{data_.path()};
  std::shared_ptr<mm::Messenger> messenger_ = std::make_shared<mm::Messenger>();
  std::size_t taken_ = 0;
};

}  // namespace posting_test
