// The update check against the development service with throwaway keys: the signed offer, the
// envelopes and manifests it refuses, the reply's state for each outcome, the installed-path
// probe and the cache sweep.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "desktop/update_rig.hpp"

namespace melvok_desktop::testing {
namespace {

json fixture(const std::string& name) {
  return json::parse(file_text(std::filesystem::path(MELVOK_SOURCE_DIR) / "tests/fixtures/page" / name));
}

// The same keys with values of the same JSON kinds as the page's example.
void same_shape(const json& example, const json& answer) {
  // A failed ASSERT only leaves this helper; the calling test goes on.
  ASSERT_TRUE(answer.is_object());
  // Equal sizes together with every example key being present mean that the answer has no extra
  // keys either.
  ASSERT_EQ(example.size(), answer.size()) << answer.dump();
  for (auto& [key, value] : example.items()) {
    ASSERT_TRUE(answer.contains(key)) << key;
    EXPECT_EQ(value.is_number(), answer[key].is_number()) << key;
    // type_name says "number" for whole numbers and fractions alike, so only the kind is compared
    // and the values may differ.
    EXPECT_EQ(value.type_name(), json(answer[key]).type_name()) << key;
  }
}

TEST(UpdateCheck, ASignedOfferIsOfferedAndKept) {
  UpdateRig rig;
  // The first number is the latest build the service names, the second the least build it still
  // accepts; 0 names none.
  rig.builds(1170, 0);
  // The digest is given in upper case on purpose; the offer must still be accepted.
  rig.publish_manifest(rig.manifest(1170, "0.2.0", "", {{"sha256", std::string(64, 'F')}}));
  const dt::UpdateReply reply = rig.check();
  EXPECT_EQ(reply.state, "offer");
  EXPECT_EQ(reply.build, 1170u);
  EXPECT_EQ(reply.version, "0.2.0");
  EXPECT_FALSE(reply.required);
  EXPECT_EQ(reply.why, "");
  same_shape(fixture("update_check.json"), reply.to_json());
  // Apart from the reply to the page, the check leaves the accepted offer in shared state, with
  // the address and size details that the reply does not show.
  ASSERT_NE(rig.offered.offer, nullptr);
  EXPECT_EQ(rig.offered.offer->build, 1170u);
  EXPECT_EQ(rig.offered.offer->url, rig.env.base + "Melvok-1170-amd64.deb");
  EXPECT_EQ(rig.offered.offer->pkgsig, "");  // a manifest without one passes the check
  // The package owner was asked once; a second check reuses the answer.
  (void)rig.check();
  // Each matching command adds 1. Two checks with a count of 1 show that the package owner's
  // answer is remembered, while both checks ask the service again, hence two requests to each
  // address below.
  int asked = 0;
  for (const auto& argv : rig.runs()) asked += argv == std::vector<std::string>{"/usr/bin/dpkg-query", "-S", "/usr/bin/melvok"};
  EXPECT_EQ(asked, 1);
  // Both requests carried the program's user agent and no authorization.
  const auto config = rig.service().requests_to("/api/v1/config");
  const auto envelope = rig.service().requests_to("/updates/desktop/linux.json");
  ASSERT_EQ(config.size(), 2u);
  ASSERT_EQ(envelope.size(), 2u);
  for (const auto& r : {config[0], envelope[0]}) {
    EXPECT_EQ(r["headers"].value("user-agent", ""), service::user_agent());
    EXPECT_FALSE(r["headers"].contains("authorization"));
  }
}

// Each case is one envelope with a single thing wrong and the word it must give. It is run twice,
// without and with a newer build named by the service, since that changes the state but not the
// word.
TEST(UpdateCheck, RefusedEnvelopesAndManifestsGiveTheirWords) {
  UpdateRig rig;
  const json good = rig.manifest(1170, "0.2.0", "");
  const std::string good_bytes = good.dump();
  // The manifest's `until` is in seconds, the clock gives milliseconds.
  const std::int64_t now_s = clock().wall_ms() / 1000;
  std::string doubled = good_bytes;
  // Put in as text right after the opening brace, because a JSON object in memory cannot hold
  // "build" twice. The signature is made over these bytes and is good, so the refusal comes from
  // reading the manifest.
  doubled.insert(1, "\"build\":1171,");
  struct Case {
    const char* what;
    std::string envelope;
    const char* why;
  };
  const std::vector<Case> cases = {
      // The signature covers the bytes as sent: the same object written out anew fails.
      {"re-serialised", json{{"manifest", dt::base64_encode(good.dump(2))},
                             {"sig", json::parse(rig.envelope_of(good_bytes))["sig"]}}.dump(), "bad_signature"},
      {"signed by another key", [&] {
         // The other key signs the right message over the right bytes, so the key is the only
         // thing that differs.
         auto other = *dt::key_pair_make();
         return json{{"manifest", dt::base64_encode(good_bytes)},
                     {"sig", dt::base64_encode(*dt::signature_make(other.secret_base64, dt::manifest_signed_message(good_bytes)))}}.dump();
       }(), "bad_signature"},
      {"duplicate key", rig.envelope_of(doubled), "bad_manifest"},
      {"version 2", rig.envelope_of(rig.manifest(1170, "0.2.0", "", {{"v", 2}}).dump()), "bad_manifest"},
      {"size as text", rig.envelope_of(rig.manifest(1170, "0.2.0", "", {{"size", "1"}}).dump()), "bad_manifest"},
      {"at sign", rig.envelope_of(rig.manifest(1170, "0.2.0", "", {{"url", rig.env.base + "x@evil/p.deb"}}).dump()), "bad_address"},
      {"other host", rig.envelope_of(rig.manifest(1170, "0.2.0", "", {{"url", "https://evil.example/updates/desktop/p.deb"}}).dump()), "bad_address"},
      {"dot dot", rig.envelope_of(rig.manifest(1170, "0.2.0", "", {{"url", rig.env.base + "../p.deb"}}).dump()), "bad_address"},
      {"windows", rig.envelope_of(rig.manifest(1170, "0.2.0", "", {{"platform", "windows"}}).dump()), "other_platform"},
      {"stale", rig.envelope_of(rig.manifest(1170, "0.2.0", "", {{"until", now_s - 1}}).dump()), "stale"},
      {"sig not Base64", json{{"manifest", dt::base64_encode(good_bytes)}, {"sig", "!!"}}.dump(), "bad_envelope"},
      {"not JSON", "<html>", "bad_envelope"},
  };
  // With 1171 named, a newer build is known to exist, so the page is told "manual"; with 1167
  // there is nothing to point to and the state is "refused".
  for (const bool known : {false, true}) {
    rig.builds(known ? 1171 : 1167, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (known ? " (known)" : ""));
      // An older offer is put in place before each check. Finding null afterwards shows that a
      // refusal clears it; with an empty start that check would prove nothing.
      rig.offered.offer = std::make_shared<dt::UpdateOffer>();
      rig.publish_envelope(c.envelope);
      const dt::UpdateReply reply = rig.check();
      EXPECT_EQ(reply.state, known ? "manual" : "refused");
      EXPECT_EQ(reply.why, c.why);
      // Build and version stay blank, so no number from a refused manifest reaches the page.
      EXPECT_EQ(reply.build, 0u);
      EXPECT_EQ(reply.version, "");
      EXPECT_EQ(rig.offered.offer, nullptr);
    }
  }
  // An `until` in the future, or 0, is no limit.
  rig.builds(1167, 0);
  for (const std::int64_t until : {std::int64_t{0}, now_s + 60}) {
    rig.publish_manifest(rig.manifest(1170, "0.2.0", "", {{"until", until}}));
    EXPECT_EQ(rig.check().state, "offer") << until;
  }
}

// The state depends on two sources, the builds named in the service's config and the signed
// envelope. These cases vary one against the other, including when one or both cannot be fetched.
TEST(UpdateCheck, TheStateFollowsWhatTheServiceNames) {
  UpdateRig rig;
  // `latest` and `least` are what the config names, with 0 for none. `serve` sets up the envelope
  // and is run only after the service has been reset.
  struct Case {
    const char* what;
    std::uint64_t latest, least;
    std::function<void()> serve;
    const char* state;
    const char* why;
    bool required;
  };
  // Build 1167 counts as no newer and 1168 as newer. A missing envelope is no error and leaves
  // `why` empty, while a dropped or overlong one gives "no_connection"; in each case a newer named
  // build turns "none" into "manual". In the "required" case the least build, 1169, is above 1167,
  // so the offer must be taken.
  const std::vector<Case> cases = {
      {"no newer build, none named", 0, 0, [&] { rig.publish_manifest(rig.manifest(1167, "0.1.0", "")); }, "none", "", false},
      {"no newer build, newer named", 1168, 0, [&] { rig.publish_manifest(rig.manifest(1167, "0.1.0", "")); }, "manual", "", false},
      {"required", 0, 1169, [&] { rig.publish_manifest(rig.manifest(1170, "0.2.0", "")); }, "offer", "", true},
      {"no envelope, none named", 0, 0, [&] { rig.service().control("POST", "/_test/update/reset"); }, "none", "", false},
      {"no envelope, newer named", 1170, 0, [&] { rig.service().control("POST", "/_test/update/reset"); }, "manual", "", false},
      {"envelope dropped", 0, 0, [&] { rig.service().script({{"path", "/updates/desktop/linux.json"}, {"drop", true}, {"times", 0}}); },
       "none", "no_connection", false},
      {"envelope dropped, newer named", 1170, 0,
       [&] { rig.service().script({{"path", "/updates/desktop/linux.json"}, {"drop", true}, {"times", 0}}); }, "manual", "no_connection", false},
      {"envelope too long", 0, 0,
       [&] { rig.publish_envelope(json{{"manifest", std::string(70'000, 'A')}, {"sig", ""}}.dump()); }, "none", "no_connection", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset comes first because scripted replies of the case before would otherwise still
    // apply, and it would wipe what `serve` sets up if it came later.
    rig.service().control("POST", "/_test/reset");
    c.serve();
    rig.builds(c.latest, c.least);
    const dt::UpdateReply reply = rig.check();
    EXPECT_EQ(reply.state, c.state);
    EXPECT_EQ(reply.why, c.why);
    EXPECT_EQ(reply.required, c.required);
  }
  // With both requests failing: nothing known, no connection.
  rig.service().control("POST", "/_test/reset");
  rig.service().script({{"path", "/api/v1/config"}, {"drop", true}, {"times", 0}});
  rig.service().script({{"path", "/updates/desktop/linux.json"}, {"drop", true}, {"times", 0}});
  // These builds would make the update required, but the config request is dropped, so they cannot
  // be learnt and `required` stays false.
  rig.builds(1170, 1170);
  const dt::UpdateReply reply = rig.check();
  EXPECT_EQ(reply.state, "none");
  EXPECT_EQ(reply.why, "no_connection");
  EXPECT_FALSE(reply.required);
}

// The envelope is properly signed, yet it is refused when there is no key to check it with. A list
// holding only an unusable key counts the same as an empty one.
TEST(UpdateCheck, NoKeyRefusesEveryEnvelope) {
  UpdateRig rig;
  rig.publish_manifest(rig.manifest(1170, "0.2.0", ""));
  for (const std::vector<std::string>& keys : {std::vector<std::string>{}, std::vector<std::string>{"c2hvcnQ="}}) {
    rig.env.manifest_keys = keys;
    const dt::UpdateReply reply = rig.check();
    EXPECT_EQ(reply.state, "refused");
    EXPECT_EQ(reply.why, "no_key");
  }
}

// A program that does not run from the package's path still learns the build and version, but no
// offer is kept, so there is nothing to install from.
TEST(UpdateCheck, AProgramOutsideThePackageIsPointedToTheManualUpdate) {
  UpdateRig rig;
  rig.program = "/opt/melvok/melvok";
  const std::string version = "1.2.3-ünïcødé-and-a-long-tail-of-forty";
  rig.publish_manifest(rig.manifest(1170, version, ""));
  const dt::UpdateReply reply = rig.check();
  EXPECT_EQ(reply.state, "manual");
  EXPECT_EQ(reply.why, "not_installed");
  EXPECT_EQ(reply.build, 1170u);
  EXPECT_EQ(reply.version, "1.2.3-ünïcødé-and-a-long");  // 24 characters, not bytes
  EXPECT_EQ(rig.offered.offer, nullptr);
  EXPECT_TRUE(rig.runs().empty());  // the package owner is not asked about another file
}

TEST(UpdateCheck, InstalledPathNeedsTheMelvokPackageToOwnTheProgram) {
  struct Case {
    std::string out;
    int status;
    bool installed;
  };
  // The package may carry an architecture or stand in a list, and blanks at the end are ignored.
  // Package name and path must match whole, so "melvokx" and "melvok-old" fail. With exit status 1
  // even the right text does not count.
  const std::vector<Case> cases = {
      {"melvok: /usr/bin/melvok\n", 0, true},
      {"melvok:amd64: /usr/bin/melvok\n", 0, true},
      {"other, melvok: /usr/bin/melvok  \n", 0, true},
      {"melvokx: /usr/bin/melvok\n", 0, false},
      {"melvok: /usr/bin/melvok-old\n", 0, false},
      {"melvok: /usr/bin/melvok\n", 1, false},
  };
  UpdateRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The answer is remembered in this object. Without a new one for each case, the first case's
    // result would be given for all of them.
    rig.env.installed = std::make_shared<dt::InstalledOnce>();
    rig.query_s_out = c.out;
    rig.query_s_status = c.status;
    EXPECT_EQ(dt::installed_path(rig.env).has_value(), c.installed);
  }
}

TEST(UpdateCheck, ManifestReadingAndChecks) {
  const std::string base = "https://updates.melvok.example/desktop/";
  // The size is 400 times 1024 times 1024 bytes, the largest allowed; one byte more is refused in
  // the cases below.
  const json good = {{"v", 1}, {"platform", "linux"}, {"build", 1170}, {"version", "0.2.0"}, {"url", base + "p.deb"},
                     {"sha256", std::string(64, 'A')}, {"size", 419'430'400}};
  struct Case {
    const char* what;
    json change;
    const char* want;  // "" passes, "unreadable" fails reading
  };
  // Two stages are told apart. Reading fails on wrong types and on numbers out of range, such as
  // 4294967296, which is one more than 32 bits hold, or 1170.0, which is a fraction type. The
  // check then judges values that could be read, such as a size of 0 or an address outside the
  // base.
  const std::vector<Case> cases = {
      {"upper-case digest, largest size", json::object(), ""},
      {"unknown key", {{"notes", {1, 2}}}, ""},
      {"size over", {{"size", 419'430'401}}, "bad_manifest"},
      {"size zero", {{"size", 0}}, "bad_manifest"},
      {"short digest", {{"sha256", std::string(63, 'a')}}, "bad_manifest"},
      {"digest not hex", {{"sha256", std::string(63, 'a') + "g"}}, "bad_manifest"},
      {"backslash", {{"url", base + "a\\b.deb"}}, "bad_address"},
      {"base shortened", {{"url", "https://updates.melvok.example/desktop"}}, "bad_address"},
      {"build 1167", {{"build", 1167}}, "not_newer"},
      {"build over 32 bits", {{"build", 4'294'967'296}}, "unreadable"},
      {"negative size", {{"size", -1}}, "unreadable"},
      {"fraction", {{"build", 1170.0}}, "unreadable"},
      {"until as text", {{"until", "0"}}, "unreadable"},
      {"pkgsig as number", {{"pkgsig", 1}}, "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json m = good;
    for (auto& [k, v] : c.change.items()) m[k] = v;
    auto offer = dt::manifest_read(m.dump());
    if (std::string(c.want) == "unreadable") {
      EXPECT_FALSE(offer.has_value());
      continue;
    }
    ASSERT_TRUE(offer.has_value());
    // An empty result from the check means that the manifest passes, shown here as "".
    EXPECT_EQ(dt::manifest_check(*offer, base).value_or(""), c.want);
  }
  json missing = good;
  missing.erase("sha256");
  EXPECT_FALSE(dt::manifest_read(missing.dump()).has_value());
  EXPECT_FALSE(dt::manifest_read("[1]").has_value());
}

TEST(UpdateCheck, TheSweepRemovesDownloadsOfOldBuildsOnly) {
  UpdateRig rig;
  const auto cache = rig.cache();
  // Names are read as build numbers. 1167, "+12" and "0" are not newer than the running build and
  // go; 1168 and 1170 stay. "abc", "-5" and 99999999999, too large for 32 bits, are not build
  // numbers and are left alone.
  for (const char* name : {"1167", "+12", "0", "1168", "1170", "abc", "99999999999", "-5"}) {
    // The inner folder means that a download folder has to be removed with its contents.
    std::filesystem::create_directories(cache / name / "inner");
  }
  // A plain file with an old build's name goes as well.
  std::ofstream(cache / "1000") << "a file";
  dt::update_cache_sweep();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(cache)) left.push_back(e.path().filename().string());
  // Folder listings come in no fixed order. Sorting is by character, which puts "-5" first and
  // "abc" last.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"-5", "1168", "1170", "99999999999", "abc"}));
}

// A relative XDG_CACHE_HOME is treated as if it were not set, and HOME with .cache is used
// instead. When HOME is relative too there is no folder at all, rather than one that depends on
// the working directory.
TEST(UpdateCheck, TheCacheFolderComesFromAbsoluteVariablesOnly) {
  melvok_test::EnvSet home("HOME", "/home/ada");
  {
    melvok_test::EnvSet cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(dt::update_cache_folder(), std::filesystem::path("/home/ada/.cache/melvok/update"));
  }
  {
    melvok_test::EnvSet cache("XDG_CACHE_HOME", "/c");
    EXPECT_EQ(dt::update_cache_folder(), std::filesystem::path("/c/melvok/update"));
  }
  melvok_test::EnvSet cache("XDG_CACHE_HOME", std::nullopt);
  melvok_test::EnvSet relative_home("HOME", "ada");
  EXPECT_EQ(dt::update_cache_folder(), std::nullopt);
}

}  // namespace
}  // namespace melvok_desktop::testing
