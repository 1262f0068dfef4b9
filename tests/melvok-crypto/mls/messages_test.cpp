// Every struct of the messages vectors decodes and re-encodes to the same bytes.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;

namespace {

// Decodes recorded messages and structs, encodes them again and demands identical bytes, then
// feeds damaged copies to the decoder. The round trip works on any type with a decoder and
// encoder, and a second helper checks that a message reports the right wire format. One test
// applies both to every entry and counts the entries, while the other changes single bytes and
// accepts either a decoding error or a value that can be encoded.
template <class T>
void round_trip(const nlohmann::json& entry, const char* field) {
  SCOPED_TRACE(field);
  const mls::Bytes bytes = hex(entry[field]);
  auto decoded = mls::decode<T>(bytes);
  ASSERT_TRUE(decoded) << decoded.error().render();
  auto encoded = mls::encode(*decoded);
  ASSERT_TRUE(encoded) << encoded.error().render();
  EXPECT_EQ(mls_test::hexstr(*encoded), mls_test::hexstr(bytes));
}

// Give a content type just for public messages: std::get throws if the body is anything else. A
// private message has its content encrypted, so there is nothing to compare at this level.
void expect_wire_format(const nlohmann::json& entry, const char* field, mls::WireFormat wire,
                        std::optional<mls::ContentType> content = std::nullopt) {
  SCOPED_TRACE(field);
  auto decoded = mls::decode<mls::MLSMessage>(hex(entry[field]));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->wire_format(), wire);
  if (content) {
    EXPECT_EQ(std::get<mls::PublicMessage>(decoded->body).content.content_type(), *content);
  }
}

TEST(MlsMessages, AllVectorsRoundTrip) {
  const auto vectors = mls_test::load_vectors("messages.json");
  mls_test::VectorTally tally("messages.json");
  // No entry is skipped by cipher suite, as decoding needs no cryptography. That is why take is
  // not called and ran counts each entry by hand.
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const auto& e = vectors[i];
    round_trip<mls::MLSMessage>(e, "mls_welcome");
    round_trip<mls::MLSMessage>(e, "mls_group_info");
    round_trip<mls::MLSMessage>(e, "mls_key_package");
    round_trip<mls::RatchetTree>(e, "ratchet_tree");
    round_trip<mls::GroupSecrets>(e, "group_secrets");
    // From here to the commit the fields hold bare structs without an MLSMessage or Proposal
    // wrapper, so each must be decoded as its exact type.
    round_trip<mls::Add>(e, "add_proposal");
    round_trip<mls::Update>(e, "update_proposal");
    round_trip<mls::Remove>(e, "remove_proposal");
    round_trip<mls::PreSharedKey>(e, "pre_shared_key_proposal");
    round_trip<mls::ReInit>(e, "re_init_proposal");
    round_trip<mls::ExternalInit>(e, "external_init_proposal");
    round_trip<mls::GroupContextExtensions>(e, "group_context_extensions_proposal");
    round_trip<mls::Commit>(e, "commit");
    round_trip<mls::MLSMessage>(e, "public_message_application");
    round_trip<mls::MLSMessage>(e, "public_message_proposal");
    round_trip<mls::MLSMessage>(e, "public_message_commit");
    round_trip<mls::MLSMessage>(e, "private_message");
    expect_wire_format(e, "mls_welcome", mls::WireFormat::welcome);
    expect_wire_format(e, "mls_group_info", mls::WireFormat::group_info);
    expect_wire_format(e, "mls_key_package", mls::WireFormat::key_package);
    expect_wire_format(e, "public_message_application", mls::WireFormat::public_message,
                       mls::ContentType::application);
    expect_wire_format(e, "public_message_proposal", mls::WireFormat::public_message, mls::ContentType::proposal);
    expect_wire_format(e, "public_message_commit", mls::WireFormat::public_message, mls::ContentType::commit);
    expect_wire_format(e, "private_message", mls::WireFormat::private_message);
    tally.ran();
    // An ASSERT in a helper leaves that helper alone, so this stops the loop after the first bad
    // entry. The count below then fails too: a failure in entry 0 leaves it at 1, not 300.
    if (HasFailure()) break;
  }
  EXPECT_EQ(tally.run_count(), 300u);
}

// Decoders stay well behaved on damaged real messages: each one-byte change either fails
// with an error or yields a value that encodes again.
TEST(MlsMessages, DamagedVectorBytesNeverMisbehave) {
  const auto vectors = mls_test::load_vectors("messages.json");
  const auto& e = vectors[0];
  for (const char* field : {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_commit",
                            "private_message"}) {
    const mls::Bytes good = hex(e[field]);
    for (std::size_t pos = 0; pos < good.size(); ++pos) {
      // None of the masks is zero, so the byte does change: 0x05 becomes 0x04, 0x45 or 0xFA. In a
      // length prefix the top two bits give the prefix size, so 0x40 can also shift where later
      // fields begin.
      for (std::uint8_t flip : {0x01, 0x40, 0xff}) {
        // A fresh copy each time keeps the damage to one byte.
        mls::Bytes bad = good;
        bad[pos] ^= flip;
        auto decoded = mls::decode<mls::MLSMessage>(bad);
        // A decoding error is a fine outcome and is not checked further. A value that did decode
        // must be one the encoder accepts, though its bytes may differ from the input.
        if (decoded) {
          EXPECT_TRUE(mls::encode(*decoded)) << field << " " << pos;
        }
      }
    }
  }
}

}  // namespace
