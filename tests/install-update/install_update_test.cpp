// The install helper, run as a library with a work folder, package tools and a package key of
// the test's own: real .deb files made with dpkg-deb -b, the real dpkg-deb reading their
// control fields, and stand-ins for dpkg and dpkg-query that record what they were given.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/update_sign.hpp"
#include "install-update/install_update.hpp"
#include "install-update/run_capture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace d = melvok_desktop::desktop;
namespace iu = melvok_desktop::install_update;
using iu::Exit;
using melvok_test::file_read;
using melvok_test::file_write;

// sodium_bin2hex writes lower-case digits and a closing zero, hence the extra byte. Lower case
// matters: the helper refuses an upper-case digest.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The mode is set after writing, since a new file isn't executable and the helper has to start
// this one as a program.
void script_write(const fs::path& path, const std::string& body) {
  file_write(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

class InstallHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init gives 1 when the library was started before, so anything from 0 up is fine.
    ASSERT_GE(sodium_init(), 0);
    auto pair = d::key_pair_make();
    ASSERT_TRUE(pair);
    keys_ = *pair;
    fs::create_directory(dir() / "root", ec_);
    // The mode of a new folder depends on the umask, and the helper refuses a work folder that
    // others can write to.
    fs::permissions(dir() / "root", fs::perms::owner_all);
    // dpkg records its arguments and the digest of the file it was handed; dpkg-query
    // answers the installed version from a file the test writes.
    script_write(dir() / "dpkg",
                 "printf '%s\\n' \"$@\" > '" + (dir() / "dpkg.args").string() + "'\n"
                 "sha256sum \"$2\" | cut -d' ' -f1 > '" + (dir() / "dpkg.sha").string() + "'\n"
                 "exit $(cat '" + (dir() / "dpkg.exit").string() + "')\n");
    file_write(dir() / "dpkg.exit", "0\n");
    // An empty or missing "installed" file makes the query fail with 1, which stands for a package
    // that isn't installed.
    script_write(dir() / "dpkg-query",
                 "[ -s '" + (dir() / "installed").string() + "' ] || exit 1\n"
                 "cat '" + (dir() / "installed").string() + "'\n");
    // Build 1167 is older than the 1170 of the package, so the update is allowed unless a test
    // changes this.
    file_write(dir() / "installed", "0.1.12+1167");
    package_ = deb_make("good", "melvok", "0.1.13+1170", "amd64");
  }

  const fs::path& dir() const { return temp_.path(); }

  // Built anew on each call, so a test can change a field of its copy. Only dpkg-deb is the real
  // tool.
  iu::Setup setup() const {
    return {dir() / "root", (dir() / "dpkg").string(), "/usr/bin/dpkg-deb", (dir() / "dpkg-query").string(),
            keys_.public_base64};
  }

  // A small package with these control fields, made by dpkg-deb itself.
  fs::path deb_make(const std::string& name, const std::string& package, const std::string& version,
                    const std::string& architecture) {
    // Each name gets its own tree and its own .deb, so one test can make several packages side by
    // side.
    const fs::path tree = dir() / ("tree-" + name);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/share/melvok");
    file_write(tree / "DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                            "\nArchitecture: " + architecture +
                                            "\nMaintainer: Test <test@example.org>\nDescription: test\n");
    file_write(tree / "usr/share/melvok/marker", name + "\n");
    const fs::path deb = dir() / (name + ".deb");
    // --root-owner-group records root as owner of the files without the test running as root.
    const auto built = melvok_test::run_capture({"/usr/bin/dpkg-deb", "--root-owner-group", "-b", tree.string(),
                                                 deb.string()});
    EXPECT_EQ(built.exit, 0);
    return deb;
  }

  // The signature covers build, version and digest together, so changing any of them afterwards
  // breaks it. If signing fails the result is an empty string.
  std::string sign(std::uint32_t build, const std::string& version, const std::string& sha) const {
    auto sig = d::signature_make(keys_.secret_base64, d::package_signed_message(build, version, sha));
    return sig ? d::base64_encode(*sig) : std::string();
  }

  // The arguments the program passes for `deb`, signed for build 1170, version 0.1.13.
  std::vector<std::string> args_for(const fs::path& deb) const {
    // The digest is taken from the file as it is now. Arguments made before the file changes keep
    // the old digest, which the changed-copy test relies on.
    const std::string sha = sha256_hex(file_read(deb));
    return {deb.string(), "1170", "0.1.13", sha, sign(1170, "0.1.13", sha)};
  }

  bool dpkg_ran() const { return fs::exists(dir() / "dpkg.args"); }

  bool work_root_empty() const { return fs::is_empty(dir() / "root"); }

  melvok_test::TempDir temp_;
  std::error_code ec_;
  d::KeyPair keys_;
  fs::path package_;
};

TEST_F(InstallHelper, GoodPackageIsInstalledFromARootOnlyCopyThatIsRemovedAfterwards) {
  const auto args = args_for(package_);
  ASSERT_EQ(iu::install_update_run(args, setup()), Exit::installed);
  ASSERT_TRUE(dpkg_ran());
  const std::string recorded = file_read(dir() / "dpkg.args");
  ASSERT_EQ(recorded.rfind("-i\n", 0), 0u) << recorded;
  // Cuts off the three characters of "-i" with its line break and the line break at the end, four
  // in all. A path of 10 characters makes a record of 14, and substr(3, 10) returns it.
  const fs::path copy = recorded.substr(3, recorded.size() - 4);
  // dpkg was handed a copy inside the work folder, not the file it was given, and the copy
  // held the checked bytes.
  EXPECT_EQ(copy.parent_path().parent_path(), dir() / "root");
  // The copy's name is built from the signed build number, not from the name "good.deb" that was
  // passed in.
  EXPECT_EQ(copy.filename(), "Melvok-1170-amd64.deb");
  EXPECT_EQ(file_read(dir() / "dpkg.sha"), args[3] + "\n");
  EXPECT_TRUE(work_root_empty());
  EXPECT_TRUE(fs::exists(package_));
}

TEST_F(InstallHelper, CopyChangedAfterTheProgramsCheckIsRefused) {
  const auto args = args_for(package_);
  const std::string original = file_read(package_);
  // Its control fields are the same as the good package's and only its contents differ, so the
  // digest alone can tell them apart.
  const fs::path other = deb_make("other", "melvok", "0.1.13+1170", "amd64");
  struct Change {
    const char* what;
    std::string bytes;
  };
  std::string flipped = original;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::vector<Change> changes = {
      {"one byte flipped", flipped},
      {"one byte added", original + "x"},
      {"cut short", original.substr(0, original.size() - 1)},
      {"another well-formed package", file_read(other)},
  };
  // package_ is overwritten on each turn while the arguments still describe the first bytes. The
  // original was read into memory beforehand, so each change starts from it.
  for (const auto& change : changes) {
    file_write(package_, change.bytes);
    EXPECT_EQ(iu::install_update_run(args, setup()), Exit::mismatch) << change.what;
    EXPECT_FALSE(dpkg_ran()) << change.what;
    EXPECT_TRUE(work_root_empty()) << change.what;
  }
}

TEST_F(InstallHelper, SignatureMustBeTheBuiltInPackageKeys) {
  const std::string sha = sha256_hex(file_read(package_));
  auto stranger = d::key_pair_make();
  ASSERT_TRUE(stranger);
  const auto foreign = d::signature_make(stranger->secret_base64, d::package_signed_message(1170, "0.1.13", sha));
  ASSERT_TRUE(foreign);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string key;
  };
  // The build case passes 1171 with a signature for 1170, and the version case passes 0.1.13 with
  // a signature for 0.1.14, so either value can be the one that differs. An empty key refuses even
  // arguments that are right in every way.
  const std::vector<Case> cases = {
      {"signed by another key", {package_.string(), "1170", "0.1.13", sha, d::base64_encode(*foreign)},
       keys_.public_base64},
      {"signed for another build", {package_.string(), "1171", "0.1.13", sha, sign(1170, "0.1.13", sha)},
       keys_.public_base64},
      {"signed for another version", {package_.string(), "1170", "0.1.13", sha, sign(1170, "0.1.14", sha)},
       keys_.public_base64},
      {"a build without a package key", args_for(package_), ""},
  };
  for (const auto& c : cases) {
    auto s = setup();
    s.package_key = c.key;
    EXPECT_EQ(iu::install_update_run(c.args, s), Exit::mismatch) << c.what;
    EXPECT_FALSE(dpkg_ran()) << c.what;
    EXPECT_TRUE(work_root_empty()) << c.what;
  }
}

TEST_F(InstallHelper, ArgumentsOfTheWrongShapeAreRefusedBeforeTheFileIsOpened) {
  const auto good = args_for(package_);
  // Replaces one good argument: 0 is the path, 1 the build, 2 the version, 3 the digest and 4 the
  // signature.
  const auto with = [&](std::size_t index, std::string value) {
    auto args = good;
    args[index] = std::move(value);
    return args;
  };
  std::string upper = good[3];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 4294967296 is 2^32, one more than an unsigned 32-bit build can hold. The signature of 48 bytes
  // is valid Base64, so it is its decoded length that is refused. The version with a line break
  // ends in what looks like another line, which must not pass as part of a version.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"no arguments", {}},
      {"four arguments", {good[0], good[1], good[2], good[3]}},
      {"six arguments", {good[0], good[1], good[2], good[3], good[4], "more"}},
      {"relative path", with(0, "good.deb")},
      {"empty path", with(0, "")},
      {"build with a sign", with(1, "+1170")},
      {"build with a leading zero", with(1, "01170")},
      {"build above 32 bits", with(1, "4294967296")},
      {"build not a number", with(1, "11a0")},
      {"empty version", with(2, "")},
      {"version not starting with a digit", with(2, "v0.1.13")},
      {"version with a space", with(2, "0.1 13")},
      {"version with a line break", with(2, "0.1.13\n1171")},
      {"upper-case digest", with(3, upper)},
      {"short digest", with(3, good[3].substr(1))},
      {"signature not Base64", with(4, "not a signature")},
      {"signature of 48 bytes", with(4, d::base64_encode(std::string(48, 'x')))},
  };
  for (const auto& [what, args] : cases) {
    EXPECT_EQ(iu::install_update_run(args, setup()), Exit::bad_arguments) << what;
    EXPECT_FALSE(dpkg_ran()) << what;
  }
  EXPECT_TRUE(work_root_empty());
}

TEST_F(InstallHelper, OnlyARegularFileWithinTheLimitIsTaken) {
  const auto good = args_for(package_);
  const fs::path link = dir() / "link.deb";
  // The link leads to the good package and is refused all the same; a link is not followed.
  fs::create_symlink(package_, link);
  const fs::path fifo = dir() / "fifo.deb";
  // Opening a pipe for reading normally waits for a writer, and there is none here. The helper has
  // to refuse it without hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir() / "folder.deb";
  fs::create_directory(folder);
  const fs::path empty = dir() / "empty.deb";
  file_write(empty, "");
  const fs::path huge = dir() / "huge.deb";  // sparse: 400 MiB and one byte
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so the file takes almost no disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(iu::kPackageLimit + 1)), 0);
    ::close(fd);
  }
  for (const fs::path& path : {link, fifo, folder, empty, huge, dir() / "absent.deb"}) {
    // Digest and signature stay those of the good package. The empty and huge files don't match
    // them, yet the answer is bad_file and not mismatch, so the kind and size of the file are
    // judged first.
    auto args = good;
    args[0] = path.string();
    EXPECT_EQ(iu::install_update_run(args, setup()), Exit::bad_file) << path;
    EXPECT_FALSE(dpkg_ran()) << path;
  }
  EXPECT_TRUE(work_root_empty());
}

TEST_F(InstallHelper, ControlFieldsMustNameThisPackageVersionAndArchitecture) {
  // args_for signs each of these correctly, so the control fields are the only reason left to
  // refuse. The version expected there is the signed version, a plus sign and the build:
  // 0.1.13+1170.
  const std::vector<std::pair<const char*, fs::path>> cases = {
      {"another package", deb_make("name", "melvok-extra", "0.1.13+1170", "amd64")},
      {"version without its build", deb_make("plain", "melvok", "0.1.13", "amd64")},
      {"version of another build", deb_make("build", "melvok", "0.1.13+1171", "amd64")},
      {"another architecture", deb_make("arch", "melvok", "0.1.13+1170", "i386")},
  };
  for (const auto& [what, deb] : cases) {
    EXPECT_EQ(iu::install_update_run(args_for(deb), setup()), Exit::mismatch) << what;
    EXPECT_FALSE(dpkg_ran()) << what;
  }
  // Bytes that are not a package at all, though their digest and signature match.
  const fs::path junk = dir() / "junk.deb";
  file_write(junk, "not an archive\n");
  EXPECT_EQ(iu::install_update_run(args_for(junk), setup()), Exit::mismatch);
  EXPECT_FALSE(dpkg_ran());
  EXPECT_TRUE(work_root_empty());
}

TEST_F(InstallHelper, BuildMustBeNewerThanTheInstalledOne) {
  // The number after the plus sign decides. Installed 0.1.12+1171 refuses 0.1.13+1170 although its
  // version is lower. When no build can be read, or nothing is installed, the answer is not_newer
  // too.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"same build", "0.1.13+1170"},
      {"newer build installed", "0.1.12+1171"},
      {"version without a build", "0.1.12"},
      {"nothing installed", ""},
  };
  for (const auto& [what, installed] : cases) {
    file_write(dir() / "installed", installed);
    EXPECT_EQ(iu::install_update_run(args_for(package_), setup()), Exit::not_newer) << what;
    EXPECT_FALSE(dpkg_ran()) << what;
  }
  EXPECT_TRUE(work_root_empty());
}

TEST_F(InstallHelper, FailuresOfDpkgNeverEndTheHelperWith126Or127) {
  // Shells use 126 and 127 for a command that can't be run or found. Whatever code dpkg ends with,
  // the helper gives its own install_failed, and the copy is removed after a failure as well.
  for (const char* code : {"1", "2", "126", "127"}) {
    file_write(dir() / "dpkg.exit", std::string(code) + "\n");
    EXPECT_EQ(iu::install_update_run(args_for(package_), setup()), Exit::install_failed) << code;
    EXPECT_TRUE(work_root_empty()) << code;
  }
  auto s = setup();
  // A dpkg that can't be started gives `failed`, distinct from the install_failed of one that ran
  // and reported an error.
  s.dpkg = (dir() / "no-such-dpkg").string();
  EXPECT_EQ(iu::install_update_run(args_for(package_), s), Exit::failed);
  // The shipped program's own refusals keep clear of them too.
  const auto ran = melvok_test::run_capture({MELVOK_INSTALL_UPDATE, "/nowhere.deb", "1170"});
  // Runs the built program itself with two arguments where five are needed.
  EXPECT_EQ(ran.exit, static_cast<int>(Exit::bad_arguments));
}

TEST_F(InstallHelper, WorkFolderThatOthersCanWriteIsNotUsed) {
  fs::permissions(dir() / "root", fs::perms::all);
  EXPECT_EQ(iu::install_update_run(args_for(package_), setup()), Exit::failed);
  EXPECT_FALSE(dpkg_ran());
  fs::remove(dir() / "root");
  // The link leads to a folder that exists, but a work folder reached through a link is refused as
  // well.
  fs::create_symlink(dir(), dir() / "root");
  EXPECT_EQ(iu::install_update_run(args_for(package_), setup()), Exit::failed);
  EXPECT_FALSE(dpkg_ran());
  // A missing folder is made, for this user alone.
  fs::remove(dir() / "root");
  EXPECT_EQ(iu::install_update_run(args_for(package_), setup()), Exit::installed);
  // The mask leaves out the file type and compares only the mode, which must be 0700.
  EXPECT_EQ(fs::status(dir() / "root").permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST(ControlField, OneLineNamesEachField) {
  // Version has spaces on both sides, which must be trimmed. PackageType begins with "Package", so
  // a name has to match up to its colon. A field named twice gives the same empty text as a
  // missing one, so neither can equal an expected value.
  const std::string output = "Package: melvok\nVersion:  0.1.13+1170 \nArchitecture: amd64\nArchitecture: i386\n"
                             "PackageType: deb\n";
  EXPECT_EQ(iu::control_field(output, "Package"), "melvok");
  EXPECT_EQ(iu::control_field(output, "Version"), "0.1.13+1170");
  EXPECT_EQ(iu::control_field(output, "Architecture"), "");  // named twice
  EXPECT_EQ(iu::control_field(output, "Depends"), "");
}

}  // namespace
