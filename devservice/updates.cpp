#include "updates.hpp"

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "desktop/update_sign.hpp"
#include "digest.hpp"

namespace melvok_devservice {
namespace {

using nlohmann::json;
namespace sign = melvok_desktop::desktop;

std::string secret_read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read the update key " + file.string());
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // A key that signs nothing is refused at the start rather than at the first publish.
  if (!sign::signature_make(line, "check")) throw std::runtime_error("not a signing key: " + file.string());
  return line;
}

json sized(const std::string& bytes) { return json{{"size", bytes.size()}, {"sha256", sha256_hex(bytes)}}; }

}  // namespace

UpdateShelf::UpdateShelf(const std::optional<std::filesystem::path>& keys_dir) {
  if (!keys_dir) return;
  manifest_secret_ = secret_read(*keys_dir / "manifest.secret");
  package_secret_ = secret_read(*keys_dir / "package.secret");
}

void UpdateShelf::add_routes(Router& router) {
  router.add(http::verb::get, std::string(kApiRoot) + "/config", [this](const Call&) {
    std::lock_guard guard(mutex_);
    return json_answer(200, json{{"latestBuild", {{"linux", latest_}}}, {"minBuild", {{"linux", least_}}}});
  });
  router.add(http::verb::get, "/updates/desktop/{name}", [this](const Call& call) {
    std::lock_guard guard(mutex_);
    if (call.params[0] == "linux.json") {
      if (!envelope_) return error_answer(404, "not_found");
      return bytes_answer(*envelope_, "application/json");
    }
    auto it = packages_.find(call.params[0]);
    if (it == packages_.end()) return error_answer(404, "not_found");
    return bytes_answer(it->second, "application/vnd.debian.binary-package");
  });

  router.add(http::verb::post, "/_test/update/config", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    std::lock_guard guard(mutex_);
    if (auto it = body->find("latest"); it != body->end() && it->is_number_unsigned()) latest_ = it->get<std::uint64_t>();
    if (auto it = body->find("min"); it != body->end() && it->is_number_unsigned()) least_ = it->get<std::uint64_t>();
    return json_answer(200, json::object());
  });
  router.add(http::verb::post, "/_test/update/envelope", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    std::lock_guard guard(mutex_);
    if (auto it = body->find("envelope"); it != body->end() && it->is_string()) {
      envelope_ = it->get<std::string>();
      return json_answer(200, json{{"envelope", *envelope_}});
    }
    auto it = body->find("manifest");
    if (it == body->end() || !(it->is_string() || it->is_object())) return error_answer(400, "bad_request");
    if (manifest_secret_.empty()) return error_answer(409, "no_key");
    std::string bytes;
    if (it->is_string()) {
      bytes = it->get<std::string>();
    } else {
      json manifest = *it;
      if (!manifest.contains("pkgsig") && !package_secret_.empty() && manifest.value("build", json()).is_number_unsigned() &&
          manifest.value("version", json()).is_string() && manifest.value("sha256", json()).is_string()) {
        std::string sha = manifest["sha256"].get<std::string>();
        for (char& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto sig = sign::signature_make(
            package_secret_, sign::package_signed_message(manifest["build"].get<std::uint32_t>(), manifest["version"].get<std::string>(), sha));
        if (sig) manifest["pkgsig"] = sign::base64_encode(*sig);
      }
      bytes = manifest.dump();
    }
    auto sig = sign::signature_make(manifest_secret_, sign::manifest_signed_message(bytes));
    if (!sig) return error_answer(500, "signing_failed");
    envelope_ = json{{"manifest", sign::base64_encode(bytes)}, {"sig", sign::base64_encode(*sig)}}.dump();
    return json_answer(200, json{{"envelope", *envelope_}});
  });
  router.add(http::verb::post, "/_test/update/package/{name}", [this](const Call& call) {
    std::lock_guard guard(mutex_);
    std::string& package = packages_[call.params[0]];
    if (call.query_value("append") == "1") {
      package += call.request.body();
    } else {
      package = call.request.body();
    }
    return json_answer(200, sized(package));
  });
  router.add(http::verb::post, "/_test/update/damage", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["name"].is_string() || !(*body)["how"].is_string()) {
      return error_answer(400, "bad_request");
    }
    std::lock_guard guard(mutex_);
    auto it = packages_.find((*body)["name"].get<std::string>());
    if (it == packages_.end() || it->second.empty()) return error_answer(404, "not_found");
    std::string& package = it->second;
    const std::string how = (*body)["how"];
    if (how == "trailing") {
      package.push_back('\0');
    } else if (how == "flip") {
      package[package.size() / 2] = static_cast<char>(package[package.size() / 2] ^ 0xFF);
    } else if (how == "short") {
      package.pop_back();
    } else {
      return error_answer(400, "bad_request");
    }
    return json_answer(200, sized(package));
  });
  router.add(http::verb::post, "/_test/update/reset", [this](const Call&) {
    std::lock_guard guard(mutex_);
    latest_ = 0;
    least_ = 0;
    envelope_.reset();
    packages_.clear();
    return json_answer(200, json::object());
  });
}

}  // namespace melvok_devservice
