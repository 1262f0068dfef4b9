// The REST client, the session renewal and the sign-out against the running development
// service over real HTTPS on loopback.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/loopback_listener.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "service/settings.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace melvok_desktop;
using namespace melvok_desktop::service;
using melvok_test::DevService;
using melvok_test::FakeKeyStore;
using melvok_test::LoopbackListener;
using melvok_test::TempDir;
using nlohmann::json;

namespace {

// Each test starts with a fresh account on its own service and that account's session in a fake
// key store. Tests change what the service answers with scripts, make calls through the client,
// then compare the recorded requests and the stored session.
class Live : public ::testing::Test {
 protected:
  // Every wait of the client runs ten times faster: a request may take 2 s, the renewal's
  // four looks take 200 ms.
  void SetUp() override {
    set_clock(std::make_shared<ManualClock>(1'700'000'000'000, 10));
    service_.use();
    // The account's ids and tokens as first issued. Nothing updates this value later, so it
    // remains the reference for "the session as it was".
    device_ = service_.account();
    store_.put(kEntrySession, session_to_json(session()));
  }
  void TearDown() override {
    test_hooks::set_api_base("");
    test_hooks::set_extra_ca_file("");
    set_clock(nullptr);
  }

  // Built from the first tokens and not from the store. Comparing it with `stored()` therefore
  // shows whether a renewal has replaced anything.
  Session session() const {
    return {device_["userId"], device_["deviceId"], device_["accessToken"], device_["refreshToken"]};
  }
  // A missing or unreadable entry gives an empty session, so a comparison fails in the test
  // instead of the read throwing.
  Session stored() const { return session_from_json(store_.get(kEntrySession).value_or("")).value_or(Session{}); }
  KeyStore keys() const { return store_.keys(); }
  // Spoils the access token on the service only; the stored session is untouched, and the client
  // learns of it from a refused request.
  void expire() const { service_.control("POST", "/_test/devices/" + device_["deviceId"].get<std::string>() + "/expire"); }
  // Lists requests in the order of the service's record. Control calls under `/_test` do not
  // appear, so tests may expire or revoke first and still compare the complete list.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }

  DevService service_;
  TempDir data_;
  FakeKeyStore store_;
  json device_;
};

using Paths = std::vector<std::string>;

}  // namespace

TEST_F(Live, AuthorisedCallCarriesTokenAndUserAgent) {
  auto r = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body["id"], device_["userId"]);
  const auto got = service_.requests_to("/api/v1/me");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["headers"]["authorization"], "Bearer " + device_["accessToken"].get<std::string>());
  EXPECT_EQ(got[0]["headers"]["user-agent"], user_agent());
}

TEST_F(Live, ProxyVariablesAreIgnored) {
  // Nothing is expected to listen on port 1, so a client that obeyed any of these variables would
  // fail to connect. The exemption variables are removed because they could exempt loopback and
  // hide that.
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    ::setenv(name, "http://127.0.0.1:1", 1);
  }
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  auto r = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
}

TEST_F(Live, NoSessionSendsNothing) {
  FakeKeyStore empty;
  // The missing session is found before any network use, which the empty request list confirms.
  EXPECT_EQ(api_call(data_.path(), empty.keys(), "GET", "/me").error(), "not linked");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(Live, ExpiredTokenRenewsOnceAndRetriesOnce) {
  expire();
  // Must be read before the call, which overwrites the stored session when the renewal succeeds.
  const Session before = stored();
  auto r = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  // The refused call is followed by a check of the token against `/devices`. Only when that is
  // refused too is the refresh token spent, and then the first request is repeated once.
  EXPECT_EQ(paths(), (Paths{"GET /api/v1/me", "GET /api/v1/devices", "POST /api/v1/auth/refresh", "GET /api/v1/me"}));

  const Session after = stored();
  EXPECT_EQ(after.user_id, before.user_id);
  EXPECT_EQ(after.device_id, before.device_id);
  EXPECT_NE(after.access_token, before.access_token);
  EXPECT_NE(after.refresh_token, before.refresh_token);

  const auto refresh = service_.requests_to("/api/v1/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  // The renewal identifies itself by the refresh token in its body alone; the expired access token
  // is not sent along.
  EXPECT_FALSE(refresh[0]["headers"].contains("authorization"));
  EXPECT_EQ(refresh[0]["headers"]["content-type"], "application/json; charset=utf-8");
  // Pins the exact text, including the line breaks and the indent of two spaces, and shows that
  // the old refresh token is the one spent.
  EXPECT_EQ(refresh[0]["body"], "{\n  \"refreshToken\": \"" + before.refresh_token + "\"\n}");
  const auto me = service_.requests_to("/api/v1/me");
  EXPECT_EQ(me.back()["headers"]["authorization"], "Bearer " + after.access_token);
}

TEST_F(Live, SecondRefusalIsHandedBackWithoutAThirdSend) {
  // The check finds the token good, so no renewal; the repeated request is refused again.
  service_.script({{"path", "/api/v1/me"}, {"times", 2}, {"status", 401}, {"body", {{"code", "nope"}}}});
  auto r = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body["code"], "nope");
  // The check in the middle is not scripted and passes, so no refresh token is spent on a refusal
  // that a new access token would not cure. The second 401 reaches the caller as an ordinary
  // answer with its body.
  EXPECT_EQ(paths(), (Paths{"GET /api/v1/me", "GET /api/v1/devices", "GET /api/v1/me"}));
}

TEST_F(Live, RefusedRenewalGivesRelinkAfterFourLooks) {
  expire();
  service_.script({{"path", "/api/v1/auth/refresh"}, {"status", 401}, {"body", {{"code", "invalid_refresh_token"}}}});
  // Measured on the real steady clock, as the client's own clock is sped up here.
  const auto started = std::chrono::steady_clock::now();
  auto r = api_call(data_.path(), keys(), "GET", "/me");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.error(), "relink");
  // The looks add up to 200 ms at this speed; 190 leaves a little room for rounding.
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_EQ(stored(), session()) << "the session is left as it was";
  // The waiting does not send the refresh token again.
  EXPECT_EQ(service_.requests_to("/api/v1/auth/refresh").size(), 1u);
}

TEST_F(Live, UpgradeRequiredWithoutRenewal) {
  service_.script({{"path", "/api/v1/me"}, {"status", 426}});
  EXPECT_EQ(api_call(data_.path(), keys(), "GET", "/me").error(), "update_required");
  // A 426 ends the call at once: no check, no renewal and no repeat.
  EXPECT_EQ(paths(), (Paths{"GET /api/v1/me"}));

  // A 426 to the renewal's check gives the same word.
  service_.control("POST", "/_test/reset");
  expire();
  service_.script({{"path", "/api/v1/devices"}, {"status", 426}});
  EXPECT_EQ(api_call(data_.path(), keys(), "GET", "/me").error(), "update_required");
  // The check's 426 stops the renewal before the refresh token is sent.
  EXPECT_EQ(paths(), (Paths{"GET /api/v1/me", "GET /api/v1/devices"}));
}

TEST_F(Live, RevokedDeviceWipesTheLocalData) {
  const fs::path d = data_.path();
  for (const char* name : {"history.sealed", "diag.log", "diag.log.1"}) std::ofstream(d / name) << "x";
  // Each directory gets a nested file, so removing only empty directories would not be enough to
  // pass.
  for (const char* name : {"core", "files", "tmp", "avatars", "stickers", "wallpapers", "wallpapers-served"}) {
    fs::create_directories(d / name / "inner");
    std::ofstream(d / name / "inner" / "f") << "x";
  }
  std::ofstream(d / "server_clock") << "12 34";
  Settings s;
  s.lang = "nl";
  // Settings are wiped in part: the chat's entry must go while the language stays, so deleting the
  // whole file would fail as surely as leaving it alone.
  s.ground_chats["c"] = ChatGround{"k", {}, {}};
  ASSERT_TRUE(settings_save(d, s));
  // Together with the session from `SetUp` these fill the store, and the wipe has to bring its
  // size to zero.
  for (const char* e : {kEntryStorageKey, kEntryVaultKey, kEntryLockCode, kEntryLockDuress}) store_.put(e, "secret");

  service_.control("POST", "/_test/devices/" + device_["deviceId"].get<std::string>() + "/revoke");
  // The word "unlinked" is given for a revoked device once the wipe has succeeded; the checks
  // below look at what the wipe removed and what it left.
  EXPECT_EQ(api_call(d, keys(), "GET", "/me").error(), "unlinked");

  EXPECT_EQ(store_.size(), 0u);
  for (const char* name : {"core", "history.sealed", "files", "tmp", "avatars", "stickers", "wallpapers", "wallpapers-served",
                           "diag.log", "diag.log.1"}) {
    EXPECT_FALSE(fs::exists(d / name)) << name;
  }
  EXPECT_TRUE(fs::exists(d / "server_clock"));
  EXPECT_EQ(settings_load(d).lang, "nl");
  EXPECT_TRUE(settings_load(d).ground_chats.empty());
  // Without a session every later call is "not linked".
  EXPECT_EQ(api_call(d, keys(), "GET", "/me").error(), "not linked");
}

TEST_F(Live, FailedWipeIsReportedNotUnlinked) {
  // With deletion failing, the wipe cannot finish. The caller must get an error that says so,
  // because "unlinked" would claim that the local data is gone.
  store_.fail_delete("the system's key store: locked");
  service_.control("POST", "/_test/devices/" + device_["deviceId"].get<std::string>() + "/revoke");
  auto r = session_refresh(data_.path(), keys());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("the local data could not be wiped: ")) << r.error();
}

TEST_F(Live, TokenDoesNotFollowARedirectToAnotherOrigin) {
  DevService other;
  TempDir bundle_dir;
  // Each service comes with its own CA file and the hook takes a single path, so both certificates
  // are joined in one bundle.
  const fs::path bundle = bundle_dir.path() / "bundle.pem";
  {
    // The inner block closes the stream, so the bundle is fully written before the client is
    // pointed at it.
    std::ofstream out(bundle);
    out << std::ifstream(service_.ca()).rdbuf() << std::ifstream(other.ca()).rdbuf();
  }
  test_hooks::set_extra_ca_file(bundle.string());

  struct Case {
    std::string location;
    // The service whose record is searched for the landing request. The localhost row reaches the
    // same process as the first two, yet counts as another origin.
    const DevService* lands_on;
    bool keeps_token;
  } cases[] = {
      {"/api/v1/landing", &service_, true},
      {service_.origin() + "/api/v1/landing", &service_, true},
      {other.origin() + "/api/v1/landing", &other, false},
      {service_.origin("localhost") + "/api/v1/landing", &service_, false},  // another host name is another origin
  };
  for (const auto& c : cases) {
    // Both services are cleared, as either may hold the landing of the row before.
    for (const DevService* s : std::initializer_list<const DevService*>{&service_, &other}) s->control("POST", "/_test/reset");
    service_.script({{"path", "/api/v1/me"}, {"status", 307}, {"headers", {{"location", c.location}}}});
    c.lands_on->script({{"path", "/api/v1/landing"}, {"status", 200}, {"body", {{"landed", true}}}});
    auto r = api_call(data_.path(), keys(), "GET", "/me");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body["landed"], true) << c.location;
    const auto landed = c.lands_on->requests_to("/api/v1/landing");
    ASSERT_EQ(landed.size(), 1u) << c.location;
    // Only the token depends on the origin. The landing must be reached in every row, and the user
    // agent goes along in all of them.
    EXPECT_EQ(landed[0]["headers"].contains("authorization"), c.keeps_token) << c.location;
    EXPECT_EQ(landed[0]["headers"]["user-agent"], user_agent());
  }

  // A chain that comes back to the first origin stays without the token.
  for (const DevService* s : std::initializer_list<const DevService*>{&service_, &other}) s->control("POST", "/_test/reset");
  service_.script({{"path", "/api/v1/me"}, {"status", 302}, {"headers", {{"location", other.origin() + "/api/v1/hop"}}}});
  other.script({{"path", "/api/v1/hop"}, {"status", 302}, {"headers", {{"location", service_.origin() + "/api/v1/back"}}}});
  service_.script({{"path", "/api/v1/back"}, {"status", 200}, {"body", json::object()}});
  ASSERT_TRUE(api_call(data_.path(), keys(), "GET", "/me"));
  const auto back = service_.requests_to("/api/v1/back");
  ASSERT_EQ(back.size(), 1u);
  // Losing the token is final for the chain. A client that compared each hop only with the first
  // origin would add it again here.
  EXPECT_FALSE(back[0]["headers"].contains("authorization"));
}

TEST_F(Live, RedirectLoopEndsAsNoConnection) {
  // With `times` at 0 the script goes on answering, so the loop does not run out by itself.
  service_.script({{"path", "/api/v1/me"}, {"times", 0}, {"status", 302}, {"headers", {{"location", "/api/v1/me"}}}});
  auto r = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no connection to the server: ")) << r.error();
  // Eleven is the first request plus ten followed redirects; the next redirect is refused and
  // reported like a transport failure.
  EXPECT_EQ(service_.requests_to("/api/v1/me").size(), 11u);
}

TEST_F(Live, CallersRefusedAtOnceSpendOneRefreshToken) {
  expire();
  std::vector<std::thread> callers;
  // Sized before the threads start and not resized after, so each thread writes its own element
  // without a lock. The filler error would expose a slot that was not written.
  std::vector<Result<ApiAnswer>> results(6, fail("not run"));
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    callers.emplace_back([&, i] { results[i] = api_call(data_.path(), keys(), "GET", "/devices"); });
  }
  for (auto& t : callers) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
  }
  // Six callers share one renewal. Those that did not do it themselves go on with the tokens it
  // stored, as all six end with 200.
  EXPECT_EQ(service_.requests_to("/api/v1/auth/refresh").size(), 1u);
}

TEST_F(Live, TransportFailures) {
  // A dropped connection.
  service_.script({{"path", "/api/v1/me"}, {"times", 0}, {"drop", true}});
  // The script drops every request, so a repeat by the client would not turn this into a success.
  auto dropped = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("no connection to the server: ")) << dropped.error();

  // Nothing listening.
  test_hooks::set_api_base("https://127.0.0.1:1");
  // A refused connection gives the same prefix as a dropped one, so callers can match the start of
  // the text without knowing the cause.
  auto refused = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("no connection to the server: ")) << refused.error();
  // Points the client back at the running service after the dead address above.
  service_.use();

  // A certificate that is not trusted.
  test_hooks::set_extra_ca_file("");
  auto untrusted = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("no connection to the server: ")) << untrusted.error();
}

TEST_F(Live, SlowAnswerHitsTheTimeLimit) {
  set_clock(std::make_shared<ManualClock>(1'700'000'000'000, 40));  // 20 s become 500 ms
  // The service waits in real time, not scaled, so the 3000 ms lie well beyond the client's 500
  // ms.
  service_.script({{"path", "/api/v1/me"}, {"delayMs", 3000}, {"status", 200}});
  const auto started = std::chrono::steady_clock::now();
  auto r = api_call(data_.path(), keys(), "GET", "/me");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no connection to the server: ")) << r.error();
  // The lower bound shows that the client did wait for its limit, the upper one that it gave up
  // before the service answered at 3000 ms.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(Live, BodiesThatAreNotJsonReadAsNull) {
  // The body is judged by its text and not by its content type: "[1,2]" sent as text/plain is
  // still parsed. A missing, malformed or oversized body becomes null, and the status is kept in
  // each row.
  struct Case {
    json script;
    json want;
  } cases[] = {
      {{{"status", 200}}, nullptr},
      {{{"status", 500}, {"bodyText", "<html>oops</html>"}}, nullptr},
      {{{"status", 404}, {"body", {{"code", "gone"}}}}, {{"code", "gone"}}},
      {{{"status", 200}, {"bodyText", "[1,2]"}, {"headers", {{"content-type", "text/plain"}}}}, {1, 2}},
      {{{"status", 200}, {"bodyFill", kAnswerLimit + 1}}, nullptr},
  };
  for (auto& c : cases) {
    // The path is the same for all rows and is added here, which is why the loop takes them by
    // non-const reference.
    c.script["path"] = "/api/v1/thing";
    service_.script(c.script);
    auto r = api_call(data_.path(), keys(), "GET", "/thing");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.script["status"].get<unsigned>());
    EXPECT_EQ(r->body, c.want) << c.script.dump().substr(0, 80);
  }
}

TEST_F(Live, MethodsSendTheirBodies) {
  const json body = {{"name", "x"}};
  // `give` tells whether a body is handed to the call, `sent` and `sent_body` what must arrive.
  // GET and DELETE drop a given body, and an unknown method goes out as POST.
  struct Case {
    const char* method;
    bool give;
    const char* sent;
    std::string sent_body;
  } cases[] = {
      {"GET", true, "GET", ""},
      {"DELETE", true, "DELETE", ""},
      {"POST", false, "POST", ""},
      {"SOMETHING", true, "POST", api_json_text(body)},
      {"PUT", true, "PUT", api_json_text(body)},
      {"PATCH", true, "PATCH", api_json_text(body)},
  };
  for (const auto& c : cases) {
    service_.control("POST", "/_test/reset");
    service_.script({{"path", "/api/v1/echo"}, {"status", 204}});
    auto r = api_call(data_.path(), keys(), c.method, "/echo?q=1", c.give ? &body : nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 204);
    const auto got = service_.requests_to("/api/v1/echo");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], c.sent) << c.method;
    // The query is part of the recorded target, while the request is still looked up by its bare
    // path.
    EXPECT_EQ(got[0]["target"], "/api/v1/echo?q=1");
    EXPECT_EQ(got[0]["body"], c.sent_body) << c.method;
    EXPECT_EQ(got[0]["headers"].contains("content-type"), !c.sent_body.empty()) << c.method;
    // A POST without a body must state a length of zero instead of leaving the header out.
    if (std::string(c.sent) == "POST" && c.sent_body.empty()) {
      EXPECT_EQ(got[0]["headers"]["content-length"], "0");
    }
  }
}

TEST_F(Live, RenewalAnswerWithoutBothTokensIsOffline) {
  expire();
  service_.script({{"path", "/api/v1/auth/refresh"}, {"status", 200}, {"body", {{"accessToken", "new"}, {"refreshToken", ""}}}});
  // A 200 is not enough: the answer must bring both tokens. The access token "new" is dropped and
  // the stored pair stays whole.
  EXPECT_EQ(api_call(data_.path(), keys(), "GET", "/me").error(), "offline");
  EXPECT_EQ(stored(), session());

  service_.script({{"path", "/api/v1/auth/refresh"}, {"status", 503}});
  // Called directly, the renewal returns "offline" as its value, whereas `api_call` above hands
  // the same word back as its error.
  EXPECT_EQ(session_refresh(data_.path(), keys()).value(), "offline");
  // The check comes before the refresh, so a 500 here ends the renewal without spending the
  // refresh token.
  service_.script({{"path", "/api/v1/devices"}, {"status", 500}});
  EXPECT_EQ(session_refresh(data_.path(), keys()).value(), "offline");
}

TEST_F(Live, FailedKeyStoreWriteKeepsTheOldSession) {
  expire();
  store_.fail_set("the system's key store: read-only");
  // The key store's own message reaches the caller unchanged, and the first request is not
  // reported as a success although the service did renew.
  EXPECT_EQ(api_call(data_.path(), keys(), "GET", "/me").error(), "the system's key store: read-only");
  EXPECT_EQ(stored(), session());
}

TEST_F(Live, CheckThatPassesNeedsNoLockAndNoRenewal) {
  // The token is still good, so the check alone settles it; the whole renewal is one request.
  EXPECT_EQ(session_refresh(data_.path(), keys()).value(), "ok");
  EXPECT_EQ(paths(), (Paths{"GET /api/v1/devices"}));
  EXPECT_EQ(stored(), session());
}

TEST_F(Live, SignOutEndsTheSessionOnTheService) {
  // Sign-out works on the session it is given. The store still holds the old one, which is why the
  // call below has tokens to send and ends in "relink" and not in "not linked".
  session_sign_out(session());
  EXPECT_EQ(paths(), (Paths{"POST /api/v1/auth/logout"}));
  // The device has left the account: its token is no longer taken.
  EXPECT_EQ(api_call(data_.path(), keys(), "GET", "/me").error(), "relink");
}

TEST_F(Live, SignOutWithAnExpiredTokenRenewsThenLogsOut) {
  expire();
  session_sign_out(session());
  // Unlike an ordinary call, sign-out goes from the refused logout straight to the refresh,
  // without the check against `/devices`.
  EXPECT_EQ(paths(), (Paths{"POST /api/v1/auth/logout", "POST /api/v1/auth/refresh", "POST /api/v1/auth/logout"}));
  const auto logouts = service_.requests_to("/api/v1/auth/logout");
  // The second logout must carry the renewed token; the old one had just been refused.
  EXPECT_NE(logouts[0]["headers"]["authorization"], logouts[1]["headers"]["authorization"]);
  // Seen from another device of the account, this one is gone.
  const json phone = service_.control("POST", "/_test/devices", {{"userId", device_["userId"]}, {"platform", "android"}});
  FakeKeyStore other;
  // A second store stands for a second device of the same user, as the first device can no longer
  // ask for the list.
  other.put(kEntrySession, session_to_json({phone["userId"], phone["deviceId"], phone["accessToken"], phone["refreshToken"]}));
  auto list = api_call(data_.path(), other.keys(), "GET", "/devices");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->body.size(), 1u);
  EXPECT_EQ(list->body[0]["id"], phone["deviceId"]);
}

TEST(DevServiceState, RestartKeepsAccounts) {
  TempDir dir;
  json device;
  {
    // The inner block ends the first service before the second opens the same directory. `dir` and
    // `device` are declared outside because both are needed after it.
    DevService first(dir.path());
    first.use();
    device = first.account();
  }
  DevService second(dir.path());
  second.use();
  FakeKeyStore store;
  store.put(kEntrySession, session_to_json({device["userId"], device["deviceId"], device["accessToken"], device["refreshToken"]}));
  TempDir data;
  auto r = api_call(data.path(), store.keys(), "GET", "/devices");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->body.is_array());
  // Exactly one device shows that the restart neither lost the account's device nor added another,
  // and the old access token is still accepted.
  ASSERT_EQ(r->body.size(), 1u);
  EXPECT_EQ(r->body[0]["id"], device["deviceId"]);
  EXPECT_EQ(r->body[0]["current"], true);
  // There is no fixture here to do this, so the hooks are put back by hand.
  test_hooks::set_api_base("");
  test_hooks::set_extra_ca_file("");
}

// The renewal's answer sends the refresh token elsewhere: to plain http, or to another https
// origin. The client takes neither hop, so nothing connects there and the session stays.
TEST_F(Live, RenewalRedirectedAwayTakesNoHopAndKeepsTheSession) {
  LoopbackListener plain;
  // Uses the service's own certificate, which the client trusts. A missing connection then comes
  // from the redirect rule and not from a failed handshake.
  LoopbackListener other(service_.dir() / "cert.pem", service_.dir() / "key.pem");
  // Once is enough for all rows: no renewal succeeds, and the reset in the loop leaves the token
  // expired.
  expire();
  struct Case {
    unsigned status;
    std::string location;
    // Null where the target is the service itself. Those rows rely on the list of paths, where a
    // second POST to the refresh address would show a hop that was taken.
    const LoopbackListener* listener;
  } cases[] = {
      {307, plain.origin() + "/x", &plain},
      {308, plain.origin() + "/x", &plain},
      {307, other.origin() + "/x", &other},
      {308, other.origin() + "/x", &other},
      {307, "http://127.0.0.1:" + std::to_string(service_.port()) + "/api/v1/auth/refresh", nullptr},  // same host, plain http
      {308, service_.origin("localhost") + "/api/v1/auth/refresh", nullptr},  // same service under another name
  };
  for (const auto& c : cases) {
    service_.control("POST", "/_test/reset");
    service_.script({{"path", "/api/v1/auth/refresh"}, {"status", c.status}, {"headers", {{"location", c.location}}}});
    auto r = api_call(data_.path(), keys(), "GET", "/devices");
    // The renewal's transport failure is its word "offline"; the session is as it was.
    EXPECT_EQ(r.error(), "offline") << c.location;
    EXPECT_EQ(stored(), session()) << c.location;
    EXPECT_EQ(paths(), (Paths{"GET /api/v1/devices", "GET /api/v1/devices", "POST /api/v1/auth/refresh"})) << c.location;
    // The counts are never reset, so zero here covers this row and all rows before it.
    EXPECT_EQ(plain.connections() + other.connections(), 0u) << c.location;
  }
}

// A request with a body follows a redirect only to its own origin, never down to http; a
// body-less one may go to another origin, without its credentials.
TEST_F(Live, RedirectsOfRequestsWithBodies) {
  LoopbackListener plain;
  LoopbackListener other(service_.dir() / "cert.pem", service_.dir() / "key.pem");
  const json body = {{"secret", "s3cret"}};
  // The same body is handed to each call. Whether it counts for the redirect depends on whether
  // the method sends it, so the GET rows are body-less all the same.
  struct Case {
    const char* method;
    unsigned status;
    std::string location;
    const LoopbackListener* reached;  // the listener the request ends at; none: refused
  } cases[] = {
      {"POST", 307, plain.origin() + "/x", nullptr},
      {"PUT", 308, plain.origin() + "/x", nullptr},
      {"POST", 307, other.origin() + "/x", nullptr},
      {"PATCH", 308, other.origin() + "/x", nullptr},
      {"PUT", 301, other.origin() + "/x", nullptr},  // 301 keeps the body of a PUT
      {"GET", 302, plain.origin() + "/x", nullptr},  // no way down to http, even without a body
      {"GET", 307, other.origin() + "/x", &other},
      {"POST", 303, other.origin() + "/x", &other},  // becomes a GET without the body
  };
  for (const auto& c : cases) {
    // The listeners count over the whole test, so each row compares with the number at its own
    // start.
    const std::size_t before = plain.connections() + other.connections();
    service_.control("POST", "/_test/reset");
    service_.script({{"path", "/api/v1/thing"}, {"status", c.status}, {"headers", {{"location", c.location}}}});
    auto r = api_call(data_.path(), keys(), c.method, "/thing", &body);
    const std::string what = std::string(c.method) + " " + std::to_string(c.status) + " " + c.location;
    if (c.reached == nullptr) {
      ASSERT_FALSE(r) << what;
      EXPECT_TRUE(r.error().starts_with("no connection to the server: ")) << r.error();
      EXPECT_EQ(plain.connections() + other.connections(), before) << what;
    } else {
      ASSERT_TRUE(r) << what << ": " << r.error();
      EXPECT_EQ(r->body["landed"], true) << what;
      ASSERT_EQ(plain.connections() + other.connections(), before + 1) << what;
      // The listener stores a request before answering it, so after a successful call the last
      // entry is the one just sent.
      const std::string sent = c.reached->requests().back();
      EXPECT_TRUE(sent.starts_with("GET /x ")) << sent;
      EXPECT_EQ(sent.find("s3cret"), std::string::npos) << sent;
      // Left without its first letter so that both "Authorization" and "authorization" would be
      // found.
      EXPECT_EQ(sent.find("uthorization"), std::string::npos) << sent;
    }
    // A refused hop must not lead to the first request being sent again.
    EXPECT_EQ(service_.requests_to("/api/v1/thing").size(), 1u) << what;
  }

  // The same origin takes the body along, token and all.
  service_.control("POST", "/_test/reset");
  service_.script({{"path", "/api/v1/thing"}, {"status", 308}, {"headers", {{"location", "/api/v1/landing"}}}});
  service_.script({{"path", "/api/v1/landing"}, {"status", 200}, {"body", {{"landed", true}}}});
  auto same = api_call(data_.path(), keys(), "POST", "/thing", &body);
  ASSERT_TRUE(same) << same.error();
  const auto landed = service_.requests_to("/api/v1/landing");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0]["method"], "POST");
  // A 308 keeps method and body, so the landing gets the same text as the first request.
  EXPECT_EQ(landed[0]["body"], api_json_text(body));
  EXPECT_EQ(landed[0]["headers"]["authorization"], "Bearer " + device_["accessToken"].get<std::string>());
}

TEST_F(Live, DeeplyNestedAnswersAreRefusedAndTheClientGoesOn) {
  // 200,000 bytes of valid JSON, 100,000 levels deep. The size check further down shows that the
  // body arrives whole, so it is the depth that is refused and not the length.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  service_.script({{"path", "/api/v1/thing"}, {"times", 2}, {"status", 200}, {"bodyText", deep}});
  auto r = api_call(data_.path(), keys(), "GET", "/thing");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  // The plain call hides the depth error: the caller sees the 200 with a null body, as for other
  // text that cannot be read.
  EXPECT_TRUE(r->body.is_null());

  const auto client = api_agent();
  // Goes one level lower to get the raw answer before parsing. The lambda builds the request anew
  // from the token it is handed, so a repeat after a renewal would carry the new one.
  auto raw = api_send(data_.path(), keys(), [&](const std::string& token) { return client->send(api_request("GET", "/thing", token, nullptr)); });
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->body.size(), deep.size());
  // Parsing on its own does name the reason, which `api_call` turned into null above.
  EXPECT_EQ(api_answer(*raw).error(), "the answer is nested deeper than 128 levels");

  auto next = api_call(data_.path(), keys(), "GET", "/me");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->body["id"], device_["userId"]);
}

TEST(DevServiceControl, BodyFillIsCappedAt64MiB) {
  DevService service;
  service.use();
  // Posts the script by hand because the test needs the status of that request. -1 stands for no
  // answer at all and cannot be mistaken for a status.
  auto script = [&](json fill) {
    HttpRequest request;
    request.method = "POST";
    request.url = service.origin() + "/_test/script";
    request.body = json{{"path", "/api/v1/fill"}, {"status", 200}, {"bodyFill", fill}}.dump();
    request.headers.push_back({"content-type", "application/json"});
    auto answer = api_agent()->send(request);
    return answer ? static_cast<int>(answer->status) : -1;
  };
  constexpr std::uint64_t kCap = 64ull * 1024 * 1024;
  // One byte over the cap of 67108864, then 2^40, then the largest 64-bit value, which would wrap
  // if anything were added to it before the comparison.
  for (const std::uint64_t too_much : {kCap + 1, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    EXPECT_EQ(script(too_much), 400) << too_much;
  }
  EXPECT_EQ(script(kCap), 200);
  // The service still serves, and the script it took answers with the whole fill.
  HttpRequest fetch;
  fetch.url = service.origin() + "/api/v1/fill";
  // The limit has to be raised to the size of the fill. A body of exactly that size is kept whole,
  // since only more than the limit counts as over.
  fetch.body_limit = kCap;
  auto filled = api_agent()->send(fetch);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(filled->status, 200);
  EXPECT_EQ(filled->body.size(), kCap);
  EXPECT_FALSE(filled->body_over_limit);
  test_hooks::set_api_base("");
  test_hooks::set_extra_ca_file("");
}
