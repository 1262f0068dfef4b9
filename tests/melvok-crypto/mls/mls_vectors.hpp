#pragma once
// Reading the MLS interop vectors: JSON files of mls/, hex fields, and the record of entries
// a test leaves out (only suites this engine does not build may be left out).
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "melvok-crypto/mls/codec.hpp"
#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/group_structs.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "support/vectors.hpp"

namespace mls_test {

using melvok_crypto::mls::Bytes;
using melvok_crypto::mls::ByteView;
using Json = nlohmann::json;

inline nlohmann::json load_vectors(const std::string& name) {
  return nlohmann::json::parse(melvok_test::read_vector_file("mls/" + name));
}

inline Bytes hex(const nlohmann::json& value) {
  if (value.is_null()) return {};
  auto bytes = melvok_crypto::primitives::from_hex(value.get<std::string>());
  if (!bytes) throw std::runtime_error("bad hex in vector");
  return *bytes;
}

inline std::string hexstr(ByteView data) { return melvok_crypto::primitives::to_hex(data); }

inline ByteView text_bytes(const std::string& s) { return melvok_crypto::primitives::as_bytes(s); }

// The suites the engine builds; every vector entry of these must run.
inline bool suite_built(std::uint16_t suite) { return suite == 1 || suite == 3 || suite == 0x004D; }

inline std::string skip_reason(std::uint16_t suite) {
  switch (suite) {
    case 2: return "suite 2 (P-256) is not built";
    case 4: return "suite 4 (X448/Ed448) is not built";
    case 5: return "suite 5 (P-521) is not built";
    case 6: return "suite 6 (X448/Ed448) is not built";
    case 7: return "suite 7 (P-384) is not built";
    default: return "suite " + std::to_string(suite) + " is not built";
  }
}

// Counts run and skipped entries of one vector file and prints the skipped ones with their
// reason when the test ends.
class VectorTally {
 public:
  explicit VectorTally(std::string file) : file_(std::move(file)) {}
  ~VectorTally() {
    std::cout << "[vectors] " << file_ << ": " << run_ << " entries run";
    for (const auto& [reason, entries] : skipped_) {
      std::cout << "; skipped " << entries.size() << " (" << reason << "):";
      for (auto e : entries) std::cout << ' ' << e;
    }
    std::cout << '\n';
  }
  // True when the entry runs. A built suite never skips.
  bool take(std::size_t entry, std::uint16_t suite) {
    if (suite_built(suite)) {
      ++run_;
      return true;
    }
    skipped_[skip_reason(suite)].push_back(entry);
    return false;
  }
  void ran() { ++run_; }
  std::size_t run_count() const { return run_; }

 private:
  std::string file_;
  std::size_t run_ = 0;
  std::map<std::string, std::vector<std::size_t>> skipped_;
};

inline const melvok_crypto::mls::Suite& suite(std::uint16_t id) {
  auto s = melvok_crypto::mls::suite_for(id);
  if (!s) throw std::runtime_error("suite not built");
  return **s;
}

// Runs body(entry, suite) for every entry of a vector file whose cipher suite is built; the
// others are counted as skipped. A failed ASSERT ends that entry only. Returns how many ran.
template <class Body>
std::size_t for_each_vector(const std::string& file, Body&& body) {
  const auto vectors = load_vectors(file);
  VectorTally tally(file);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    const auto id = v["cipher_suite"].get<std::uint16_t>();
    if (!tally.take(i, id)) continue;
    SCOPED_TRACE(file + " entry " + std::to_string(i) + " (suite " + std::to_string(id) + ")");
    body(v, suite(id));
  }
  return tally.run_count();
}

// The GroupContext of a message-protection entry.
inline melvok_crypto::mls::GroupContext message_protection_context(const nlohmann::json& v) {
  melvok_crypto::mls::GroupContext ctx;
  ctx.cipher_suite = v["cipher_suite"].get<std::uint16_t>();
  ctx.group_id = hex(v["group_id"]);
  ctx.epoch = v["epoch"].get<std::uint64_t>();
  ctx.tree_hash = hex(v["tree_hash"]);
  ctx.confirmed_transcript_hash = hex(v["confirmed_transcript_hash"]);
  return ctx;
}

}  // namespace mls_test
