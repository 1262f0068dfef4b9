// The sealed store: what a sealed value holds, that nothing but the same key and label opens
// it (cut, changed, foreign), and the storage key's one text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "melvok-crypto/primitives/aead.hpp"
#include "messages/sealed_store.hpp"
#include "service/fake_key_store.hpp"

namespace md = melvok_desktop;
using namespace md::messages;

namespace {

// Checks store_seal and store_open by round trips, by a value put together by hand from the AEAD
// primitive, and by a table of altered inputs that must not open. The storage key's parsing,
// printing and reading from the key store follow. The two key texts here differ only in their
// first byte, and key_of turns them into keys. Errors are compared as whole strings, so a changed
// wording in the store fails these tests.
const std::string kKeyText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kOtherKeyText = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

StorageKey key_of(const std::string& text) { return storage_key_parse(text).value(); }

TEST(SealedStore, SealsUnderHeaderAndLabelWithFreshNonces) {
  const auto key = key_of(kKeyText);
  // The lengths cover an empty text, a single byte and a text longer than 65,536 bytes.
  for (const std::string& plain : {std::string(), std::string("h"), std::string(70'000, 'x')}) {
    auto a = store_seal(key, kLabelHistory, plain);
    auto b = store_seal(key, kLabelHistory, plain);
    ASSERT_TRUE(a && b);
    // The 28 extra bytes are the 12 of the nonce and the 16 of the Poly1305 tag, so an empty text
    // still seals to 28 bytes and the longest one here to 70,028.
    EXPECT_EQ(a->size(), plain.size() + 28);
    EXPECT_NE(a->substr(0, 12), b->substr(0, 12)) << "each seal draws its own nonce";
    EXPECT_EQ(store_open(key, kLabelHistory, *a).value(), plain);
    EXPECT_EQ(store_open(key, kLabelHistory, *b).value(), plain);
  }
}

TEST(SealedStore, LayoutIsNonceThenCipherTextUnderHeaderAndLabel) {
  // Made by hand with the primitive: the header, one zero byte and the label as associated
  // data, the nonce in front.
  namespace p = melvok_crypto::primitives;
  const auto key = key_of(kKeyText);
  const p::Bytes nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The zero byte is added as a character of its own, because a zero inside the literal would end
  // the std::string built from it.
  const std::string aad = std::string("melvok desktop store v1") + '\0' + "wallpaper:abc";
  const auto body = p::chacha20poly1305_seal(key, nonce, p::as_bytes(aad), p::as_bytes("photo")).value();
  std::string sealed(nonce.begin(), nonce.end());
  sealed.append(body.begin(), body.end());

  EXPECT_EQ(store_open(key, "wallpaper:abc", sealed).value(), "photo");
  // The labels are near misses of the sealed one: a character short, a character long, the part
  // before the colon, none at all and an unrelated one. The label is associated data, so a single
  // differing character fails the tag.
  for (const std::string label : {"wallpaper:ab", "wallpaper:abcd", "wallpaper", "", "history"}) {
    EXPECT_EQ(store_open(key, label, sealed).error(), "the sealed data is damaged") << label;
  }
}

TEST(SealedStore, EveryFaultOpensAsDamaged) {
  const auto key = key_of(kKeyText);
  const auto other = key_of(kOtherKeyText);
  const std::string plain = "{\"conversations\":[]} and some more bytes";
  const std::string sealed = store_seal(key, kLabelHistory, plain).value();
  const std::string wallpaper = store_seal(key, kLabelWallpaper, plain).value();

  // The key is held by pointer, so the keys must outlive the table; both are locals of this test.
  struct Case {
    std::string what;
    const StorageKey* key;
    std::string label;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"another key", &other, "history", sealed},
      {"wallpaper bytes read as history", &key, "history", wallpaper},
      {"one byte more", &key, "history", sealed + "x"},
  };
  // With fewer than 28 bytes there is no room for a whole nonce and tag, so these cuts must be
  // refused before any slice is taken on trust of the length.
  for (std::size_t n = 0; n < 28; ++n) cases.push_back({"cut to " + std::to_string(n), &key, "history", sealed.substr(0, n)});
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    // The three masks flip the lowest bit, the highest bit and all bits of a byte. The loop runs
    // over the nonce, the cipher text and the tag: 40 plain bytes seal to 68, which makes 204
    // cases.
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string changed = sealed;
      changed[i] = static_cast<char>(changed[i] ^ flip);
      cases.push_back({"byte " + std::to_string(i) + " ^ " + std::to_string(flip), &key, "history", changed});
    }
  }
  for (const auto& c : cases) {
    auto opened = store_open(*c.key, c.label, c.bytes);
    ASSERT_FALSE(opened) << c.what;
    // A wrong key, a wrong label and changed bytes share one error text, so a caller cannot tell
    // them apart by it.
    EXPECT_EQ(opened.error(), "the sealed data is damaged") << c.what;
  }
}

TEST(SealedStore, KeysOfAnotherLengthAreRefused) {
  for (std::size_t n : {0u, 16u, 31u, 33u, 64u}) {
    const std::vector<std::uint8_t> key(n, 7);
    EXPECT_EQ(store_seal(key, kLabelHistory, "x").error(), "the storage key is not 32 bytes") << n;
    // Forty bytes are more than the 28 that sealing adds, so the expected error can only come from
    // the key's length and not from short data.
    EXPECT_EQ(store_open(key, kLabelHistory, std::string(40, '\0')).error(), "the storage key is not 32 bytes") << n;
  }
}

TEST(StorageKey, OnlySixtyFourLowerCaseHexDigitsAreAKey) {
  const auto key = storage_key_parse(kKeyText);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  // The text spells the bytes 0 to 31 in order, so each byte equals its index. Swapped digits or
  // reversed bytes would show here.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ((*key)[i], i);
  EXPECT_EQ(storage_key_text(*key), kKeyText);

  std::string upper = kKeyText;
  // Characters 20 and 21 spell byte 10 as "0a". The upper-case form has the same value and is
  // still refused, which keeps one text for one key.
  upper[21] = 'A';
  const std::vector<std::string> refused = {
      "",
      kKeyText.substr(0, 63),
      kKeyText + "0",
      kKeyText.substr(0, 62) + "0g",
      upper,
      kKeyText.substr(0, 63) + " ",
      " " + kKeyText.substr(1),
      kKeyText + "\n",
      std::string(32, '\x01'),  // the raw bytes are not the text form
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
  };
  for (const auto& text : refused) {
    auto parsed = storage_key_parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "the storage key is not 32 bytes") << text;
  }
}

TEST(StorageKey, ReadFromTheKeyStoreEntry) {
  melvok_test::FakeKeyStore store;
  // Nothing has been put into the store yet, and a missing entry reads as "not linked", unlike an
  // entry that is there but malformed.
  EXPECT_EQ(storage_key_read(store.keys()).error(), "not linked");
  store.put("storage-key", "short");
  EXPECT_EQ(storage_key_read(store.keys()).error(), "the storage key is not 32 bytes");
  store.put("storage-key", kKeyText);
  EXPECT_EQ(storage_key_text(storage_key_read(store.keys()).value()), kKeyText);
  store.put("storage-key", kKeyText, "another.context");
  // The default context now holds a bad value and the other context a good one, so the next read
  // succeeds only if the context is respected.
  store.put("storage-key", "short");
  EXPECT_EQ(storage_key_text(storage_key_read(store.keys("another.context")).value()), kKeyText);
  // The store's own failure text must come through unchanged, neither as "not linked" nor as a bad
  // key.
  store.fail_get("the system's key store: locked");
  EXPECT_EQ(storage_key_read(store.keys()).error(), "the system's key store: locked");
}

}  // namespace
