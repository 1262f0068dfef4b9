// The served wallpaper packs against the development service, through the dispatcher: the
// cache is filled, kept and refreshed at most every ten minutes (a manual clock, the
// service's request counts), damaged archives store nothing, an unpacking that stopped is
// not listed, and a pack a chat still uses outlives its listing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "ground/ground.hpp"
#include "messages/base64.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "support/command_harness.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kChat = "0a1b2c3d-0000-4000-8000-00000000000c";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

json fixture(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  return json::parse(in);
}

// Whether `value` has the shape of `sample`: the same keys in the same order in objects, the
// same kinds of values (null standing for "a text or null"), every element of an array like
// the sample's first.
using Ordered = nlohmann::ordered_json;

Ordered fixture_ordered(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  return Ordered::parse(in);
}

bool same_shape(const Ordered& value, const Ordered& sample, const std::string& where, std::string& why) {
  if (sample.is_null() || sample.is_string()) {
    if (value.is_null() || value.is_string()) return true;
  } else if (sample.is_object()) {
    if (!value.is_object()) {
      why = where + " is not an object";
      return false;
    }
    std::vector<std::string> a, b;
    for (auto it = value.begin(); it != value.end(); ++it) a.push_back(it.key());
    for (auto it = sample.begin(); it != sample.end(); ++it) b.push_back(it.key());
    if (sample.contains("de") && sample.contains("en")) return true;  // a names object passed through
    if (a != b) {
      why = where + " has other keys";
      return false;
    }
    for (auto it = sample.begin(); it != sample.end(); ++it) {
      if (!same_shape(value[it.key()], it.value(), where + "." + it.key(), why)) return false;
    }
    return true;
  } else if (sample.is_array()) {
    if (!value.is_array()) {
      why = where + " is not an array";
      return false;
    }
    for (std::size_t i = 0; i < value.size() && !sample.empty(); ++i) {
      if (!same_shape(value[i], sample[0], where + "[" + std::to_string(i) + "]", why)) return false;
    }
    return true;
  } else if (value.type() == sample.type()) {
    return true;
  }
  why = where + " is of another kind";
  return false;
}

class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<md::ManualClock>(1'700'000'000'000, 1);
    md::set_clock(clock_);
    md::ground::test_hooks::ground_refresh_forget();
    service_.use();
    const json device = service_.account();
    store_.put(md::kEntrySession, md::service::session_to_json({device["userId"], device["deviceId"],
                                                                 device["accessToken"], device["refreshToken"]}));
    harness_.services.keys = store_.keys();
  }
  void TearDown() override {
    md::service::test_hooks::set_api_base("");
    md::service::test_hooks::set_extra_ca_file("");
    md::set_clock(nullptr);
  }

  json call(const std::string& name, const json& args = json::object()) {
    auto out = harness_.call(name, args.dump(), "main", std::chrono::seconds(30));
    EXPECT_TRUE(out.ok()) << name << ": " << out.body;
    return out.value();
  }
  json packs() { return call("ground_packs"); }
  static std::vector<std::string> ids(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["id"]);
    return out;
  }
  json counts() const { return service_.control("GET", "/_test/extras/wallpapers/requests"); }
  json control(const std::string& what, const json& body) const {
    return service_.control("POST", "/_test/extras/wallpapers/" + what, body);
  }
  fs::path cache() const { return md::DataLayout(data_.dir()).wallpapers_served(); }

  std::shared_ptr<md::ManualClock> clock_;
  melvok_test::DevService service_;
  md::testing::TempData data_;
  melvok_test::FakeKeyStore store_;
  md::testing::Harness harness_;
};

using Ids = std::vector<std::string>;

}  // namespace

TEST_F(Served, PacksFilledListedAndServed) {
  auto answer = harness_.call("ground_packs", "{}", "main", std::chrono::seconds(30));
  ASSERT_TRUE(answer.ok()) << answer.body;
  const json rows = answer.value();
  EXPECT_EQ(ids(rows), (Ids{"winter", "seaside", "skyline"}));
  std::string why;
  EXPECT_TRUE(same_shape(Ordered::parse(answer.body), fixture_ordered("ground_packs.json")["packs"], "packs", why))
      << why << "\n" << answer.body;
  EXPECT_EQ(rows[0]["title"], (json{{"en", "Winter"}, {"de", "Winter"}}));
  ASSERT_EQ(rows[0]["items"].size(), 3u);
  EXPECT_EQ(rows[0]["items"][0]["key"], "s:winter/pine");
  EXPECT_TRUE(rows[0]["wide"].is_null());
  EXPECT_EQ(json::parse(file_text(cache() / "order.json")), (json{"winter", "seaside", "skyline"}));

  // The page's picture: the dark one of the upright pack, a JPEG drawn by the service.
  const json picture = call("ground_served", {{"key", "s:winter/pine"}, {"light", false}, {"wide", true}});
  const std::string dark = file_text(cache() / "winter" / "pine-dark.jpg");
  ASSERT_GT(dark.size(), 100u);
  EXPECT_EQ(dark.substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(picture, "data:image/jpeg;base64," + md::messages::base64_text({reinterpret_cast<const std::uint8_t*>(dark.data()), dark.size()}));
  EXPECT_TRUE(picture.get<std::string>().starts_with(fixture("ground_packs.json")["served"].get<std::string>().substr(0, 23)));

  // The wide variant of the one pack that has it.
  EXPECT_EQ(call("ground_packs_wide"), true);
  EXPECT_EQ(call("ground_packs_wide"), false) << "a held wide variant with its hash is not fetched again";
  EXPECT_EQ(counts()["wide"], (json{{"winter", 1}}));
  const json again = packs();
  ASSERT_TRUE(again[0]["wide"].is_string());
  EXPECT_EQ(again[0]["wide"], file_text(cache() / "winter.wide.sha"));
  EXPECT_TRUE(again[1]["wide"].is_null());
  const std::string wide_dark = file_text(cache() / "winter.wide" / "pine-dark.jpg");
  EXPECT_NE(wide_dark, dark);
  EXPECT_EQ(call("ground_served", {{"key", "s:winter/pine"}, {"light", false}, {"wide", true}}),
            "data:image/jpeg;base64," + md::messages::base64_text({reinterpret_cast<const std::uint8_t*>(wide_dark.data()), wide_dark.size()}));
}

TEST_F(Served, RefreshAtMostEveryTenMinutes) {
  packs();
  EXPECT_EQ(counts()["list"], 1);
  clock_->advance(599'000);
  EXPECT_EQ(ids(packs()).size(), 3u);
  EXPECT_EQ(counts()["list"], 1) << "599 s after a refresh the cache answers alone";
  clock_->advance(1'000);
  packs();
  const json n = counts();
  EXPECT_EQ(n["list"], 2) << "at 600 s the service is asked again";
  EXPECT_EQ(n["packs"], (json{{"seaside", 1}, {"skyline", 1}, {"winter", 1}})) << "unchanged packs are not fetched again";

  // Without order.json the service is asked whatever the time.
  fs::remove(cache() / "order.json");
  packs();
  EXPECT_EQ(counts()["list"], 3);
}

TEST_F(Served, DamagedArchivesStoreNothing) {
  for (const char* how : {"digest", "short", "trailing", "size"}) {
    SCOPED_TRACE(how);
    fs::remove_all(cache());
    md::ground::test_hooks::ground_refresh_forget();
    control("reset", json::object());
    control("damage", {{"id", "seaside"}, {"how", how}});
    EXPECT_EQ(ids(packs()), (Ids{"winter", "skyline"}));
    EXPECT_FALSE(fs::exists(cache() / "seaside.json"));
    EXPECT_FALSE(fs::exists(cache() / "seaside"));
    // A refresh that failed is tried again at the next call.
    packs();
    EXPECT_EQ(counts()["list"], 2);
  }
}

TEST_F(Served, ADamagedNewVersionKeepsTheOldCopy) {
  packs();
  const std::string old_json = file_text(cache() / "seaside.json");
  const std::string old_bay = file_text(cache() / "seaside" / "bay-light.jpg");
  md::ground::test_hooks::ground_refresh_forget();
  control("damage", {{"id", "seaside"}, {"how", "trailing"}});  // a new digest, records that do not end right
  EXPECT_EQ(ids(packs()), (Ids{"winter", "seaside", "skyline"}));
  EXPECT_EQ(counts()["packs"]["seaside"], 2);
  EXPECT_EQ(file_text(cache() / "seaside.json"), old_json);
  EXPECT_EQ(file_text(cache() / "seaside" / "bay-light.jpg"), old_bay);
}

TEST_F(Served, AnUnpackingThatStoppedIsNotListed) {
  packs();
  // A pack whose pictures were moved in but whose description was never written, and a
  // half-written folder beside it, as a program killed midway leaves them.
  fs::remove(cache() / "seaside.json");
  fs::create_directories(cache() / "skyline.part");
  std::ofstream(cache() / "skyline.part" / "roofs-light.jpg") << "\xFF\xD8\xFF half";
  control("withdraw", {{"id", "skyline"}});
  md::ground::test_hooks::ground_refresh_forget();
  // The listing keeps seaside: it is fetched again and listed once whole.
  EXPECT_EQ(ids(packs()), (Ids{"winter", "seaside"}));
  EXPECT_EQ(counts()["packs"]["seaside"], 2);

  // Nothing asked of the service: the half-written pack stays unlisted.
  fs::remove(cache() / "seaside.json");
  EXPECT_EQ(ids(packs()), (Ids{"winter"}));
  EXPECT_EQ(counts()["list"], 2);
}

TEST_F(Served, APackInUseOutlivesItsListing) {
  packs();
  ASSERT_TRUE(harness_.call("chat_ground_set", json{{"conversation", kChat}, {"ground", "s:skyline/roofs"}}.dump()).ok());
  control("withdraw", {{"id", "skyline"}});
  control("withdraw", {{"id", "seaside"}});
  control("packs", {{"id", "meadow"}, {"items", {"hill"}}, {"scene", "meadow"}});
  md::ground::test_hooks::ground_refresh_forget();
  const json rows = packs();
  EXPECT_EQ(ids(rows), (Ids{"winter", "meadow", "skyline"})) << "the pack in use comes after the listed ones";
  EXPECT_FALSE(fs::exists(cache() / "seaside"));
  EXPECT_FALSE(fs::exists(cache() / "seaside.json"));
  EXPECT_EQ(json::parse(file_text(cache() / "order.json")), (json{"winter", "meadow"}));

  // An item whose dark picture went is left out of its pack's row.
  fs::remove(cache() / "winter" / "frost-dark.jpg");
  const json later = packs();
  ASSERT_EQ(later[0]["items"].size(), 2u);
  EXPECT_EQ(later[0]["items"][1]["key"], "s:winter/night");

  // The service lists nothing: only the pack in use stays.
  control("withdraw", {{"id", "winter"}});
  control("withdraw", {{"id", "meadow"}});
  md::ground::test_hooks::ground_refresh_forget();
  EXPECT_EQ(ids(packs()), (Ids{"skyline"}));
  EXPECT_EQ(json::parse(file_text(cache() / "order.json")), json::array());
}

TEST_F(Served, RefusedEntriesAndNoService) {
  control("packs", {{"id", "Upper"}, {"items", {"a"}}});
  control("packs", {{"id", "bad_key"}, {"items", {"Hill"}}});
  EXPECT_EQ(ids(packs()), (Ids{"winter", "seaside", "skyline"}));
  EXPECT_FALSE(counts()["packs"].contains("Upper"));
  EXPECT_FALSE(counts()["packs"].contains("bad_key"));

  // Without a session the cache still answers.
  store_.put(md::kEntrySession, "");
  md::ground::test_hooks::ground_refresh_forget();
  EXPECT_EQ(ids(packs()), (Ids{"winter", "seaside", "skyline"}));
  EXPECT_EQ(call("ground_packs_wide"), false);
}

TEST_F(Served, TwoCallsAtOnceRefreshOnce) {
  auto first = harness_.send("ground_packs");
  auto second = harness_.send("ground_packs");
  for (auto* reply : {&first, &second}) {
    ASSERT_EQ(reply->wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto out = reply->get();
    ASSERT_TRUE(out.ok()) << out.body;
    EXPECT_EQ(ids(out.value()), (Ids{"winter", "seaside", "skyline"}));
    for (const auto& row : out.value()) EXPECT_EQ(row["items"].size(), row["id"] == "winter" ? 3u : 2u) << row.dump();
  }
  const json n = counts();
  EXPECT_EQ(n["list"], 1) << "the second call finds the first one's refresh";
  EXPECT_EQ(n["packs"], (json{{"seaside", 1}, {"skyline", 1}, {"winter", 1}}));
}

TEST_F(Served, AChangedDescriptionWithTheSameDigestIsOnlyRewritten) {
  packs();
  control("packs", {{"id", "seaside"}, {"items", {"bay", "dusk"}}, {"scene", "sea"}, {"title", {{"en", "Coast"}}}});
  md::ground::test_hooks::ground_refresh_forget();
  const json rows = packs();
  EXPECT_EQ(rows[1]["title"], (json{{"en", "Coast"}}));
  EXPECT_EQ(counts()["packs"]["seaside"], 1) << "the pictures are not fetched again";
  EXPECT_EQ(json::parse(file_text(cache() / "seaside.json"))["title"], (json{{"en", "Coast"}}));
}
