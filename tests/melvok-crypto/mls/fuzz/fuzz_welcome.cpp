// Welcome and the GroupSecrets it carries: decoding, then joining. The joiners are fixed: the
// members the Welcome seeds were made for (seeds/welcome-joiners.json, written by
// make_seeds), whose key package bundles, PSKs and ratchet trees are in a byte map made once.
// A Welcome that names one of them is joined with a copy of that map, so the mutations reach
// decrypting the group secrets and the GroupInfo, the signature, the tree's validation, the
// key schedule, the confirmation tag and the group's first epoch being written and loaded.
//
// With MELVOK_FUZZ_REPORT set, every input prints one line, "welcome joined" or
// "welcome not joined: <why>" (run.sh checks that every join-* seed joins).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "fuzz_common.hpp"
#include "melvok-crypto/mls/group_structs.hpp"
#include "melvok-crypto/mls/groups/groups.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace mls = melvok_crypto::mls;
namespace p = melvok_crypto::primitives;

namespace {

struct Joiners {
  mls::MemoryStorage storage;                                           // every bundle and PSK
  std::map<mls::Bytes, std::optional<mls::RatchetTree>, mls::BytesOrder> tree_by_ref;  // by KeyPackageRef
};

mls::Bytes hex(const nlohmann::json& text) {
  auto b = p::from_hex(text.get<std::string>());
  if (!b) std::abort();
  return *b;
}

Joiners load_joiners() {
  Joiners joiners;
  std::ifstream in(MELVOK_FUZZ_SEEDS "/welcome-joiners.json");
  if (!in) {
    std::fprintf(stderr, "fuzz_welcome: cannot read %s\n", MELVOK_FUZZ_SEEDS "/welcome-joiners.json");
    std::abort();
  }
  for (const auto& e : nlohmann::json::parse(in)) {
    mls::KeyPackageBundle bundle;
    auto kp = mls::decode<mls::KeyPackage>(hex(e["key_package"]));
    if (!kp) std::abort();
    bundle.key_package = std::move(*kp);
    bundle.init_private_key = p::to_secret(hex(e["init_priv"]));
    bundle.encryption_private_key = p::to_secret(hex(e["encryption_priv"]));
    auto ref = mls::store_key_package_bundle(joiners.storage, bundle);
    if (!ref) {
      std::fprintf(stderr, "fuzz_welcome: a joiner's bundle does not store: %s\n", ref.error().render().c_str());
      std::abort();
    }
    for (const auto& psk : e["external_psks"]) mls::store_external_psk(joiners.storage, hex(psk["psk_id"]), hex(psk["psk"]));
    std::optional<mls::RatchetTree> tree;
    if (!e["ratchet_tree"].is_null()) {
      auto decoded = mls::decode<mls::RatchetTree>(hex(e["ratchet_tree"]));
      if (!decoded) std::abort();
      tree = std::move(*decoded);
    }
    joiners.tree_by_ref.emplace(std::move(*ref), std::move(tree));
  }
  return joiners;
}

const Joiners& joiners() {
  static const Joiners j = load_joiners();
  return j;
}

bool reporting() {
  static const bool on = std::getenv("MELVOK_FUZZ_REPORT") != nullptr;
  return on;
}

void report(const char* outcome, const std::string& why = {}) {
  if (reporting()) std::printf("welcome %s%s%s\n", outcome, why.empty() ? "" : ": ", why.c_str());
}

// Joins the group of a Welcome that names one of the joiners.
void join(const mls::Welcome& welcome) {
  const Joiners& fixed = joiners();
  const std::optional<mls::RatchetTree>* tree = nullptr;
  for (const auto& secrets : welcome.secrets) {
    auto it = fixed.tree_by_ref.find(secrets.new_member);
    if (it != fixed.tree_by_ref.end()) {
      tree = &it->second;
      break;
    }
  }
  if (tree == nullptr) return report("not joined", "names no joiner");

  mls::MemoryStorage storage = fixed.storage;
  p::DeterministicRandom random(std::uint64_t{7});
  mls::Provider provider{storage, random, std::nullopt};
  mls::JoinOptions options;
  options.settings.accept_public = true;
  options.settings.resumption_psks = 1000;
  options.tree = *tree;
  auto staged = mls::StagedWelcome::stage(provider, welcome, options);
  if (!staged) return report("not joined", staged.error().render());
  (void)staged->epoch_authenticator();
  auto group = std::move(*staged).finish(provider);
  if (!group) return report("not joined", group.error().render());
  auto loaded = mls::Group::load(storage, group->group_id());
  if (!loaded || !*loaded) std::abort();  // a group just written must load
  (void)(*loaded)->export_secret("fuzz", {}, 32);
  report("joined");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)joiners();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mls::Welcome welcome;
  if (mls_fuzz::decode_round_trip(data, size, welcome) != nullptr) {
    join(welcome);
  } else {
    report("not joined", "does not decode");
  }
  mls::GroupSecrets secrets;
  (void)mls_fuzz::decode_round_trip(data, size, secrets);
  return 0;
}
