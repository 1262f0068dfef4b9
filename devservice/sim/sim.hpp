#pragma once
// Simulated devices inside the development service: each is a real device of its own account,
// with an identity and MLS state of its own (the crypto library, in <state>/sim/<device id>/)
// and a History that the program's message application fills. They work on the service's
// store and queues directly, so a test or a person drives them step by step, or lets them
// step by themselves.
//
// One step of a device: it takes its queue in order (a Welcome joins the group, a Commit
// moves it on, an application message is decrypted and filed with `message_apply`) and
// acknowledges what it took; it answers the rejoin requests of its chats by adding the asking
// device again; and it brings every chat it holds in line with the devices the service lists,
// the self chat first: devices of people no longer in the conversation are committed out,
// listed devices the group lacks are added by claimed key packages (Commit and Welcome through
// the relay), people new to a group only when somebody chose them (the other person of a chat
// of two, or the members a chat was made with).
//
// Every operation of the world runs under one lock, so two simulated devices never race each
// other for an epoch.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../http.hpp"
#include "../store.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_devservice {
class PeopleStore;
class AttachmentShelf;
}

namespace melvok_devservice::sim {

template <class T>
using Outcome = std::expected<T, std::string>;

// What one step did: application messages filed, groups joined, Commits the service took.
struct StepOutcome {
  int applied = 0;
  int joined = 0;
  int committed = 0;
};

struct MadeDevice {
  std::string user_id;
  std::string device_id;
};

// One simulated device. Reached only through `SimWorld::with_device`, under the world's lock.
class SimDevice {
 public:
  SimDevice(std::string user_id, std::string device_id, std::filesystem::path dir, melvok_crypto::CryptoHandle crypto);

  const std::string& user_id() const { return user_id_; }
  const std::string& device_id() const { return device_id_; }
  const std::filesystem::path& dir() const { return dir_; }
  const melvok_crypto::CryptoHandle& crypto() const { return crypto_; }
  nlohmann::json& history() { return history_; }
  const nlohmann::json& history() const { return history_; }
  // The chats whose groups this device holds, in the order it came to hold them.
  const std::vector<std::string>& chats() const { return chats_; }
  void chat_held(const std::string& chat_id);
  bool stepping() const { return auto_; }
  void set_stepping(bool on) { auto_ = on; }

  // Writes device.json and history.json (each replaced whole).
  void save() const;

 private:
  friend class SimWorld;
  std::string user_id_;
  std::string device_id_;
  std::filesystem::path dir_;
  melvok_crypto::CryptoHandle crypto_;
  nlohmann::json history_ = nlohmann::json::object();
  std::vector<std::string> chats_;
  std::vector<std::pair<std::string, std::string>> rejoins_;  // (chat, asking device)
  bool auto_ = false;
};

class SimWorld {
 public:
  // Loads every simulated device kept in <state_dir>/sim/. With `all_stepping` every device,
  // loaded or made later, steps by itself.
  SimWorld(Store& store, std::filesystem::path state_dir, bool all_stepping = false);
  ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  // A new account whose first device is simulated: identity, key packages, the self chat's
  // group.
  Outcome<MadeDevice> account_create(const std::string& display_name, const std::string& username,
                                     const std::string& device_name, const std::string& platform);
  // One more simulated device of the account, as a newly linked one: the account's identity
  // (from another simulated device of it, when there is one), key packages, no groups yet.
  Outcome<std::string> device_add(const std::string& user_id, const std::string& name, const std::string& platform);

  bool known(const std::string& device_id);
  Outcome<StepOutcome> step(const std::string& device_id);
  bool stepping_set(const std::string& device_id, bool on);
  // Posts an application message into the chat ("self" is the account's self chat) and files
  // it into the device's own History; `body` is a JSON object, stamped with `sentAt`.
  // Gives the envelope's message id.
  Outcome<std::string> send(const std::string& device_id, const std::string& chat, nlohmann::json body,
                            const std::string& kind);
  // Makes the service conversation ("direct" or "group"; the device's account is a member and
  // its admin) and its MLS group with every member device; a group gets its meta notice.
  Outcome<std::string> chat_create(const std::string& device_id, const std::string& kind,
                                   const std::vector<std::string>& member_ids, const std::string& title);
  std::optional<nlohmann::json> history(const std::string& device_id);
  // A device of the chat asks to be added to its group again; the simulated devices in the
  // chat answer at their next step.
  void rejoin_ask(const std::string& chat_id, const std::string& asking_device_id);

  // Runs `work` on the device under the world's lock (for routes that need more of a device,
  // such as linking); false for an unknown device.
  bool with_device(const std::string& device_id, const std::function<void(SimDevice&)>& work);
  Store& store() { return store_; }
  const std::filesystem::path& state_dir() const { return state_dir_; }

  // Registers the test control routes under "/_test/sim/".
  void add_routes(Router& router);

  // Where the devices file the attachments of their file messages.
  void shelf_use(AttachmentShelf& shelf);
  // Seals `file` ({data: Base64, name?, mime?, brokenChunk?}) into an attachment container,
  // files it on the shelf for the chat ("self": the account's self chat) and gives the
  // message's attachment object {id, key, sha256, name, mime, size} (sim/files.cpp).
  // `brokenChunk` N changes one byte inside the container's chunk N before its digest is
  // taken, so the file passes its digest and fails only when the chunk is opened.
  Outcome<nlohmann::json> file_attachment_make(const std::string& device_id, const std::string& chat,
                                               const nlohmann::json& file);

  // The phone's profile and its reinstall (sim/profile.cpp, where their routes are told).
  Outcome<nlohmann::json> profile_publish(const std::string& device_id, const nlohmann::json& ask, PeopleStore& people);
  Outcome<nlohmann::json> identity_reset(const std::string& device_id, PeopleStore& people);

 private:
  SimDevice* find_locked(const std::string& device_id);
  Outcome<SimDevice*> open_locked(const std::string& user_id, const std::string& device_id, bool fresh);
  Outcome<void> key_packages_top_up_locked(SimDevice& device);
  Outcome<StepOutcome> step_locked(SimDevice& device);
  void rejoin_ask_locked(const std::string& chat_id, const std::string& asking_device_id);
  Outcome<int> in_line_locked(SimDevice& device, const std::string& chat, const std::vector<std::string>& chosen);
  Outcome<std::string> post_locked(SimDevice& device, const std::string& chat, nlohmann::json body,
                                   const std::string& kind);
  void ticker();

  Store& store_;
  AttachmentShelf* shelf_ = nullptr;
  std::filesystem::path state_dir_;
  bool all_stepping_ = false;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<SimDevice>> devices_;
  std::vector<std::string> order_;  // device ids in the order they were made or loaded

  std::mutex tick_mutex_;
  std::condition_variable tick_wake_;
  bool stopping_ = false;
  std::thread ticker_;
};

// Linking as the phone and the new device waiting for a hand-over (POST /_test/sim/{device}/scan,
// POST and GET /_test/sim/{device}/handover) are SimLinks' routes (sim_link.hpp); they reach
// the device through SimWorld::with_device.

// The routes of profile_publish and identity_reset under "/_test/sim/{device}/".
void add_profile_routes(Router& router, SimWorld& world, PeopleStore& people);

// `melvok-devservice --sim`: on the first start of a state folder, the demo world (Sam with
// his simulated phone, Ada, a chat of two with messages each way, "Test group" with messages,
// Sam's self chat), written to <state>/sim.json. Later starts keep what is there.
void demo_world_ensure(SimWorld& world);

}  // namespace melvok_devservice::sim
