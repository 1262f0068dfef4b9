// scripts/package on this build: the .deb's control fields, its files, where the program will
// find its helpers once installed, and the polkit action it ships.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/at_login.hpp"
#include "install-update/run_capture.hpp"
#include "service/rest.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using melvok_test::run_capture;

// Cuts only trailing line feeds and spaces, so command output can be compared with plain literals;
// anything before the text stays.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class Package : public ::testing::Test {
 protected:
  // Builds and unpacks the package once for the whole suite, since each test only reads the
  // result. Nothing is asserted here: the exit codes are kept in made_ and extracted_, and SetUp
  // turns a failure into one for each test.
  static void SetUpTestSuite() {
    temp_ = new melvok_test::TempDir;
    const auto made = run_capture({std::string(MELVOK_SOURCE_DIR) + "/scripts/package", MELVOK_BINARY_DIR,
                                   (temp_->path() / "out").string()});
    made_ = made.exit;
    // The script's whole standard output is taken as the path of the .deb, so it must print
    // nothing else there.
    deb_ = trimmed(made.out);
    root_ = temp_->path() / "root";
    // Unpacking with -x installs nothing and runs none of the package's scripts. If the build
    // failed, extracted_ stays -1.
    if (made_ == 0) extracted_ = run_capture({"/usr/bin/dpkg-deb", "-x", deb_, root_.string()}).exit;
  }
  static void TearDownTestSuite() { delete temp_; }

  // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on deb_ and
  // root_ being usable.
  void SetUp() override {
    ASSERT_EQ(made_, 0) << "scripts/package failed (build melvok, melvok-screen and install-update first)";
    ASSERT_EQ(extracted_, 0);
  }

  // Asked for a single field, dpkg-deb prints the bare value without its name. The exit code is
  // dropped, so a missing field comes back empty and fails the caller's comparison.
  static std::string field(const std::string& name) {
    return trimmed(run_capture({"/usr/bin/dpkg-deb", "-f", deb_, name}).out);
  }

  static std::string xpath(const std::string& path, const std::string& expression) {
    return trimmed(run_capture({"/usr/bin/xmllint", "--xpath", expression, path}).out);
  }

  static inline melvok_test::TempDir* temp_ = nullptr;
  static inline int made_ = -1;
  static inline int extracted_ = -1;
  static inline std::string deb_;
  static inline fs::path root_;
};

TEST_F(Package, ControlFieldsAreTheOnesTheUpdateChecks) {
  namespace service = melvok_desktop::service;
  const std::string build = std::to_string(service::app_build());
  // With build 1170 and version 0.1.13 the file is Melvok-1170-amd64.deb and the Version field is
  // 0.1.13+1170.
  EXPECT_EQ(fs::path(deb_).filename(), "Melvok-" + build + "-amd64.deb");
  EXPECT_EQ(field("Package"), "melvok");
  EXPECT_EQ(field("Version"), std::string(service::app_version()) + "+" + build);
  EXPECT_EQ(field("Architecture"), "amd64");
  const std::string depends = field("Depends");
  // Searching backwards from position 0 can match only at the start, so pkexec has to be the first
  // dependency and be followed by another.
  EXPECT_EQ(depends.rfind("pkexec, ", 0), 0u) << depends;
  // The shared libraries' packages, read from the executables.
  EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
  EXPECT_NE(depends.find("libsodium23"), std::string::npos) << depends;
}

TEST_F(Package, FilesLieWhereTheProgramAndTheSystemLookForThem) {
  std::set<std::string> files;
  std::istringstream listing(run_capture({"/usr/bin/dpkg-deb", "-c", deb_}).out);
  for (std::string line; std::getline(listing, line);) {
    const auto at = line.find(" ./");
    // A line ends like "00:00 ./usr/bin/melvok"; at is the blank, so at + 2 skips it and the dot
    // and keeps "/usr/bin/melvok". Lines starting with d are directories and are left out.
    if (at != std::string::npos && line[0] != 'd') files.insert(line.substr(at + 2));
  }
  for (const char* path : {"/usr/bin/melvok", "/usr/lib/melvok/install-update", "/usr/Helpers/melvok-screen",
                           "/usr/share/polkit-1/actions/com.melvok.desktop.install-update.policy",
                           "/usr/share/applications/com.melvok.desktop.desktop",
                           "/usr/share/icons/hicolor/scalable/apps/melvok.svg"}) {
    EXPECT_TRUE(files.contains(path)) << path;
  }
  // These paths have no leading slash because joining an absolute path to root_ would discard
  // root_ and test the machine's own files.
  for (const char* program : {"usr/bin/melvok", "usr/lib/melvok/install-update", "usr/Helpers/melvok-screen"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root_ / program).c_str(), &st), 0) << program;
    // The mask keeps the setuid, setgid and sticky bits too, so a mode of 04755 fails as well as a
    // missing execute bit.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << program;
  }
  // Every helper the package carries is found by the installed program's own lookup.
  for (const auto& helper : fs::directory_iterator(root_ / "usr/Helpers")) {
    const auto found = melvok_desktop::desktop::bundle_path_below(root_ / "usr/bin/melvok",
                                                                   fs::path("Helpers") / helper.path().filename());
    ASSERT_TRUE(found) << helper.path();
    EXPECT_EQ(*found, helper.path());
  }
  const std::string desktop = run_capture({"/bin/cat", (root_ / "usr/share/applications/com.melvok.desktop.desktop")
                                                            .string()}).out;
  // The line feeds on both sides demand the whole line: an Exec with an argument after the program
  // would not match.
  EXPECT_NE(desktop.find("\nExec=/usr/bin/melvok\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=melvok\n"), std::string::npos) << desktop;
  EXPECT_EQ(run_capture({"/usr/bin/xmllint", "--noout",
                         (root_ / "usr/share/icons/hicolor/scalable/apps/melvok.svg").string()}).exit, 0);
}

TEST_F(Package, PolkitActionRunsOnlyTheInstallHelperAfterAdministratorAuthentication) {
  const std::string policy = (root_ / "usr/share/polkit-1/actions/com.melvok.desktop.install-update.policy").string();
  // Validation uses the DTD installed on the test machine, so polkit's own files must be present
  // there.
  EXPECT_EQ(run_capture({"/usr/bin/xmllint", "--noout", "--dtdvalid", "/usr/share/polkit-1/policyconfig-1.dtd",
                         policy}).exit, 0);
  // The checks below find the action by its id, so a second action would go unexamined without
  // this count.
  EXPECT_EQ(xpath(policy, "count(//action)"), "1");
  const std::string action = "//action[@id='com.melvok.desktop.install-update']";
  EXPECT_EQ(xpath(policy, "string(" + action + "/annotate[@key='org.freedesktop.policykit.exec.path'])"),
            "/usr/lib/melvok/install-update");
  // polkit picks one of these by the kind of session the caller is in, so all three must demand an
  // administrator. A missing element reads as an empty string and fails.
  for (const char* who : {"allow_any", "allow_inactive", "allow_active"}) {
    EXPECT_EQ(xpath(policy, "string(" + action + "/defaults/" + who + ")"), "auth_admin") << who;
  }
}

}  // namespace
