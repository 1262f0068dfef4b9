// The stored session's form, the local data wipe, and the pieces of the client that need no
// service: the user agent, JSON bodies and the redirect rule for credentials.
#include <fstream>

#include <gtest/gtest.h>

#include "service/fake_key_store.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "service/settings.hpp"
#include "service/strict_json.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace melvok_desktop;
using namespace melvok_desktop::service;
using melvok_test::FakeKeyStore;
using melvok_test::TempDir;

// The quote inside the user id makes the writer escape it, and reading the text back must give an
// equal Session. The literal also pins the member order and the absence of spaces, so a reordered
// writer fails here although the reader takes the keys in any order.
TEST(SessionForm, StoredFormIsCompactAndOrdered) {
  Session s{"u\"1", "d1", "acc", "ref"};
  EXPECT_EQ(session_to_json(s), R"({"user_id":"u\"1","device_id":"d1","access_token":"acc","refresh_token":"ref"})");
  EXPECT_EQ(session_from_json(session_to_json(s)), s);
}

// An object may hold its keys in any order and may carry unknown ones; an array is read by
// position and needs exactly four elements, so three and five both fail. A missing key, a key
// repeated with the same value, a number or null for a text, and trailing text each give no
// session at all, not a half-filled one.
TEST(SessionForm, ReaderTable) {
  const Session full{"u", "d", "a", "r"};
  struct Case {
    const char* text;
    std::optional<Session> want;
  } cases[] = {
      {R"({"refresh_token":"r","access_token":"a","device_id":"d","user_id":"u"})", full},
      {R"({"user_id":"u","device_id":"d","access_token":"a","refresh_token":"r","extra":{"x":[1]}})", full},
      {R"(["u","d","a","r"])", full},
      {R"(["u","d","a"])", std::nullopt},
      {R"(["u","d","a","r","x"])", std::nullopt},
      {R"({"user_id":"u","device_id":"d","access_token":"a"})", std::nullopt},
      {R"({"user_id":"u","user_id":"u","device_id":"d","access_token":"a","refresh_token":"r"})", std::nullopt},
      {R"({"user_id":1,"device_id":"d","access_token":"a","refresh_token":"r"})", std::nullopt},
      {R"({"user_id":null,"device_id":"d","access_token":"a","refresh_token":"r"})", std::nullopt},
      {R"({"user_id":"u","device_id":"d","access_token":"a","refresh_token":"r"} trailing)", std::nullopt},
      {"{broken", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_from_json(c.text), c.want) << c.text;
}

// The steps share one store and build on each other: empty, unreadable, good, then failing. For
// the access token, an empty store and an unreadable entry are the same "not linked".
TEST(SessionForm, LoadAndAccessToken) {
  FakeKeyStore store;
  auto keys = store.keys();
  // The outer result says whether the store could be read, the inner optional whether it held a
  // session. An empty store is therefore a success with nothing inside, which is why two checks
  // follow.
  auto none = session_load(keys);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(session_access_token(keys).error(), "not linked");

  store.put(kEntrySession, "not json");
  EXPECT_EQ(session_access_token(keys).error(), "not linked");

  store.put(kEntrySession, session_to_json({"u", "d", "tok", "ref"}));
  EXPECT_EQ(session_access_token(keys).value(), "tok");

  // The good session is still stored, but reads now fail. The store's own message must come
  // through unchanged, so that a locked store is not mistaken for a device that was never linked.
  store.fail_get("the system's key store: locked");
  EXPECT_EQ(session_load(keys).error(), "the system's key store: locked");
  EXPECT_EQ(session_access_token(keys).error(), "the system's key store: locked");
}

// A missing session and an unreadable one both end in the value "relink", not in an error, while
// an ordinary call in the same state fails with "not linked".
TEST(SessionRefresh, WithoutSessionIsRelinkAndSendsNothing) {
  FakeKeyStore store;
  TempDir dir;
  test_hooks::set_api_base("https://127.0.0.1:1");  // nothing listens there
  EXPECT_EQ(session_refresh(dir.path(), store.keys()).value(), "relink");
  store.put(kEntrySession, "[broken");
  EXPECT_EQ(session_refresh(dir.path(), store.keys()).value(), "relink");
  EXPECT_EQ(api_call(dir.path(), store.keys(), "GET", "/me").error(), "not linked");
  // The base address is state shared by the whole process, so it is set again before leaving;
  // otherwise later tests in the same run would inherit the unreachable address.
  test_hooks::set_api_base("");
}

namespace {

// The folders come first because an ofstream does not create them and would fail without a word.
// The stream is a temporary that closes at the end of its statement, so the file is complete on
// return.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The names that must be gone from the data folder after a wipe. Not each of them is created
// beforehand, and an absent one must not make the wipe fail.
const char* kWiped[] = {"core", "history.sealed", "files", "tmp", "avatars", "stickers", "wallpapers", "wallpapers-served", "diag.log", "diag.log.1"};

}  // namespace

// Both kinds of content are set up side by side, what must go and what must stay, and one wipe has
// to separate them. Secrets are matched by entry name and by context, so a foreign entry and the
// same entry under another context both survive.
TEST(LocalDataWipe, RemovesSecretsAndDataAndKeepsTheRest) {
  TempDir dir, outside;
  const fs::path d = dir.path();
  touch(d / "core" / "melvok-crypto.db");
  touch(d / "history.sealed");
  touch(d / "files" / "a" / "b.bin");
  fs::create_directories(d / "tmp");
  touch(d / "avatars" / "x.png");
  // Links are removed, not followed.
  touch(outside.path() / "precious");
  fs::create_directories(outside.path() / "folder");
  touch(outside.path() / "folder" / "keep");
  // One link leads to a file and one to a folder with content. A recursive removal that went
  // through the second would delete "keep", which lies outside the data folder.
  fs::create_symlink(outside.path() / "precious", d / "stickers");
  fs::create_directory_symlink(outside.path() / "folder", d / "wallpapers");
  touch(d / "diag.log");
  touch(d / "diag.log.1");
  touch(d / "server_clock", "5 6");
  touch(d / "running.lock");
  touch(d / "dragout" / "f");
  // The saved settings hold one value to keep and one to lose: lock_on must still be true
  // afterwards, while the backgrounds per conversation are emptied. The wipe therefore has to
  // change the settings and not just delete or skip their file.
  Settings s;
  s.lock_on = true;
  s.ground_chats["c1"] = ChatGround{"k", 1, 2};
  ASSERT_TRUE(settings_save(d, s));

  FakeKeyStore store;
  for (const char* e : {kEntryStorageKey, kEntrySession, kEntryVaultKey, kEntryLockCode, kEntryLockDuress}) store.put(e, "secret");
  store.put("other-entry", "kept");
  store.put(kEntrySession, "x", "another-context");

  ASSERT_TRUE(local_data_wipe(d, "com.melvok.desktop", store.keys().del));

  // symlink_status looks at the link itself. A plain exists follows links, so a leftover link
  // whose target had vanished would count as gone.
  for (const char* name : kWiped) EXPECT_FALSE(fs::exists(fs::symlink_status(d / name))) << name;
  EXPECT_TRUE(fs::exists(outside.path() / "precious"));
  EXPECT_TRUE(fs::exists(outside.path() / "folder" / "keep"));
  EXPECT_TRUE(fs::exists(d / "server_clock"));
  EXPECT_TRUE(fs::exists(d / "running.lock"));
  EXPECT_TRUE(fs::exists(d / "dragout" / "f"));
  const Settings after = settings_load(d);
  EXPECT_TRUE(after.lock_on) << "the settings stay";
  EXPECT_TRUE(after.ground_chats.empty());
  // Seven entries were put and five belong to the wipe, which leaves the two looked up next.
  EXPECT_EQ(store.size(), 2u);
  EXPECT_TRUE(store.get("other-entry"));
  EXPECT_TRUE(store.get(kEntrySession, "another-context"));

  // Again, with nothing left: still fine.
  EXPECT_TRUE(local_data_wipe(d, "com.melvok.desktop", store.keys().del));
}

// One failing step must not stop the others: the key store refuses to delete, yet the sealed
// history still disappears. The error starts with a common text and names the entry followed by
// the store's own reason.
TEST(LocalDataWipe, FailuresAreReportedAfterEveryStepWasTried) {
  TempDir dir;
  touch(dir.path() / "history.sealed");
  FakeKeyStore store;
  store.put(kEntrySession, "s");
  store.fail_delete("the system's key store: locked");
  auto r = local_data_wipe(dir.path(), "com.melvok.desktop", store.keys().del);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("the local data could not be wiped: ")) << r.error();
  EXPECT_NE(r.error().find("session: the system's key store: locked"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dir.path() / "history.sealed")) << "the files went all the same";

  // A relative data directory never removes anything relative to the working folder.
  store.fail_delete(std::nullopt);
  // Deleting from the key store works again here, so the failure comes from the path alone.
  auto rel = local_data_wipe("relative/dir", "com.melvok.desktop", store.keys().del);
  ASSERT_FALSE(rel);
  EXPECT_NE(rel.error().find("not an absolute path"), std::string::npos);
}

// The second text counts only when the first is absent. Quotes and white space around the value
// are stripped, and what remains must look like a version of at most 16 characters: "bookworm"
// becomes "0", as does an empty value. The key must start its line, so a leading space hides it.
TEST(UserAgent, SystemVersionTable) {
  const std::string prefix = "Melvok-Linux/" + std::string(app_version()) + " (" + std::to_string(app_build()) + "; Linux ";
  // nullopt stands for a file that is not there, which differs from a file without a usable
  // version: only the former lets usr be read.
  struct Case {
    std::optional<std::string> etc, usr;
    const char* version;
  } cases[] = {
      {"NAME=x\nVERSION_ID=\"12\"\n", std::nullopt, "12"},
      {"VERSION_ID=22.04\n", std::nullopt, "22.04"},
      {"VERSION_ID=  \"\"24.10\"\"  \r\n", std::nullopt, "24.10"},
      {"VERSION_ID=bookworm\n", std::nullopt, "0"},
      {"VERSION_ID=12345678901234567\n", std::nullopt, "0"},   // 17 characters
      {"VERSION_ID=1234567890123456\n", std::nullopt, "1234567890123456"},
      {"NAME=x\n", "VERSION_ID=9\n", "0"},                    // a useless /etc file is final
      {std::nullopt, "VERSION_ID=9\n", "9"},
      {std::nullopt, std::nullopt, "0"},
      {"VERSION_ID=\nVERSION_ID=5\n", std::nullopt, "0"},     // only the first line counts
      {"VERSION_ID=\"\"\n", std::nullopt, "0"},
      {" VERSION_ID=5\n", std::nullopt, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_agent_build(c.etc, c.usr), prefix + c.version + ")") << c.etc.value_or("<none>");
  }
  EXPECT_TRUE(user_agent().starts_with(prefix));
  // These two literals have to be changed together with the program's version and build number.
  EXPECT_EQ(std::string(app_version()), "0.1.12");
  EXPECT_EQ(app_build(), 1167u);
}

TEST(ApiRequest, MethodTableAndBodies) {
  // A base without a path of its own gets "/api/v1" appended. The base with a path near the end of
  // this test is kept as given, apart from its closing slash.
  test_hooks::set_api_base("https://service.test:8443");
  EXPECT_EQ(api_base(), "https://service.test:8443/api/v1");
  const nlohmann::json body = {{"a", 1}, {"b", {1, 2}}, {"c", nlohmann::json::object()}};
  // In sent_body, nullopt means that the request has no body, and "" means that it has an empty
  // one. GET and DELETE drop even a body that was given, while PUT and POST without one still
  // carry an empty body.
  struct Case {
    const char* method;
    bool give_body;
    const char* sent_method;
    std::optional<std::string> sent_body;
  } cases[] = {
      {"GET", true, "GET", std::nullopt},
      {"DELETE", true, "DELETE", std::nullopt},
      {"PUT", false, "PUT", ""},
      {"PUT", true, "PUT", api_json_text(body)},
      {"PATCH", true, "PATCH", api_json_text(body)},
      {"POST", false, "POST", ""},
      {"get", true, "POST", api_json_text(body)},  // compared exactly: anything else is a POST
      {"FETCH", false, "POST", ""},
  };
  for (const auto& c : cases) {
    auto r = api_request(c.method, "/x?y=1", "tok", c.give_body ? &body : nullptr);
    EXPECT_EQ(r.method, c.sent_method) << c.method;
    EXPECT_EQ(r.body, c.sent_body) << c.method;
    EXPECT_EQ(r.url, "https://service.test:8443/api/v1/x?y=1");
    // This must be an ASSERT, since the lines below index the first two headers and would read
    // past the end of a shorter list.
    ASSERT_GE(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "user-agent");
    EXPECT_EQ(r.headers[1].name, "authorization");
    EXPECT_EQ(r.headers[1].value, "Bearer tok");
    // The content type is expected only when a body was given and the method carries it. PUT
    // without a body sends an empty one but no type, and GET with a body sends neither.
    const bool typed = r.headers.size() == 3 && r.headers[2].value == "application/json; charset=utf-8";
    EXPECT_EQ(typed, c.give_body && c.sent_body.has_value()) << c.method;
  }
  // Bodies are pinned byte for byte: two spaces of indent, one array element to a line, and an
  // empty object kept as "{}".
  EXPECT_EQ(api_json_text(body), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {}\n}");
  test_hooks::set_api_base("https://other.test/custom/root/");
  EXPECT_EQ(api_base(), "https://other.test/custom/root");
  test_hooks::set_api_base("");
}

// The status is 200 throughout, so each refusal is due to the body alone. An empty body is refused
// too, not read as null.
TEST(ApiAnswer, BodiesThatAreNotOneJsonValueFail) {
  HttpAnswer a;
  a.status = 200;
  for (const char* bad : {"", "not json", "{\"a\":1} extra", "{"}) {
    a.body = bad;
    EXPECT_FALSE(api_answer(a)) << bad;
  }
  a.body = "[1,{\"b\":null}]";
  EXPECT_EQ(api_answer(a).value(), nlohmann::json::parse("[1,{\"b\":null}]"));
  // The body is still the valid text that was just accepted; the flag by itself must make the
  // answer fail.
  a.body_over_limit = true;
  EXPECT_FALSE(api_answer(a));
}

TEST(Redirects, CredentialsStayWithTheFirstHttpsOrigin) {
  struct Case {
    const char* first;
    const char* next;
    bool keeps;
  } cases[] = {
      {"https://a.test/api/v1/me", "https://a.test/other", true},
      {"https://a.test/x", "https://A.TEST:443/y", true},
      {"https://a.test:8443/x", "https://a.test:8443/y?q", true},
      {"https://a.test/x", "https://b.test/x", false},
      {"https://a.test/x", "https://a.test:444/x", false},
      {"https://a.test/x", "http://a.test/x", false},
      {"https://127.0.0.1:8443/x", "https://localhost:8443/x", false},
      {"http://a.test/x", "http://a.test/y", false},  // never over plain http
      {"https://a.test/x", "ftp://a.test/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_keeps_credentials(c.first, c.next), c.keeps) << c.first << " -> " << c.next;

  // A leading slash replaces the whole path, while "devices" replaces only the last segment:
  // "/api/v1/me" becomes "/api/v1/devices". A full address is taken as it stands, and a scheme
  // such as file is refused.
  EXPECT_EQ(redirect_target("https://a.test/api/v1/me", "/api/v1/other").value(), "https://a.test/api/v1/other");
  EXPECT_EQ(redirect_target("https://a.test/api/v1/me", "devices").value(), "https://a.test/api/v1/devices");
  EXPECT_EQ(redirect_target("https://a.test/x", "https://b.test:9/y").value(), "https://b.test:9/y");
  EXPECT_FALSE(redirect_target("https://a.test/x", "file:///etc/passwd"));
  // The origin comes out in lower case with its default port written out, so two origins can be
  // compared as plain texts.
  EXPECT_EQ(url_origin("HTTPS://Example.Test/path").value(), "https://example.test:443");
}

// A repeat is reported at the object that holds it, not at what surrounds it: "/d/0" is marked but
// the array "/d" is not. The empty pointer means the root. The last value wins, hence 3 for "a"
// and 2 for "c" in "b".
TEST(StrictJson, DuplicatesAreFoundWhereTheyAre) {
  auto doc = json_read_strict(R"({"a":1,"b":{"c":1,"c":2},"d":[{"e":1,"e":1}],"a":3})");
  ASSERT_TRUE(doc);
  using P = nlohmann::json::json_pointer;
  EXPECT_TRUE(doc->duplicates_at(P("")));
  EXPECT_TRUE(doc->duplicates_at(P("/b")));
  EXPECT_TRUE(doc->duplicates_at(P("/d/0")));
  EXPECT_FALSE(doc->duplicates_at(P("/d")));
  EXPECT_EQ(doc->value["a"], 3);
  EXPECT_EQ(doc->value["b"]["c"], 2);
  // The last number is the largest unsigned 64-bit value; it must stay an integer, since a double
  // could not hold it exactly.
  auto clean = json_read_strict(R"({"x":{"y":[1,2.5,-3,18446744073709551615]}})");
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->duplicate_keys_in.empty());
  EXPECT_TRUE(clean->value["x"]["y"][1].is_number_float());
  EXPECT_TRUE(clean->value["x"]["y"][2].is_number_integer());
  EXPECT_TRUE(clean->value["x"]["y"][3].is_number_unsigned());
  // One level beyond the limit is refused, and exactly the limit is still read.
  EXPECT_FALSE(json_read_strict(std::string(129, '[') + std::string(129, ']')));
  EXPECT_TRUE(json_read_strict(std::string(128, '[') + std::string(128, ']')));
}

// A request with a body may move only within the first origin, while one without a body may go
// elsewhere. A step from https to http is refused in both cases, even when the port stays 443,
// because the scheme is part of the check.
TEST(Redirects, BodiesStayWithTheFirstOriginAndHttpsNeverFallsToHttp) {
  struct Case {
    const char* from;
    const char* next;
    bool with_body;
    bool taken;
  } cases[] = {
      {"https://a.test/x", "https://a.test/y", true, true},
      {"https://a.test/x", "https://A.TEST:443/y", true, true},
      {"https://a.test/x", "https://b.test/y", true, false},
      {"https://a.test/x", "https://a.test:444/y", true, false},
      {"https://a.test/x", "https://b.test/y", false, true},  // body-less (its credentials are dropped)
      {"https://a.test/x", "http://a.test/y", false, false},
      {"https://a.test/x", "http://a.test/y", true, false},
      {"https://a.test/x", "http://a.test:443/y", false, false},
      {"http://a.test/x", "http://a.test/y", true, true},
      {"http://a.test/x", "https://a.test/y", true, false},  // another origin for the body
      {"http://a.test/x", "https://a.test/y", false, true},
  };
  // redirect_refusal yields something when it refuses, hence the negation against taken.
  for (const auto& c : cases) {
    // The first request went where this hop starts.
    EXPECT_EQ(!redirect_refusal(c.from, c.next, c.from, c.with_body), c.taken) << c.from << " -> " << c.next << " " << c.with_body;
  }
  // A body is held to the first request's origin, not to the hop it comes from.
  EXPECT_TRUE(redirect_refusal("https://b.test/x", "https://b.test/y", "https://a.test/x", true));
  // In a chain from a.test to b.test and back, the body may return: the target is the first origin
  // again, although it differs from the hop's start.
  EXPECT_FALSE(redirect_refusal("https://b.test/x", "https://a.test/y", "https://a.test/x", true));
}

TEST(StrictJson, DepthIsBoundedWithItsOwnFault) {
  // An opening that ends in a colon still needs a value, so a 0 goes into the middle: two levels
  // of "{\"a\":" give {"a":{"a":0}}. The "{\"k\":[" pattern needs none, because an empty array is
  // valid, and it adds two levels per repeat.
  auto nest = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    if (open.ends_with(':')) text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_EQ(kJsonDepthLimit, 128u);
  // Arrays and objects count towards the same limit: the second row wraps 127 objects in one
  // array, which makes 128 levels and is still read.
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {nest(128, "[", "]"), true},
      {nest(127, "{\"a\":", "}").replace(0, 0, "[") + "]", true},
      {nest(129, "[", "]"), false},
      {nest(129, "{\"a\":", "}"), false},
      {nest(100'000, "[", "]"), false},
      {nest(100'000, "{\"k\":[", "]}"), false},
      {std::string(100'000, '[') + "1,x", false},  // broken, but refused for its depth first
  };
  for (const auto& c : cases) {
    auto doc = json_read(c.text);
    EXPECT_EQ(doc.has_value(), c.read) << c.text.substr(0, 40);
    // An unexpected success was already reported by the line above; asking it for an error would
    // not be valid.
    if (!c.read && !doc) {
      EXPECT_EQ(doc.error().fault, JsonFault::too_deep) << c.text.substr(0, 40);
      EXPECT_EQ(doc.error().text, "nested deeper than 128 levels");
      EXPECT_EQ(json_read_strict(c.text).error(), "nested deeper than 128 levels");
      EXPECT_EQ(json_read_value(c.text).error().fault, JsonFault::too_deep);
    }
  }
  // Broken texts within the depth limit get the other fault, so callers can tell the two apart.
  EXPECT_EQ(json_read("[1,").error().fault, JsonFault::not_json);
  EXPECT_EQ(json_read(R"({"a":1} x)").error().fault, JsonFault::not_json);
}

// json_read_value refuses a repeat at any depth, where json_read accepts the text and only lists
// the places. json_read_or_discarded shows the same refusal as a discarded JSON value in place of
// an error.
TEST(StrictJson, ValuesForTheServiceRefuseAKeyGivenTwiceAnywhere) {
  for (const char* text : {R"({"a":1,"a":1})", R"([0,[{"x":1,"y":2,"x":3}]])", R"({"a":{"b":{"c":[{"d":1,"d":1}]}}})"}) {
    auto v = json_read_value(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().fault, JsonFault::duplicate_key) << text;
    EXPECT_TRUE(json_read_or_discarded(text).is_discarded()) << text;
  }
  // The same key in different objects is no repeat: "a" occurs at the root, inside itself and in
  // an array element.
  EXPECT_EQ(json_read_value(R"({"a":{"a":1},"b":[{"a":2}]})").value()["b"][0]["a"], 2);
  // The reporting reader names each place once, with keys escaped as pointers spell them.
  auto doc = json_read(R"([0,[{"x":1,"x":2,"x":3}],{"a/b":{"~":1,"~":2}}])");
  ASSERT_TRUE(doc);
  using P = nlohmann::json::json_pointer;
  // Three "x" in one object give a single entry. The slash in "a/b" is written "~1", since a bare
  // slash would separate two steps of the pointer. Comparing vectors also pins the order of the
  // places.
  EXPECT_EQ(doc->duplicate_keys_in, (std::vector<P>{P("/1/0"), P("/2/a~1b")}));
}

// Each fault of the JSON reader becomes its own message about the answer, so the three cases stay
// distinguishable although the status is 200 in all of them.
TEST(ApiAnswer, DeepOrAmbiguousBodiesFail) {
  HttpAnswer a;
  a.status = 200;
  a.body = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(api_answer(a).error(), "the answer is nested deeper than 128 levels");
  a.body = R"({"accessToken":"a","accessToken":"b"})";
  EXPECT_EQ(api_answer(a).error(), "the answer gives a key twice");
  a.body = "not json";
  EXPECT_EQ(api_answer(a).error(), "the answer is not JSON");
}
