#include "desktop/update_check.hpp"

#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "desktop/update_sign.hpp"
#include "service/rest.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::desktop {
namespace {

using nlohmann::json;

// The first build newer than this one.
std::uint32_t first_newer() { return service::app_build() + 1; }

std::optional<std::uint64_t> unsigned_of(const json& v, std::uint64_t most) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= most) return n;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= most) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Whether `holder` is an object whose "linux" value is a build number newer than this one.
bool names_newer(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_object()) return false;
  auto linux_it = it->find("linux");
  if (linux_it == it->end()) return false;
  auto n = unsigned_of(*linux_it, std::numeric_limits<std::uint32_t>::max());
  return n && *n > service::app_build();
}

struct Known {
  bool newer = false;
  bool required = false;
};

Known service_builds() {
  service::HttpRequest request;
  request.url = service::api_base() + "/config";
  request.headers.push_back({"user-agent", service::user_agent()});
  request.body_limit = kEnvelopeMost;
  auto answer = service::api_agent()->send(request);
  if (!answer || answer->status != 200 || answer->body_over_limit) return {};
  auto body = service::json_read_value(answer->body);
  if (!body || !body->is_object()) return {};
  return {names_newer(*body, "latestBuild"), names_newer(*body, "minBuild")};
}

bool hex_digits(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// A build-named entry of the cache folder: an optional "+" and digits that fit 32 bits.
std::optional<std::uint32_t> build_name(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty() || name.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

// Whether a package list of a `dpkg-query -S` line names the melvok package.
bool lists_melvok(std::string_view packages) {
  while (!packages.empty()) {
    const auto comma = packages.find(", ");
    std::string_view one = packages.substr(0, comma);
    if (one == "melvok" || one.starts_with("melvok:")) return true;
    if (comma == std::string_view::npos) break;
    packages.remove_prefix(comma + 2);
  }
  return false;
}

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

std::optional<std::string> installed_work(const UpdateEnv& env) {
  if (!env.own_program || !env.run) return std::nullopt;
  auto own = env.own_program();
  if (!own || own->string() != kInstalledProgram) return std::nullopt;
  const ChildRun q = env.run({std::string(kDpkgQueryPath), "-S", std::string(kInstalledProgram)}, true);
  if (!q.started || q.signalled || q.status != 0) return std::nullopt;
  std::string_view rest = q.out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    if (trimmed(line.substr(colon + 2)) != kInstalledProgram) continue;
    if (lists_melvok(line.substr(0, colon))) return std::string(kInstalledProgram);
    return std::nullopt;
  }
  return std::nullopt;
}

// The outcome of reading and checking the envelope: an offer or an error word.
struct Checked {
  std::optional<UpdateOffer> offer;
  std::string why;
};

Checked envelope_check(const UpdateEnv& env, const std::string& body) {
  std::vector<PublicKey> keys;
  for (const auto& text : env.manifest_keys) {
    if (auto key = public_key_read(text)) keys.push_back(*key);
  }
  if (keys.empty()) return {std::nullopt, "no_key"};
  auto envelope = service::json_read_value(body);
  if (!envelope || !envelope->is_object()) return {std::nullopt, "bad_envelope"};
  auto m = envelope->find("manifest");
  auto s = envelope->find("sig");
  if (m == envelope->end() || !m->is_string() || s == envelope->end() || !s->is_string()) return {std::nullopt, "bad_envelope"};
  auto manifest = base64_decode_strict(m->get_ref<const std::string&>());
  auto sig = base64_decode_strict(s->get_ref<const std::string&>());
  if (!manifest || !sig || sig->size() != 64) return {std::nullopt, "bad_envelope"};
  const std::string message = manifest_signed_message(*manifest);
  bool verified = false;
  for (const auto& key : keys) verified = verified || signature_verifies(key, message, *sig);
  if (!verified) return {std::nullopt, "bad_signature"};
  auto offer = manifest_read(*manifest);
  if (!offer || offer->v != 1) return {std::nullopt, "bad_manifest"};
  if (auto word = manifest_check(*offer, env.base)) return {std::nullopt, *word};
  if (offer->until != 0) {
    const auto now_s = clock().wall_ms() / 1000;
    if (now_s > 0 && offer->until < static_cast<std::uint64_t>(now_s)) return {std::nullopt, "stale"};
  }
  return {std::move(offer), ""};
}

}  // namespace

std::string chars_first(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    if (!utf8::next(text, i)) break;
  }
  return std::string(text.substr(0, i));
}

std::optional<UpdateOffer> manifest_read(std::string_view bytes) {
  auto doc = service::json_read_value(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json& o = *doc;
  UpdateOffer m;
  auto whole = [&](const char* key, std::uint64_t most, bool required, auto& into) {
    auto it = o.find(key);
    if (it == o.end()) return !required;
    auto n = unsigned_of(*it, most);
    if (!n) return false;
    into = static_cast<std::remove_reference_t<decltype(into)>>(*n);
    return true;
  };
  auto text = [&](const char* key, bool required, std::string& into) {
    auto it = o.find(key);
    if (it == o.end()) return !required;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  constexpr std::uint64_t k32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t k64 = std::numeric_limits<std::uint64_t>::max();
  const bool ok = whole("v", k32, true, m.v) && text("platform", true, m.platform) && whole("build", k32, true, m.build) &&
                  text("version", true, m.version) && text("url", true, m.url) && text("sha256", true, m.sha256) &&
                  whole("size", k64, true, m.size) && whole("until", k64, false, m.until) &&
                  text("pkgsig", false, m.pkgsig);
  if (!ok) return std::nullopt;
  return m;
}

std::optional<std::string> manifest_check(const UpdateOffer& offer, std::string_view base) {
  if (offer.platform != "linux") return "other_platform";
  if (offer.build < first_newer()) return "not_newer";
  if (offer.url.size() < base.size() || !std::string_view(offer.url).starts_with(base)) return "bad_address";
  if (offer.url.find("..") != std::string::npos || offer.url.find('\\') != std::string::npos ||
      offer.url.find('@') != std::string::npos) {
    return "bad_address";
  }
  if (offer.sha256.size() != 64 || !hex_digits(offer.sha256)) return "bad_manifest";
  if (offer.size == 0 || offer.size > kPackageMost) return "bad_manifest";
  return std::nullopt;
}

std::optional<std::string> installed_path(const UpdateEnv& env) {
  InstalledOnce& once = *env.installed;
  std::call_once(once.once, [&] { once.path = installed_work(env); });
  return once.path;
}

std::optional<std::filesystem::path> update_cache_folder() {
  std::optional<std::filesystem::path> root = absolute_env("XDG_CACHE_HOME");
  if (!root) {
    auto home = absolute_env("HOME");
    if (!home) return std::nullopt;
    root = *home / ".cache";
  }
  return *root / "melvok" / "update";
}

void update_cache_sweep() {
  auto folder = update_cache_folder();
  if (!folder) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec);
  if (ec) return;
  std::vector<std::filesystem::path> old;
  for (const auto& entry : it) {
    auto n = build_name(entry.path().filename().string());
    if (n && *n < first_newer()) old.push_back(entry.path());
  }
  for (const auto& p : old) std::filesystem::remove_all(p, ec);
}

json UpdateReply::to_json() const {
  return nlohmann::json{{"state", state}, {"build", build}, {"version", version}, {"required", required}, {"why", why}};
}

UpdateReply update_check(const UpdateEnv& env, Offered& offered) {
  update_cache_sweep();
  const Known known_builds = service_builds();
  const bool known = known_builds.newer || known_builds.required;
  UpdateReply reply;
  reply.required = known_builds.required;
  auto finish = [&](std::shared_ptr<UpdateOffer> offer) {
    std::lock_guard guard(offered.mutex);
    offered.offer = std::move(offer);
  };

  service::HttpRequest request;
  request.url = env.base + "linux.json";
  request.headers.push_back({"user-agent", service::user_agent()});
  request.body_limit = kEnvelopeMost;
  auto answer = service::api_agent()->send(request);
  if (!answer || answer->body_over_limit) {
    reply.state = known ? "manual" : "none";
    reply.why = "no_connection";
    finish(nullptr);
    return reply;
  }
  if (answer->status != 200) {
    reply.state = known ? "manual" : "none";
    finish(nullptr);
    return reply;
  }
  Checked checked = envelope_check(env, answer->body);
  if (!checked.offer) {
    if (checked.why == "not_newer") {
      reply.state = known ? "manual" : "none";
    } else {
      reply.state = known ? "manual" : "refused";
      reply.why = checked.why;
    }
    finish(nullptr);
    return reply;
  }
  reply.build = checked.offer->build;
  reply.version = chars_first(checked.offer->version, kVersionShown);
  if (!installed_path(env)) {
    reply.state = "manual";
    reply.why = "not_installed";
    finish(nullptr);
    return reply;
  }
  reply.state = "offer";
  finish(std::make_shared<UpdateOffer>(std::move(*checked.offer)));
  return reply;
}

}  // namespace melvok_desktop::desktop
