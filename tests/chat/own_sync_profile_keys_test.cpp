// Sharing profile keys with the own devices: batches, the 10-minute memory, failed posts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/own_sync/profile_keys.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "own_sync_support.hpp"

namespace chat = melvok_desktop::chat;
using nlohmann::json;
using namespace own_sync_test;

namespace {

// Drives profile_keys_share with a prepared history and records what it would post to the
// account's self chat. Rig supplies the context: a crypto store, a memory of when each person's
// key was last shared, and a post callback that keeps the bodies and returns scripted answers. A
// share picks people who have a key and are not in recent memory, posts them in batches of up to
// 200, and leaves a failed batch out of the memory. This self chat id has to be the same in the
// history and in the crypto state, or nothing is posted.
const std::string kSelfChat = "99999999-0000-4000-8000-000000000000";

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A history with a self chat and `n` people holding keys (versions 1..n), plus the own entry.
chat::History history_with(int n) {
  json users = json::array();
  for (int i = 0; i < n; ++i) {
    // Versions start at 1 because 0 is not a valid key version. The seed is cut to 8 bits, so
    // person(256) has the same key text as person(0); tests with many people must tell them apart
    // by id.
    users.push_back(json{{"id", person(i)}, {"keyVersion", i + 1}, {"profileKey", profile_key(static_cast<unsigned char>(i))}});
  }
  users.push_back(json{{"id", kOwnUser}, {"keyVersion", 1}, {"profileKey", profile_key(200)}});
  users.push_back(json{{"id", person(9999)}});  // nobody's key
  return json{{"conversations", json::array({json{{"id", kSelfChat}, {"kind", "self"}}})}, {"users", users}};
}

std::vector<std::string> ids(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(person(i));
  return out;
}

// Stands in for the surroundings of a share. Memory, posted bodies and answers live here and not
// in the context, so they carry over from one share to the next within a test.
struct Rig {
  Crypto crypto;
  chat::SharedKeys memory;
  std::vector<json> posted;
  std::vector<bool> answers;  // per post; true when missing
  // The callbacks capture `this`, so a returned context must not outlive its Rig. Each call builds
  // a new context over the same memory and post list.
  chat::ProfileKeysShareCtx ctx() {
    chat::ProfileKeysShareCtx c;
    c.crypto = &crypto.handle();
    c.own_user_id = kOwnUser;
    c.memory = [this](const std::function<void(chat::SharedKeys&)>& fn) { fn(memory); };
    c.post = [this](std::string_view chat_id, const json& body) {
      EXPECT_EQ(chat_id, kSelfChat);
      posted.push_back(body);
      // The body is pushed first, so size() - 1 is the index of the current post. With answers
      // {true, false, true} the second post reads answers[1] and fails; a fourth finds 4 > 3 and
      // succeeds without reading past the end.
      return posted.size() > answers.size() || answers[posted.size() - 1];
    };
    return c;
  }
  Rig() {
    melvok_crypto::GroupState rules;
    rules.admins = {kOwnUser};
    // Creates the self chat as a group in the crypto state under the same id as in the history. A
    // share to a chat the crypto state does not know posts nothing.
    auto made = melvok_crypto::group_create(crypto.handle(), kSelfChat, rules);
    if (!made) throw std::runtime_error("group: " + melvok_crypto::crypto_error_text(made.error()));
  }
};

std::size_t keys_in(const json& body) { return body["sync"]["keys"].size(); }

}  // namespace

TEST(ProfileKeys, FourHundredFiftyPeopleGoAsThreeMessages) {
  Rig rig;
  const auto history = history_with(450);
  auto people = ids(450);
  people.push_back(kOwnUser);     // never shared
  people.push_back(person(9999)); // no key
  chat::profile_keys_share(rig.ctx(), history, people);
  ASSERT_EQ(rig.posted.size(), 3u);
  EXPECT_EQ(keys_in(rig.posted[0]), 200u);
  EXPECT_EQ(keys_in(rig.posted[1]), 200u);
  EXPECT_EQ(keys_in(rig.posted[2]), 50u);
  const json& first = rig.posted[0];
  EXPECT_EQ(first["type"], "sync");
  EXPECT_EQ(first["v"], 1);
  EXPECT_EQ(first["sync"]["op"], "keys");
  EXPECT_EQ(first["sync"]["id"], "");
  EXPECT_TRUE(first["sync"]["t"].is_number_integer());
  EXPECT_EQ(first["sync"]["keys"][0], (json{{"u", person(0)}, {"v", 1}, {"k", profile_key(0)}}));
  // The third batch starts at person 400, so its index 49 is person 449: the batches follow the
  // order of the people passed in.
  EXPECT_EQ(rig.posted[2]["sync"]["keys"][49]["u"], person(449));
  for (const auto& body : rig.posted) {
    for (const auto& k : body["sync"]["keys"]) EXPECT_NE(k["u"], kOwnUser);
  }
  // 452 ids were passed and 450 are remembered, so the own user and the person without a key leave
  // no mark.
  EXPECT_EQ(rig.memory.size(), 450u);
  EXPECT_FALSE(rig.memory.contains(kOwnUser));

  // At once again: everybody was shared just now.
  chat::profile_keys_share(rig.ctx(), history, people);
  EXPECT_EQ(rig.posted.size(), 3u);
}

TEST(ProfileKeys, TenMinutesBeforeAKeyGoesAgain) {
  Rig rig;
  const auto history = history_with(3);
  // Taken before the share runs, so by then the second mark is at least 10 minutes old. The first
  // has a minute to spare before it expires, and the third a minute before it stops lying in the
  // future.
  const auto now = wall_now();
  rig.memory[person(0)] = now - 9 * 60'000;   // 9 minutes ago: kept
  rig.memory[person(1)] = now - 10 * 60'000;  // 10 minutes ago: gone
  rig.memory[person(2)] = now + 60'000;       // from the future: gone
  chat::profile_keys_share(rig.ctx(), history, ids(3));
  ASSERT_EQ(rig.posted.size(), 1u);
  const json& keys = rig.posted[0]["sync"]["keys"];
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["u"], person(1));
  EXPECT_EQ(keys[1]["u"], person(2));
  // A person who was skipped keeps the old time. Renewing it on each attempt would put off the
  // next share again and again.
  EXPECT_EQ(rig.memory[person(0)], now - 9 * 60'000);
}

TEST(ProfileKeys, AFailedPostForgetsOnlyItsBatch) {
  Rig rig;
  const auto history = history_with(450);
  rig.answers = {true, false, true};
  chat::profile_keys_share(rig.ctx(), history, ids(450));
  ASSERT_EQ(rig.posted.size(), 3u);
  // The second batch, persons 200 to 399, fails: 450 - 200 = 250 remain. Person 400 is remembered,
  // so the third batch is still sent after the failure.
  EXPECT_EQ(rig.memory.size(), 250u);
  EXPECT_FALSE(rig.memory.contains(person(200)));
  EXPECT_TRUE(rig.memory.contains(person(199)));
  EXPECT_TRUE(rig.memory.contains(person(400)));

  // Only the forgotten 200 are due, and they fit into one message. It is the fourth post, past the
  // scripted answers, so it succeeds.
  chat::profile_keys_share(rig.ctx(), history, ids(450));
  ASSERT_EQ(rig.posted.size(), 4u);
  ASSERT_EQ(keys_in(rig.posted[3]), 200u);
  EXPECT_EQ(rig.posted[3]["sync"]["keys"][0]["u"], person(200));
}

TEST(ProfileKeys, NothingWithoutAKnownSelfChatOrOwnUser) {
  Rig rig;
  auto history = history_with(2);
  auto ctx = rig.ctx();
  ctx.own_user_id.reset();
  chat::profile_keys_share(ctx, history, ids(2));
  EXPECT_TRUE(rig.posted.empty());

  history["conversations"][0]["id"] = "99999999-0000-4000-8000-0000000000ff";  // not in the crypto state
  chat::profile_keys_share(rig.ctx(), history, ids(2));
  EXPECT_TRUE(rig.posted.empty());
  // People must not be marked when nothing was sent, or their keys would be held back for ten
  // minutes once the chat is known.
  EXPECT_TRUE(rig.memory.empty());
}

TEST(ProfileKeys, PayloadsOfBatchesOfTwoHundred) {
  std::vector<chat::ProfileKeyItem> items;
  // 401 is two full batches and one more item, so the last payload must hold exactly one key.
  for (int i = 0; i < 401; ++i) items.push_back({person(i), 2, profile_key(1)});
  const auto payloads = chat::profile_keys_payloads(items, 77);
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[2]["keys"].size(), 1u);
  EXPECT_EQ(payloads[2]["t"], 77);
  EXPECT_TRUE(chat::profile_keys_payloads({}, 1).empty());
}
