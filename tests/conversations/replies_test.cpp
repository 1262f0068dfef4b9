// The replies file of the conversation commands: every command the file lists has cases
// here, every answer they give is listed for it (or among the transport texts), and every
// listed answer is made to happen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "conversations/chat_list.hpp"
#include "conversations/group_start.hpp"
#include "conversations/own_lists.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sealed_store.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::conversations;
namespace mm = melvok_desktop::messages;
using json = nlohmann::json;

namespace {

// One answer: success (its JSON text) or failure (its text).
struct Answer {
  bool ok;
  std::string text;
};

template <class T>
Answer answer_of(const md::Result<T>& r) {
  if (!r) return {false, r.error()};
  return {true, r->dump()};
}
Answer answer_of(const md::Result<std::optional<std::string>>& r) {
  if (!r) return {false, r.error()};
  return {true, *r ? json(**r).dump() : "null"};
}
Answer answer_of(const md::Status& s) { return s ? Answer{true, "null"} : Answer{false, s.error()}; }

// A device's data folder and key store, with the ways to spoil its history.
struct Device {
  Device() {
    store.put(md::kEntryStorageKey, std::string(64, 'c'));
    store.put(md::kEntrySession, md::service::session_to_json({"00000000-0000-4000-8000-00000000000a",
                                                               "22222222-0000-4000-8000-000000000001", "a", "r"}));
    std::filesystem::create_directories(layout.core());
    std::ofstream(layout.core() / "melvok-crypto.db") << "x";
  }
  void save(const json& h) { EXPECT_TRUE(mm::history_save(layout, keys, h, messenger.history)); }
  void unsealed_bytes() {
    messenger.history.forget();
    std::ofstream(layout.history(), std::ios::trunc) << "not sealed";
  }
  // Sealed under the right key, but the inflated text is no JSON.
  void not_json() {
    messenger.history.forget();
    auto key = mm::storage_key_parse(std::string(64, 'c'));
    auto sealed = mm::store_seal(*key, "history", mm::history_deflate("not json"));
    std::ofstream(layout.history(), std::ios::trunc | std::ios::binary) << *sealed;
  }

  melvok_test::TempDir dir;
  md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  md::service::KeyStore keys = store.keys();
  mm::Messenger messenger;
};

// Each command's cases: what happened and the entry it must be.
using Cases = std::function<std::vector<std::pair<Answer, std::string>>(Device&)>;

std::map<std::string, Cases> cases() {
  std::map<std::string, Cases> out;
  out["home"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    d.save(json{{"conversations", json::array({{{"id", "11111111-0000-4000-8000-000000000001"}, {"kind", "direct"}}})}});
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)), "{\"linked\":true,\"chats\":[*"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)), "the sealed data is damaged"});
    d.not_json();
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)), "the stored history is damaged"});
    (void)d.keys.del(d.keys.context, md::kEntrySession);
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)),
                    "{\"linked\":false,\"chats\":[],\"messages\":0}"});
    return seen;
  };
  out["own_lists"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    seen.push_back({answer_of(mc::own_lists(d.messenger, d.layout, d.keys)), "{\"folders\":[*"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::own_lists(d.messenger, d.layout, d.keys)), "the sealed data is damaged"});
    return seen;
  };
  out["quick_set"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    seen.push_back({answer_of(mc::quick_set(d.messenger, d.layout, d.keys, {"hi"})), "null"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::quick_set(d.messenger, d.layout, d.keys, {"hi"})), "the sealed data is damaged"});
    return seen;
  };
  out["folders_set"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    seen.push_back({answer_of(mc::folders_set(d.messenger, d.layout, d.keys, json::array())), "null"});
    seen.push_back({answer_of(mc::folders_set(d.messenger, d.layout, d.keys, json::object())), "not a list"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::folders_set(d.messenger, d.layout, d.keys, json::array())), "the sealed data is damaged"});
    return seen;
  };
  // The group commands open the crypto store: a real one, started on first open.
  out["group_of"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    std::filesystem::remove(d.layout.core() / "melvok-crypto.db");
    const std::vector<std::string> users{"11111111-0000-4000-8000-000000000002"};
    seen.push_back({answer_of(mc::group_of(d.messenger, d.layout, d.keys, users)), "null"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::group_of(d.messenger, d.layout, d.keys, users)), "the sealed data is damaged"});
    return seen;
  };
  out["group_make"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    std::filesystem::remove(d.layout.core() / "melvok-crypto.db");
    const std::vector<std::string> own{"00000000-0000-4000-8000-00000000000a", "x"};
    seen.push_back({answer_of(mc::group_make(d.messenger, d.layout, d.keys, own, "Crew")), "pick_people"});
    d.unsealed_bytes();
    const std::vector<std::string> users{"11111111-0000-4000-8000-000000000002"};
    seen.push_back({answer_of(mc::group_make(d.messenger, d.layout, d.keys, users, "Crew")), "the sealed data is damaged"});
    return seen;
  };
  return out;
}

bool matches(const std::string& entry, const std::string& text) {
  if (!entry.empty() && entry.back() == '*') return text.rfind(entry.substr(0, entry.size() - 1), 0) == 0;
  return text == entry;
}

TEST(ConversationReplies, EveryAnswerIsListedAndEveryListedAnswerHappens) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-conversations.json");
  const json file = json::parse(in);
  auto clock = std::make_shared<md::ManualClock>();
  md::set_clock(clock);
  const auto table = cases();
  for (const auto& [command, listed] : file.at("commands").items()) {
    SCOPED_TRACE(command);
    auto it = table.find(command);
    ASSERT_NE(it, table.end()) << "the file lists " << command << ", which has no cases here";
    Device device;
    std::set<std::string> seen;
    for (const auto& [answer, want] : it->second(device)) {
      const json& entries = listed.at(answer.ok ? "success" : "errors");
      std::string entry;
      for (const json& e : entries) {
        if (matches(e, answer.text)) entry = e;
      }
      if (entry.empty() && !answer.ok) {
        for (const json& e : file.at("transport")) {
          if (matches(e, answer.text)) entry = "transport:" + e.get<std::string>();
        }
      }
      EXPECT_FALSE(entry.empty()) << "answered \"" << answer.text << "\", which the file does not list";
      EXPECT_EQ(entry, want) << "answered \"" << answer.text << "\"";
      seen.insert((answer.ok ? "ok:" : "") + entry);
    }
    for (const json& e : listed.at("success")) EXPECT_TRUE(seen.contains("ok:" + e.get<std::string>())) << e;
    for (const json& e : listed.at("errors")) EXPECT_TRUE(seen.contains(e.get<std::string>())) << "never answered " << e;
  }
  md::set_clock(nullptr);
}

}  // namespace
