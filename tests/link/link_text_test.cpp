/*
 * Takes the texts and bytes of device linking through their paces: the link URI, the context
 * strings, the reference picture, the packed payload and the digits shown for it. A typical test
 * writes with one function, reads with its partner, then spoils one detail and expects a refusal.
 * Where inflating or reading a payload can fail in several ways, the error word is compared as
 * well. The last test runs the whole path in order: text, deflate, seal, open, inflate, read.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "link/link_text.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/lib/link.hpp"

namespace melvok_desktop::link {
namespace {

using melvok_crypto::primitives::as_bytes;

const std::string kId = "0b6f3c2a-1d4e-4f5a-9b8c-7d6e5f4a3b2c";

std::string uri_of(std::string_view query) { return std::string(kLinkUriPrefix) + std::string(query); }

std::string b64url(std::size_t n, std::uint8_t fill) { return melvok_crypto::base64url_encode(Bytes(n, fill)); }

TEST(LinkUri, MadeTextReadsBack) {
  // 16 and 32 bytes are the lengths the reader takes; the table below shows 15 and 31 refused.
  const Bytes secret(16, 7), commitment(32, 9);
  const std::string text = link_uri_make(kId, secret, commitment);
  EXPECT_EQ(text.substr(0, 14), "melvok://link?");
  auto read = link_uri_read(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, kId);
  EXPECT_EQ(Bytes(read->secret.begin(), read->secret.end()), secret);
  EXPECT_EQ(read->commitment, commitment);
}

// The refused queries are the good one with one thing changed, so a refusal points at that change.
// In the id row the first character is dropped and an x added: the length stays 36, but the dashes
// move one place and x is no hex digit.
TEST(LinkUri, ReaderTable) {
  const std::string s = b64url(16, 1), c = b64url(32, 2);
  const std::string good = "v=1&id=" + kId + "&s=" + s + "&c=" + c;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {uri_of(good), true},
      {uri_of("c=" + c + "&s=" + s + "&id=" + kId + "&v=1"), true},   // any order
      {uri_of(good + "&x=whatever&y"), true},                         // unknown keys passed over
      {"melvok://link/?" + good, false},
      {"MELVOK://link?" + good, false},
      {uri_of(good + "&v=1"), false},                                  // a key twice
      {uri_of("v=2&id=" + kId + "&s=" + s + "&c=" + c), false},
      {uri_of("v=1&id=" + kId.substr(1) + "x&s=" + s + "&c=" + c), false},
      {uri_of("v=1&id=" + kId + "&s=" + b64url(15, 1) + "&c=" + c), false},
      {uri_of("v=1&id=" + kId + "&s=" + s + "&c=" + b64url(31, 2)), false},
      {uri_of("v=1&id=" + kId + "&s=" + s + "=&c=" + c), false},       // padding is not base64url here
      {uri_of("v=1&id=" + kId + "&s=" + s), false},                    // c missing
      {uri_of("v&id=" + kId + "&s=" + s + "&c=" + c), false},
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(link_uri_read(k.text).has_value(), k.ok) << k.text;
}

TEST(LinkContexts, NameTheirKindAndRequest) {
  // Both are made from the same id, so only the prefix keeps them apart; the hand-over test at the
  // end relies on that to have a seal refused under the other context.
  const Bytes a = link_context_link(kId), b = link_context_handover(kId);
  EXPECT_EQ(std::string(a.begin(), a.end()), "link:" + kId);
  EXPECT_EQ(std::string(b.begin(), b.end()), "handover:" + kId);
}

TEST(LinkRefPicture, BoundsAreCheckedBeforeDecoding) {
  // 441 bytes are 147 full groups of three, so this text is 588 characters and has no padding.
  const std::string luma21 = base64_text(Bytes(21 * 21, 200));
  EXPECT_TRUE(link_ref_picture(21, 21, luma21));
  // The text holds exactly 2049 bytes, as the sides ask, so only the limit on a side can refuse
  // it.
  EXPECT_FALSE(link_ref_picture(2049, 1, base64_text(Bytes(2049, 0))));
  EXPECT_FALSE(link_ref_picture(1, 2049, base64_text(Bytes(2049, 0))));
  EXPECT_FALSE(link_ref_picture(22, 21, luma21));                 // another size than w x h
  // In 64 bits this product wraps round to 1, so the sides have to be judged before they are
  // multiplied.
  EXPECT_FALSE(link_ref_picture(UINT64_MAX, UINT64_MAX, luma21)); // sides refused, no overflow
  std::string bad = luma21;
  bad[5] = '*';
  EXPECT_FALSE(link_ref_picture(21, 21, bad));
  // 484 bytes are 161 groups of three and one byte over, so the text ends in two padding signs and
  // taking one away breaks it. The assertion below makes sure that pop_back removes padding and
  // not data.
  std::string unpadded = base64_text(Bytes(22 * 22, 1));
  ASSERT_EQ(unpadded.back(), '=');
  EXPECT_TRUE(link_ref_picture(22, 22, unpadded));
  unpadded.pop_back();
  EXPECT_FALSE(link_ref_picture(22, 22, unpadded));
  // The largest picture is taken; a text over the bound is not even looked at.
  EXPECT_TRUE(link_ref_picture(2048, 2048, base64_text(Bytes(2048 * 2048, 0))));
  EXPECT_FALSE(link_ref_picture(2048, 2048, std::string(kPictureLumaMax + 1, 'A')));
}

TEST(LinkPayloadPacking, DeflateInflateRoundTrip) {
  const std::string text = R"({"v":1,"kind":"handover","userId":"u","history":{"a":[1,2,3]}})";
  auto packed = payload_deflate(as_bytes(text));
  ASSERT_TRUE(packed);
  auto plain = payload_inflate(*packed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), text);
}

TEST(LinkPayloadPacking, InflationStopsAtTheBound) {
  // 40 MiB of zeros packs into well under a megabyte: a bomb for a reader without a bound.
  z_stream z{};
  // A negative window size makes zlib write raw deflate, without header or checksum. That is the
  // format payload_inflate reads; with a positive value the test would no longer be about the
  // bound.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string packed(4 << 20, '\0');
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  for (int i = 0; i < 40; ++i) {
    // deflate moves next_in forward and counts avail_in down to zero, so both are set again in
    // each round; the one 1 MiB block serves 40 times. The cast is only for the field's type, zlib
    // does not write to its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    // Z_STREAM_END on the last round proves that the whole stream fitted into the output buffer.
    ASSERT_EQ(deflate(&z, i == 39 ? Z_FINISH : Z_NO_FLUSH), i == 39 ? Z_STREAM_END : Z_OK);
  }
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  ASSERT_LT(packed.size(), 1u << 20);
  auto plain = payload_inflate(as_bytes(packed), std::size_t{8} << 20);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "link_too_large");
  EXPECT_EQ(payload_inflate(as_bytes(packed), 1000).error(), "link_too_large");
  // Under a bound it fits, the same stream inflates whole.
  auto whole = payload_inflate(as_bytes(packed), std::size_t{40} << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), std::size_t{40} << 20);
}

TEST(LinkPayloadPacking, BrokenStreamsAreDamaged) {
  const std::string text(5000, 'x');
  auto packed = payload_deflate(as_bytes(text));
  ASSERT_TRUE(packed);
  // Without its last byte the stream is not complete. The reader must report that and not hand out
  // what it has inflated so far.
  Bytes cut(packed->begin(), packed->end() - 1);
  EXPECT_EQ(payload_inflate(cut).error(), kPayloadDamaged);
  Bytes trailing(packed->begin(), packed->end());
  // The stream itself is whole here; what is refused is a byte left over after its end.
  trailing.push_back(0);
  EXPECT_EQ(payload_inflate(trailing).error(), kPayloadDamaged);
  EXPECT_EQ(payload_inflate(as_bytes(std::string("not deflate at all"))).error(), kPayloadDamaged);
  // Exactly at the bound is taken.
  EXPECT_TRUE(payload_inflate(*packed, 5000));
  EXPECT_EQ(payload_inflate(*packed, 4999).error(), "link_too_large");
}

// The values differ from one another, so two swapped fields would show in the read-back test. The
// identity is itself JSON text held as bytes.
LinkPayload sample_payload() {
  LinkPayload p;
  p.session = {"user-1", "device-2", "access-3", "refresh-4"};
  const std::string identity = R"({"v":1,"user_id":"user-1"})";
  p.identity = SecretBytes(identity.begin(), identity.end());
  p.vault = nlohmann::json{{"id", std::string(22, 'a')}, {"key", "AAAA"}};
  p.history = nlohmann::json{{"conversations", nlohmann::json::array({{{"id", "c1"}}})}};
  p.phone_name = "Anna's phone";
  p.phone_platform = "ios";
  return p;
}

TEST(LinkPayloadText, ReadsBackWhatWasWritten) {
  const LinkPayload p = sample_payload();
  auto text = link_payload_text(p);
  auto read = link_payload_read(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->session, p.session);
  EXPECT_EQ(read->identity, p.identity);
  EXPECT_EQ(read->vault, p.vault);
  EXPECT_EQ(read->history, p.history);
  EXPECT_EQ(read->phone_name, p.phone_name);
  EXPECT_EQ(read->phone_platform, p.phone_platform);
}

TEST(LinkPayloadText, MisshapenPayloadsAreDamaged) {
  // The view points into a temporary that lives to the end of this statement, and parse has built
  // its own document by then; a view kept in a variable would dangle. The second call only
  // supplies the length, which is the same because the sample is fixed.
  auto base = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(link_payload_text(sample_payload()).data()),
                                                     link_payload_text(sample_payload()).size()));
  auto with = [&](auto change) {
    auto doc = base;
    change(doc);
    return doc.dump();
  };
  const std::string cases[] = {
      with([](auto& d) { d["v"] = 2; }),
      with([](auto& d) { d["v"] = "1"; }),
      with([](auto& d) { d["kind"] = "handover"; }),
      with([](auto& d) { d["session"].erase("refreshToken"); }),
      with([](auto& d) { d["session"]["accessToken"] = 5; }),
      with([](auto& d) { d["identity"] = "not base64!"; }),
      with([](auto& d) { d.erase("vault"); }),
      with([](auto& d) { d["vault"] = "key"; }),
      with([](auto& d) { d["history"] = nlohmann::json::array(); }),
      with([](auto& d) { d["phone"].erase("name"); }),
      R"({"v":1,"kind":"link","kind":"link"})",
      "[1]",
      "{",
  };
  for (const auto& text : cases) {
    auto read = link_payload_read(as_bytes(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), kPayloadDamaged) << text;
  }
}

TEST(LinkDigits, BoundToTheSealedPayload) {
  auto keys = melvok_crypto::link_keys_make();
  ASSERT_TRUE(keys);
  const std::string plain = "the payload";
  auto sealed = melvok_crypto::link_payload_seal(keys->public_key, link_context_link(kId), keys->secret, as_bytes(plain));
  ASSERT_TRUE(sealed);
  auto shown = link_digits(keys->secret, keys->public_key, *sealed);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->size(), 6u);
  // The waiting side computes them from what it received: the same sealed bytes give the same.
  Bytes received = *sealed;
  EXPECT_EQ(link_digits(keys->secret, keys->public_key, received).value(), *shown);
  // Another sealing of the same plaintext (a planted payload) gives other digits.
  auto other = melvok_crypto::link_payload_seal(keys->public_key, link_context_link(kId), keys->secret, as_bytes(plain));
  ASSERT_TRUE(other);
  EXPECT_NE(link_digits(keys->secret, keys->public_key, *other).value(), *shown);
  // One bit of the last byte changes while the length stays, so the digits must depend on the
  // content right to the end.
  received.back() ^= 1;
  EXPECT_NE(link_digits(keys->secret, keys->public_key, received).value(), *shown);
}

TEST(HandoverPayload, CarriesTheUserAndTheHistoryThroughTheSeal) {
  auto keys = melvok_crypto::link_keys_make();
  ASSERT_TRUE(keys);
  const nlohmann::json history{{"conversations", nlohmann::json::array({{{"id", "c1"}, {"kind", "self"}}})},
                               {"messages", nlohmann::json::object()}};
  auto text = handover_payload_text("user-1", history);
  // Packing comes before sealing because sealed bytes look random and hardly shrink; the reading
  // side undoes the steps in reverse order.
  auto packed = payload_deflate(text);
  ASSERT_TRUE(packed);
  auto sealed = melvok_crypto::link_payload_seal(keys->public_key, link_context_handover(kId), keys->secret, *packed);
  ASSERT_TRUE(sealed);
  // A device that waits for a link (another context) refuses it.
  EXPECT_FALSE(melvok_crypto::link_payload_open(keys->private_key, link_context_link(kId), keys->public_key,
                                                keys->secret, *sealed));
  auto opened = melvok_crypto::link_payload_open(keys->private_key, link_context_handover(kId), keys->public_key,
                                                 keys->secret, *sealed);
  ASSERT_TRUE(opened);
  auto plain = payload_inflate(*opened);
  ASSERT_TRUE(plain);
  auto read = handover_payload_read(*plain);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->user_id, "user-1");
  EXPECT_EQ(read->history, history);
  EXPECT_FALSE(link_payload_read(*plain));  // a hand-over never links a computer
}

}  // namespace
}  // namespace melvok_desktop::link
