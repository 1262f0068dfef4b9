// The presentation-language codec: length headers, strict decoding and its error names.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls::Errc;
using mls_test::hex;

namespace {

// Runs each vector both ways: the header must read as the given length, and writing that length
// must give the same header bytes.
TEST(MlsCodec, DeserializationVectorsDecodeAndReencode) {
  const auto vectors = mls_test::load_vectors("deserialization.json");
  mls_test::VectorTally tally("deserialization.json");
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const auto header = hex(vectors[i]["vlbytes_header"]);
    mls::Reader r(header);
    EXPECT_EQ(r.length(), vectors[i]["length"].get<std::size_t>());
    EXPECT_TRUE(r.finish());
    mls::Writer w;
    w.length(vectors[i]["length"].get<std::size_t>());
    EXPECT_EQ(w.bytes(), header);
    tally.ran();
  }
  // The exact count keeps the test from passing on an empty or shortened vector file.
  EXPECT_EQ(tally.run_count(), 14u);
}

// One malformed input in hex and the error it must give; shared by the length header and ratchet
// tree tables.
struct BadBytes {
  const char* name;
  const char* hex;
  Errc expected;
};

TEST(MlsCodec, MalformedLengthHeadersAreRejectedByName) {
  // The top two bits of the first byte choose a header of 1, 2 or 4 bytes, and 11 is not allowed.
  // 4001 spends two bytes on the value 1 and 80003fff four bytes on 16383, so both are refused as
  // not minimal. 0501020304 promises 5 bytes but only 4 follow.
  const BadBytes cases[] = {
      {"prefix 11", "c0", Errc::InvalidVectorLength},
      {"two bytes for 1", "4001", Errc::InvalidVectorLength},
      {"four bytes for 16383", "80003fff", Errc::InvalidVectorLength},
      {"header cut short", "80", Errc::EndOfStream},
      {"length beyond the data", "0501020304", Errc::EndOfStream},
      {"huge length, few bytes", "bfffffff0102", Errc::EndOfStream},
      {"byte after the vector", "010203", Errc::TrailingData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(std::string(c.hex));
    mls::Reader r(bytes);
    (void)r.opaque();
    // The result of opaque() can be dropped because the reader remembers its error. For 010203 the
    // read itself succeeds, and finish() fails on the byte left over.
    EXPECT_FALSE(r.finish());
    EXPECT_EQ(r.error().code, c.expected);
  }
}

TEST(MlsCodec, WriterRefusesOverlongVectorsAndWritesMinimalHeaders) {
  mls::Writer w;
  // length() does not report the failure here; the writer holds on to it and take() returns it.
  w.length(mls::kMaxVectorLength + 1);
  auto out = w.take();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().name(), "InvalidWriteLength");

  // The sizes sit on both sides of each header step: 63 is the last to fit one byte, 16383 the
  // last to fit two, and 16384 needs four.
  for (std::size_t n : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{16383}, std::size_t{16384}}) {
    mls::Writer v;
    v.vector([&](mls::Writer& inner) { inner.fixed(mls::Bytes(n, 0xab)); });
    mls::Reader r(v.bytes());
    EXPECT_EQ(r.opaque().size(), n);
    EXPECT_TRUE(r.finish());
    // For n = 64 the header takes 2 bytes, so 66 bytes are expected.
    EXPECT_EQ(v.bytes().size(), n + mls::length_header_size(n));
  }
}

// A valid PublicMessage (application content, member sender) that the table below mutates.
mls::Bytes sample_public_message() {
  // The fields are short so that offsets can be counted by hand: the group id takes one length
  // byte and three data bytes, which puts it at 4 to 7. A longer field here shifts the offsets
  // used by the mutation table.
  mls::PublicMessage m;
  m.content.group_id = {1, 2, 3};
  m.content.epoch = 7;
  m.content.sender = mls::Sender::member(1);
  m.content.body = mls::Proposal{mls::Remove{2}};
  m.auth.signature = {9, 9};
  m.membership_tag = {8};
  return *mls::encode(mls::MLSMessage{m});
}

TEST(MlsCodec, UnknownEnumValuesAndBadSelectorsAreRejected) {
  const mls::Bytes good = sample_public_message();
  // The unchanged bytes must decode first, or the rejections below would prove nothing.
  ASSERT_TRUE(mls::decode<mls::MLSMessage>(good));
  // Offsets: version 0-1, wire format 2-3, group id 4-7, epoch 8-15, sender type 16,
  // leaf index 17-20, authenticated data 21, content type 22, proposal type 23-24.
  struct Mutation {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    Errc expected;
  } cases[] = {
      {"protocol version 2", 1, 2, Errc::UnknownValue},
      {"wire format 6", 3, 6, Errc::UnknownValue},
      {"wire format 0", 3, 0, Errc::UnknownValue},
      {"sender type 5", 16, 5, Errc::UnknownValue},
      {"content type 4", 22, 4, Errc::UnknownValue},
      {"proposal type 8", 24, 8, Errc::UnknownValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new copy, so changes do not add up. Offsets 1, 3 and 24 are the low
    // bytes of two-byte fields with a zero high byte: writing 2 at offset 1 gives version 0x0002.
    mls::Bytes bad = good;
    bad[c.offset] = c.value;
    auto decoded = mls::decode<mls::MLSMessage>(bad);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code, c.expected);
  }
  // The message is complete and valid here, so the extra byte is the only thing to object to.
  mls::Bytes longer = good;
  longer.push_back(0);
  auto trailing = mls::decode<mls::MLSMessage>(longer);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().render(), "TrailingData");
}

TEST(MlsCodec, EveryTruncationFailsWithEndOfStream) {
  const mls::Bytes good = sample_public_message();
  // Starts at 0, so empty input is covered, and stops one byte short of the full message. No
  // prefix may decode or be taken for another kind of error.
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto decoded = mls::decode<mls::MLSMessage>(mls::ByteView(good).first(n));
    ASSERT_FALSE(decoded) << n;
    EXPECT_EQ(decoded.error().code, Errc::EndOfStream) << n;
  }
}

TEST(MlsCodec, OptionalPresenceOctetMustBeZeroOrOne) {
  mls::Commit commit;
  mls::Bytes bytes = *mls::encode(commit);  // empty proposals, no path
  // With no path, the last byte is the path's presence octet. Checking that it is 0 confirms the
  // next line overwrites the intended byte.
  ASSERT_EQ(bytes.back(), 0);
  bytes.back() = 2;
  auto decoded = mls::decode<mls::Commit>(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().render(), "DecodingError(presence octet)");
}

TEST(MlsCodec, CredentialOfUnknownTypeAndDuplicateExtensionsAreRejected) {
  mls::Credential c = mls::Credential::basic({1, 2});
  mls::Bytes bytes = *mls::encode(c);
  // The credential type is two bytes wide, and this changes its low byte from 1 (basic) to 3,
  // which is neither basic nor X.509.
  bytes[1] = 3;
  auto decoded = mls::decode<mls::Credential>(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().render(), "UnknownValue(CredentialType)");

  mls::ExtensionList list;
  // Same type with different data, so the refusal rests on the type alone. Encoding lets the pair
  // through; decoding is what catches it.
  list.entries = {{0xF0A1, {1}}, {0xF0A1, {2}}};
  auto twice = mls::decode<mls::ExtensionList>(*mls::encode(list));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().render(), "DecodingError(duplicate extension)");
}

TEST(MlsCodec, X509CredentialIsDecodedAndKept) {
  mls::Credential c;
  c.credential_type = mls::credential_type::x509;
  // Certificates of different lengths, so a slip at an inner length boundary would change the
  // result.
  c.certificates = {{0x30, 0x01}, {0x30, 0x02, 0x03}};
  auto decoded = mls::decode<mls::Credential>(*mls::encode(c));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, c);
}

TEST(MlsCodec, RatchetTreeShapeIsChecked) {
  // The first byte is the length of the node list, then each node starts with a presence octet.
  // 020000 is two absent nodes; 020102 is one present node of type 2, a parent, at index 0 where
  // only a leaf may stand.
  const BadBytes cases[] = {
      {"empty tree", "00", Errc::DecodingError},
      {"ends with blank nodes", "020000", Errc::DecodingError},
      {"parent node at a leaf position", "02" "0102", Errc::DecodingError},
      {"unknown node type", "02" "0107", Errc::UnknownValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = mls::decode<mls::RatchetTree>(hex(std::string(c.hex)));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code, c.expected);
  }
}

TEST(MlsCodec, ErrorRendering) {
  // Without a detail the name stands alone; with one, the detail follows in parentheses.
  EXPECT_EQ((mls::Error{Errc::EndOfStream, ""}).render(), "EndOfStream");
  EXPECT_EQ((mls::Error{Errc::UnknownValue, "WireFormat"}).render(), "UnknownValue(WireFormat)");
  EXPECT_EQ(mls::errc_name(Errc::LibraryError), "LibraryError");
}

}  // namespace
