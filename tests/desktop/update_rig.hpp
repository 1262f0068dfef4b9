#pragma once
// What the update tests share: a development service holding the envelope and the packages,
// throwaway signing keys, an update cache of the test's own, and an environment whose child
// programs are the test's: `dpkg-query` answers as an installed melvok package does, `pkexec`
// exits as the test says, and `dpkg-deb` is the real one. Every child program the update asks
// for is recorded with the progress stage it saw.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/desktop_commands.hpp"
#include "desktop/update_check.hpp"
#include "desktop/update_env.hpp"
#include "desktop/update_install.hpp"
#include "desktop/update_package.hpp"
#include "desktop/update_sign.hpp"
#include "service/devservice_process.hpp"
#include "support/env_set.hpp"
#include "support/temp_dir.hpp"

namespace melvok_desktop::testing {

using nlohmann::json;
namespace dt = melvok_desktop::desktop;

class UpdateRig {
 public:
  // With `service_signs` the service gets the rig's private keys (--update-keys) and signs
  // what is published.
  explicit UpdateRig(bool service_signs = false)
      : cache_env_("XDG_CACHE_HOME", cache_.path().string()),
        manifest_keys_(*dt::key_pair_make()),
        package_keys_(*dt::key_pair_make()),
        service_({}, 2, service_signs ? keys_folder() : std::vector<std::string>{}) {
    service_.use();
    env.base = service_.origin() + "/updates/desktop/";
    env.manifest_keys = {manifest_keys_.public_base64};
    env.package_key = package_keys_.public_base64;
    env.own_program = [this]() -> Result<std::filesystem::path> { return program; };
    env.exists = [this](const std::filesystem::path& p) {
      if (p == dt::kPkexecPath) return pkexec_present;
      if (p == dt::kInstallHelperPath) return helper_present;
      return std::filesystem::exists(p);
    };
    env.run = [this](const std::vector<std::string>& argv, bool capture) { return run(argv, capture); };
    env.start = [this](const std::vector<std::string>& argv) {
      std::lock_guard g(mutex_);
      started.push_back(argv);
      stages_.push_back(offered.progress.stage.load());
      return start_works;
    };
    env.end_calls = [this] { ++calls_ended; };
    env.quit = [this] { ++quits; };
  }

  melvok_test::DevService& service() { return service_; }
  std::filesystem::path cache() const { return cache_.path() / "melvok" / "update"; }

  // A manifest as the maker writes it; `extra` overrides or adds keys.
  json manifest(std::uint32_t build, const std::string& version, const std::string& package, json extra = json::object()) {
    json m = {{"v", 1},         {"platform", "linux"}, {"build", build},          {"version", version},
              {"url", env.base + "Melvok-" + std::to_string(build) + "-amd64.deb"},
              {"sha256", std::string(64, 'a')},        {"size", 1}};
    if (!package.empty()) {
      m["sha256"] = sha256_hex(package);
      m["size"] = package.size();
      m["pkgsig"] = package_sig(build, version, sha256_hex(package));
    }
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
  }

  std::string package_sig(std::uint32_t build, const std::string& version, const std::string& sha) {
    return dt::base64_encode(*dt::signature_make(package_keys_.secret_base64, dt::package_signed_message(build, version, sha)));
  }

  // The envelope of these manifest bytes signed with the test's manifest key.
  std::string envelope_of(const std::string& bytes) {
    auto sig = dt::signature_make(manifest_keys_.secret_base64, dt::manifest_signed_message(bytes));
    return json{{"manifest", dt::base64_encode(bytes)}, {"sig", dt::base64_encode(*sig)}}.dump();
  }

  void publish_envelope(const std::string& text) { service_.control("POST", "/_test/update/envelope", {{"envelope", text}}); }
  void publish_manifest(const json& m) { publish_envelope(envelope_of(m.dump())); }
  void builds(std::uint64_t latest, std::uint64_t least) {
    service_.control("POST", "/_test/update/config", {{"latest", latest}, {"min", least}});
  }
  json publish_package(const std::string& name, const std::string& bytes) {
    melvok_desktop::service::HttpRequest request;
    request.method = "POST";
    request.url = service_.origin() + "/_test/update/package/" + name;
    request.body = bytes;
    request.time_limit = std::chrono::seconds(60);
    auto answer = melvok_desktop::service::api_agent()->send(request);
    if (!answer || answer->status != 200) throw std::runtime_error("package publish failed");
    return json::parse(answer->body);
  }

  dt::UpdateReply check() { return dt::update_check(env, offered); }

  // The child programs asked for, each with the stage at that moment.
  std::vector<std::vector<std::string>> runs() {
    std::lock_guard g(mutex_);
    return runs_;
  }
  std::vector<int> stages() {
    std::lock_guard g(mutex_);
    return stages_;
  }
  void stage_seen(int stage) {
    std::lock_guard g(mutex_);
    stages_.push_back(stage);
  }

  dt::UpdateEnv env;
  dt::Offered offered;
  std::filesystem::path program = "/usr/bin/melvok";
  std::string query_s_out = "melvok: /usr/bin/melvok\n";
  int query_s_status = 0;
  int pkexec_status = 0;
  bool pkexec_signalled = false;
  std::string installed_version;  // what `dpkg-query -W` answers after the install
  bool pkexec_present = true;
  bool helper_present = true;
  bool start_works = true;
  std::vector<std::vector<std::string>> started;
  std::atomic<int> calls_ended{0};
  std::atomic<int> quits{0};
  // The package file's bytes as pkexec found them.
  std::string package_at_install;

 private:
  dt::ChildRun run(const std::vector<std::string>& argv, bool capture) {
    {
      std::lock_guard g(mutex_);
      runs_.push_back(argv);
      stages_.push_back(offered.progress.stage.load());
    }
    dt::ChildRun r;
    r.started = true;
    if (argv[0] == dt::kDpkgQueryPath && argv.size() == 3 && argv[1] == "-S") {
      r.status = query_s_status;
      r.out = query_s_out;
    } else if (argv[0] == dt::kDpkgQueryPath) {
      r.out = installed_version;
    } else if (argv[0] == dt::kPkexecPath) {
      package_at_install = file_text(argv.at(2));
      r.status = pkexec_status;
      r.signalled = pkexec_signalled;
      EXPECT_FALSE(capture);
    } else {
      return dt::child_run(argv, capture);
    }
    return r;
  }

  std::vector<std::string> keys_folder() {
    std::ofstream(keys_.path() / "manifest.secret") << manifest_keys_.secret_base64 << "\n";
    std::ofstream(keys_.path() / "package.secret") << package_keys_.secret_base64 << "\n";
    return {"--update-keys", keys_.path().string()};
  }

  melvok_test::TempDir cache_;
  melvok_test::TempDir keys_;
  melvok_test::EnvSet cache_env_;
  dt::KeyPair manifest_keys_;
  dt::KeyPair package_keys_;
  melvok_test::DevService service_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> runs_;
  std::vector<int> stages_;
};

}  // namespace melvok_desktop::testing
