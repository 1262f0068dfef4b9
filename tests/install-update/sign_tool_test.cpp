// tools/melvok-sign, run as a program: the key pair it makes, the envelope and package
// signature it prints, each checked with the program's own verification.
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop/update_built.hpp"
#include "desktop/update_sign.hpp"
#include "install-update/run_capture.hpp"
#include "service/strict_json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace d = melvok_desktop::desktop;
using melvok_test::file_read;
using melvok_test::file_write;
using melvok_test::run_capture;

const std::string kTool = MELVOK_SIGN_TOOL;

// Strips line feeds only, so a stray trailing blank still makes a comparison fail.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class SignTool : public ::testing::Test {
 protected:
  // Each test gets its own fixture object, and so a new folder and a newly made key pair. Tests
  // may change modes or try to overwrite keys without disturbing one another.
  void SetUp() override {
    // sodium_init answers 0 the first time and 1 when it has already run, as it has from the
    // second test on; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    keys_ = temp_.path() / "keys";
    const auto made = run_capture({kTool, "keygen", keys_.string(), "release"});
    ASSERT_EQ(made.exit, 0);
    secret_ = keys_ / "release.secret";
    const auto key = d::public_key_read(trimmed(file_read(keys_ / "release.public")));
    ASSERT_TRUE(key);
    public_ = *key;
    // keygen prints the same public half that it writes to the file.
    EXPECT_EQ(trimmed(made.out), trimmed(file_read(keys_ / "release.public")));
  }

  melvok_test::TempDir temp_;
  fs::path keys_;
  fs::path secret_;
  d::PublicKey public_{};
};

TEST_F(SignTool, KeygenKeepsTheSecretHalfPrivateAndNeverReplacesAKey) {
  // The mask covers every mode bit, so the secret file must be exactly 0600. The folder's check
  // below only demands that group and others have no access.
  EXPECT_EQ(fs::status(secret_).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(keys_).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  const std::string secret = file_read(secret_);
  EXPECT_EQ(secret.size(), 89u);  // 88 characters of Base64 (64 bytes) and a line feed
  const std::string pub = file_read(keys_ / "release.public");
  // A second keygen under the same name must fail and leave both files as they were. Replacing
  // even one would break the pair, and signatures made from then on would not verify with the
  // public half already handed out.
  EXPECT_NE(run_capture({kTool, "keygen", keys_.string(), "release"}).exit, 0);
  EXPECT_EQ(file_read(secret_), secret);
  EXPECT_EQ(file_read(keys_ / "release.public"), pub);
  // Joined to the keys folder, this name would give keys/../escape.secret, which is escape.secret
  // in the temporary folder. That is the place looked at next.
  EXPECT_NE(run_capture({kTool, "keygen", keys_.string(), "../escape"}).exit, 0);
  EXPECT_FALSE(fs::exists(temp_.path() / "escape.secret"));
}

TEST_F(SignTool, EnvelopeCarriesTheManifestBytesAsGivenAndVerifies) {
  // Spacing and key order that a re-serialisation would change.
  const std::string manifest = "{ \"v\":1, \"platform\":\"linux\",\n  \"build\":1170,\"version\":\"0.1.13\" }\n";
  file_write(temp_.path() / "manifest.json", manifest);
  const auto ran = run_capture({kTool, "manifest", secret_.string(), (temp_.path() / "manifest.json").string()});
  ASSERT_EQ(ran.exit, 0);
  auto envelope = melvok_desktop::service::json_read_value(ran.out);
  ASSERT_TRUE(envelope);
  ASSERT_TRUE(envelope->is_object());
  EXPECT_EQ(envelope->size(), 2u);
  const auto bytes = d::base64_decode_strict(envelope->at("manifest").get<std::string>());
  const auto sig = d::base64_decode_strict(envelope->at("sig").get<std::string>());
  ASSERT_TRUE(bytes && sig);
  // The comparison is byte for byte, with the double spacing and the last line feed, because the
  // signature covers the bytes and not the parsed values.
  EXPECT_EQ(*bytes, manifest);
  // The message is rebuilt from the decoded bytes, as a receiver holding only the envelope has to
  // do.
  EXPECT_TRUE(d::signature_verifies(public_, d::manifest_signed_message(*bytes), *sig));
  EXPECT_FALSE(d::signature_verifies(public_, *bytes, *sig));  // the prefix is part of what is signed
}

TEST_F(SignTool, PackageSignatureCoversBuildVersionAndTheFilesDigest) {
  const fs::path deb = temp_.path() / "Melvok-1170-amd64.deb";
  const std::string body(300000, 'p');  // more than one read of the file
  file_write(deb, body);
  const auto ran = run_capture({kTool, "package", secret_.string(), "1170", "0.1.13", deb.string()});
  ASSERT_EQ(ran.exit, 0);
  const auto sig = d::base64_decode_strict(trimmed(ran.out));
  ASSERT_TRUE(sig);
  // The digest is worked out here in one call, independently of the tool. Its 32 bytes become 64
  // hex digits, and the extra place in hex is for the closing NUL.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_TRUE(d::signature_verifies(public_, d::package_signed_message(1170, "0.1.13", hex), *sig));
  // One field is changed at a time, first the build and then the version, so each is shown to be
  // bound by the signature on its own.
  EXPECT_FALSE(d::signature_verifies(public_, d::package_signed_message(1171, "0.1.13", hex), *sig));
  EXPECT_FALSE(d::signature_verifies(public_, d::package_signed_message(1170, "0.1.14", hex), *sig));
}

TEST_F(SignTool, RefusesKeysOthersCanReadAndMalformedInput) {
  const fs::path deb = temp_.path() / "p.deb";
  file_write(deb, "p");
  // fs::permissions replaces the mode, so the rounds do not add up: the first tries 0640 and the
  // second 0604. One extra read bit is enough for a refusal.
  for (const auto extra : {fs::perms::group_read, fs::perms::others_read}) {
    fs::permissions(secret_, fs::perms::owner_read | fs::perms::owner_write | extra);
    const auto ran = run_capture({kTool, "package", secret_.string(), "1170", "0.1.13", deb.string()});
    EXPECT_NE(ran.exit, 0);
    // Nothing may be printed on refusal, so a caller that takes the output can't mistake it for a
    // signature.
    EXPECT_EQ(ran.out, "");
  }
  // Back to 0600, or the refusals below would come from the mode and not from the fault each is
  // meant to show.
  fs::permissions(secret_, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path garbage = temp_.path() / "garbage.secret";
  file_write(garbage, "not a key\n");
  // Readable by the owner alone, so the mode is acceptable and the contents are what gets refused.
  fs::permissions(garbage, fs::perms::owner_read);
  // Each call has one fault: an unreadable key, a build with a leading zero, a version with a
  // blank, an empty version, a missing package, a missing manifest and an unknown command.
  const std::vector<std::vector<std::string>> refused = {
      {kTool, "package", garbage.string(), "1170", "0.1.13", deb.string()},
      {kTool, "package", secret_.string(), "01170", "0.1.13", deb.string()},
      {kTool, "package", secret_.string(), "1170", "0.1 13", deb.string()},
      {kTool, "package", secret_.string(), "1170", "", deb.string()},
      {kTool, "package", secret_.string(), "1170", "0.1.13", (temp_.path() / "absent.deb").string()},
      {kTool, "manifest", secret_.string(), (temp_.path() / "absent.json").string()},
      {kTool, "sign", secret_.string()},
  };
  for (const auto& args : refused) {
    const auto ran = run_capture(args);
    EXPECT_NE(ran.exit, 0) << args[1] << " " << args[3];
    EXPECT_EQ(ran.out, "") << args[1] << " " << args[3];
  }
}

// The development build's pair: its public halves are the ones compiled in, each the
// partner of the secret half the development service signs with.
TEST(BuildKeys, CompiledInKeysPairWithTheBuildFoldersSecretHalves) {
#ifndef MELVOK_UPDATE_KEYS_DIR
  // Without the keys folder there are no secret halves here to sign with.
  GTEST_SKIP() << "this build was given its keys";
#else
  const fs::path dir = MELVOK_UPDATE_KEYS_DIR;
  const auto built = d::update_built();
  EXPECT_TRUE(built.base.ends_with("/updates/desktop/")) << built.base;
  // With separate keys, a signature made with one half's secret does not verify under the other's
  // public key.
  EXPECT_NE(built.manifest_key, built.package_key);
  melvok_test::TempDir temp;
  // This two-byte file takes the place of a package; the tool signs whatever file it is given, and
  // its digest is the constant below.
  file_write(temp.path() / "m.json", "{}");
  struct Half {
    const char* name;
    std::string_view key;
  };
  for (const Half& half : {Half{"manifest", built.manifest_key}, Half{"package", built.package_key}}) {
    EXPECT_EQ(trimmed(file_read(dir / (std::string(half.name) + ".public"))), half.key) << half.name;
    const auto key = d::public_key_read(half.key);
    ASSERT_TRUE(key) << half.name;
    // Both secrets sign through the package command, the manifest's too, since only the pairing of
    // the halves is tested here and not what each key is used for.
    const auto ran = run_capture({kTool, "package", (dir / (std::string(half.name) + ".secret")).string(), "1170",
                                  "0.1.13", (temp.path() / "m.json").string()});
    ASSERT_EQ(ran.exit, 0) << half.name;
    const auto sig = d::base64_decode_strict(trimmed(ran.out));
    ASSERT_TRUE(sig);
    const std::string sha = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";  // of "{}"
    EXPECT_TRUE(d::signature_verifies(*key, d::package_signed_message(1170, "0.1.13", sha), *sig)) << half.name;
  }
#endif
}

}  // namespace
