// Profiles through the real dispatcher of a computer linked to Sam's simulated phone, with
// Ada's simulated phone publishing her profile (sealed about text, away note, round photo and
// profile photos) and handing her profile key into the chat of two: the photos open from the
// service and the cache, the cache holds only the sealed photo, a changed byte gives null;
// Sam's own away note is sealed, stored and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "live/ports.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/task_state.hpp"
#include "messages/base64.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

using md::testing::rounds;

std::string picture(std::string_view tail) {
  std::string bytes = "\x89PNG\r\n\x1A\n";
  bytes.append(tail);
  return bytes;
}
std::string b64(const std::string& bytes) {
  return md::messages::base64_text({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
std::string data_url(const std::string& bytes) { return "data:image/png;base64," + b64(bytes); }

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

json fixture(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  return json::parse(in);
}

bool text_matches(const std::string& pattern, const std::string& text) {
  if (!pattern.empty() && pattern.back() == '*') return text.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == text;
}

bool listed(const json& patterns, const std::string& text) {
  if (!patterns.is_array()) return false;
  for (const json& p : patterns) {
    if (text_matches(p.get<std::string>(), text)) return true;
  }
  return false;
}

// The reply has the fixture's keys in its order, each value of the fixture's type or null.
void shape_is(const std::string& body, const std::string& name) {
  const auto reply = nlohmann::ordered_json::parse(body);
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  const auto shape = nlohmann::ordered_json::parse(in);
  const auto* r = &reply;
  const auto* f = &shape;
  if (name == "looks.json") {  // one entry per person: compare the first of each
    ASSERT_FALSE(reply.empty());
    r = &reply.begin().value();
    f = &shape.begin().value();
  }
  std::vector<std::string> got, want;
  for (auto it = r->begin(); it != r->end(); ++it) got.push_back(it.key());
  for (auto it = f->begin(); it != f->end(); ++it) want.push_back(it.key());
  ASSERT_EQ(got, want) << name << ": " << body;
  for (auto it = r->begin(); it != r->end(); ++it) {
    const auto& expected = (*f)[it.key()];
    if (!it.value().is_null() && !expected.is_null()) {
      EXPECT_EQ(it.value().type(), expected.type()) << name << " " << it.key() << ": " << body;
    }
  }
}

class Profiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = sim(sam_, "chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
  }

  json sim(const json& phone, const std::string& what, const json& body) {
    return rig_.service().control("POST", "/_test/sim/" + phone["deviceId"].get<std::string>() + "/" + what, body);
  }

  md::testing::Instance& linked_computer() { return rig_.add_linked("pc", sam_["deviceId"]); }

  json call(md::testing::Instance& pc, const std::string& name, const json& args) {
    auto outcome = raw(pc, name, args.dump());
    EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.error();
    return outcome.ok() ? outcome.value() : json("failed");
  }

  // Every answer is kept, to be found in the replies file at the end of the test.
  md::testing::Outcome raw(md::testing::Instance& pc, const std::string& name, const std::string& args = "{}") {
    auto outcome = pc.call(name, args);
    answers_.push_back({name, outcome.ok(), outcome.ok() ? outcome.body : outcome.error()});
    return outcome;
  }

  void TearDown() override {
    const json replies = fixture("replies-people.json");
    for (const auto& a : answers_) {
      ASSERT_TRUE(replies["commands"].contains(a.command)) << a.command << " is not in the replies file";
      const json& listing = replies["commands"][a.command];
      if (a.ok) {
        EXPECT_TRUE(listed(listing["success"], a.text)) << a.command << " answered " << a.text;
      } else {
        EXPECT_TRUE(listed(listing["errors"], a.text) || listed(replies["transport"], a.text))
            << a.command << " failed with " << a.text;
      }
    }
  }

  struct Kept {
    std::string command;
    bool ok;
    std::string text;
  };
  std::vector<Kept> answers_;

  std::size_t asked(const std::string& path) { return rig_.service().requests_to("/api/v1" + path).size(); }

  md::testing::Rig rig_;
  json sam_, ada_;
  std::string direct_;
};

}  // namespace

TEST_F(Profiles, AdasPhotosOpenFromTheServiceAndTheSealedCache) {
  md::testing::Instance& pc = linked_computer();
  const std::string ada = ada_["userId"];
  const std::string round = picture("round photo");
  const std::string first = picture("first profile photo");
  const std::string second = picture("second profile photo");
  sim(ada_, "step", json::object());
  const json published = sim(ada_, "profile_publish",
                             {{"avatar", b64(round)}, {"photos", {b64(first), b64(second)}}, {"main", 1},
                              {"share", {direct_}}});
  ASSERT_EQ(published["photoIds"].size(), 2u) << published.dump();
  rounds(pc, 2);

  // Not cached yet: fetched, opened and kept sealed.
  const std::string avatar_path = "/users/" + ada + "/avatar";
  EXPECT_EQ(call(pc, "avatar", {{"group", false}, {"id", ada}, {"fresh", false}}), data_url(round));
  EXPECT_EQ(asked(avatar_path), 1u);
  const auto cache = pc.layout().avatars() / ("u-" + ada);
  struct stat file{}, folder{};
  ASSERT_EQ(::stat(cache.c_str(), &file), 0);
  ASSERT_EQ(::stat(pc.layout().avatars().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  const std::string sealed = file_text(cache);
  EXPECT_EQ(sealed.size(), round.size() + 32) << "the version, nonce and tag around the picture";
  EXPECT_EQ(sealed.find("round photo"), std::string::npos);

  // Cached: the service is not asked; fresh: it is.
  EXPECT_EQ(call(pc, "avatar", {{"group", false}, {"id", ada}, {"fresh", false}}), data_url(round));
  EXPECT_EQ(asked(avatar_path), 1u);
  EXPECT_EQ(call(pc, "avatar", {{"group", false}, {"id", ada}, {"fresh", true}}), data_url(round));
  EXPECT_EQ(asked(avatar_path), 2u);

  // The profile photos, main first.
  const json ids = call(pc, "person_photos", {{"user", ada}});
  ASSERT_EQ(ids, json::array({published["photoIds"][1], published["photoIds"][0]}));
  EXPECT_EQ(call(pc, "person_photo", {{"user", ada}, {"photo", ids[0]}}), data_url(second));
  EXPECT_EQ(call(pc, "person_photo", {{"user", ada}, {"photo", ids[1]}}), data_url(first));
  EXPECT_TRUE(call(pc, "person_photo", {{"user", ada}, {"photo", "9d1f2e3d-0000-4000-8000-0000000000aa"}}).is_null());

  // One byte of the cached sealed photo changed: it no longer opens, and the service is not asked.
  std::string changed = sealed;
  changed[20] = static_cast<char>(changed[20] ^ 1);
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << changed;
  EXPECT_TRUE(call(pc, "avatar", {{"group", false}, {"id", ada}, {"fresh", false}}).is_null());
  EXPECT_EQ(asked(avatar_path), 2u);
  // A fresh read puts the good photo back.
  EXPECT_EQ(call(pc, "avatar", {{"group", false}, {"id", ada}, {"fresh", true}}), data_url(round));
  EXPECT_EQ(file_text(cache).size(), sealed.size());

  // Ada takes her round photo away: a fresh read removes the cached one, and the next read
  // from the cache asks the service again.
  sim(ada_, "profile_publish", {{"share", json::array()}});
  EXPECT_TRUE(call(pc, "avatar", {{"group", false}, {"id", ada}, {"fresh", true}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_TRUE(call(pc, "avatar", {{"group", false}, {"id", ada}, {"fresh", false}}).is_null());
  EXPECT_EQ(asked(avatar_path), 5u);

  // Without the person's key nothing is fetched; a malformed id is null too.
  const std::size_t before = rig_.service().requests().size();
  EXPECT_TRUE(call(pc, "avatar", {{"group", false}, {"id", sam_["userId"]}, {"fresh", true}}).is_null());
  EXPECT_TRUE(call(pc, "avatar", {{"group", false}, {"id", "../history.sealed"}, {"fresh", true}}).is_null());
  EXPECT_EQ(call(pc, "person_photos", {{"user", "nope"}}), json::array());
  EXPECT_EQ(rig_.service().requests().size(), before);
}

TEST_F(Profiles, TheOwnAwayNoteIsSealedStoredAndReadBack) {
  md::testing::Instance& pc = linked_computer();
  sim(sam_, "profile_publish", {{"share", {"self"}}});
  rounds(pc, 2);
  EXPECT_TRUE(call(pc, "away_own", json::object()).is_null());

  const json set = call(pc, "away_set", {{"words", "  On holiday  "}, {"until", nullptr}, {"hours", nullptr}, {"days", nullptr}});
  EXPECT_TRUE(set.is_null());
  const auto note = raw(pc, "away_own");
  ASSERT_TRUE(note.ok()) << note.error();
  shape_is(note.body, "away_own.json");
  EXPECT_EQ(json::parse(note.body).dump(), json::parse(R"({"words":"On holiday","until":null,"hours":null,"days":null,"zone":null,"shown":true})").dump());
  EXPECT_EQ(note.body.find("\"words\""), 1u) << "the keys in their order: " << note.body;
  EXPECT_LT(note.body.find("\"zone\""), note.body.find("\"shown\""));

  // With a schedule the note carries the computer's zone and is read by it.
  EXPECT_TRUE(call(pc, "away_set", {{"words", "Off"}, {"hours", "+9:00-17:00"}, {"days", 255}}).is_null());
  const json scheduled = call(pc, "away_own", json::object());
  EXPECT_EQ(scheduled["hours"], "+9:00-17:00");
  EXPECT_EQ(scheduled["days"], 127);
  EXPECT_TRUE(scheduled["zone"].is_string() && !scheduled["zone"].get<std::string>().empty()) << scheduled.dump();
  EXPECT_EQ(scheduled["shown"], true) << "every day is on";

  // The service holds only the sealed note.
  const auto puts = rig_.service().requests_to("/api/v1/me/away");
  ASSERT_GE(puts.size(), 1u);
  EXPECT_EQ(puts[0].dump().find("holiday"), std::string::npos) << puts[0].dump();

  // Blank words take the note away.
  EXPECT_TRUE(call(pc, "away_set", {{"words", "   "}, {"days", 0}}).is_null());
  EXPECT_TRUE(call(pc, "away_own", json::object()).is_null());
}

TEST_F(Profiles, AdasCardShowsHerAboutTextAndHerAwayNoteByItsZoneRule) {
  md::testing::Instance& pc = linked_computer();
  const std::string ada = ada_["userId"];
  sim(ada_, "step", json::object());
  sim(ada_, "profile_publish",
      {{"about", "  Climbing, mostly.  "}, {"away", {{"d", 127}, {"t", "In the mountains"}, {"z", "Europe/Berlin"}}},
       {"emoji", "\xF0\x9F\x8F\x94"}, {"share", {direct_}}});
  rounds(pc, 2);

  const auto outcome = raw(pc, "person", json{{"user", ada}}.dump());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  shape_is(outcome.body, "person.json");
  const json card = outcome.value();
  EXPECT_EQ(card["about"], "Climbing, mostly.");
  EXPECT_EQ(card["away"], json::parse(R"({"words":"In the mountains","until":null,"hours":null,"days":127,"zone":"Europe/Berlin"})"));
  EXPECT_EQ(card["emoji"], "\xF0\x9F\x8F\x94");
  EXPECT_EQ(card["chat"], direct_);
  EXPECT_EQ(card["name"], "Ada");
  EXPECT_EQ(card["blocked"], false);
  EXPECT_EQ(card["contact"], false);
  EXPECT_TRUE(card["groups"].empty());
  EXPECT_TRUE(card["own"].is_null());
  EXPECT_TRUE(card["state"] == "unknown" || card["state"] == "unverified") << card.dump();
  // The card's keys in their order.
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(outcome.body);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "tone", "username", "about", "photos", "emoji", "name_tone",
                                            "away", "contact", "blocked", "chat", "state", "groups", "alias", "own"}));

  // Hours read in the note's zone: half an hour either side of the present in Kolkata (five
  // and a half hours ahead of UTC, without summer time) cover now there, not in UTC.
  const std::int64_t kolkata = (md::clock().wall_ms() / 60'000 + 330) % 1440;
  auto hhmm = [](std::int64_t m) {
    m = (m + 1440) % 1440;
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(m / 60), static_cast<int>(m % 60));
    return std::string(text);
  };
  const std::string hours = hhmm(kolkata - 30) + "-" + hhmm(kolkata + 30);
  for (const char* zone : {"Asia/Kolkata", "UTC"}) {
    sim(ada_, "profile_publish", {{"away", {{"h", hours}, {"t", "Night"}, {"z", zone}}}, {"share", json::array()}});
    const json away = call(pc, "person", {{"user", ada}})["away"];
    if (std::string(zone) == "UTC") {
      EXPECT_TRUE(away.is_null()) << away.dump();
    } else {
      EXPECT_EQ(away["hours"], hours) << away.dump();
      EXPECT_EQ(away["zone"], zone);
    }
  }

  // A hand-given name: cleaned, shown on the card with her own name under it, then removed.
  EXPECT_TRUE(call(pc, "person_name", {{"user", ada}, {"name", "  Ada\nfrom climbing  "}}).is_null());
  const json named = call(pc, "person", {{"user", ada}});
  EXPECT_EQ(named["name"], "Ada from climbing");
  EXPECT_EQ(named["alias"], "Ada from climbing");
  EXPECT_EQ(named["own"], "Ada");
  EXPECT_TRUE(call(pc, "person_name", {{"user", ada}, {"name", "   "}}).is_null());
  const json unnamed = call(pc, "person", {{"user", ada}});
  EXPECT_EQ(unnamed["name"], "Ada");
  EXPECT_TRUE(unnamed["alias"].is_null());
  EXPECT_EQ(raw(pc, "person_name", R"({"user":"nope","name":"x"})").error(), "no_such_person");

  // A report names Ada, the reason and the trimmed details; a reason in capitals sends nothing.
  EXPECT_TRUE(call(pc, "person_report", {{"user", ada}, {"reason", "spam"}, {"details", "  links, links \n"},
                                         {"conversation", direct_}}).is_null());
  const auto reports = rig_.service().requests_to("/api/v1/reports");
  ASSERT_EQ(reports.size(), 1u);
  const json body = reports[0]["body"].is_string() ? json::parse(reports[0]["body"].get<std::string>()) : reports[0]["body"];
  EXPECT_EQ(body, json({{"userId", ada}, {"reason", "spam"}, {"conversationId", direct_}, {"details", "links, links"}}));
  EXPECT_EQ(raw(pc, "person_report", json{{"user", ada}, {"reason", "Spam"}, {"details", ""}}.dump()).error(), "not_done");
  EXPECT_EQ(rig_.service().requests_to("/api/v1/reports").size(), 1u);

  // Sam himself and malformed ids are nobody here.
  auto own = raw(pc, "person", json{{"user", sam_["userId"]}}.dump());
  EXPECT_EQ(own.error(), "no_such_person");
  EXPECT_EQ(raw(pc, "person", R"({"user":"nope"})").error(), "no_such_person");
  EXPECT_EQ(raw(pc, "person", R"({"user":"9d1f2e3d-0000-4000-8000-0000000000aa"})").error(), "no_such_person");
}

TEST_F(Profiles, LooksComeFromTheCacheAndANewerKeyIsAskedOfTheOwnDevices) {
  md::testing::Instance& pc = linked_computer();
  const std::string ada = ada_["userId"];
  sim(ada_, "step", json::object());
  sim(ada_, "profile_publish",
      {{"away", {{"t", "Back soon"}}}, {"emoji", "\xE2\x9B\xB5"}, {"share", {direct_}}});
  rounds(pc, 2);

  const std::string ada_path = "/users/" + ada;
  const std::size_t before = asked(ada_path);
  const json ids = {ada, "not-an-id"};
  const auto looked = raw(pc, "looks", json{{"users", ids}}.dump());
  ASSERT_TRUE(looked.ok()) << looked.error();
  shape_is(looked.body, "looks.json");
  const json first = looked.value();
  ASSERT_EQ(first.size(), 1u) << first.dump();
  EXPECT_EQ(first[ada]["away"], json::parse(R"({"days":null,"hours":null,"until":null,"words":"Back soon","zone":null})"));
  EXPECT_EQ(first[ada]["emoji"], "\xE2\x9B\xB5");
  EXPECT_TRUE(first[ada]["tone"].is_null() || first[ada]["tone"].is_number_integer());
  EXPECT_EQ(asked(ada_path), before + 1);
  EXPECT_EQ(call(pc, "looks", {{"users", ids}}), first);
  EXPECT_EQ(call(pc, "looks", {{"users", ids}, {"fresh", true}}), first);
  EXPECT_EQ(asked(ada_path), before + 1) << "the entry is younger than a minute";

  // Bo's profile is sealed under a key this computer does not hold: his look has no note,
  // and the own devices are asked for the key by a run of the profile-key sync.
  const json bo = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Bo"}});
  sim(bo, "profile_publish", {{"away", {{"t", "Hidden"}}}, {"share", json::array()}});
  const std::string bo_id = bo["userId"];
  const json second = call(pc, "looks", {{"users", {bo_id}}});
  EXPECT_TRUE(second[bo_id]["away"].is_null()) << second.dump();
  auto messenger = pc.state<md::messages::Messenger>();
  bool ran = false;
  for (int i = 0; i < 100 && !ran; ++i) {
    {
      std::lock_guard lock(messenger->tasks->key_gate.mutex);
      ran = messenger->tasks->key_gate.last_end.has_value();
    }
    if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ran) << "no profile-key sync ran";
}
