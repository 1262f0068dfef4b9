// The update install against the development service: a real .deb made by dpkg-deb, the
// test's pkexec and dpkg-query through the environment's runner, and the relaunch recorded
// (nothing really quits). Every failure answers its word and leaves no download behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "desktop/update_rig.hpp"

namespace melvok_desktop::testing {
namespace {

// Drives dt::update_install through an UpdateRig and checks both the word it answers and the
// traces it leaves. The fixture's offer() builds a package, publishes it with a signed manifest
// and checks it in; a test may then change a setting, calls update_install and reads the programs,
// stages, starts and quits the rig recorded. Those records only grow while a rig lives, so a
// looping test counts from a mark or expects none at all. The tests outside the fixture cover a
// service holding the signing keys and the real relaunch script waiting on a live process.
constexpr std::uint32_t kBuild = 1170;
const std::string kVersion = "0.2.0";

class UpdateInstall : public ::testing::Test {
 public:
  // Publishes a package with these control fields and an offer for it, and checks it in.
  void offer(const std::string& package = "melvok", const std::string& version = "0.2.0+1170",
             const std::string& arch = "amd64", json extra = json::object()) {
    deb = deb_build(work.path(), package, version, arch);
    rig.publish_package(dt::package_file_name(kBuild), deb);
    // The manifest keeps kBuild and kVersion whatever control fields were asked for, and its hash,
    // size and signature fit the built file. A wrong field therefore shows up only inside the
    // package.
    rig.publish_manifest(rig.manifest(kBuild, kVersion, deb, std::move(extra)));
    ASSERT_EQ(rig.check().state, "offer");
    // Set on each call, so a looping case that changed the answer of dpkg-query does not affect
    // the next one. Cases that need another answer must set it after offer().
    rig.installed_version = "0.2.0+1170";
  }
  std::filesystem::path folder() const { return rig.cache() / std::to_string(kBuild); }
  // Looks at the runs since the rig was made, so it suits only tests in which pkexec must not have
  // run at all.
  bool pkexec_ran() {
    for (const auto& argv : rig.runs()) {
      if (argv[0] == dt::kPkexecPath) return true;
    }
    return false;
  }

  melvok_test::TempDir work;
  UpdateRig rig;
  std::string deb;
};

TEST_F(UpdateInstall, AnInstalledPackageRestartsTheProgram) {
  offer();
  // The download is slowed so that a watcher sees it under way.
  rig.service().script({{"path", "/updates/desktop/" + dt::package_file_name(kBuild)}, {"rateBytes", 8000}});
  std::atomic<bool> done{false};
  // The rig samples the stage only when a child program is asked for, so this thread adds the
  // download's stage 1 by polling.
  std::thread watcher([&] {
    while (!done.load()) {
      if (rig.offered.progress.stage.load() == 1) {
        rig.stage_seen(1);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto word = dt::update_install(rig.env, rig.offered);
  // Ends the watcher even when stage 1 never showed; without it the join would hang on a failed
  // download.
  done = true;
  watcher.join();
  EXPECT_EQ(word, std::nullopt);

  std::vector<int> order;
  for (int stage : rig.stages()) {
    // Drops zeros and repeats, as samples come once per program: 0, 1, 2, 2, 4, 3 becomes 1, 2, 4,
    // 3.
    if (stage != 0 && (order.empty() || order.back() != stage)) order.push_back(stage);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
  EXPECT_EQ(rig.offered.progress.stage.load(), 3);
  EXPECT_EQ(rig.offered.progress.got.load(), deb.size());
  EXPECT_EQ(rig.offered.progress.of.load(), deb.size());

  // pkexec ran the helper with the checked package, as downloaded whole.
  std::vector<std::string> install;
  for (const auto& argv : rig.runs()) {
    if (argv[0] == dt::kPkexecPath) install = argv;
  }
  // The file name and the paths below are spelled out instead of taken from the program's
  // constants, so a change to those constants fails here.
  const std::string path = (folder() / "Melvok-1170-amd64.deb").string();
  EXPECT_EQ(install, (std::vector<std::string>{"/usr/bin/pkexec", "/usr/lib/melvok/install-update", path, "1170", "0.2.0",
                                               sha256_hex(deb), rig.offered.offer->pkgsig}));
  // The rig read these bytes while pkexec ran; the file itself is gone by now, as the next check
  // shows.
  EXPECT_EQ(rig.package_at_install, deb);
  EXPECT_FALSE(std::filesystem::exists(folder()));

  // The relaunch: the shell loop with the installed path and this process's id.
  ASSERT_EQ(rig.started.size(), 1u);
  // With sh -c the first argument after the script is $0, the program, and the second is $1, the
  // process id. kill -0 only asks whether the process exists, and 75 rounds of 0.2 s bound the
  // wait at about 15 s.
  const std::string script =
      "n=0; while kill -0 \"$1\" 2>/dev/null && [ \"$n\" -lt 75 ]; do sleep 0.2; n=$((n+1)); done; exec \"$0\"";
  ASSERT_EQ(script.size(), 97u);
  EXPECT_EQ(rig.started[0], (std::vector<std::string>{"/bin/sh", "-c", script, "/usr/bin/melvok", std::to_string(::getpid())}));
  EXPECT_EQ(rig.calls_ended.load(), 1);
  EXPECT_EQ(rig.quits.load(), 1);
}

TEST_F(UpdateInstall, FailuresAnswerTheirWordAndRemoveTheDownload) {
  struct Case {
    const char* what;
    // Runs after offer(), so it can alter the offer or the published file. The fixture's members
    // are public because a test body could not reach protected ones through an UpdateInstall&.
    std::function<void(UpdateInstall&)> arrange;
    const char* word;
    bool reaches_pkexec;
  };
  // The killed helper keeps status 0, so the signal alone must count as failure. The old version
  // case has pkexec succeed and dpkg-query disagree. The forged signature is a real one by the
  // right key over the right hash and build, but for version 0.2.1.
  const std::vector<Case> cases = {
      {"password prompt dismissed", [](UpdateInstall& t) { t.rig.pkexec_status = 126; }, "install_cancelled", true},
      {"not authorised", [](UpdateInstall& t) { t.rig.pkexec_status = 127; }, "install_cancelled", true},
      {"helper failed", [](UpdateInstall& t) { t.rig.pkexec_status = 1; }, "install_failed", true},
      {"helper killed", [](UpdateInstall& t) { t.rig.pkexec_signalled = true; }, "install_failed", true},
      {"old version still installed", [](UpdateInstall& t) { t.rig.installed_version = "0.1.0+1167\n"; }, "install_failed", true},
      {"no helper", [](UpdateInstall& t) { t.rig.helper_present = false; }, "no_helper", false},
      {"no pkexec", [](UpdateInstall& t) { t.rig.pkexec_present = false; }, "no_pkexec", false},
      {"forged package signature",
       [](UpdateInstall& t) { t.rig.offered.offer->pkgsig = t.rig.package_sig(kBuild, "0.2.1", sha256_hex(t.deb)); },
       "bad_package_signature", false},
      {"no package signature", [](UpdateInstall& t) { t.rig.offered.offer->pkgsig.clear(); }, "bad_package_signature", false},
      {"one byte more", [](UpdateInstall& t) {
         // The damage comes after the offer was checked in, so the manifest still gives the size
         // and hash of the whole package.
         t.rig.service().control("POST", "/_test/update/damage", {{"name", dt::package_file_name(kBuild)}, {"how", "trailing"}});
       }, "bad_archive", false},
      {"one byte less", [](UpdateInstall& t) {
         t.rig.service().control("POST", "/_test/update/damage", {{"name", dt::package_file_name(kBuild)}, {"how", "short"}});
       }, "bad_archive", false},
      {"wrong body", [](UpdateInstall& t) {
         t.rig.service().control("POST", "/_test/update/damage", {{"name", dt::package_file_name(kBuild)}, {"how", "flip"}});
       }, "bad_archive", false},
      {"server error", [](UpdateInstall& t) {
         // An answer with an error status counts as a bad archive; the two cases below, where the
         // transfer itself breaks, count as no connection.
         t.rig.service().script({{"path", "/updates/desktop/" + dt::package_file_name(kBuild)}, {"status", 500}});
       }, "bad_archive", false},
      {"connection dropped", [](UpdateInstall& t) {
         t.rig.service().script({{"path", "/updates/desktop/" + dt::package_file_name(kBuild)}, {"drop", true}});
       }, "no_connection", false},
      {"body cut midway", [](UpdateInstall& t) {
         t.rig.service().script({{"path", "/updates/desktop/" + dt::package_file_name(kBuild)}, {"cutAfter", 100}});
       }, "no_connection", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one rig, so what an earlier case set is put back before the next is
    // arranged.
    rig.pkexec_status = 0;
    rig.pkexec_signalled = false;
    rig.helper_present = rig.pkexec_present = true;
    offer();
    c.arrange(*this);
    const std::size_t runs_before = rig.runs().size();
    // Success answers nullopt, which value_or turns into "none", a word no case expects.
    EXPECT_EQ(dt::update_install(rig.env, rig.offered).value_or("none"), c.word);
    EXPECT_EQ(rig.offered.progress.stage.load(), 0);
    // The extra byte allows for the "trailing" case: the download may notice the surplus only
    // after counting one byte past the size.
    EXPECT_LE(rig.offered.progress.got.load(), deb.size() + 1);
    EXPECT_FALSE(std::filesystem::exists(folder()));
    // Only the build's own folder goes; the cache folder above it stays.
    EXPECT_TRUE(std::filesystem::exists(rig.cache()));
    bool ran = false;
    const auto runs = rig.runs();
    for (std::size_t i = runs_before; i < runs.size(); ++i) ran = ran || runs[i][0] == dt::kPkexecPath;
    EXPECT_EQ(ran, c.reaches_pkexec);
    EXPECT_TRUE(rig.started.empty());
    EXPECT_EQ(rig.quits.load(), 0);
    // The offer stays for another try.
    EXPECT_NE(rig.offered.offer, nullptr);
  }
}

TEST_F(UpdateInstall, ThePackagesControlFieldsMustMatchTheOffer) {
  struct Case {
    std::string package, version, arch;
    const char* word;
  };
  // The control version must be the manifest's version and build joined by a plus: 0.2.0 and 1170
  // give 0.2.0+1170, so a bare 0.2.0 is refused too.
  const std::vector<Case> cases = {
      {"melvok-beta", "0.2.0+1170", "amd64", "bad_deb_package"},
      {"melvok", "0.2.0", "amd64", "bad_deb_version"},
      {"melvok", "0.2.0+1171", "amd64", "bad_deb_version"},
      {"melvok", "0.2.0+1170", "arm64", "bad_deb_architecture"},
      {"melvok", "0.2.1", "i386", "bad_deb_version"},  // the version is checked first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package + " " + c.version + " " + c.arch);
    offer(c.package, c.version, c.arch);
    EXPECT_EQ(dt::update_install(rig.env, rig.offered).value_or("none"), c.word);
    EXPECT_FALSE(pkexec_ran());
    EXPECT_FALSE(std::filesystem::exists(folder()));
  }
  // A file that is no package at all.
  const std::string junk(300, 'x');
  // The manifest is made from the junk itself, so hash, size and signature all match and the
  // refusal has to come from reading it as a package.
  rig.publish_package(dt::package_file_name(kBuild), junk);
  rig.publish_manifest(rig.manifest(kBuild, kVersion, junk));
  ASSERT_EQ(rig.check().state, "offer");
  EXPECT_EQ(dt::update_install(rig.env, rig.offered).value_or("none"), "bad_archive");
}

TEST_F(UpdateInstall, NothingIsFetchedWithoutAnInstalledOffer) {
  EXPECT_EQ(dt::update_install(rig.env, rig.offered).value_or("none"), "nothing_offered");
  offer();
  // A stale download folder of a crashed install goes before the new download.
  std::filesystem::create_directories(folder() / "left");
  // A dismissed prompt lets the install get past the download and still end without a relaunch.
  rig.pkexec_status = 126;
  EXPECT_EQ(dt::update_install(rig.env, rig.offered).value_or("none"), "install_cancelled");
  EXPECT_FALSE(std::filesystem::exists(folder()));

  // The offer is checked again: one whose address moved off the base is refused unfetched.
  rig.offered.offer->url = "https://evil.example/updates/desktop/Melvok-1170-amd64.deb";
  // The package signature covers build, version and hash but not the address, so it still matches
  // here.
  EXPECT_EQ(dt::update_install(rig.env, rig.offered).value_or("none"), "bad_address");

  dt::UpdateEnv elsewhere = rig.env;
  // Copying the environment copies the shared pointer too; a fresh object keeps the earlier
  // installs' state out of this one.
  elsewhere.installed = std::make_shared<dt::InstalledOnce>();
  elsewhere.own_program = []() -> Result<std::filesystem::path> { return std::filesystem::path("/opt/melvok/melvok"); };
  // Puts the good address back, so that the program's place is the only reason left to refuse.
  rig.offered.offer->url = rig.env.base + dt::package_file_name(kBuild);
  const auto before = rig.service().requests_to("/updates/desktop/" + dt::package_file_name(kBuild)).size();
  EXPECT_EQ(dt::update_install(elsewhere, rig.offered).value_or("none"), "not_installed");
  EXPECT_EQ(rig.service().requests_to("/updates/desktop/" + dt::package_file_name(kBuild)).size(), before);
}

TEST_F(UpdateInstall, AShellThatCannotStartIsARestartFailure) {
  offer();
  rig.start_works = false;
  EXPECT_EQ(dt::update_install(rig.env, rig.offered).value_or("none"), "restart_failed");
  // The program must keep running when nothing was started to bring it back.
  EXPECT_EQ(rig.quits.load(), 0);
}

TEST(UpdateService, AnUpdateSignedByTheServicesKeysInstalls) {
  UpdateRig rig(true);
  melvok_test::TempDir work;
  const std::string deb = deb_build(work.path(), "melvok", "0.3.0+1171", "amd64");
  const json sized = rig.publish_package(dt::package_file_name(1171), deb);
  EXPECT_EQ(sized["size"], deb.size());
  EXPECT_EQ(sized["sha256"], sha256_hex(deb));
  json m = rig.manifest(1171, "0.3.0", deb);
  // An offer without a package signature is refused, so the install below succeeds only if the
  // service adds one with the rig's key.
  m.erase("pkgsig");
  m["sha256"] = sha256_hex(deb);
  // An upper-case hash must still lead to an install. The cast to unsigned char is there because
  // toupper is undefined for negative values other than EOF.
  for (char& c : m["sha256"].get_ref<std::string&>()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  rig.service().control("POST", "/_test/update/envelope", {{"manifest", m}});
  ASSERT_EQ(rig.check().state, "offer");
  rig.installed_version = "0.3.0+1171";
  EXPECT_EQ(dt::update_install(rig.env, rig.offered), std::nullopt);
  EXPECT_EQ(rig.package_at_install, deb);
}

TEST(UpdateRelaunch, TheShellLoopWaitsForTheProcessThenStartsTheProgram) {
  melvok_test::TempDir dir;
  const auto marker = dir.path() / "started";
  const auto program = dir.path() / "melvok";
  {
    // The enclosing block closes the file before it is run: its text is then written out, and
    // Linux refuses to execute a file still open for writing.
    std::ofstream p(program);
    p << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // A process that lives half a second, reaped as soon as it ends.
  const pid_t waited = ::fork();
  if (waited == 0) {
    ::usleep(500'000);
    ::_exit(0);
  }
  // An ended but unreaped child still answers kill -0, so without this thread the loop would use
  // up all its rounds instead of stopping after half a second.
  std::thread reaper([waited] { ::waitpid(waited, nullptr, 0); });
  const auto start = std::chrono::steady_clock::now();
  const dt::ChildRun ran =
      dt::child_run({"/bin/sh", "-c", std::string(dt::kRelaunchScript), program.string(), std::to_string(waited)}, false);
  const auto took = std::chrono::steady_clock::now() - start;
  reaper.join();
  EXPECT_TRUE(ran.started);
  // exec replaces the shell with the program, so this is the program's own exit status.
  EXPECT_EQ(ran.status, 0);
  // The process lives 500 ms but was forked just before the clock started, hence the 100 ms of
  // slack. Polling every 0.2 s, the loop usually sees it gone at about 600 ms.
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_EQ(file_text(marker), "started\n");
}

}  // namespace
}  // namespace melvok_desktop::testing
