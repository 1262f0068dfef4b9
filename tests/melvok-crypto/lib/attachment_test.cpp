/*
 * Seals files into encrypted attachments and opens them again, checking the exact output, the
 * refusals and what is left on disk. A sealed file is a 23-byte header followed by chunks of up to
 * 65536 plain bytes, each 16 bytes longer once sealed. Opening checks the key's length, then the
 * digest of the whole sealed file, then the header, then each chunk. Many tests therefore pass a
 * digest computed over the damaged file, to get past the digest check and reach the later ones.
 */
#include <gtest/gtest.h>

#include "golden_values.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::hex;
using crypto_test::pattern;
using crypto_test::read_file;
using melvok_test::TempDir;
using crypto_test::write_file;

// Gives a damaged file a digest that fits it, so that open goes on to the header and the chunks
// instead of stopping at a mismatch.
Bytes digest_of(ByteView data) { return primitives::sha256(data); }

class CryptoLibAttachment : public ::testing::Test {
 protected:
  // Seals n pattern bytes with the key and prefix of the deterministic source seeded with 3.
  SealedAttachment seal(std::size_t n, const std::string& name = "sealed") {
    // Every call replaces "plain" and starts the random source afresh from the same seed, so all
    // sizes are sealed with the same key.
    write_file(dir.path() / "plain", pattern(n));
    primitives::DeterministicRandom random(3);
    auto sealed = attachment_seal(dir.path() / "plain", dir.path() / name, random);
    // Throws because ASSERT cannot be used in a function that returns a value; the test then fails
    // at once.
    if (!sealed) throw std::runtime_error(crypto_error_text(sealed.error()));
    return std::move(*sealed);
  }
  // The result always goes to "out", so a test can look at that one name to see whether anything
  // was written.
  CryptoStatus open(const std::string& name, ByteView key, ByteView digest) {
    return attachment_open(dir.path() / name, dir.path() / "out", key, digest);
  }
  TempDir dir;
};

TEST_F(CryptoLibAttachment, SealedFilesMatchTheIndependentComputation) {
  struct Case {
    std::size_t plain;
    unsigned long long size;
    const char* digest;
  };
  // The sizes lie around the chunk boundary. An empty file still gets one chunk, 23 + 16 = 39
  // bytes; 65536 bytes fill one chunk with no empty one after it, 23 + 65552 = 65575; one byte
  // more starts a second chunk of 1 + 16 = 17.
  const Case cases[] = {
      {0, golden::kAttachmentSize_0, golden::kAttachmentDigest_0},
      {65536, golden::kAttachmentSize_65536, golden::kAttachmentDigest_65536},
      {65537, golden::kAttachmentSize_65537, golden::kAttachmentDigest_65537},
      {3 * 65536 + 100, golden::kAttachmentSize_196708, golden::kAttachmentDigest_196708},
  };
  EXPECT_EQ(golden::kAttachmentSize_0, 39u);
  EXPECT_EQ(golden::kAttachmentSize_65536, 65575u);
  EXPECT_EQ(golden::kAttachmentSize_65537, 23u + 65552u + 17u);
  for (const auto& c : cases) {
    // Each round seals and opens over the files of the round before, so replacing an existing
    // destination is covered too.
    auto sealed = seal(c.plain);
    EXPECT_EQ(sealed.size, c.size) << c.plain;
    EXPECT_EQ(read_file(dir.path() / "sealed").size(), c.size);
    EXPECT_EQ(Bytes(sealed.digest.begin(), sealed.digest.end()), hex(c.digest)) << c.plain;
    EXPECT_EQ(Bytes(sealed.key.begin(), sealed.key.end()), hex(golden::kAttachmentKeySeed3));
    ASSERT_TRUE(open("sealed", sealed.key, sealed.digest)) << c.plain;
    EXPECT_EQ(read_file(dir.path() / "out"), pattern(c.plain));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sealed.part"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.part"));
  }
  EXPECT_EQ(crypto_test::file_mode(dir.path() / "sealed"), 0600u);
  EXPECT_EQ(crypto_test::file_mode(dir.path() / "out"), 0600u);
}

TEST_F(CryptoLibAttachment, FreshKeysEachTime) {
  write_file(dir.path() / "plain", pattern(10));
  // No random source is passed here, unlike in seal, so the default one is used and the same plain
  // file must give another key and another digest.
  auto a = attachment_seal(dir.path() / "plain", dir.path() / "a");
  auto b = attachment_seal(dir.path() / "plain", dir.path() / "b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key, b->key);
  EXPECT_NE(a->digest, b->digest);
}

TEST_F(CryptoLibAttachment, EveryTamperedByteIsRefused) {
  auto sealed = seal(100);
  const Bytes good = read_file(dir.path() / "sealed");
  // 100 plain bytes make one chunk of 116 after the header, so the loop below covers all 139
  // bytes.
  ASSERT_EQ(good.size(), 23u + 116u);
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x04;
    write_file(dir.path() / "bad", bad);
    // Against the expected digest: refused before anything is written.
    auto refused = open("bad", sealed.key, sealed.digest);
    ASSERT_FALSE(refused);
    ASSERT_EQ(crypto_error_text(refused.error()), "malformed message: attachment digest mismatch");
    // Even with a digest that matches the damage, nothing decrypts.
    auto forged = open("bad", sealed.key, digest_of(bad));
    ASSERT_FALSE(forged) << "byte " << i;
    // The first four bytes are checked as the header. Damage to bytes 4 to 22, the rest of it,
    // shows up when the chunk fails to decrypt.
    ASSERT_EQ(crypto_error_text(forged.error()), i < 4 ? "malformed message: attachment header"
                                                       : "malformed message: attachment does not decrypt");
    // The undamaged file is never opened in this test, so an "out" here could only come from a
    // refused one.
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "out"));
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "out.part"));
  }
}

TEST_F(CryptoLibAttachment, ChunkBoundariesAreAuthenticated) {
  auto sealed = seal(3 * 65536 + 100);
  const Bytes good = read_file(dir.path() / "sealed");
  // The final chunk cut off: the digest no longer matches; with a matching digest the last
  // full chunk, sealed as not final, does not open as the final one.
  Bytes cut(good.begin(), good.end() - 116);
  // The 116 bytes removed are exactly the last chunk, 100 + 16, so the file still ends on a chunk
  // boundary.
  write_file(dir.path() / "cut", cut);
  EXPECT_EQ(crypto_error_text(open("cut", sealed.key, sealed.digest).error()),
            "malformed message: attachment digest mismatch");
  EXPECT_EQ(crypto_error_text(open("cut", sealed.key, digest_of(cut)).error()),
            "malformed message: attachment does not decrypt");
  // Two chunks swapped.
  Bytes swapped = good;
  // Chunk 0 starts at 23 and chunk 1 at 23 + 65552 = 65575. Both are full, so the swap keeps the
  // size and the boundaries, and only the order of the chunks can give it away.
  std::copy(good.begin() + 23, good.begin() + 23 + 65552, swapped.begin() + 23 + 65552);
  std::copy(good.begin() + 23 + 65552, good.begin() + 23 + 2 * 65552, swapped.begin() + 23);
  write_file(dir.path() / "swapped", swapped);
  EXPECT_EQ(crypto_error_text(open("swapped", sealed.key, digest_of(swapped)).error()),
            "malformed message: attachment does not decrypt");
  // A byte flipped at either end of every chunk.
  for (std::size_t chunk = 0; chunk < 4; ++chunk) {
    for (std::size_t at : {std::size_t{0}, std::size_t{65551}}) {
      // The last chunk has 116 bytes, so its far end would be 23 + 3 * 65552 + 65551 = 262230,
      // past the end of the file; the minimum brings it back to the last byte, 196794.
      const std::size_t pos = std::min(good.size() - 1, 23 + chunk * 65552 + at);
      Bytes bad = good;
      bad[pos] ^= 1;
      write_file(dir.path() / "bad", bad);
      EXPECT_EQ(crypto_error_text(open("bad", sealed.key, digest_of(bad)).error()),
                "malformed message: attachment does not decrypt")
          << pos;
    }
  }
  // In some of these files the first chunks are intact and only a later one fails, and even then
  // no partial result may appear under the final name.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

TEST_F(CryptoLibAttachment, OpenRefusals) {
  auto sealed = seal(1000);
  // An existing destination, to show at the end that a refused open does not replace it.
  write_file(dir.path() / "out", crypto_test::bytes_of("older file"));

  // The source does not exist either, yet the error names the key: its length is checked before
  // the file is read.
  auto short_key = attachment_open(dir.path() / "missing", dir.path() / "out", Bytes(31, 1), sealed.digest);
  EXPECT_EQ(crypto_error_text(short_key.error()), "malformed message: attachment key");

  // The first 31 bytes of the right digest do not pass as a match.
  EXPECT_EQ(crypto_error_text(open("sealed", sealed.key, Bytes(sealed.digest.begin(), sealed.digest.end() - 1)).error()),
            "malformed message: attachment digest mismatch");

  // The digest covers the sealed bytes and not the key, so a wrong key of the right length gets as
  // far as decryption.
  Bytes wrong_key(sealed.key.begin(), sealed.key.end());
  wrong_key[0] ^= 1;
  EXPECT_EQ(crypto_error_text(open("sealed", wrong_key, sealed.digest).error()),
            "malformed message: attachment does not decrypt");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.part"));

  const Bytes whole = read_file(dir.path() / "sealed");
  // One byte short of a whole header.
  const Bytes header_only(whole.begin(), whole.begin() + 22);
  write_file(dir.path() / "short", header_only);
  EXPECT_EQ(crypto_error_text(open("short", sealed.key, digest_of(header_only)).error()),
            "malformed message: attachment header");

  // A whole header with no chunk is not an empty attachment, since sealing an empty file gives 39
  // bytes. Accepting it would let a file with all its chunks cut off open as empty.
  const Bytes bare_header(whole.begin(), whole.begin() + 23);
  write_file(dir.path() / "bare", bare_header);
  EXPECT_EQ(crypto_error_text(open("bare", sealed.key, digest_of(bare_header)).error()),
            "malformed message: attachment does not decrypt");

  EXPECT_EQ(read_file(dir.path() / "out"), crypto_test::bytes_of("older file"));  // never touched

  auto missing = open("nothing-here", sealed.key, sealed.digest);
  EXPECT_EQ(crypto_error_text(missing.error()), "storage: No such file or directory (os error 2)");
  auto no_source = attachment_seal(dir.path() / "nothing-here", dir.path() / "x");
  EXPECT_EQ(crypto_error_text(no_source.error()), "storage: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

// The temporary files of sealing and opening are new files of their own: a link planted at
// the fixed names ("<destination>.part") is never followed, and none is left behind,
// whether the operation succeeds or fails.
TEST_F(CryptoLibAttachment, TemporaryFilesNeverFollowALinkAndNeverStay) {
  const Bytes kept = crypto_test::bytes_of("not to be written through a link");
  write_file(dir.path() / "victim", kept);
  for (const char* name : {"sealed.part", "out.part", "x.part"}) crypto_test::plant_link(dir.path() / "victim", dir.path() / name);
  // The list is compared whole and in this order, so a temporary file left behind would show up as
  // an extra name.
  const std::vector<std::string> planted = {"out.part", "sealed.part", "x.part"};

  // 70000 bytes make two chunks, 65536 and 4464, so damage to the last byte below leaves the first
  // chunk good.
  auto sealed = seal(70000);
  EXPECT_EQ(crypto_test::part_files(dir.path()), planted);
  ASSERT_TRUE(open("sealed", sealed.key, sealed.digest));
  EXPECT_EQ(read_file(dir.path() / "out"), pattern(70000));
  EXPECT_EQ(crypto_test::part_files(dir.path()), planted);

  // Refused after its temporary file was made: the second chunk does not decrypt.
  Bytes bad = read_file(dir.path() / "sealed");
  bad.back() ^= 1;
  write_file(dir.path() / "bad", bad);
  ASSERT_FALSE(open("bad", sealed.key, digest_of(bad)));
  EXPECT_EQ(crypto_test::part_files(dir.path()), planted);
  // A source that cannot be read after sealing started: a folder.
  std::filesystem::create_directory(dir.path() / "folder");
  ASSERT_FALSE(attachment_seal(dir.path() / "folder", dir.path() / "x"));
  EXPECT_EQ(crypto_test::part_files(dir.path()), planted);

  EXPECT_EQ(read_file(dir.path() / "victim"), kept);
  // The links must still be links: had one been replaced by a regular file, the victim would be
  // unchanged and the list of names the same.
  for (const auto& name : planted) EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / name)) << name;
}

}  // namespace
