// The development service's people routes over real HTTPS: the own account and person
// records, user names (the rule, reserved and taken names), contact links and their reset,
// the contact list, discovery by number hash with its privacy rule, the away note's key
// version, the photo and about rules, group photos, and the simulated phone's
// profile_publish (its sealed fields opened here with libsodium's AES-256-GCM, an
// implementation other than the one that sealed them) and identity_reset.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <set>

#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

using melvok_test::DevService;
using nlohmann::json;

namespace {

using Bytes = std::vector<unsigned char>;

// One reply of the service. The body is a discarded JSON value when the reply is not JSON, as with
// the empty body of a 204, so check the status or is_object() before reading members.
struct Answer {
  int status = 0;
  json body;
};

// A well-formed id that belongs to no account, chat or photo the tests create. It reaches the "not
// found" answers rather than a refusal of a malformed id.
const std::string kNobody = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Lower-case hex, high half of each byte first, so 0xa7 becomes "a7" and the result has 64
// characters. The case matters: discovery refuses the same hash in capitals.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string b64(const Bytes& bytes) {
  // The length macro counts the terminating zero that libsodium writes. 40 bytes encode to 56
  // characters, so the string starts with 57 and the last one is dropped below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

Bytes unb64(const std::string& text) {
  // Room for the longest possible result: 88 characters give 22 * 3 + 3 = 69 bytes, enough for the
  // 64 they decode to. The real length is cut to afterwards.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // With no end pointer passed, libsodium fails unless the whole text was consumed, so trailing
  // characters and missing padding are errors too. A field that is null never gets here: its
  // conversion to a string throws first.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64: " + text);
  }
  out.resize(length);
  return out;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// AES-256-GCM opening of nonce, then ciphertext with its tag; none when the tag fails.
std::optional<Bytes> gcm_open(const Bytes& key, const unsigned char* nonce, const unsigned char* sealed, std::size_t size,
                              const std::string& aad) {
  // Without this check the subtraction in the next line would wrap around for input shorter than
  // the 16-byte tag.
  if (size < crypto_aead_aes256gcm_ABYTES) return std::nullopt;
  Bytes out(size - crypto_aead_aes256gcm_ABYTES);
  unsigned long long length = 0;
  // The tag covers the associated text as well as the ciphertext, so a wrong aad fails just like a
  // wrong key or a changed byte. The key is read as 32 bytes without a look at its size, which is
  // why the tests assert that size first.
  if (crypto_aead_aes256gcm_decrypt(out.data(), &length, nullptr, sealed, size,
                                    reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nonce, key.data()) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// A profile field: 4-byte key version, 12-byte nonce, ciphertext and tag.
std::optional<std::pair<std::uint32_t, Bytes>> field_open(const Bytes& key, const std::string& user, const std::string& label,
                                                          const Bytes& sealed) {
  // 32 is 4 + 12 + 16, the size of a field sealed from an empty text. Anything shorter cannot hold
  // version, nonce and tag, and the offsets below would run past its end.
  if (sealed.size() < 32) return std::nullopt;
  // Big-endian: the bytes 0, 0, 0, 1 give version 1.
  const std::uint32_t version = (std::uint32_t{sealed[0]} << 24) | (std::uint32_t{sealed[1]} << 16) |
                                (std::uint32_t{sealed[2]} << 8) | sealed[3];
  // The associated text names the owner and the field, so a sealed value put under another person
  // or another label does not open. The spelling must match what the phone sealed with, byte for
  // byte.
  auto plain = gcm_open(key, sealed.data() + 4, sealed.data() + 16, sealed.size() - 16, "melvok profile v1|" + user + "|" + label);
  if (!plain) return std::nullopt;
  return std::pair{version, std::move(*plain)};
}

// gtest builds a new fixture, and with it a new service_, for each test. Tests prepare state
// through control() on the /_test routes and then check what call() gets from /api/v1 as a
// particular device.
class People : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init() gives 0 the first time and 1 when already done, so both count as success. It
    // must come before the AES query, because it is what detects the processor's features.
    ASSERT_GE(sodium_init(), 0);
    // The skip applies to all tests of this fixture, also those that open nothing sealed. gtest
    // still runs TearDown after it.
    if (crypto_aead_aes256gcm_is_available() == 0) GTEST_SKIP() << "this processor lacks the AES instructions libsodium needs";
    service_.use();
  }
  void TearDown() override {
    // The hooks are free functions, so what they were set to would outlast this fixture and reach
    // later tests in the same process.
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }

  json account(const std::string& name, const json& extra = json::object()) {
    json body{{"displayName", name}, {"device", {{"name", name}}}};
    // A shallow merge: a member of extra is added or replaces the default of the same name whole.
    // Passing a "device" would therefore drop the default device's name as well.
    body.update(extra);
    return service_.control("POST", "/_test/accounts", body);
  }
  // A desktop device (with its tokens) of an account made elsewhere.
  json device_of(const std::string& user) { return service_.control("POST", "/_test/devices", {{"userId", user}}); }
  static std::string uid(const json& a) { return a["userId"]; }

  // Sends one request with the device's bearer token. An HTTP refusal comes back as an Answer,
  // while a failure to get any reply throws. Only "accessToken" is read from the device, so a
  // hand-made object can stand for a bad login.
  Answer call(const json& device, const std::string& method, const std::string& path, const json& body = nullptr) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + "/api/v1" + path;
    request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
    // A null body means no body and no content type. An object with a null member, such as
    // {"awayCipher": null}, is not null itself and is sent.
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    auto answer = melvok_desktop::service::api_agent()->send(request);
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    // Parsing without exceptions, since replies such as 204 have nothing to parse.
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }
  // Empty when the reply carries no error code, which lets the tables below write "" for rows that
  // succeed.
  static std::string code(const Answer& a) { return a.body.is_object() ? a.body.value("code", "") : ""; }

  // A simulated phone's account: {userId, deviceId}.
  json phone(const std::string& name) { return service_.control("POST", "/_test/sim/accounts", {{"displayName", name}}); }
  // A phone's history is read after a step: when another phone has made a chat, published or sent
  // something, the tests step the receiver first and then look at what it holds.
  json step(const json& p) { return service_.control("POST", "/_test/sim/" + p["deviceId"].get<std::string>() + "/step", json::object()); }
  // A command the simulated phone refuses surfaces as std::runtime_error, which the publish test
  // relies on for its bad input.
  json sim(const json& p, const std::string& what, const json& body = json::object()) {
    return service_.control("POST", "/_test/sim/" + p["deviceId"].get<std::string>() + "/" + what, body);
  }
  json history(const json& p) { return service_.control("GET", "/_test/sim/" + p["deviceId"].get<std::string>() + "/history"); }

  // The profile key (and its version) a History holds for a person.
  static std::pair<Bytes, std::int64_t> key_in(const json& history, const std::string& user) {
    // value() returns a copy that the loop keeps alive, so iterating it is fine even when the
    // history itself is a temporary. Entries without a profile key are passed over, and finding
    // none throws instead of handing back an empty key.
    for (const json& u : history.value("users", json::array())) {
      if (u.value("id", "") == user && u.contains("profileKey")) return {unb64(u["profileKey"]), u.value("keyVersion", 0)};
    }
    throw std::runtime_error("no profile key for " + user);
  }

  DevService service_;
};

}  // namespace

TEST_F(People, MeAndPersonRecordsCarryTheWholeProfile) {
  const json ada = account("Ada", {{"nameTone", 4}, {"pinSet", true}, {"privacy", {{"photo", "contacts"}}}});
  const json ben = account("Ben");
  auto me = call(ada, "GET", "/me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["id"], uid(ada));
  EXPECT_EQ(me.body["pinSet"], true);
  EXPECT_EQ(me.body["privacy"]["photo"], "contacts");
  EXPECT_EQ(me.body["keyVersion"], 0) << "no profile key published yet";
  EXPECT_EQ(me.body["awayCipher"], nullptr);

  auto person = call(ben, "GET", "/users/" + uid(ada));
  ASSERT_EQ(person.status, 200);
  // Compares the whole object, so a member too many fails as well. That also shows that "pinSet"
  // and "privacy", present in the own record above, are not given to others.
  EXPECT_EQ(person.body, (json{{"id", uid(ada)},
                               {"displayName", "Ada"},
                               {"username", nullptr},
                               {"nameTone", 4},
                               {"statusEmoji", nullptr},
                               {"aboutCipher", nullptr},
                               {"awayCipher", nullptr},
                               {"photos", 0},
                               {"hasAvatar", false},
                               {"keyVersion", 0}}));
  EXPECT_EQ(call(ben, "GET", "/users/" + kNobody).status, 404);
  EXPECT_EQ(call(json{{"accessToken", "nope"}}, "GET", "/users/" + uid(ada)).status, 401);
}

// The rows show the rule at its edges: lower-case letters, digits and underscores, starting with a
// letter, at most 32 characters. Too short and reserved names have codes of their own.
TEST_F(People, UserNamesKeepTheRuleAndAreTakenOnce) {
  const json ada = account("Ada"), ben = account("Ben");
  const struct {
    std::string name;
    int status;
    std::string code;
  } sets[] = {
      {"", 400, "username_required"},       {"Ada_l", 400, "username_invalid"},   {"1ada", 400, "username_invalid"},
      {"_ada", 400, "username_invalid"},    {"ada.l", 400, "username_invalid"},   {std::string(33, 'a'), 400, "username_invalid"},
      {"ada", 400, "username_too_short"},   {"support", 400, "username_reserved"}, {"ada_lovelace", 200, ""},
      {std::string(32, 'a'), 200, ""},
  };
  // The rows run in order on one account, and each success replaces the name before it. Ada ends
  // the loop with the name of 32 letters.
  for (const auto& s : sets) {
    auto got = call(ada, "PATCH", "/me", {{"username", s.name}});
    EXPECT_EQ(got.status, s.status) << s.name;
    EXPECT_EQ(code(got), s.code) << s.name;
    if (s.status == 200) {
      EXPECT_EQ(got.body["username"], s.name);
    }
  }
  EXPECT_EQ(call(ada, "PATCH", "/me", {{"username", 7}}).status, 400);
  // Takes the name back after the loop moved on from it. Without this Ben's attempt would find it
  // free.
  ASSERT_EQ(call(ada, "PATCH", "/me", {{"username", "ada_lovelace"}}).status, 200);
  auto taken = call(ben, "PATCH", "/me", {{"username", "ada_lovelace"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(code(taken), "username_taken");
  EXPECT_EQ(call(ada, "GET", "/me").body["username"], "ada_lovelace");

  // The check answers 200 even for names that break the rule and puts the verdict in the body. A
  // taken name is valid but not available, except to its holder, while a reserved or short one is
  // neither.
  const struct {
    std::string name;
    json as;
    json answer;
  } checks[] = {
      {"ben_free", ben, {{"available", true}, {"valid", true}}},
      {"ada_lovelace", ben, {{"available", false}, {"valid", true}}},
      {"ada_lovelace", ada, {{"available", true}, {"valid", true}}},
      {"melvok", ben, {{"available", false}, {"valid", false}}},
      {"Ben_x", ben, {{"available", false}, {"valid", false}}},
      {"bex", ben, {{"available", false}, {"valid", false}}},
  };
  for (const auto& c : checks) {
    auto got = call(c.as, "GET", "/usernames/" + c.name);
    EXPECT_EQ(got.status, 200) << c.name;
    EXPECT_EQ(got.body, c.answer) << c.name;
  }

  auto found = call(ben, "GET", "/users/by-username/ada_lovelace");
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.body["id"], uid(ada));
  EXPECT_EQ(found.body["username"], "ada_lovelace");
  EXPECT_EQ(call(ben, "GET", "/users/by-username/nobody_here").status, 404);
  EXPECT_EQ(call(ben, "GET", "/users/by-username/ADA_LOVELACE").status, 404) << "names are compared as stored";
}

TEST_F(People, AContactLinkLeadsToItsOwnerUntilItIsReset) {
  const json ada = account("Ada"), ben = account("Ben");
  auto first = call(ada, "GET", "/me/contact-link");
  ASSERT_EQ(first.status, 200);
  const std::string token = first.body["token"];
  EXPECT_GE(token.size(), 16u);
  EXPECT_LE(token.size(), 32u);
  // The token goes into a URL path as it is, and these 64 characters need no escaping there.
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(call(ada, "GET", "/me/contact-link").body["token"], token) << "the same token until a reset";
  EXPECT_NE(call(ben, "GET", "/me/contact-link").body["token"], token);

  auto led = call(ben, "GET", "/contact-links/" + token);
  ASSERT_EQ(led.status, 200);
  EXPECT_EQ(led.body["id"], uid(ada));
  EXPECT_EQ(led.body["displayName"], "Ada");

  auto reset = call(ada, "POST", "/me/contact-link/reset");
  ASSERT_EQ(reset.status, 200);
  const std::string fresh = reset.body["token"];
  EXPECT_NE(fresh, token);
  EXPECT_EQ(call(ben, "GET", "/contact-links/" + token).status, 404) << "a reset token leads nowhere";
  EXPECT_EQ(call(ben, "GET", "/contact-links/" + fresh).body["id"], uid(ada));
  EXPECT_EQ(call(ada, "GET", "/me/contact-link").body["token"], fresh);
  // Malformed tokens get 400, unlike the 404 of a well-formed one that leads nowhere. The rows are
  // too short (5), too long (33), and of a good length (21) but with a character outside the
  // alphabet.
  for (const std::string& bad : {std::string("short"), std::string(33, 'a'), std::string(20, 'a') + "+"}) {
    EXPECT_EQ(call(ben, "GET", "/contact-links/" + bad).status, 400) << bad;
  }
}

TEST_F(People, TheContactListKeepsEachPersonOnceInTheOrderAdded) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  EXPECT_EQ(call(ada, "GET", "/contacts").body, json::array());
  EXPECT_EQ(call(ada, "PUT", "/contacts/" + uid(cy)).status, 204);
  EXPECT_EQ(call(ada, "PUT", "/contacts/" + uid(ben)).status, 204);
  // Cy was added before Ben. If adding again moved an entry to the end, the list below would read
  // Ben, Cy; if it added a second one, it would have three entries.
  EXPECT_EQ(call(ada, "PUT", "/contacts/" + uid(cy)).status, 204) << "adding again changes nothing";
  auto list = call(ada, "GET", "/contacts").body;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["userId"], uid(cy));
  EXPECT_EQ(list[1]["userId"], uid(ben));
  EXPECT_TRUE(list[0]["addedAt"].is_string());
  EXPECT_EQ(call(ben, "GET", "/contacts").body, json::array()) << "each account has its own list";

  // A malformed id is answered like an unknown one, with 404, and the own id has a separate code.
  const struct {
    std::string id;
    int status;
    std::string code;
  } refused[] = {{uid(ada), 400, "cannot_add_self"}, {kNobody, 404, "user_not_found"}, {"not-an-id", 404, "user_not_found"}};
  for (const auto& r : refused) {
    auto got = call(ada, "PUT", "/contacts/" + r.id);
    EXPECT_EQ(got.status, r.status) << r.id;
    EXPECT_EQ(code(got), r.code) << r.id;
  }
  EXPECT_EQ(call(ada, "GET", "/contacts").body.size(), 2u);
}

TEST_F(People, DiscoveryFindsAPublishedNumberByItsHashUnderTheOwnersRule) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy", {{"privacy", {{"discovery", "nobody"}}}}),
             dee = account("Dee", {{"privacy", {{"discovery", "contacts"}}}});
  // The service is given and asked for hashes of numbers in international form with the leading
  // plus. A different spelling of the same number would hash to something else and not match.
  const std::string ben_hash = sha256_hex("+4915112345678"), cy_hash = sha256_hex("+4915187654321"),
                    dee_hash = sha256_hex("+33612345678"), ada_hash = sha256_hex("+441234567890");
  service_.control("POST", "/_test/people/number", {{"userId", uid(ben)}, {"hash", ben_hash}});
  service_.control("POST", "/_test/people/number", {{"userId", uid(cy)}, {"hash", cy_hash}});
  service_.control("POST", "/_test/people/number", {{"userId", uid(dee)}, {"hash", dee_hash}});
  // Ada publishes her number too, so the empty answer to her own hash below comes from leaving out
  // the caller and not from a missing number.
  service_.control("POST", "/_test/people/number", {{"userId", uid(ada)}, {"hash", ada_hash}});

  // Looks up one hash as Ada and returns the ids found. It uses EXPECT because gtest's ASSERT
  // macros return from the function without a value, which a lambda returning a list does not
  // allow.
  auto matched = [&](const std::string& hash) {
    auto got = call(ada, "POST", "/discovery", {{"hashes", {hash}}});
    EXPECT_EQ(got.status, 200) << hash;
    std::vector<std::string> ids;
    for (const json& m : got.body["matches"]) {
      EXPECT_EQ(m["hash"], hash);
      ids.push_back(m["user"]["id"]);
    }
    return ids;
  };
  EXPECT_EQ(matched(ben_hash), std::vector<std::string>{uid(ben)});
  EXPECT_EQ(matched(sha256_hex("+4915100000000")), std::vector<std::string>{}) << "nobody published it";
  EXPECT_EQ(matched(ada_hash), std::vector<std::string>{}) << "never the caller";
  EXPECT_EQ(matched(cy_hash), std::vector<std::string>{}) << "Cy lets nobody find her";
  EXPECT_EQ(matched(dee_hash), std::vector<std::string>{}) << "Dee lets only her contacts find her";
  // The owner's list decides: Dee adds Ada. Ada adding Dee would say nothing about whom Dee lets
  // find her.
  ASSERT_EQ(call(dee, "PUT", "/contacts/" + uid(ada)).status, 204);
  EXPECT_EQ(matched(dee_hash), std::vector<std::string>{uid(dee)});

  // Three hashes, two of them different, give two matches. Ben comes first, as in the request. Dee
  // is found because she added Ada just above.
  auto both = call(ada, "POST", "/discovery", {{"hashes", {ben_hash, dee_hash, ben_hash}}});
  ASSERT_EQ(both.status, 200);
  EXPECT_EQ(both.body["matches"].size(), 2u) << "a repeated hash is answered once";
  EXPECT_EQ(both.body["matches"][0]["user"]["displayName"], "Ben");

  std::string upper = ben_hash;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json too_many = json::array();
  // Each of the 1001 entries is a good hash and they are all the same, so the refusal comes from
  // the length of the list as sent, before repeats are taken together.
  for (int i = 0; i < 1001; ++i) too_many.push_back(ben_hash);
  for (const json& bad : {json{{"hashes", json::array()}}, json{{"hashes", {upper}}}, json{{"hashes", {ben_hash.substr(1)}}},
                          json{{"hashes", {"+4915112345678"}}}, json{{"hashes", too_many}}, json{{"hash", ben_hash}}}) {
    // The message is cut because the body with 1001 hashes would print some 67,000 characters.
    EXPECT_EQ(call(ada, "POST", "/discovery", bad).status, 400) << bad.dump().substr(0, 80);
  }
}

TEST_F(People, AProfilePublishedByThePhoneOpensWithTheKeyItShares) {
  const json sam = phone("Sam"), ada = phone("Ada");
  const json cy = account("Cy");
  const std::string chat = service_.control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/chats",
                                            {{"kind", "direct"}, {"memberIds", {uid(ada)}}})["id"];
  step(ada);
  // Only the opening bytes look like pictures; the rest is plain text. The space after the last
  // \xff matters: a hex escape takes all hex digits that follow, so an "f" directly behind it
  // would become part of the escape.
  const Bytes avatar = bytes("\x89PNG\r\n\x1a\n round photo"), first = bytes("\xff\xd8\xff first photo"),
              second = bytes("GIF89a second photo");
  const json away{{"d", 31}, {"h", "18:00-09:00"}, {"t", "On holiday"}, {"z", "Europe/Berlin"}};
  // "main" is an index into "photos", here the second one, and the answer names that photo by its
  // id. With no "share" given, the key goes to all the phone's chats.
  auto published = sim(sam, "profile_publish",
                       {{"about", "I like walks"}, {"away", away}, {"avatar", b64(avatar)}, {"photos", {b64(first), b64(second)}},
                        {"main", 1}, {"emoji", "🌴"}});
  EXPECT_EQ(published["keyVersion"], 1);
  ASSERT_EQ(published["photoIds"].size(), 2u);
  EXPECT_EQ(published["main"], published["photoIds"][1]);
  EXPECT_EQ(published["shared"].size(), 2u) << "the self chat and the chat of two";
  EXPECT_NE(std::find(published["shared"].begin(), published["shared"].end(), chat), published["shared"].end());

  step(ada);
  // The key is taken from Ada's phone and not from Sam's, which shows that it travelled through
  // their chat. The records opened with it are fetched by Cy, who shares no chat with Sam.
  const auto [key, version] = key_in(history(ada), uid(sam));
  EXPECT_EQ(version, 1);
  ASSERT_EQ(key.size(), 32u);

  auto person = call(cy, "GET", "/users/" + uid(sam));
  ASSERT_EQ(person.status, 200);
  EXPECT_EQ(person.body["keyVersion"], 1);
  EXPECT_EQ(person.body["hasAvatar"], true);
  EXPECT_EQ(person.body["photos"], 2);
  EXPECT_EQ(person.body["statusEmoji"], "🌴");
  auto about = field_open(key, uid(sam), "about", unb64(person.body["aboutCipher"]));
  ASSERT_TRUE(about);
  EXPECT_EQ(about->first, 1u) << "the key version in the first four bytes";
  EXPECT_EQ(text(about->second), "I like walks");
  EXPECT_FALSE(field_open(key, uid(sam), "away", unb64(person.body["aboutCipher"]))) << "another label";
  EXPECT_FALSE(field_open(key, uid(cy), "about", unb64(person.body["aboutCipher"]))) << "another person";
  auto note = field_open(key, uid(sam), "away", unb64(person.body["awayCipher"]));
  ASSERT_TRUE(note);
  // nlohmann's json keeps object members sorted and dump() adds no spaces, so this compares the
  // sealed text byte for byte.
  EXPECT_EQ(text(note->second), away.dump()) << "compact, keys in ascending order";

  auto round = call(cy, "GET", "/users/" + uid(sam) + "/avatar");
  ASSERT_EQ(round.status, 200);
  Bytes sealed = unb64(round.body["data"]);
  auto opened = field_open(key, uid(sam), "avatar", sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->second, avatar);
  EXPECT_FALSE(field_open(key, uid(sam), "group-photo", sealed));
  // The picture has 20 bytes, so the sealed field has 4 + 12 + 20 + 16 = 52 and the changed byte
  // is number 26, inside the ciphertext. It must come after the good opening above, since it
  // alters the same buffer.
  sealed[sealed.size() / 2] ^= 1;
  EXPECT_FALSE(field_open(key, uid(sam), "avatar", sealed)) << "one changed byte";

  auto list = call(cy, "GET", "/users/" + uid(sam) + "/photos");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body["main"], published["photoIds"][1]);
  ASSERT_EQ(list.body["photos"].size(), 2u);
  const std::vector<Bytes> pictures{first, second};
  // Each photo opens in two steps: the profile key opens the wrap, which holds that photo's own
  // key, and that key opens the picture. Both steps name the photo's id, so a wrap or picture
  // moved to another id fails.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string id = list.body["photos"][i]["id"];
    EXPECT_EQ(id, published["photoIds"][i]);
    const Bytes wrap = unb64(list.body["photos"][i]["wrap"]);
    // 4 bytes of version, 12 of nonce, the 32-byte photo key and 16 of tag make 64.
    EXPECT_EQ(wrap.size(), 64u);
    auto photo_key = field_open(key, uid(sam), "photo:" + id, wrap);
    ASSERT_TRUE(photo_key) << id;
    ASSERT_EQ(photo_key->second.size(), 32u);
    auto got = call(cy, "GET", "/users/" + uid(sam) + "/photos/" + id);
    ASSERT_EQ(got.status, 200);
    const Bytes photo = unb64(got.body["data"]);
    // The picture starts directly with its 12-byte nonce. Unlike a profile field it has no key
    // version in front, so field_open cannot be used for it.
    auto picture = gcm_open(photo_key->second, photo.data(), photo.data() + 12, photo.size() - 12,
                            "melvok profile photo v1|" + uid(sam) + "|" + id);
    ASSERT_TRUE(picture) << id;
    EXPECT_EQ(*picture, pictures[i]);
  }
  EXPECT_EQ(call(cy, "GET", "/users/" + uid(sam) + "/photos/" + kNobody).status, 404);

  // Publishing again replaces the whole profile, under the same key.
  auto again = sim(sam, "profile_publish", {{"about", "Back home"}, {"share", json::array()}});
  EXPECT_EQ(again["keyVersion"], 1);
  EXPECT_EQ(again["shared"], json::array());
  auto now = call(cy, "GET", "/users/" + uid(sam)).body;
  EXPECT_EQ(now["photos"], 0);
  EXPECT_EQ(now["hasAvatar"], false);
  EXPECT_EQ(now["awayCipher"], nullptr);
  EXPECT_EQ(text(field_open(key, uid(sam), "about", unb64(now["aboutCipher"]))->second), "Back home");
  EXPECT_EQ(call(cy, "GET", "/users/" + uid(sam) + "/avatar").status, 404);
  EXPECT_EQ(call(cy, "GET", "/users/" + uid(sam) + "/photos").body["photos"], json::array());

  // A new key has the next version.
  EXPECT_EQ(sim(sam, "profile_publish", {{"newKey", true}, {"share", {"self"}}})["keyVersion"], 2);
  EXPECT_THROW(sim(sam, "profile_publish", {{"photos", "not a list"}}), std::runtime_error);
  EXPECT_THROW(sim(sam, "profile_publish", {{"share", {kNobody}}}), std::runtime_error) << "a chat the phone is not in";
}

TEST_F(People, TheOwnersRulesKeepPhotosAndAboutFromOthers) {
  const json sam = phone("Sam");
  sim(sam, "profile_publish", {{"about", "hello"}, {"avatar", b64(bytes("\x89PNG photo"))}, {"photos", {b64(bytes("GIF89a"))}}});
  // The record of a simulated phone has no access token, so Sam's own view needs a desktop device
  // on the same account.
  const json own = device_of(uid(sam));
  const json ada = account("Ada");
  // "contact" says whether Sam's list holds Ada, and the last two columns what Ada may then see.
  // In the last row she is a contact and still gets no photos, because "nobody" leaves out
  // contacts too.
  const struct {
    json privacy;
    bool contact;
    bool photos;
    bool about;
  } cases[] = {
      {{{"photo", "everyone"}, {"about", "everyone"}}, false, true, true},
      {{{"photo", "contacts"}, {"about", "nobody"}}, false, false, false},
      {{{"photo", "contacts"}, {"about", "contacts"}}, true, true, true},
      {{{"photo", "nobody"}, {"about", "everyone"}}, true, false, true},
  };
  for (const auto& c : cases) {
    const std::string label = c.privacy.dump() + (c.contact ? " contact" : "");
    // Sets the whole list, so a row does not inherit the contact of the row before. The braces in
    // json{...} make a list of one; parentheses would give a bare string.
    service_.control("POST", "/_test/people/contacts",
                     {{"userId", uid(sam)}, {"contactIds", c.contact ? json{uid(ada)} : json::array()}});
    auto rules = service_.control("POST", "/_test/people/privacy", {{"userId", uid(sam)}, {"privacy", c.privacy}});
    EXPECT_EQ(rules["privacy"]["lastSeen"], "everyone") << "the other words stay";
    auto person = call(ada, "GET", "/users/" + uid(sam)).body;
    EXPECT_EQ(person["hasAvatar"], c.photos) << label;
    // In the person record hidden photos look like none at all, with a count of 0. The photo
    // routes do tell the difference: 403 when the rule forbids, where a profile without an avatar
    // gives 404.
    EXPECT_EQ(person["photos"], c.photos ? 1 : 0) << label;
    EXPECT_EQ(person["aboutCipher"].is_string(), c.about) << label;
    EXPECT_EQ(call(ada, "GET", "/users/" + uid(sam) + "/avatar").status, c.photos ? 200 : 403) << label;
    auto photos = call(ada, "GET", "/users/" + uid(sam) + "/photos");
    EXPECT_EQ(photos.status, c.photos ? 200 : 403) << label;
    // The owner always sees the own profile.
    auto mine = call(own, "GET", "/users/" + uid(sam)).body;
    EXPECT_EQ(mine["hasAvatar"], true) << label;
    EXPECT_TRUE(mine["aboutCipher"].is_string()) << label;
  }
}

TEST_F(People, TheAwayNoteMustNameTheAccountsCurrentKeyVersion) {
  const json sam = phone("Sam");
  const json desk = device_of(uid(sam));
  // 48 equal bytes that were never sealed with a key. The service takes them all the same: it
  // checks form and version and does not open the note.
  const std::string note = b64(Bytes(48, 7));
  auto early = call(desk, "PUT", "/me/away", {{"awayCipher", note}, {"keyVersion", 1}});
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(code(early), "key_version_mismatch") << "no profile key published yet";

  sim(sam, "profile_publish", {{"about", "hi"}});
  // The publish made version 1 the current one, so a later version is refused just like any
  // version was before the first key.
  EXPECT_EQ(call(desk, "PUT", "/me/away", {{"awayCipher", note}, {"keyVersion", 2}}).status, 409);
  EXPECT_EQ(call(desk, "PUT", "/me/away", {{"awayCipher", note}, {"keyVersion", 1}}).status, 204);
  EXPECT_EQ(call(desk, "GET", "/me").body["awayCipher"], note);
  EXPECT_EQ(call(desk, "GET", "/me").body["keyVersion"], 1);
  EXPECT_EQ(call(account("Ada"), "GET", "/users/" + uid(sam)).body["awayCipher"], note);

  // One fault per row: Base64 that is valid but too long (1028 characters, 771 bytes), 31 bytes
  // where version, nonce and tag alone need 32, text that is not Base64, and each of the two
  // members missing.
  for (const json& bad : {json{{"awayCipher", std::string(1028, 'A')}, {"keyVersion", 1}},
                          json{{"awayCipher", b64(Bytes(31, 1))}, {"keyVersion", 1}},
                          json{{"awayCipher", "not Base64!"}, {"keyVersion", 1}}, json{{"awayCipher", note}},
                          json{{"keyVersion", 1}}}) {
    EXPECT_EQ(call(desk, "PUT", "/me/away", bad).status, 400) << bad.dump().substr(0, 60);
  }
  EXPECT_EQ(call(desk, "GET", "/me").body["awayCipher"], note) << "refusals change nothing";
  // Clearing the note needs no key version, since nothing sealed is stored.
  EXPECT_EQ(call(desk, "PUT", "/me/away", {{"awayCipher", nullptr}}).status, 204);
  EXPECT_EQ(call(desk, "GET", "/me").body["awayCipher"], nullptr);
}

TEST_F(People, AGroupPhotoGoesToTheGroupsMembersOnly) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  auto made = call(ada, "POST", "/conversations", {{"kind", "group"}, {"memberIds", {uid(ben)}}});
  ASSERT_EQ(made.status, 200);
  const std::string group = made.body["id"];
  EXPECT_EQ(call(ben, "GET", "/conversations/" + group + "/avatar").status, 404) << "no photo yet";
  // Any bytes will do, because the test compares the stored data as it comes back and opens
  // nothing.
  const std::string sealed = b64(Bytes(40, 9));
  service_.control("POST", "/_test/people/group-avatar", {{"conversationId", group}, {"data", sealed}});
  auto got = call(ben, "GET", "/conversations/" + group + "/avatar");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["data"], sealed);
  // Cy gets the same 404 that Ben got before there was a photo, so the status does not tell an
  // outsider whether the group has one.
  EXPECT_EQ(call(cy, "GET", "/conversations/" + group + "/avatar").status, 404) << "not a member";
  service_.control("POST", "/_test/people/group-avatar", {{"conversationId", group}, {"data", nullptr}});
  EXPECT_EQ(call(ada, "GET", "/conversations/" + group + "/avatar").status, 404);
}

TEST_F(People, AReinstalledPhoneHasANewIdentityAndIsBroughtBackIntoItsChats) {
  const json sam = phone("Sam"), ada = phone("Ada");
  const json cy = account("Cy");
  const std::string chat = service_.control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/chats",
                                            {{"kind", "direct"}, {"memberIds", {uid(ada)}}})["id"];
  step(ada);
  sim(sam, "profile_publish", {{"about", "before"}});
  // Kept from before the reset, because the new identity key can only be recognised by its
  // difference from this one.
  auto before = call(cy, "GET", "/users/" + uid(sam) + "/identity");
  ASSERT_EQ(before.status, 200);

  const json reset = sim(sam, "identity_reset");
  EXPECT_EQ(reset["userId"], uid(sam));
  EXPECT_EQ(reset["deviceId"], sam["deviceId"]) << "the same phone, reinstalled";
  EXPECT_EQ(reset["chats"].size(), 2u) << "Ada brought it back into the chat of two; its self chat is new";
  auto after = call(cy, "GET", "/users/" + uid(sam) + "/identity");
  ASSERT_EQ(after.status, 200);
  EXPECT_NE(after.body["uikPub"], before.body["uikPub"]) << "a new account identity key is published";
  EXPECT_EQ(unb64(after.body["uikPub"]).size(), 32u);
  // The reset kept user id and device id, so the record made at the start still addresses the
  // reinstalled phone. The second name marks the calls that come after the reset.
  const json& fresh = sam;

  // The reinstalled phone writes in the chat of two, and Ada reads it.
  sim(fresh, "send", {{"chat", chat}, {"text", "new phone, same Sam"}});
  sim(fresh, "send", {{"chat", "self"}, {"text", "note to self"}});
  step(ada);
  std::vector<std::string> read;
  for (const json& m : history(ada).value("messages", json::array())) {
    // Filtering by chat and sender leaves just what Sam wrote there. The exact comparison below
    // then fails on a lost message and on one delivered twice.
    if (m.value("conversationId", "") == chat && m.value("senderUserId", "") == uid(sam)) read.push_back(m.value("text", ""));
  }
  EXPECT_EQ(read, std::vector<std::string>{"new phone, same Sam"});
  // The History and the profile key stayed: the next publish keeps the key's version.
  EXPECT_EQ(sim(fresh, "profile_publish", {{"about", "after"}})["keyVersion"], 1);
  bool holds_chat = false;
  for (const json& c : history(fresh).value("conversations", json::array())) holds_chat |= c.value("id", "") == chat;
  EXPECT_TRUE(holds_chat);
}
