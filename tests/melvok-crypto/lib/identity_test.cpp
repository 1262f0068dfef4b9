/*
 * Tests moving an account's identity from one device to another as a JSON document. The fixture
 * saves a store with pins, devices, the strict flag and a conversation; the tests export it,
 * inspect the document and import it into other stores. What travels is the user id, the identity
 * key pair, pins, devices and strictness, while the receiving device keeps its own device id and
 * leaf. Import is refused for another account or for a device that already has conversations, and
 * malformed documents must fail alike in inspection and import.
 */
#include <gtest/gtest.h>

#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::filled;
using melvok_test::TempDir;

// Copies the exported bytes into an ordinary string so they can be compared and searched as text.
std::string text_of(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

CryptoResult<IdentityInspection> inspect(std::string_view text) { return identity_inspect(primitives::as_bytes(text)); }

// The keys are far shorter than real ones. Inspection accepts them, which keeps the expected
// fingerprint simple: the SHA-256 of the bytes 2 and 3.
const std::string kPair = R"({"private":[1],"public":[2,3],"signature_scheme":"ED25519"})";

// v is inserted as raw JSON, so "\"1\"" yields a string and "1.0" a floating point number. A tail
// has to start with a comma, because it follows the key pair directly, and must leave out the
// closing brace.
std::string document(std::string v = "1", std::string tail = R"(,"pins":{},"devices":{},"strict":false)") {
  return R"({"v":)" + v + R"(,"user_id":"acct","uik":)" + kPair + tail + "}";
}

class CryptoLibIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    old_device = crypto_test::open_store(dir.path() / "old", crypto_test::account("acct", "phone"));
    // The guard lives until the end of SetUp, so the changes and the save happen under one lock.
    auto g = state_lock(old_device);
    // filled counts upwards from its second argument: the pinned key is 5 to 36 and the held key 6
    // to 37.
    g.app().pins["bob"] = Pin{filled(32, 5), PinState::Verified, filled(32, 6)};
    g.app().devices["bob"] = {"b1", "b2"};
    g.app().devices["acct"] = {"phone"};
    g.app().strict = true;
    // The conversation is there to show that it does not travel: neither the exported text nor the
    // importing device may contain it.
    g.app().conversations = {"c1"};
    ASSERT_TRUE(state_save(g));
  }
  // Declared before the handle, so it is destroyed after it and the directory outlives the open
  // store.
  TempDir dir;
  CryptoHandle old_device;
};

TEST_F(CryptoLibIdentity, ExportWritesTheCompactDocument) {
  auto doc = identity_export(old_device);
  ASSERT_TRUE(doc);
  const AppState& app = state_lock(old_device).app();
  // The key pair differs from run to run unless the store fixes it, so the expected text is built
  // from the stored bytes, written as decimal numbers with a comma before each but the first.
  std::string expected = R"({"v":1,"user_id":"acct","uik":{"private":[)";
  for (std::size_t i = 0; i < app.uik.private_key.size(); ++i) {
    expected += (i ? "," : "") + std::to_string(app.uik.private_key[i]);
  }
  expected += R"(],"public":[)";
  for (std::size_t i = 0; i < app.uik.public_key.size(); ++i) {
    expected += (i ? "," : "") + std::to_string(app.uik.public_key[i]);
  }
  expected += R"(],"signature_scheme":"ED25519"},"pins":{"bob":{"uik_pub":[)";
  for (int i = 0; i < 32; ++i) expected += (i ? "," : "") + std::to_string(5 + i);
  expected += R"(],"state":"Verified","held":[)";
  for (int i = 0; i < 32; ++i) expected += (i ? "," : "") + std::to_string(6 + i);
  // The users come out sorted, acct before bob, although SetUp filled in bob first. The document
  // ends after strict, with no conversations.
  expected += R"(]}},"devices":{"acct":["phone"],"bob":["b1","b2"]},"strict":true})";
  EXPECT_EQ(text_of(*doc), expected);
}

TEST_F(CryptoLibIdentity, ExportThenImportOnANewDevice) {
  auto doc = identity_export(old_device);
  ASSERT_TRUE(doc);
  auto seen = identity_inspect(*doc);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->user_id, "acct");
  EXPECT_EQ(seen->fingerprint, identity_fingerprint(old_device));
  // A SHA-256 digest has 32 bytes, hence 64 lowercase hex digits.
  EXPECT_EQ(seen->fingerprint.size(), 64u);
  EXPECT_EQ(seen->fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(seen->fingerprint,
            crypto_test::to_hex(primitives::sha256(state_lock(old_device).app().uik.public_key)));

  // The account is the same but the device is another, which is the case import accepts.
  auto fresh = crypto_test::open_store(dir.path() / "new", crypto_test::account("acct", "desktop"));
  AppState before;
  {
    auto g = state_lock(fresh);
    // The stale pin, device and event would survive if import merged into the present state; the
    // later comparisons need it to replace them.
    g.app().pins["stale"] = Pin{filled(32, 1), PinState::Unverified, {}};
    g.app().devices["stale"] = {"s1"};
    g.app().events.push_back({"c", "stale", "s1", EventKind::NewDevice});
    ASSERT_TRUE(state_save(g));
    // Copied so that the device's own leaf can be compared after the import.
    before = g.app();
  }
  ASSERT_TRUE(identity_import(fresh, *doc));
  EXPECT_EQ(identity_fingerprint(fresh), seen->fingerprint);
  // The handle is released before reopening, so the state compared below comes from the saved
  // store and not from memory.
  fresh.reset();
  fresh = crypto_test::open_store(dir.path() / "new");
  const AppState now = state_lock(fresh).app();
  const AppState old = state_lock(old_device).app();
  EXPECT_EQ(now.uik, old.uik);
  EXPECT_EQ(now.pins, old.pins);
  EXPECT_EQ(now.devices, old.devices);
  EXPECT_TRUE(now.strict);
  EXPECT_TRUE(now.events.empty());
  EXPECT_EQ(now.device_id, "desktop");
  // The leaf belongs to the device, so importing the account's identity must leave it alone.
  EXPECT_EQ(now.leaf, before.leaf);
  EXPECT_TRUE(now.conversations.empty());
}

TEST_F(CryptoLibIdentity, ImportRefusals) {
  auto doc = identity_export(old_device);
  ASSERT_TRUE(doc);
  // Another account: refused even though the device holds a conversation.
  auto other = crypto_test::open_store(dir.path() / "other", crypto_test::account("someone", "d"));
  {
    auto g = state_lock(other);
    // Both reasons for refusal apply here. The error text below shows that the account is checked
    // before the conversations.
    g.app().conversations = {"c"};
    ASSERT_TRUE(state_save(g));
  }
  auto refused = identity_import(other, *doc);
  ASSERT_FALSE(refused);
  EXPECT_EQ(crypto_error_text(refused.error()), "invalid credential: identity of another account");

  // The right account with a conversation: refused, nothing changed.
  auto busy = crypto_test::open_store(dir.path() / "busy", crypto_test::account("acct", "laptop"));
  {
    auto g = state_lock(busy);
    g.app().conversations = {"c"};
    ASSERT_TRUE(state_save(g));
  }
  const AppState before = state_lock(busy).app();
  auto held = identity_import(busy, *doc);
  ASSERT_FALSE(held);
  EXPECT_EQ(crypto_error_text(held.error()), "storage: import only on a device without conversations");
  // Comparing the whole state catches a partial import as well as a complete one.
  EXPECT_EQ(state_lock(busy).app(), before);
}

TEST_F(CryptoLibIdentity, VersionAndShape) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Versions 0 and 2 parse as u8 and fail the version check, whereas 256 does not fit a u8 and
  // already fails while reading.
  const Case cases[] = {
      {document("0"), "malformed message: identity export version"},
      {document("2"), "malformed message: identity export version"},
      {document("\"1\""), "malformed message: invalid type: string \"1\", expected u8"},
      {document("1.0"), "malformed message: invalid type: floating point `1.0`, expected u8"},
      {document("256"), "malformed message: invalid value: integer `256`, expected u8"},
      {document("1", R"(,"pins":{},"devices":{})"), "malformed message: missing field `strict`"},
      {document("1", R"(,"pins":{},"strict":true)"), "malformed message: missing field `devices`"},
      {document("1", R"(,"pins":{},"devices":{},"strict":false,"v":1)"), "malformed message: duplicate field `v`"},
  };
  for (const auto& c : cases) {
    auto seen = inspect(c.text);
    ASSERT_FALSE(seen) << c.text;
    // Only the beginning is compared, so the reader may add a position after the expected text.
    EXPECT_EQ(crypto_error_text(seen.error()).substr(0, c.error.size()), c.error) << crypto_error_text(seen.error());
    // Each round reopens the same directory, which works because the previous handle was destroyed
    // at the end of its round.
    auto fresh = crypto_test::open_store(dir.path() / "v", crypto_test::account("acct", "x"));
    auto imported = identity_import(fresh, primitives::as_bytes(c.text));
    ASSERT_FALSE(imported);
    // Inspection and import have to report the identical error, so a document rejected by one
    // cannot get a different answer from the other.
    EXPECT_EQ(imported.error(), seen.error());
  }
  // An unknown field is skipped, so a document with additions still reads under version 1.
  auto ok = inspect(document("1", R"(,"pins":{},"devices":{},"strict":false,"later":[1])"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->fingerprint, crypto_test::to_hex(primitives::sha256(Bytes{2, 3})));
}

TEST_F(CryptoLibIdentity, EmptyMapsExportAndImport) {
  auto plain = crypto_test::open_store(dir.path() / "plain", crypto_test::account("acct", "p"));
  auto doc = identity_export(plain);
  ASSERT_TRUE(doc);
  // Empty maps are written as {} rather than left out; the reader would refuse a document without
  // them as having missing fields.
  EXPECT_NE(text_of(*doc).find(R"("pins":{},"devices":{},"strict":false})"), std::string::npos);
  auto fresh = crypto_test::open_store(dir.path() / "fresh", crypto_test::account("acct", "q"));
  ASSERT_TRUE(identity_import(fresh, *doc));
  EXPECT_TRUE(state_lock(fresh).app().pins.empty());
  EXPECT_TRUE(state_lock(fresh).app().devices.empty());
}

}  // namespace
