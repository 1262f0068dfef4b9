#pragma once
// The desktop program's updates: the builds the service names, the signed envelope and the
// packages below the update base. With --update-keys DIR the service signs what tests and the
// development run publish, with the private keys DIR/manifest.secret and DIR/package.secret
// (one line each: the Base64 of the 64-byte secret key); without, tests publish envelopes
// they signed themselves.
//
//   GET /api/v1/config -> {latestBuild: {linux: N}, minBuild: {linux: M}} (0 and 0 until told)
//   GET /updates/desktop/linux.json -> the envelope as published (404 before one is)
//   GET /updates/desktop/{name}     -> a published package (application/octet-stream)
//
// Test controls:
//   POST /_test/update/config {latest?, min?} -> {}: the builds /config names
//   POST /_test/update/envelope {envelope: text} | {manifest: object | text} -> {envelope}:
//        an envelope served as given, or one made of the manifest (an object is written out
//        compactly; a text is taken byte for byte) signed with the service's manifest key;
//        a manifest object without `pkgsig` gets the package signature of its build, version
//        and sha256 when the service holds a package key. 409 "no_key" without the key.
//   POST /_test/update/package/{name}[?append=1] (the body: the package's bytes) -> {size,
//        sha256}: publishes (or, with append=1, extends) the package served under `name`
//   POST /_test/update/damage {name, how} -> {size, sha256}: what the package's route serves
//        from now on: "trailing" one byte more, "flip" one byte changed, "short" one less
//   POST /_test/update/reset -> {}: no envelope, no package, builds 0
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "http.hpp"

namespace melvok_devservice {

class UpdateShelf {
 public:
  // Reads the signing keys from `keys_dir` when given; throws when they cannot be read.
  explicit UpdateShelf(const std::optional<std::filesystem::path>& keys_dir);
  void add_routes(Router& router);

 private:
  mutable std::mutex mutex_;
  std::string manifest_secret_;
  std::string package_secret_;
  std::uint64_t latest_ = 0;
  std::uint64_t least_ = 0;
  std::optional<std::string> envelope_;
  std::map<std::string, std::string> packages_;
};

}  // namespace melvok_devservice
