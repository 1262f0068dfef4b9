// The vault key: reading and checking keys, the `vault-key` entry's 54 bytes, and the
// decisions of a vault item against the development service's GET /vault.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/secrets.hpp"
#include "chat/own_sync/vault_key.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_crypto;
using md::chat::VaultKey;
using nlohmann::json;

namespace {

// Checks the vault key from its JSON form to its stored entry, and the choice between a stored key
// and one that arrives in a sync item. The VaultKey tests use the parser, the store entry and the
// matching rule directly, without a service. The VaultTake tests run a development service and a
// fake key store: a case puts a vault at the service, take() delivers an item, and the test reads
// which key is kept and how often the service was asked. A request is made only when a different
// valid key meets a stored one.
std::string b64(const unsigned char* data, std::size_t size) {
  // The macro's length includes the terminating zero that sodium writes, so the last character is
  // removed below: 32 bytes give 45, then 44 characters.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A key whose bytes start at `first`; with 0 it holds zero bytes.
VaultKey key_of(const std::string& id, unsigned char first) {
  VaultKey key{id, {}};
  // Steps of 8 over 32 bytes give distinct values, from 0 to 248 when `first` is 0, so a shifted
  // or cut key cannot compare equal to the right one.
  for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<unsigned char>(first + i * 8);
  return key;
}

json key_json(const VaultKey& key) { return json{{"id", key.id}, {"key", b64(key.key.data(), key.key.size())}}; }

std::string key_id(const VaultKey& key) { return *mc::vault_key_id(mc::ByteView(key.key.data(), key.key.size())); }

// The fake key store with its byte pair: its entries are byte strings already.
md::service::KeyStore byte_store(const melvok_test::FakeKeyStore& fake) {
  // Works on a copy of the fake's functions and points the byte pair at the plain pair, so bytes
  // written through one can be read through the other or with fake.get.
  auto keys = fake.keys();
  keys.get_bytes = keys.get;
  keys.set_bytes = keys.set;
  return keys;
}

const std::string kIdA = "AAAAAAAAAAAAAAAAAAAAAA";
// Ends in the two signs that the URL-safe alphabet has in place of + and /, so an id holding them
// is used in the service tests as well.
const std::string kIdB = "BBBBBBBBBBBBBBBBBBBB-_";

}  // namespace

TEST(VaultKey, ParseTakesOnlyWellFormedKeys) {
  const VaultKey good = key_of(kIdA, 0);
  ASSERT_EQ(md::chat::vault_key_parse(key_json(good)), good);
  unsigned char bytes[40] = {};
  // Each value differs from a good key in one respect. The URL-safe case is 42 + 2 = 44 characters
  // long, so its alphabet and not its length has to refuse it; the long case is 44 + 21 = 65
  // characters.
  struct Case {
    const char* what;
    json value;
  } cases[] = {
      {"21-character id", {{"id", kIdA.substr(1)}, {"key", b64(bytes, 32)}}},
      {"23-character id", {{"id", kIdA + "A"}, {"key", b64(bytes, 32)}}},
      {"id with +", {{"id", "AAAAAAAAAAAAAAAAAAAAA+"}, {"key", b64(bytes, 32)}}},
      {"id with /", {{"id", "AAAAAAAAAAAAAAAAAAAAA/"}, {"key", b64(bytes, 32)}}},
      {"31 key bytes", {{"id", kIdA}, {"key", b64(bytes, 31)}}},
      {"33 key bytes", {{"id", kIdA}, {"key", b64(bytes, 33)}}},
      {"65-character key text", {{"id", kIdA}, {"key", b64(bytes, 32) + std::string(21, ' ')}}},
      {"key without its padding", {{"id", kIdA}, {"key", b64(bytes, 32).substr(0, 43)}}},
      {"key in the URL-safe alphabet", {{"id", kIdA}, {"key", std::string(42, '_') + "A="}}},
      {"key not Base64", {{"id", kIdA}, {"key", std::string(44, '*')}}},
      {"no key", {{"id", kIdA}}},
      {"not an object", json::array({kIdA})},
  };
  for (const auto& c : cases) EXPECT_FALSE(md::chat::vault_key_parse(c.value)) << c.what;
  // 22 characters that touch both ends of each allowed range (a-z, A-Z, 0-9) and include both
  // signs.
  EXPECT_TRUE(md::chat::vault_id_valid("azAZ09-_azAZ09-_azAZ09"));
}

TEST(VaultKey, StoredEntryIsFiftyFourBytes) {
  melvok_test::FakeKeyStore fake;
  const auto keys = byte_store(fake);
  // The first key byte is zero, so an entry handled as a zero-terminated string would be cut after
  // the id and the size check would fail.
  const VaultKey key = key_of(kIdA, 0);
  ASSERT_TRUE(md::chat::vault_key_store(keys, key));
  const auto raw = fake.get(md::kEntryVaultKey);
  ASSERT_TRUE(raw);
  // 22 id characters followed directly by the 32 raw key bytes, with no separator and no Base64.
  EXPECT_EQ(raw->size(), 54u);
  EXPECT_EQ(raw->substr(0, 22), kIdA);
  EXPECT_EQ(md::chat::vault_key_read(keys), key);

  EXPECT_EQ(md::chat::vault_key_store(keys, VaultKey{"short", {}}).error(), "not a vault key");
  // 53 or 55 bytes, or an invalid id, read as no key.
  for (const std::string& bad : {raw->substr(0, 53), *raw + "x", "AAAAAAAAAAAAAAAAAAAAA+" + raw->substr(22)}) {
    // Written straight into the fake, because vault_key_store refuses a malformed key. The third
    // value has the right 54 bytes, so only the check of the id can reject it.
    fake.put(md::kEntryVaultKey, bad);
    EXPECT_FALSE(md::chat::vault_key_read(keys)) << bad.size();
  }
}

TEST(VaultKey, MatchesNeedsTheIdAndTheDerivedKeyId) {
  const VaultKey key = key_of(kIdA, 3);
  EXPECT_TRUE(md::chat::vault_key_matches(key, md::chat::ServiceVault{kIdA, key_id(key)}));
  EXPECT_FALSE(md::chat::vault_key_matches(key, md::chat::ServiceVault{kIdB, key_id(key)}));
  // The vault id agrees but the key id was derived from other bytes. An equal id alone must not
  // count as a match.
  EXPECT_FALSE(md::chat::vault_key_matches(key, md::chat::ServiceVault{kIdA, key_id(key_of(kIdA, 4))}));
  EXPECT_FALSE(md::chat::vault_key_matches(key, std::nullopt));
}

class VaultTake : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.use();
    account_ = service_.account();
    md::service::Session session{account_["userId"], account_["deviceId"], account_["accessToken"],
                                 account_["refreshToken"]};
    // The session goes into the same fake store that keys_ is built on, so the code under test
    // finds the account there next to the vault key.
    fake_.put(md::kEntrySession, md::service::session_to_json(session));
    keys_ = byte_store(fake_);
  }
  void TearDown() override {
    md::service::test_hooks::set_api_base("");
    md::service::test_hooks::set_extra_ca_file("");
  }

  // Puts a vault at the service that the account has not left: leftAt is null here, while the
  // "vault left" case sends a number.
  void vault_at_service(const VaultKey& key) {
    service_.control("POST", "/_test/vault",
                     {{"userId", account_["userId"]}, {"id", key.id}, {"keyId", key_id(key)}, {"leftAt", nullptr}});
  }
  // Wraps the value in a complete vault item; passing nullptr yields an item whose vault is JSON
  // null, which means there is none.
  void take(const json& vault) { md::chat::vault_key_take(data_.path(), keys_, json{{"op", "vault"}, {"vault", vault}}); }
  std::size_t vault_asks() { return service_.requests_to("/api/v1/vault").size(); }

  melvok_test::DevService service_;
  json account_;
  melvok_test::FakeKeyStore fake_;
  melvok_test::TempDir data_;
  md::service::KeyStore keys_;
};

TEST_F(VaultTake, DecisionsAgainstTheServicesVault) {
  const VaultKey a = key_of(kIdA, 0);
  const VaultKey b = key_of(kIdB, 1);
  // A is stored and B arrives in each case; `kept` is what must be stored afterwards. A definite
  // answer that A is not the current vault lets B in. An answer that settles nothing, such as a
  // 500 or a body without an id, must leave A, since replacing it could lose the right key.
  struct Case {
    const char* what;
    std::function<void()> service_side;
    VaultKey kept;
  } cases[] = {
      {"stored A matches, new B does not: A stays", [&] { vault_at_service(a); }, a},
      {"A does not match, B does: B stored", [&] { vault_at_service(b); }, b},
      {"404: B stored", [&] { service_.control("POST", "/_test/vault", {{"userId", account_["userId"]}, {"none", true}}); }, b},
      {"vault left: B stored",
       [&] {
         service_.control("POST", "/_test/vault",
                          {{"userId", account_["userId"]}, {"id", a.id}, {"keyId", key_id(a)}, {"leftAt", 5}});
       },
       b},
      {"500: A stays",
       [&] {
         // The service really holds B here, so a successful answer would have replaced A. That A
         // stays is due to the scripted failure alone.
         vault_at_service(b);
         service_.script({{"path", "/api/v1/vault"}, {"status", 500}, {"body", {{"code", "broken"}}}});
       },
       a},
      {"an answer without a vault id: A stays",
       [&] { service_.script({{"path", "/api/v1/vault"}, {"status", 200}, {"body", {{"keyId", key_id(b)}}}}); }, a},
  };
  for (const auto& c : cases) {
    // Puts A back first, since the case before may have left B. The reset comes ahead of
    // service_side so that it cannot undo the setup, and it lets vault_asks() count from zero for
    // each case.
    ASSERT_TRUE(md::chat::vault_key_store(keys_, a));
    service_.control("POST", "/_test/reset");
    c.service_side();
    take(key_json(b));
    EXPECT_EQ(md::chat::vault_key_read(keys_), c.kept) << c.what;
    EXPECT_EQ(vault_asks(), 1u) << c.what;
  }
}

TEST_F(VaultTake, NoStoredKeySameKeyAndNoVault) {
  const VaultKey a = key_of(kIdA, 0);
  take(key_json(a));  // nothing stored: stored without asking
  EXPECT_EQ(md::chat::vault_key_read(keys_), a);
  take(key_json(a));  // the same key: nothing, no request
  EXPECT_EQ(vault_asks(), 0u);

  // The id is well formed, but "AAAA" decodes to 3 bytes instead of 32. Such an item is ignored;
  // it neither replaces nor removes the stored key.
  take(json{{"id", kIdB}, {"key", "AAAA"}});  // a malformed key changes nothing
  EXPECT_EQ(md::chat::vault_key_read(keys_), a);
  md::chat::vault_key_take(data_.path(), keys_, json{{"op", "keys"}});  // not a vault item
  EXPECT_EQ(md::chat::vault_key_read(keys_), a);

  take(nullptr);  // the phone says there is no vault
  EXPECT_FALSE(fake_.get(md::kEntryVaultKey));
  ASSERT_TRUE(md::chat::vault_key_store(keys_, a));
  // A vault item with the field left out removes the key just as an explicit null does. The item
  // above also had no such field, but its op was not vault, so the key stayed.
  md::chat::vault_key_take(data_.path(), keys_, json{{"op", "vault"}});
  EXPECT_FALSE(fake_.get(md::kEntryVaultKey));

  // A stored value of 53 bytes counts as no key: the next valid item is stored unasked.
  fake_.put(md::kEntryVaultKey, std::string(53, 'A'));
  take(key_json(key_of(kIdB, 1)));
  EXPECT_EQ(md::chat::vault_key_read(keys_), key_of(kIdB, 1));
  // There was no reset in this test, so zero covers each take() above: storing, repeating,
  // ignoring and removing are decided without the service.
  EXPECT_EQ(vault_asks(), 0u);
}
