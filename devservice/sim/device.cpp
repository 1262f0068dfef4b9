// The simulated devices: their state folders, their steps, the MLS repair of their chats and
// their posts, all on the service's store.
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "base/atomic_write.hpp"
#include "base/base64.hpp"
#include "chat/apply.hpp"
#include "chat/ids.hpp"
#include "chat/own_sync/sync_join.hpp"
#include "chat/standing.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "service/strict_json.hpp"
#include "sim.hpp"

namespace melvok_devservice::sim {

using nlohmann::json;
namespace mc = melvok_crypto;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStorageKeyBytes = 32;
constexpr std::uint32_t kKeyPackagesLow = 5;    // below this many in stock, more are made
constexpr std::uint32_t kKeyPackagesBatch = 10;  // made at a time
constexpr auto kTick = std::chrono::milliseconds(200);

std::unexpected<std::string> failed(std::string text) { return std::unexpected(std::move(text)); }
std::unexpected<std::string> crypto_failed(const mc::CryptoError& e) { return failed(mc::crypto_error_text(e)); }

std::string base64(mc::ByteView bytes) { return melvok_desktop::base64::encode(bytes); }

std::optional<mc::Bytes> base64_read(const std::string& text) { return melvok_desktop::base64::decode<mc::Bytes>(text); }

std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_whole(const fs::path& path, const std::string& text) {
  if (auto error = melvok_desktop::atomic_write(path, text)) {
    throw std::runtime_error("sim: cannot write " + path.string() + ": " + error.message());
  }
}

// The storage key of a device's crypto store: random, kept in its private folder beside the
// store (the simulated device has no desktop key store to keep it in).
Outcome<mc::Bytes> storage_key(const fs::path& dir, bool fresh) {
  const fs::path file = dir / "storage.key";
  if (fresh) {
    mc::Bytes key(kStorageKeyBytes);
    randombytes_buf(key.data(), key.size());
    write_whole(file, base64(key));
    ::chmod(file.c_str(), 0600);
    return key;
  }
  auto text = file_text(file);
  if (!text) return failed("no storage key in " + dir.string());
  auto key = base64_read(*text);
  if (!key || key->size() != kStorageKeyBytes) return failed("a damaged storage key in " + dir.string());
  return std::move(*key);
}

bool is_uuid(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

// The other person of a chat of two, as the service lists its members.
std::optional<std::string> direct_peer(const Conversation& c, const std::string& me) {
  if (c.kind != "direct") return std::nullopt;
  for (const Member& m : c.members) {
    if (m.user_id != me) return m.user_id;
  }
  return std::nullopt;
}

// A chat record for the device's own History, as the chat list keeps one.
json chat_record(const Conversation& c, const std::string& me, const std::string& title) {
  json record{{"id", c.id},          {"kind", c.kind},          {"peerUserId", nullptr}, {"lastText", ""},
              {"lastAt", c.created_at}, {"unread", 0},             {"deskSeenAt", c.created_at}};
  if (auto peer = direct_peer(c, me)) record["peerUserId"] = *peer;
  if (c.kind == "group") record["title"] = title;
  return record;
}

// Publishes the account's identity public key, as the device holds it, at the service;
// with `only_first`, only when the account has published none yet.
void identity_publish(Store& store, const SimDevice& device, bool only_first) {
  if (only_first && store.identity_of(device.user_id())) return;
  auto key = mc::identity_key_of(device.crypto(), device.user_id());
  if (key && key->size() == mc::kIdentityKeySize) store.identity_set(device.user_id(), base64(*key));
}

}  // namespace

// ---- SimDevice ----

SimDevice::SimDevice(std::string user_id, std::string device_id, fs::path dir, mc::CryptoHandle crypto)
    : user_id_(std::move(user_id)), device_id_(std::move(device_id)), dir_(std::move(dir)), crypto_(std::move(crypto)) {}

void SimDevice::chat_held(const std::string& chat_id) {
  if (std::find(chats_.begin(), chats_.end(), chat_id) == chats_.end()) chats_.push_back(chat_id);
}

void SimDevice::save() const {
  json rejoins = json::array();
  for (const auto& [chat, device] : rejoins_) rejoins.push_back(json{{"chat", chat}, {"device", device}});
  write_whole(dir_ / "device.json", json{{"userId", user_id_},
                                         {"deviceId", device_id_},
                                         {"chats", chats_},
                                         {"auto", auto_},
                                         {"rejoins", std::move(rejoins)}}
                                        .dump());
  write_whole(dir_ / "history.json", history_.dump());
}

// ---- SimWorld ----

SimWorld::SimWorld(Store& store, fs::path state_dir, bool all_stepping)
    : store_(store), state_dir_(std::move(state_dir)), all_stepping_(all_stepping) {
  if (sodium_init() < 0) throw std::runtime_error("sim: libsodium does not start");
  const fs::path root = state_dir_ / "sim";
  if (auto error = melvok_desktop::make_private_folders(root)) {
    throw std::runtime_error("sim: cannot make " + root.string() + ": " + error.message());
  }
  // Devices in the order they were made: by the service's device age.
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    const std::string id = entry.path().filename().string();
    auto d = store_.device(id);
    if (!is_uuid(id) || !d || d->revoked) continue;
    found.emplace_back(d->created_at, id);
  }
  std::sort(found.begin(), found.end());
  std::lock_guard lock(mutex_);
  for (const auto& [at, id] : found) {
    auto opened = open_locked(store_.device(id)->user_id, id, false);
    if (!opened) throw std::runtime_error("sim: device " + id + ": " + opened.error());
  }
  ticker_ = std::thread([this] { ticker(); });
}

SimWorld::~SimWorld() {
  {
    std::lock_guard lock(tick_mutex_);
    stopping_ = true;
  }
  tick_wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

SimDevice* SimWorld::find_locked(const std::string& device_id) {
  auto it = devices_.find(device_id);
  return it == devices_.end() ? nullptr : it->second.get();
}

Outcome<SimDevice*> SimWorld::open_locked(const std::string& user_id, const std::string& device_id, bool fresh) {
  if (!is_uuid(device_id)) return failed("not a device id");
  const fs::path dir = state_dir_ / "sim" / device_id;
  if (auto error = melvok_desktop::make_private_folders(dir)) return failed("cannot make " + dir.string());
  auto key = storage_key(dir, fresh);
  if (!key) return std::unexpected(key.error());
  mc::StoreOpenOptions options;
  options.user_id = user_id;
  options.device_id = device_id;
  auto crypto = mc::crypto_store_open(dir, *key, options);
  if (!crypto) return crypto_failed(crypto.error());
  auto device = std::make_unique<SimDevice>(user_id, device_id, dir, *crypto);
  if (!fresh) {
    auto kept = file_text(dir / "device.json");
    json state = kept ? json::parse(*kept, nullptr, false) : json();
    if (!state.is_object()) return failed("no device.json in " + dir.string());
    if (auto chats = state.find("chats"); chats != state.end() && chats->is_array()) {
      for (const json& c : *chats) {
        if (c.is_string()) device->chat_held(c.get<std::string>());
      }
    }
    device->auto_ = state.value("auto", false);
    if (auto rejoins = state.find("rejoins"); rejoins != state.end() && rejoins->is_array()) {
      for (const json& r : *rejoins) {
        if (r.is_object() && r.value("chat", json()).is_string() && r.value("device", json()).is_string()) {
          device->rejoins_.emplace_back(r["chat"].get<std::string>(), r["device"].get<std::string>());
        }
      }
    }
    auto history = file_text(dir / "history.json");
    json h = history ? json::parse(*history, nullptr, false) : json();
    if (h.is_object()) device->history_ = std::move(h);
    identity_publish(store_, *device, true);
  }
  if (all_stepping_) device->auto_ = true;
  SimDevice* out = device.get();
  devices_[device_id] = std::move(device);
  order_.push_back(device_id);
  return out;
}

Outcome<void> SimWorld::key_packages_top_up_locked(SimDevice& device) {
  const std::size_t held = store_.key_package_count(device.device_id());
  if (held >= kKeyPackagesLow) return {};
  // A last-resort package goes with the first stock, so a claim never comes back empty.
  const bool first = held == 0 && !fs::exists(device.dir() / "device.json");
  auto made = mc::key_packages_make(device.crypto(), kKeyPackagesBatch + (first ? 1 : 0), first);
  if (!made) return crypto_failed(made.error());
  std::vector<std::string> packages;
  for (std::size_t i = 0; i < kKeyPackagesBatch; ++i) packages.push_back(base64((*made)[i]));
  std::optional<std::string> last_resort;
  if (first) last_resort = base64(made->back());
  if (!store_.key_packages_add(device.device_id(), packages, last_resort)) return failed("the key-package stock is full");
  return {};
}

Outcome<MadeDevice> SimWorld::account_create(const std::string& display_name, const std::string& username,
                                             const std::string& device_name, const std::string& platform) {
  Account a;
  a.display_name = display_name;
  a.username = username;
  a.privacy = json{{"lastSeen", "everyone"}, {"photo", "everyone"}, {"about", "everyone"}, {"calls", "everyone"},
                   {"groups", "everyone"},   {"discovery", "everyone"}, {"schedule", "off"}};
  a = store_.account_create(std::move(a));
  auto made = store_.device_create(a.id, device_name, platform);
  if (!made) return failed("the account was not made");
  const std::string device_id = made->first.id;

  std::lock_guard lock(mutex_);
  auto opened = open_locked(a.id, device_id, true);
  if (!opened) return std::unexpected(opened.error());
  SimDevice& device = **opened;
  if (auto topped = key_packages_top_up_locked(device); !topped) return std::unexpected(topped.error());
  auto self = store_.self_conversation_of(a.id);
  if (!self) return failed("the account has no self chat");
  mc::GroupSeed seed;
  seed.admins = {a.id};
  if (auto created = mc::group_create(device.crypto(), *self, seed); !created) return crypto_failed(created.error());
  device.chat_held(*self);
  if (auto c = store_.conversation(*self)) {
    melvok_desktop::chat::Json& list = device.history()["conversations"];
    if (!list.is_array()) list = json::array();
    list.push_back(chat_record(*c, a.id, ""));
  }
  identity_publish(store_, device, false);
  device.save();
  return MadeDevice{a.id, device_id};
}

Outcome<std::string> SimWorld::device_add(const std::string& user_id, const std::string& name, const std::string& platform) {
  if (!store_.account(user_id)) return failed("not_found");
  auto made = store_.device_create(user_id, name, platform);
  if (!made) return failed("not_found");
  std::lock_guard lock(mutex_);
  // The account's identity, as a linked device receives it.
  std::optional<mc::SecretBytes> identity;
  for (const std::string& id : order_) {
    SimDevice* other = find_locked(id);
    if (other->user_id() != user_id) continue;
    auto exported = mc::identity_export(other->crypto());
    if (!exported) return crypto_failed(exported.error());
    identity = std::move(*exported);
    break;
  }
  auto opened = open_locked(user_id, made->first.id, true);
  if (!opened) return std::unexpected(opened.error());
  SimDevice& device = **opened;
  if (identity) {
    if (auto imported = mc::identity_import(device.crypto(), *identity); !imported) return crypto_failed(imported.error());
  }
  if (auto topped = key_packages_top_up_locked(device); !topped) return std::unexpected(topped.error());
  identity_publish(store_, device, true);
  device.save();
  return made->first.id;
}

bool SimWorld::known(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  return find_locked(device_id) != nullptr;
}

bool SimWorld::with_device(const std::string& device_id, const std::function<void(SimDevice&)>& work) {
  std::lock_guard lock(mutex_);
  SimDevice* device = find_locked(device_id);
  if (!device) return false;
  work(*device);
  return true;
}

std::optional<json> SimWorld::history(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  SimDevice* device = find_locked(device_id);
  if (!device) return std::nullopt;
  return device->history();
}

bool SimWorld::stepping_set(const std::string& device_id, bool on) {
  {
    std::lock_guard lock(mutex_);
    SimDevice* device = find_locked(device_id);
    if (!device) return false;
    device->set_stepping(on);
    device->save();
  }
  tick_wake_.notify_all();
  return true;
}

void SimWorld::rejoin_ask(const std::string& chat_id, const std::string& asking_device_id) {
  std::lock_guard lock(mutex_);
  rejoin_ask_locked(chat_id, asking_device_id);
}

void SimWorld::rejoin_ask_locked(const std::string& chat_id, const std::string& asking_device_id) {
  for (const std::string& id : order_) {
    SimDevice* device = find_locked(id);
    if (device->device_id() == asking_device_id) continue;
    const auto& chats = device->chats();
    if (std::find(chats.begin(), chats.end(), chat_id) == chats.end()) continue;
    const std::pair<std::string, std::string> ask{chat_id, asking_device_id};
    if (std::find(device->rejoins_.begin(), device->rejoins_.end(), ask) == device->rejoins_.end()) {
      device->rejoins_.push_back(ask);
      device->save();
    }
  }
}

Outcome<StepOutcome> SimWorld::step(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  SimDevice* device = find_locked(device_id);
  if (!device) return failed("not_found");
  return step_locked(*device);
}

Outcome<StepOutcome> SimWorld::step_locked(SimDevice& device) {
  StepOutcome outcome;
  const std::string& me = device.user_id();
  std::vector<std::string> taken;

  // Of the own-state items the account's other devices send, the phone files the removal of a
  // gone group's line, with the program's own filing.
  const melvok_desktop::chat::ApplyContext gone_removals{
      [filing = melvok_desktop::chat::sync_apply_bound()](melvok_desktop::chat::History& history,
                                                          const melvok_desktop::chat::Json& item,
                                                          const melvok_desktop::chat::AppliedMessage& applied) {
        const auto op = item.find("op");
        if (op == item.end() || *op != "gonedel") return melvok_desktop::chat::ApplyOutcome::unchanged();
        return filing(history, item, applied);
      }};

  // The queue, oldest first.
  for (const Envelope& e : store_.envelopes_for(device.device_id())) {
    taken.push_back(e.id);
    auto bytes = base64_read(e.payload);
    if (!bytes) continue;
    if (e.kind == "welcome") {
      auto joined = mc::group_join(device.crypto(), *bytes);
      if (!joined) {
        // A used Welcome is dropped; for one this device cannot take it asks the other
        // devices of the chat to add it again.
        if (joined.error().text != mc::texts::kWelcomeUsed) rejoin_ask_locked(e.conversation_id, device.device_id());
        continue;
      }
      device.chat_held(*joined);
      if (auto c = store_.conversation(*joined)) {
        melvok_desktop::chat::joined_add(device.history(), *joined, c->kind, direct_peer(*c, me));
      }
      ++outcome.joined;
      continue;
    }
    auto processed = mc::message_process(device.crypto(), *bytes);
    if (!processed) continue;
    auto* app = std::get_if<mc::ProcessedApplication>(&*processed);
    if (!app) continue;
    const std::string text(app->content.begin(), app->content.end());
    const json body = melvok_desktop::service::json_read_or_discarded(text);
    if (!body.is_object()) continue;
    // The sender is the one the MLS credential names, not what the envelope claims.
    melvok_desktop::chat::AppliedMessage message;
    message.chat_id = app->conversation_id;
    message.sender_user_id = app->sender.user_id;
    message.sender_device_id = app->sender.device_id;
    message.own_user_id = me;
    message.own_device_id = device.device_id();
    message.body = body;
    message.envelope_time = e.created_at;
    const auto applied = melvok_desktop::chat::message_apply(device.history(), message, Store::now_ms(), gone_removals);
    if (applied.kind != melvok_desktop::chat::ApplyOutcome::Kind::unchanged) ++outcome.applied;
  }
  store_.envelopes_ack(device.device_id(), taken);

  if (auto topped = key_packages_top_up_locked(device); !topped) return std::unexpected(topped.error());

  // Rejoin requests: the asking device is added again by a fresh key package.
  const bool had_rejoins = !device.rejoins_.empty();
  std::vector<std::pair<std::string, std::string>> still;
  for (const auto& [chat, asking] : device.rejoins_) {
    auto d = store_.device(asking);
    auto listed = store_.conversation_devices(chat);
    const bool is_listed =
        d && std::any_of(listed.begin(), listed.end(), [&](const DeviceRef& r) { return r.device_id == asking; });
    if (!is_listed) continue;  // nothing to answer any more
    auto claimed = store_.key_packages_claim(device.device_id(), {d->user_id});
    std::vector<mc::Bytes> packages;
    for (const ClaimedPackage& p : claimed) {
      if (p.device_id != asking) continue;
      if (auto b = base64_read(p.key_package)) packages.push_back(std::move(*b));
    }
    if (packages.empty()) {
      still.emplace_back(chat, asking);  // once it has a key package
      continue;
    }
    auto epoch = mc::group_epoch(device.crypto(), chat);
    if (!epoch) continue;
    const std::vector<std::string> added{asking};
    const std::vector<std::string> chosen{d->user_id};
    auto out = mc::group_commit(device.crypto(), chat, packages, chosen, added);
    if (!out) continue;
    CommitPost post;
    post.epoch = static_cast<std::int64_t>(out->epoch);
    post.commit = base64(out->commit);
    if (out->welcome) post.welcome = base64(*out->welcome);
    post.added_device_ids = added;
    auto sender = store_.device(device.device_id());
    auto [relayed, now] = store_.commit_take(chat, *sender, post);
    (void)now;
    if (relayed == Relayed::taken) {
      if (auto merged = mc::group_merge_pending(device.crypto(), chat); !merged) return crypto_failed(merged.error());
      ++outcome.committed;
    } else {
      (void)mc::group_discard_pending(device.crypto(), chat);
      if (relayed == Relayed::stale_epoch) still.emplace_back(chat, asking);
    }
  }
  device.rejoins_ = std::move(still);

  // Every chat in line, the self chat first.
  std::vector<std::string> chats = device.chats();
  if (auto self = store_.self_conversation_of(me)) {
    auto it = std::find(chats.begin(), chats.end(), *self);
    if (it != chats.end()) std::rotate(chats.begin(), it, it + 1);
  }
  for (const std::string& chat : chats) {
    auto done = in_line_locked(device, chat, {});
    if (!done) return std::unexpected(done.error());
    outcome.committed += *done;
  }
  if (!taken.empty() || outcome.committed > 0 || had_rejoins) device.save();
  return outcome;
}

// The MLS repair of one chat, as the program's posting does it, against the store: the
// number of Commits the service took. A Commit refused as stale is discarded and tried again
// at a later step, after the queue brought the group up to the service's epoch.
Outcome<int> SimWorld::in_line_locked(SimDevice& device, const std::string& chat, const std::vector<std::string>& chosen_in) {
  auto c = store_.conversation(chat);
  if (!c || !c->has_member(device.user_id())) return 0;  // the service no longer has this device's account in it
  auto sender = store_.device(device.device_id());
  if (!sender) return failed("the device is gone");
  int committed = 0;

  // Posts the pending Commit and closes it; false when the service did not take it.
  auto post_commit = [&](const mc::CommitOut& out, const std::vector<std::string>& added) -> Outcome<bool> {
    CommitPost post;
    post.epoch = static_cast<std::int64_t>(out.epoch);
    post.commit = base64(out.commit);
    if (out.welcome) post.welcome = base64(*out.welcome);
    post.added_device_ids = added;
    auto [relayed, now] = store_.commit_take(chat, *sender, post);
    (void)now;
    if (relayed != Relayed::taken) {
      (void)mc::group_discard_pending(device.crypto(), chat);
      return false;
    }
    auto merged = mc::group_merge_pending(device.crypto(), chat);
    if (!merged) return crypto_failed(merged.error());
    ++committed;
    return true;
  };

  const std::vector<DeviceRef> listed = store_.conversation_devices(chat);
  std::set<std::string> listed_users;
  for (const DeviceRef& d : listed) listed_users.insert(d.user_id);

  auto members = mc::group_members(device.crypto(), chat);
  if (!members) return crypto_failed(members.error());
  std::set<std::string> member_devices, member_users;
  for (const auto& m : *members) {
    member_devices.insert(m.device_id);
    member_users.insert(m.user_id);
  }

  // Devices of people no longer listed leave first.
  std::vector<std::string> stale;
  for (const auto& m : *members) {
    if (m.device_id == device.device_id() || listed_users.count(m.user_id) != 0) continue;
    if (std::find(stale.begin(), stale.end(), m.device_id) == stale.end()) stale.push_back(m.device_id);
  }
  if (!stale.empty()) {
    auto out = mc::group_devices_remove(device.crypto(), chat, stale);
    if (!out) return crypto_failed(out.error());
    auto posted = post_commit(*out, {});
    if (!posted) return std::unexpected(posted.error());
    if (!*posted) return committed;
    for (const std::string& d : stale) member_devices.erase(d);
  }

  // Listed devices the group lacks, by device id; people new to the group only when chosen.
  auto rules = mc::group_rules_get(device.crypto(), chat);
  if (!rules) return crypto_failed(rules.error());
  std::vector<std::string> chosen = chosen_in;
  if (auto peer = direct_peer(*c, device.user_id())) chosen.push_back(*peer);
  std::map<std::string, std::string> missing;
  for (const DeviceRef& d : listed) {
    if (d.device_id == device.device_id() || member_devices.count(d.device_id) != 0) continue;
    const bool newcomer = member_users.count(d.user_id) == 0;
    if (newcomer && rules->has_value() && std::find(chosen.begin(), chosen.end(), d.user_id) == chosen.end()) continue;
    missing.emplace(d.device_id, d.user_id);
  }
  std::vector<melvok_desktop::chat::DeviceOf> wanted;
  for (const auto& [d, u] : missing) wanted.push_back({d, u});

  for (const auto& batch : melvok_desktop::chat::device_batches(wanted)) {
    std::set<std::string> users, batch_devices;
    for (const auto& d : batch) {
      users.insert(d.user_id);
      batch_devices.insert(d.device_id);
    }
    std::vector<mc::Bytes> packages;
    std::vector<std::string> added;
    for (const ClaimedPackage& p : store_.key_packages_claim(device.device_id(), {users.begin(), users.end()})) {
      if (batch_devices.count(p.device_id) == 0 || std::find(added.begin(), added.end(), p.device_id) != added.end()) continue;
      auto bytes = base64_read(p.key_package);
      if (!bytes) continue;
      packages.push_back(std::move(*bytes));
      added.push_back(p.device_id);
    }
    if (packages.empty()) continue;  // nobody of this batch can be reached now
    auto out = mc::group_commit(device.crypto(), chat, packages, chosen, added);
    if (!out) return crypto_failed(out.error());
    auto posted = post_commit(*out, added);
    if (!posted) return std::unexpected(posted.error());
    if (!*posted) return committed;
  }
  return committed;
}

Outcome<std::string> SimWorld::post_locked(SimDevice& device, const std::string& chat, json body, const std::string& kind) {
  auto sender = store_.device(device.device_id());
  if (!sender) return failed("the device is gone");
  const std::int64_t sent_at = Store::now_ms();
  body["sentAt"] = sent_at;
  std::string text;
  try {
    text = body.dump(-1, ' ', false, json::error_handler_t::strict);  // compact, keys in byte order
  } catch (const json::exception&) {
    return failed("the message body is not UTF-8");
  }
  auto sealed = mc::message_encrypt(device.crypto(), chat, mc::Bytes(text.begin(), text.end()));
  if (!sealed) return crypto_failed(sealed.error());
  auto id = melvok_desktop::chat::random_id();
  if (!id) return failed(id.error());
  switch (store_.message_take(chat, *sender, *id, kind, base64(*sealed))) {
    case Relayed::taken:
      break;
    case Relayed::queue_full:
      return failed("queue_full");
    default:
      return failed("not_found");
  }
  // Filed into the own History as the other devices file it.
  melvok_desktop::chat::AppliedMessage message;
  message.chat_id = chat;
  message.sender_user_id = device.user_id();
  message.sender_device_id = device.device_id();
  message.own_user_id = device.user_id();
  message.own_device_id = device.device_id();
  message.body = body;
  message.envelope_time = sent_at;
  (void)melvok_desktop::chat::message_apply(device.history(), message, sent_at);
  device.save();
  return *id;
}

Outcome<std::string> SimWorld::send(const std::string& device_id, const std::string& chat_in, json body,
                                    const std::string& kind) {
  std::lock_guard lock(mutex_);
  SimDevice* device = find_locked(device_id);
  if (!device) return failed("not_found");
  std::string chat = chat_in;
  if (chat == "self") {
    auto self = store_.self_conversation_of(device->user_id());
    if (!self) return failed("not_found");
    chat = *self;
  }
  // The queue taken and the group in line first, as the program does before it posts.
  auto stepped = step_locked(*device);
  if (!stepped) return std::unexpected(stepped.error());
  const auto& chats = device->chats();
  if (std::find(chats.begin(), chats.end(), chat) == chats.end()) return failed("not_in_chat_yet");
  return post_locked(*device, chat, std::move(body), kind);
}

Outcome<std::string> SimWorld::chat_create(const std::string& device_id, const std::string& kind,
                                           const std::vector<std::string>& member_ids, const std::string& title) {
  std::lock_guard lock(mutex_);
  SimDevice* device = find_locked(device_id);
  if (!device) return failed("not_found");
  const std::string& me = device->user_id();
  std::vector<Member> members{Member{me, "admin"}};
  for (const std::string& id : member_ids) {
    if (id == me) continue;
    if (std::none_of(members.begin(), members.end(), [&](const Member& m) { return m.user_id == id; })) {
      members.push_back(Member{id, kind == "direct" ? "admin" : "member"});
    }
  }
  if (kind == "direct" && members.size() != 2) return failed("bad_request");
  if (kind != "direct" && kind != "group") return failed("bad_request");
  if (members.size() > kMembersMax) return failed("bad_request");
  const json permissions{{"add", "admins"}, {"info", "admins"}, {"send", "all"}, {"sendNow", "all"}};
  auto id = store_.conversation_create(kind, members, permissions, std::nullopt);
  if (!id) return failed("not_found");

  mc::GroupSeed seed;
  seed.direct = kind == "direct";
  for (const Member& m : members) {
    if (m.role == "admin") seed.admins.push_back(m.user_id);
  }
  if (auto created = mc::group_create(device->crypto(), *id, seed); !created) return crypto_failed(created.error());
  device->chat_held(*id);
  if (auto c = store_.conversation(*id)) {
    melvok_desktop::chat::Json& list = device->history()["conversations"];
    if (!list.is_array()) list = json::array();
    list.push_back(chat_record(*c, me, title));
  }
  std::vector<std::string> chosen;
  for (const Member& m : members) chosen.push_back(m.user_id);
  auto added = in_line_locked(*device, *id, chosen);
  if (!added) return std::unexpected(added.error());
  if (kind == "group") {
    auto posted = post_locked(*device, *id, json{{"v", 1}, {"type", "meta"}, {"meta", {{"name", title}}}}, "meta");
    if (!posted) return std::unexpected(posted.error());
  }
  device->save();
  return *id;
}

void SimWorld::ticker() {
  std::unique_lock wait_lock(tick_mutex_);
  while (!stopping_) {
    tick_wake_.wait_for(wait_lock, kTick, [this] { return stopping_; });
    if (stopping_) break;
    wait_lock.unlock();
    {
      std::lock_guard lock(mutex_);
      for (const std::string& id : order_) {
        SimDevice* device = find_locked(id);
        if (!device->stepping()) continue;
        // A failed step is tried again at the next tick.
        (void)step_locked(*device);
      }
    }
    wait_lock.lock();
  }
}

}  // namespace melvok_devservice::sim
