/*
 * Takes an offered update from download to relaunch. `update_install` copies the offer under its
 * lock, checks it and prepares an empty folder; `update_fetch_and_install` then downloads the
 * package, checks it, runs the install helper and asks which version is now installed. A step
 * answers with an error word or with none, and the first word ends the run. The shared progress
 * follows along, and a word from the download, the checks or the install sets its stage back to 0.
 */
#include "desktop/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "desktop/update_sign.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::desktop {
namespace {

// How long the last stage stands in the progress before the relaunch is started.
constexpr auto kRestartWait = std::chrono::milliseconds(800);

// Changes A to F only, which is enough for hex digits: "AB12" becomes "ab12". The digest taken in
// `download` is written in small letters, so the offer's is brought to the same form before they
// are compared.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into `s`, so it lives no longer than that text; white space alone gives an
// empty view.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// Lets the unique_ptr in `download` free the digest context on each way out.
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The value of `field` in `dpkg-deb -f` output: the one line "<field>:..." trimmed; none when
// no line or two lines name it.
std::optional<std::string> control_field(std::string_view out, std::string_view field) {
  std::optional<std::string> found;
  int count = 0;
  while (!out.empty()) {
    const auto nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
    // The colon must follow the name directly, so "Version" does not match a line "Version-Extra:
    // 1"; the length test first keeps that index inside the line.
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      ++count;
      found = std::string(trimmed(line.substr(field.size() + 1)));
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

// The package body into `path`, with its length capped and digest taken on the way.
std::optional<std::string> download(const UpdateOffer& offer, const std::filesystem::path& path, UpdateProgress& progress) {
  service::HttpClient client;
  service::HttpRequest request;
  request.url = offer.url;
  request.headers.push_back({"user-agent", service::user_agent()});
  // The limit grows with the package, one second for each 50,000 bytes on top of 30: 60,000,000
  // bytes get 1,230 seconds.
  request.time_limit = std::chrono::seconds(30 + offer.size / 50'000);
  // The second limit: reaching the server at all.
  request.connect_limit = std::chrono::seconds(30);

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "not_writable";
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return "not_writable";
  }
  // One byte above the offered size is enough to notice a body that is too long: with 1,000 bytes
  // offered, the 1,001st ends the transfer before it is written.
  const std::uint64_t cap = offer.size + 1;
  std::uint64_t taken = 0;
  std::optional<std::string> failed;
  request.body_sink = [&](std::string_view piece) {
    while (!piece.empty()) {
      const std::uint64_t room = cap - taken;
      std::size_t n = std::min<std::size_t>(piece.size(), kDownloadPiece);
      if (n > room) n = static_cast<std::size_t>(room);
      const std::string_view part = piece.substr(0, n);
      piece.remove_prefix(n);
      taken += n;
      // The shared counter also serves as the length check, so it must stand at 0 when the
      // download starts; `update_install` sets it so.
      const std::uint64_t got = progress.got.fetch_add(n) + n;
      if (got > offer.size) {
        failed = "bad_archive";
        return false;
      }
      EVP_DigestUpdate(digest.get(), part.data(), part.size());
      std::size_t done = 0;
      // A write may take fewer bytes than it is given, so the rest is offered again until the
      // whole piece is in the file.
      while (done < part.size()) {
        const ssize_t w = ::write(fd, part.data() + done, part.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          failed = "not_writable";
          return false;
        }
        done += static_cast<std::size_t>(w);
      }
    }
    return true;
  };
  auto answer = client.send(request);
  const int closed = ::close(fd);
  // The sink's own word comes first, since a transfer it stopped may also look like a failed
  // connection.
  if (failed) return failed;
  if (!answer) return "no_connection";
  if (answer->status != 200) return "bad_archive";
  if (!answer->body_error.empty()) return "no_connection";
  // Some file systems report a failed write only at the close, so its result counts too.
  if (closed != 0) return "not_writable";
  if (taken != offer.size) return "bad_archive";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(digest.get(), md, &md_len) != 1) return "bad_archive";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < md_len; ++i) {
    hex.push_back(kDigits[md[i] >> 4]);
    hex.push_back(kDigits[md[i] & 0xF]);
  }
  if (hex != lower(offer.sha256)) return "bad_archive";
  return std::nullopt;
}

std::optional<std::string> package_checks(const UpdateEnv& env, const UpdateOffer& offer, const std::filesystem::path& path) {
  const ChildRun fields = env.run({std::string(kDpkgDebPath), "-f", path.string(), "Package", "Version", "Architecture"}, true);
  if (!fields.started) return "no_dpkg_deb";
  if (fields.signalled || fields.status != 0) return "bad_archive";
  // A field that is missing or named twice gives none, which equals no text, and so is refused
  // with the same word as a wrong value.
  if (control_field(fields.out, "Package") != "melvok") return "bad_deb_package";
  if (control_field(fields.out, "Version") != package_version(offer)) return "bad_deb_version";
  if (control_field(fields.out, "Architecture") != "amd64") return "bad_deb_architecture";

  auto key = public_key_read(env.package_key);
  auto sig = base64_decode_strict(offer.pkgsig);
  if (!key || offer.pkgsig.empty() || !sig || sig->size() != 64) return "bad_package_signature";
  // The signature covers build, version and digest, not the file's bytes. The file is tied to it
  // because `download` has already matched its digest with the same `sha256`.
  if (!signature_verifies(*key, package_signed_message(offer.build, offer.version, lower(offer.sha256)), *sig)) {
    return "bad_package_signature";
  }
  return std::nullopt;
}

}  // namespace

std::string package_file_name(std::uint32_t build) { return "Melvok-" + std::to_string(build) + "-amd64.deb"; }

std::string package_version(const UpdateOffer& offer) { return offer.version + "+" + std::to_string(offer.build); }

std::optional<std::string> update_fetch_and_install(const UpdateEnv& env, const UpdateOffer& offer,
                                                    const std::filesystem::path& folder, UpdateProgress& progress) {
  const std::filesystem::path package = folder / package_file_name(offer.build);
  if (auto word = download(offer, package, progress)) return word;
  progress.stage.store(2);
  if (auto word = package_checks(env, offer, package)) return word;

  const std::vector<std::string> install = {std::string(kPkexecPath),  std::string(kInstallHelperPath),
                                            package.string(),          std::to_string(offer.build),
                                            offer.version,             lower(offer.sha256),
                                            offer.pkgsig};
  // Both programs are looked for before the stage changes to 4, so a missing one gets its own word
  // and no prompt is tried.
  if (!env.exists(kInstallHelperPath)) return "no_helper";
  if (!env.exists(kPkexecPath)) return "no_pkexec";
  progress.stage.store(4);
  const ChildRun ran = env.run(install, false);
  if (!ran.started || ran.signalled) return "install_failed";
  // pkexec itself ends with 126 when the prompt is dismissed and with 127 when authorization is
  // not obtained, so these two are told apart before other failures.
  if (ran.status == 126 || ran.status == 127) return "install_cancelled";
  if (ran.status != 0) return "install_failed";

  // No shell is involved, so `${Version}` reaches dpkg-query as written. For version 1.4.0 and
  // build 57 the answer must be "1.4.0+57"; a helper that ended with 0 is not enough.
  const ChildRun query = env.run({std::string(kDpkgQueryPath), "-W", "-f=${Version}", "melvok"}, true);
  if (!query.started || query.signalled || query.status != 0) return "install_failed";
  if (trimmed(query.out) != package_version(offer)) return "install_failed";
  progress.stage.store(3);
  return std::nullopt;
}

std::optional<std::string> update_install(const UpdateEnv& env, Offered& offered) {
  std::shared_ptr<UpdateOffer> held;
  {
    std::lock_guard guard(offered.mutex);
    held = offered.offer;
  }
  if (!held) return "nothing_offered";
  // The run works on its own copy, so every later step sees the same offer even when another one
  // is put in its place meanwhile.
  const UpdateOffer offer = *held;
  if (auto word = manifest_check(offer, env.base)) return word;
  auto installed = installed_path(env);
  if (!installed) return "not_installed";
  update_cache_sweep();

  auto cache = update_cache_folder();
  if (!cache) return "not_writable";
  const std::filesystem::path folder = *cache / std::to_string(offer.build);
  std::error_code ec;
  // Leftovers of an earlier try go first, because the mkdir below fails on a folder that exists.
  // Its mode 0700 keeps other users out of the folder.
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(*cache, ec);
  if (ec) return "not_writable";
  if (::mkdir(folder.c_str(), 0700) != 0) return "not_writable";

  UpdateProgress& progress = offered.progress;
  progress.of.store(offer.size);
  progress.got.store(0);
  progress.stage.store(1);
  auto failed = update_fetch_and_install(env, offer, folder, progress);
  // The folder goes after success and failure alike, so this stands before the result is looked
  // at.
  std::filesystem::remove_all(folder, ec);
  if (failed) {
    progress.stage.store(0);
    return failed;
  }

  std::this_thread::sleep_for(kRestartWait);
  // After `sh -c` and the script, the next arguments become `$0` and `$1`: the installed path and
  // this process's id. The shell has to start before the quit, as it waits for this process to
  // end, for about 15 seconds at most (75 rounds of 0.2).
  const bool started =
      env.start({std::string(kShellPath), "-c", std::string(kRelaunchScript), *installed, std::to_string(::getpid())});
  if (!started) return "restart_failed";
  // Either function may have been left unset, and calling an empty std::function throws.
  if (env.end_calls) env.end_calls();
  if (env.quit) env.quit();
  return std::nullopt;
}

}  // namespace melvok_desktop::desktop
