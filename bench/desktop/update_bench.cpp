// The download and the package checks of a 100 MiB update from the development service:
// the body streamed to disk with its running SHA-256, then dpkg-deb's control fields and the
// package signature. The privileged install is the bench's own stand-in, answering at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "desktop/update_install.hpp"
#include "desktop/update_package.hpp"
#include "desktop/update_sign.hpp"
#include "service/devservice_process.hpp"
#include "support/temp_dir.hpp"

namespace dt = melvok_desktop::desktop;
namespace service = melvok_desktop::service;
using melvok_desktop::testing::sha256_hex;

namespace {

// Builds one large package, uploads it to a development service, signs an offer for it and times
// three full passes of update_fetch_and_install. The offer and the environment must agree: the URL
// lies under the same base, the hash and size come from the uploaded bytes, and the public key
// matches the secret one that signed. Child processes go through env.run, where two programs get
// canned answers and the others really run.
constexpr std::size_t kPayload = 100u * 1024 * 1024;
constexpr std::size_t kUploadPiece = 32u * 1024 * 1024;

void publish(const melvok_test::DevService& svc, const std::string& name, const std::string& deb) {
  // Sends the package in pieces, the first without append and the later ones with it, so order
  // matters. For 100 MiB that is 32, 32, 32 and 4 MiB.
  for (std::size_t at = 0; at < deb.size(); at += kUploadPiece) {
    service::HttpRequest request;
    request.method = "POST";
    request.url = svc.origin() + "/_test/update/package/" + name + (at == 0 ? "" : "?append=1");
    request.body = deb.substr(at, kUploadPiece);
    request.time_limit = std::chrono::seconds(120);
    auto answer = service::api_agent()->send(request);
    // A failed transfer and a status other than 200 both throw; main does not catch it, so the
    // bench ends before any timing.
    if (!answer || answer->status != 200) throw std::runtime_error("publishing the package failed");
  }
}

}  // namespace

int main() {
  melvok_test::TempDir work;
  melvok_test::DevService svc({}, 4);
  svc.use();
  const std::string deb = melvok_desktop::testing::deb_build(work.path(), "melvok", "0.2.0+1170", "amd64", kPayload);
  const std::string name = dt::package_file_name(1170);
  publish(svc, name, deb);

  const auto keys = *dt::key_pair_make();
  dt::UpdateOffer offer;
  offer.v = 1;
  offer.platform = "linux";
  offer.build = 1170;
  offer.version = "0.2.0";
  offer.url = svc.origin() + "/updates/desktop/" + name;
  offer.sha256 = sha256_hex(deb);
  offer.size = deb.size();
  // The signature covers build, version and hash, so sha256 has to be set before this line.
  offer.pkgsig = dt::base64_encode(*dt::signature_make(keys.secret_base64, dt::package_signed_message(1170, "0.2.0", offer.sha256)));

  dt::UpdateEnv env;
  env.base = svc.origin() + "/updates/desktop/";
  env.package_key = keys.public_base64;
  env.exists = [](const std::filesystem::path&) { return true; };
  env.run = [](const std::vector<std::string>& argv, bool capture) {
    if (argv[0] == dt::kPkexecPath) return dt::ChildRun{true, false, 0, ""};
    // Reports the same version string that deb_build was given; change the two together.
    if (argv[0] == dt::kDpkgQueryPath) return dt::ChildRun{true, false, 0, "0.2.0+1170"};
    return dt::child_run(argv, capture);
  };

  std::vector<double> seconds;
  for (int round = 0; round < 3; ++round) {
    // A new folder each round, removed after the clock stops, so every round downloads the whole
    // package again.
    const auto folder = work.path() / ("dl" + std::to_string(round));
    std::filesystem::create_directories(folder);
    dt::UpdateProgress progress;
    const auto start = std::chrono::steady_clock::now();
    auto failed = dt::update_fetch_and_install(env, offer, folder, progress);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // A value here is the error text; an empty result means success.
    if (failed) {
      std::fprintf(stderr, "update bench: %s\n", failed->c_str());
      return 1;
    }
    seconds.push_back(took.count());
    std::filesystem::remove_all(folder);
  }
  std::sort(seconds.begin(), seconds.end());
  // Sorted by now, so index 1 of the three is the median and the runs print from fastest to
  // slowest, not in the order they ran.
  std::printf("update download and package checks, %.1f MiB: median %.3f s (goal <= 2 s; runs %.3f %.3f %.3f)\n",
              static_cast<double>(deb.size()) / (1024.0 * 1024.0), seconds[1], seconds[0], seconds[1], seconds[2]);
  return 0;
}
