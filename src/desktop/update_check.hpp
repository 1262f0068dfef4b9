#pragma once
// Whether a newer build can be installed: the service's newest and least builds, the signed
// envelope from the update base, its manifest read strictly and checked, and the offer kept
// in `Offered` for the install.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/update_env.hpp"

namespace melvok_desktop::desktop {

// The most of a package the update takes (400 MiB), and of an envelope (64 KiB).
inline constexpr std::uint64_t kPackageMost = 419'430'400;
inline constexpr std::size_t kEnvelopeMost = 65'536;
// How many characters of the manifest's version the reply carries.
inline constexpr std::size_t kVersionShown = 24;

// A manifest: what one signed envelope offers.
struct UpdateOffer {
  std::uint32_t v = 0;
  std::string platform;
  std::uint32_t build = 0;
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t until = 0;  // Unix seconds; 0: no limit
  std::string pkgsig;       // empty: none given
};

// The manifest's bytes read strictly: one object, no key twice, every required key of its
// type; unknown keys are ignored. None when it is not such a manifest (its `v` not checked).
std::optional<UpdateOffer> manifest_read(std::string_view bytes);

// The checks of an offer against the update base: none, or the first error word.
std::optional<std::string> manifest_check(const UpdateOffer& offer, std::string_view base);

// "/usr/bin/melvok" when the running program is that file and the melvok package owns it;
// worked out once per environment (the program's one: once per process).
std::optional<std::string> installed_path(const UpdateEnv& env);

// The update cache folder: "melvok/update" below XDG_CACHE_HOME, or below HOME/.cache; none
// when neither holds an absolute path.
std::optional<std::filesystem::path> update_cache_folder();

// Removes the entries of the update cache folder named by a build number older than the
// first newer build, with their contents; errors are ignored.
void update_cache_sweep();

struct UpdateReply {
  std::string state;  // "none", "offer", "manual" or "refused"
  std::uint32_t build = 0;
  std::string version;
  bool required = false;
  std::string why;

  nlohmann::json to_json() const;
};

// The whole check; the offer in `offered` is replaced by its result.
UpdateReply update_check(const UpdateEnv& env, Offered& offered);

// The first `n` characters of a UTF-8 text (a broken sequence ends it).
std::string chars_first(std::string_view text, std::size_t n);

}  // namespace melvok_desktop::desktop
