// Makes the seed corpora of the fuzz targets (the committed seeds/ folder) from the MLS
// vectors, and a few Welcomes of this system's own suite (0x004D) from the engine itself:
//   mls_fuzz_seeds <vectors/mls folder> <seeds folder>
// writes <seeds>/<target>/<name> for every target, and <seeds>/welcome-joiners.json: the
// key package private keys (and the PSKs and ratchet trees) of the members that the Welcome
// seeds named "join-*" were made for, which fuzz_welcome joins with. Everything written is
// the same on every run (the vectors are fixed; the engine draws from a seeded source), so
// run.sh can check that the committed seeds are what this tool makes.
//
// Only suites the engine builds are taken (1, 3 and 0x004D); every vector entry of these is
// a valid value, so the targets start past decoding.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "melvok-crypto/mls/groups/groups.hpp"
#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace {

namespace fs = std::filesystem;
namespace mls = melvok_crypto::mls;
namespace p = melvok_crypto::primitives;
using mls::Bytes;

const std::set<std::uint16_t> kBuiltSuites = {1, 3, 0x004D};
constexpr std::uint64_t kNow = 1'800'000'000;

Bytes hex(const nlohmann::json& text) {
  auto b = p::from_hex(text.get<std::string>());
  if (!b) throw std::runtime_error("bad hex in the vectors");
  return *b;
}

// The body of an MLSMessage: version and wire format (4 bytes) cut off.
Bytes body(const Bytes& message) { return Bytes(message.begin() + 4, message.end()); }

template <class T>
T must(mls::Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().render());
  return std::move(*r);
}

nlohmann::json load(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return nlohmann::json::parse(in);
}

class Seeds {
 public:
  explicit Seeds(fs::path root) : root_(std::move(root)) {}

  // A seed of a target; one that is the same as an earlier seed of the target is left out.
  void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    if (!written_[target].insert(bytes).second) return;
    fs::create_directories(root_ / target);
    std::ofstream out(root_ / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (root_ / target / name).string());
    ++files_;
    bytes_ += bytes.size();
  }

  // A member that a "join-*" Welcome seed was made for.
  void joiner(std::uint16_t suite, const Bytes& key_package, const Bytes& init_priv, const Bytes& encryption_priv,
              const nlohmann::json& ratchet_tree, const nlohmann::json& external_psks) {
    joiners_.push_back({{"cipher_suite", suite},
                        {"key_package", p::to_hex(key_package)},
                        {"init_priv", p::to_hex(init_priv)},
                        {"encryption_priv", p::to_hex(encryption_priv)},
                        {"ratchet_tree", ratchet_tree},
                        {"external_psks", external_psks}});
  }

  // One joiner a line.
  void finish() {
    std::ofstream out(root_ / "welcome-joiners.json", std::ios::trunc);
    out << "[\n";
    for (std::size_t i = 0; i < joiners_.size(); ++i) out << joiners_[i].dump() << (i + 1 < joiners_.size() ? ",\n" : "\n");
    out << "]\n";
    std::cout << "wrote " << files_ << " seeds (" << bytes_ << " bytes) and " << joiners_.size() << " joiners\n";
  }

 private:
  fs::path root_;
  std::map<std::string, std::set<Bytes>> written_;
  nlohmann::json joiners_ = nlohmann::json::array();
  std::size_t files_ = 0;
  std::size_t bytes_ = 0;
};

std::string numbered(const char* prefix, std::size_t n) { return std::string(prefix) + "-" + std::to_string(n); }

// messages.json: one value of every struct, the first few entries.
void from_messages(const nlohmann::json& vectors, Seeds& seeds) {
  for (std::size_t n = 0; n < 4 && n < vectors.size(); ++n) {
    const auto& e = vectors[n];
    for (const char* f : {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
                          "public_message_proposal", "public_message_commit", "private_message"}) {
      seeds.write("mls_message", std::string("messages-") + f + "-" + std::to_string(n), hex(e[f]));
    }
    seeds.write("welcome", numbered("messages", n), body(hex(e["mls_welcome"])));
    seeds.write("welcome", numbered("secrets", n), hex(e["group_secrets"]));
    seeds.write("key_package", numbered("messages", n), body(hex(e["mls_key_package"])));
    seeds.write("group_info", numbered("messages", n), body(hex(e["mls_group_info"])));
    seeds.write("ratchet_tree", numbered("messages", n), hex(e["ratchet_tree"]));
  }
}

// The passive-client files: Welcomes with everything their joiner needs, the joiner's key
// package, the GroupInfo inside the Welcome, the trees given beside it, and the handshake
// messages of the epochs that follow. Of each built suite's entries every `stride`-th, up to
// `per_suite` of them (the files list each kind of entry twice in a row).
void from_passive(const std::string& name, const nlohmann::json& vectors, std::size_t stride, std::size_t per_suite,
                  Seeds& seeds) {
  std::map<std::uint16_t, std::size_t> seen;
  for (std::size_t n = 0; n < vectors.size(); ++n) {
    const auto& e = vectors[n];
    const auto cs = e["cipher_suite"].get<std::uint16_t>();
    if (!kBuiltSuites.contains(cs)) continue;
    const std::size_t index = seen[cs]++;
    if (index % stride != 0 || index / stride >= per_suite) continue;
    const std::string id = name + "-" + std::to_string(n);
    const Bytes welcome = body(hex(e["welcome"]));
    const Bytes key_package = body(hex(e["key_package"]));
    seeds.write("welcome", "join-" + id, welcome);
    seeds.write("key_package", id, key_package);
    seeds.joiner(cs, key_package, hex(e["init_priv"]), hex(e["encryption_priv"]), e["ratchet_tree"],
                 e["external_psks"]);
    if (!e["ratchet_tree"].is_null() && cs == 1) seeds.write("ratchet_tree", id, hex(e["ratchet_tree"]));

    // The GroupInfo, decrypted as the joiner does.
    const mls::Suite& suite = *must(mls::suite_for(cs), "suite");
    const auto decoded = must(mls::decode<mls::Welcome>(welcome), "welcome");
    const auto kp = must(mls::decode<mls::KeyPackage>(key_package), "key package");
    const Bytes ref = must(mls::key_package_ref(suite, kp), "key package ref");
    mls::MemoryStorage storage;
    for (const auto& psk : e["external_psks"]) mls::store_external_psk(storage, hex(psk["psk_id"]), hex(psk["psk"]));
    for (const auto& secrets : decoded.secrets) {
      if (secrets.new_member != ref) continue;
      auto opened = must(mls::open_welcome(suite, storage, decoded, secrets, hex(e["init_priv"])), "open welcome");
      seeds.write("group_info", id, must(mls::encode(opened.group_info), "group info"));
    }

    std::size_t m = 0;
    for (const auto& epoch : e["epochs"]) {
      if (m >= 4) break;
      for (const auto& proposal : epoch["proposals"]) seeds.write("mls_message", id + "-" + std::to_string(m++), hex(proposal));
      seeds.write("mls_message", id + "-" + std::to_string(m++), hex(epoch["commit"]));
    }
  }
}

// welcome.json: Welcomes whose joiner has only an init key (no leaf key), and their key packages.
void from_welcome(const nlohmann::json& vectors, Seeds& seeds) {
  for (std::size_t n = 0; n < vectors.size(); ++n) {
    const auto& e = vectors[n];
    if (!kBuiltSuites.contains(e["cipher_suite"].get<std::uint16_t>())) continue;
    seeds.write("welcome", numbered("welcome", n), body(hex(e["welcome"])));
    seeds.write("key_package", numbered("welcome", n), body(hex(e["key_package"])));
  }
}

// Trees of suite 1, the suite fuzz_ratchet_tree checks them with: valid trees with their
// parent hashes, and the trees before and after each tree operation; up to 4 KiB each.
void from_trees(const nlohmann::json& validation, const nlohmann::json& treekem, const nlohmann::json& operations,
                Seeds& seeds) {
  auto tree = [&](const std::string& name, const nlohmann::json& entry, const char* field) {
    const Bytes bytes = hex(entry[field]);
    if (entry["cipher_suite"] == 1 && bytes.size() <= 4096) seeds.write("ratchet_tree", name, bytes);
  };
  for (std::size_t n = 0; n < validation.size(); ++n) tree(numbered("validation", n), validation[n], "tree");
  for (std::size_t n = 0; n < treekem.size(); ++n) tree(numbered("treekem", n), treekem[n], "ratchet_tree");
  for (std::size_t n = 0; n < operations.size(); ++n) {
    tree(numbered("operation-before", n), operations[n], "tree_before");
    tree(numbered("operation-after", n), operations[n], "tree_after");
  }
}

// A member of a 0x004D group made here.
struct Member {
  std::string name;
  mls::MemoryStorage storage;
  p::DeterministicRandom random;
  p::SignatureKeyPair signature;

  Member(std::string member_name, std::uint64_t seed) : name(std::move(member_name)), random(seed) {
    auto pair = must(mls::suite_for(0x004D), "suite")->signature_generate(random);
    if (!pair) throw std::runtime_error("signature key");
    signature = std::move(*pair);
  }
  mls::Provider provider() { return mls::Provider{storage, random, kNow}; }
  mls::Credential credential() const { return mls::Credential::basic(Bytes(name.begin(), name.end())); }
  mls::MadeKeyPackage key_package() {
    mls::KeyPackageOptions o;
    o.credential = credential();
    o.signature_public_key = signature.public_key;
    o.capabilities = mls::default_capabilities({});
    o.lifetime = mls::default_lifetime(kNow);
    auto pr = provider();
    return must(mls::make_key_package(pr, signature.private_key, o), "key package");
  }
};

void joiner_of(Member& member, const mls::MadeKeyPackage& made, Seeds& seeds) {
  auto bundle = must(mls::load_key_package_bundle(member.storage, made.ref), "bundle");
  if (!bundle) throw std::runtime_error("the key package bundle is not stored");
  seeds.joiner(0x004D, made.encoded, p::Bytes(bundle->init_private_key.begin(), bundle->init_private_key.end()),
               p::Bytes(bundle->encryption_private_key.begin(), bundle->encryption_private_key.end()), nullptr,
               nlohmann::json::array());
  seeds.write("key_package", "engine-" + member.name, made.encoded);
}

// Two Welcomes of a 0x004D group: the creator adds two members at once (tree in the
// GroupInfo), then a third with an UpdatePath, whose Welcome carries a path secret.
void from_engine(Seeds& seeds) {
  Member creator("creator", 1), first("first", 2), second("second", 3), third("third", 4);
  mls::GroupCreateOptions o;
  o.group_id = Bytes{'s', 'e', 'e', 'd'};
  o.credential = creator.credential();
  o.signature_public_key = creator.signature.public_key;
  o.capabilities = mls::default_capabilities({});
  o.lifetime = mls::default_lifetime(kNow);
  auto pr = creator.provider();
  auto group = must(mls::Group::create(pr, creator.signature.private_key, o), "create");

  const auto kp1 = first.key_package();
  const auto kp2 = second.key_package();
  mls::CommitOptions add_two;
  add_two.add = {kp1.key_package, kp2.key_package};
  auto out = must(group.commit(pr, creator.signature.private_key, add_two), "commit");
  must(group.merge_pending_commit(pr), "merge");
  seeds.write("welcome", "join-engine-two", must(mls::encode(std::get<mls::Welcome>(out.welcome->body)), "welcome"));
  seeds.write("group_info", "engine-two", must(mls::encode(out.group_info), "group info"));
  seeds.write("ratchet_tree", "engine-two", must(mls::encode(group.tree()), "tree"));
  joiner_of(first, kp1, seeds);
  joiner_of(second, kp2, seeds);

  const auto kp3 = third.key_package();
  mls::CommitOptions add_one;
  add_one.add = {kp3.key_package};
  add_one.force_path = true;
  out = must(group.commit(pr, creator.signature.private_key, add_one), "commit");
  seeds.write("welcome", "join-engine-path", must(mls::encode(std::get<mls::Welcome>(out.welcome->body)), "welcome"));
  seeds.write("mls_message", "engine-commit", must(mls::encode(out.commit), "commit"));
  joiner_of(third, kp3, seeds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mls_fuzz_seeds <vectors/mls folder> <seeds folder>\n";
    return 2;
  }
  try {
    const fs::path vectors = argv[1];
    Seeds seeds(argv[2]);
    from_messages(load(vectors / "messages.json"), seeds);
    from_passive("pcw", load(vectors / "passive-client-welcome.json"), 2, 4, seeds);
    from_passive("pchc", load(vectors / "passive-client-handling-commit.json"), 1, 2, seeds);
    from_welcome(load(vectors / "welcome.json"), seeds);
    from_trees(load(vectors / "tree-validation.json"), load(vectors / "treekem.json"),
               load(vectors / "tree-operations.json"), seeds);
    from_engine(seeds);
    seeds.finish();
  } catch (const std::exception& e) {
    std::cerr << "mls_fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
