// The in-process room hub: named rooms whose members are local rooms (program instances) and
// scripted participants. One lock guards the whole hub; events are pushed into the local
// rooms' queues under it (their consumers never hold it).
#include "rtc/fake/hub.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <map>

#include "service/strict_json.hpp"

namespace melvok_desktop::rtc::fake {

namespace {

// Simulates a media relay inside the process. `FakeConnector::connect` and `Participant::join`
// each put a `Member` into a `NamedRoom`, and from there both kinds go through the same `Core`
// methods, which expect the caller to hold the lock. Those methods change the member and then fan
// out to the other open local rooms, filling their event queues and frame streams. A key ring can
// change without a call to the hub, so a thread compares ring generations at this interval and
// reports new encryption states. `FakeRoom` shares ownership of `Core` and can outlive the `Hub`;
// tracks and audio devices hold it weakly.
constexpr auto key_watch_interval = std::chrono::milliseconds(5);

// How one local room stands towards one remote track. The entry stays after an unsubscribe with
// `subscribed` false, and goes when the track is withdrawn or the room ends.
struct Subscription {
  bool subscribed = false;
  std::shared_ptr<FrameStream> stream;  // video only, while subscribed
};

// What the hub writes into one local room.
struct LocalSide {
  // Set once and not replaced later, which is why `FakeRoom::events` can hand it out without the
  // lock. A consumer holding the pointer can still drain it after the room has closed.
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  std::shared_ptr<KeyProvider> keys;
  bool auto_subscribe = true;
  // Turns false once, in `end_local`, and does not turn back. It gates event delivery and most
  // calls on the room.
  bool open = true;
  std::map<std::string, Subscription, std::less<>> subs;            // remote sid → state
  // The last state pushed for each sender, so that `evaluate` reports changes only. It is erased
  // when the sender leaves, so someone who rejoins is reported afresh.
  std::map<std::string, EncryptionState, std::less<>> encryption;  // remote identity → last told
};

struct Publication {
  // `subscribed` in here stays false: it differs from viewer to viewer, so `seen_by` fills it in
  // on a copy for each local room.
  PublicationInfo info;
  std::shared_ptr<VideoSource> source;  // a local video track's source, to detach
};

// One participant of either kind; `local` tells them apart. A script's member lives on in
// `Core::scripts` after it leaves and keeps its key ring for the next join, while its publications
// are cleared on leaving.
struct Member {
  std::string identity;
  std::vector<Publication> pubs;
  std::shared_ptr<KeyProvider> keys;  // a script's own ring (made at set_key) or the local room's
  // The ring's generation when the hub last looked. A difference from the ring's present value is
  // what makes `key_watch` evaluate the room again.
  std::uint64_t seen_generation = 0;
  std::shared_ptr<LocalSide> local;  // none for a script
  // The pointer goes into `pubs`, so it holds only until a publication is added or removed.
  Publication* find(std::string_view sid) {
    for (auto& p : pubs)
      if (p.info.sid == sid) return &p;
    return nullptr;
  }
};

struct NamedRoom {
  std::vector<std::shared_ptr<Member>> members;  // joining order
  // Each packet sent in the room, in sending order, including those whose destinations matched
  // nobody.
  std::vector<DataPacket> data;
  // Zero means no limit.
  std::size_t limit = 0;
};

}  // namespace

// The state shared by the hub, its connectors, rooms and participants. Its methods do not lock:
// each caller takes `mutex` first, and since that is not recursive, nothing called under it may
// lock it again.
struct Core {
  mutable std::mutex mutex;
  std::condition_variable wake;  // held connects and the key watch
  bool stopping = false;
  // Rooms are added and not erased, and map nodes do not move, so a `NamedRoom*` stays good and a
  // room's data log outlasts its members.
  std::map<std::string, NamedRoom, std::less<>> rooms;
  // Two `Participant` objects with the same room and identity steer the same member through this
  // map.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Member>> scripts;  // (room, identity)
  // The texts that make the matching calls fail. An empty one lets the call go through.
  std::string fail_connect, fail_publish, fail_warm, fail_switch;
  bool fail_microphone = false;
  bool hold = false;
  std::size_t waiting = 0, connects = 0, warms = 0;
  std::uint64_t next_sid = 1;
  std::vector<AudioDevice> recording, playout;
  std::vector<DeviceSwitch> switches;

  NamedRoom* room(std::string_view name) {
    auto it = rooms.find(name);
    return it == rooms.end() ? nullptr : &it->second;
  }
  // Compares addresses, not identities. When another member has taken over the same identity, the
  // replaced one counts as not joined, so late calls on its old handles cannot act for the
  // newcomer.
  bool joined(std::string_view room_name, const Member& m) {
    auto* r = room(room_name);
    return r && std::ranges::any_of(r->members, [&](const auto& x) { return x.get() == &m; });
  }
  std::string make_sid() { return "TR_" + std::to_string(next_sid++); }

  // ---- encryption states

  // How `local` sees `remote`'s media; none while nothing of it is to be seen (no
  // publication, or a sender without a key, which sends nothing).
  static std::optional<EncryptionState> state_of(const LocalSide& local, const Member& remote) {
    // A local room without a key ring has no encryption states at all, so it gets no such events.
    if (!local.keys || remote.pubs.empty()) return std::nullopt;
    if (!remote.keys) return EncryptionState::decryption_failed;  // its frames come in the clear
    // The sender's current index decides which slot is compared on both sides. If the sender is at
    // index 1 and the receiver has a key only at 0, the result is `missing_key`; with different
    // keys at 1 it is `decryption_failed`, with equal ones `ok`.
    const int index = remote.keys->current_index();
    const auto theirs = remote.keys->frame_key(index);
    if (!theirs) return std::nullopt;
    const auto ours = local.keys->frame_key(index);
    if (!ours) return EncryptionState::missing_key;
    return *ours == *theirs ? EncryptionState::ok : EncryptionState::decryption_failed;
  }
  static bool can_open(const LocalSide& local, const Member& remote) {
    // Without a ring the room can open only media sent in the clear, so a sender that has a ring
    // is shut out even before it has set a key.
    if (!local.keys) return !remote.keys;
    return state_of(local, remote) == EncryptionState::ok;
  }
  // Pushes an event only when the state differs from the last one told, so it can be called as
  // often as needed, even for each frame.
  static void evaluate(LocalSide& local, const Member& remote) {
    const auto state = state_of(local, remote);
    // No state leaves the last told one in place. A sender seen as `ok` that unpublishes and
    // publishes again with the same key causes no second event.
    if (!state) return;
    auto [it, fresh] = local.encryption.try_emplace(remote.identity, *state);
    if (!fresh && it->second == *state) return;
    it->second = *state;
    local.events->push(event::EncryptionStateChanged{remote.identity, *state});
  }
  // Goes through each pair of viewer and sender, since one changed ring affects both what its
  // owner can open and who can open its owner's media.
  static void evaluate_room(NamedRoom& r) {
    for (auto& l : r.members) {
      if (!l->local) continue;
      for (auto& m : r.members)
        if (m != l) evaluate(*l->local, *m);
    }
  }
  void key_watch() {
    for (auto& [name, r] : rooms) {
      bool changed = false;
      // The loop does not stop at the first change: each member's generation has to be noted, or
      // the next pass would evaluate the room again for nothing.
      for (auto& m : r.members) {
        if (!m->keys) continue;
        const auto g = m->keys->generation();
        if (g != m->seen_generation) {
          m->seen_generation = g;
          changed = true;
        }
      }
      if (changed) evaluate_room(r);
    }
  }

  // ---- telling local rooms

  static PublicationInfo seen_by(const LocalSide& local, const Publication& p) {
    // Works on a copy, so one viewer's subscription does not leak into what the others are told.
    auto info = p.info;
    auto it = local.subs.find(info.sid);
    info.subscribed = it != local.subs.end() && it->second.subscribed;
    return info;
  }
  static void subscribe(LocalSide& local, const Member& owner, const Publication& p) {
    auto& sub = local.subs[p.info.sid];
    if (sub.subscribed) return;
    // Set before the event is built, because `seen_by` reads it: the event then carries
    // `subscribed` as true.
    sub.subscribed = true;
    // A new stream each time, as `unsubscribe` ends and drops the previous one. Audio tracks keep
    // a null stream.
    if (p.info.kind == TrackKind::video) sub.stream = std::make_shared<FrameStream>();
    local.events->push(event::TrackSubscribed{owner.identity, seen_by(local, p)});
  }
  static void unsubscribe(LocalSide& local, const Member& owner, const Publication& p) {
    auto it = local.subs.find(p.info.sid);
    if (it == local.subs.end() || !it->second.subscribed) return;
    it->second.subscribed = false;
    // Ending the stream tells a reader that still holds it that no more frames come; dropping the
    // pointer alone would leave that reader waiting.
    if (it->second.stream) it->second.stream->end();
    it->second.stream.reset();
    local.events->push(event::TrackUnsubscribed{owner.identity, seen_by(local, p)});
  }
  static void announce(LocalSide& local, const Member& owner, const Publication& p) {
    // The order the room sees is published, then subscribed, then the encryption state. The first
    // event still says `subscribed` false. The state is evaluated here because a sender has none
    // before its first publication.
    local.events->push(event::TrackPublished{owner.identity, seen_by(local, p)});
    if (local.auto_subscribe) subscribe(local, owner, p);
    evaluate(local, owner);
  }
  static void withdraw(LocalSide& local, const Member& owner, const Publication& p) {
    // Runs while the subscription entry still exists, so a subscribed room gets
    // `TrackUnsubscribed` before `TrackUnpublished`. With the entry erased, the second event shows
    // the track as not subscribed.
    unsubscribe(local, owner, p);
    local.subs.erase(p.info.sid);
    local.events->push(event::TrackUnpublished{owner.identity, seen_by(local, p)});
  }
  // Calls `f` for each open local room except the member's own. Scripts are skipped, as they have
  // no queue. `f` must not add or remove members, because the list is being walked.
  template <class F>
  static void each_other_local(NamedRoom& r, const Member& m, F f) {
    for (auto& o : r.members)
      if (o.get() != &m && o->local && o->local->open) f(*o->local);
  }

  void join(NamedRoom& r, const std::shared_ptr<Member>& m) {
    r.members.push_back(m);
    // Notes the ring as it is now; the states are evaluated below, so the watch need not do it
    // again for this join.
    if (m->keys) m->seen_generation = m->keys->generation();
    each_other_local(r, *m, [&](LocalSide& l) {
      // Goes first, so a room knows the participant before it hears of its tracks. A script may
      // have published before joining, and those tracks are announced here.
      l.events->push(event::ParticipantConnected{m->identity});
      for (const auto& p : m->pubs) announce(l, *m, p);
    });
    // The newcomer gets no connected or published events for those already present; it finds them
    // through `remote_participants`. Only the subscriptions and encryption states arrive as
    // events.
    if (m->local && m->local->auto_subscribe) {
      for (auto& o : r.members) {
        if (o == m) continue;
        for (const auto& p : o->pubs) subscribe(*m->local, *o, p);
      }
    }
    if (m->local)
      for (auto& o : r.members)
        if (o != m) evaluate(*m->local, *o);
  }

  // Takes `m` out of the room. `tell_others`: the other local rooms see it go. `reason`: a
  // local member's own room ends with Disconnected{reason}.
  void remove(NamedRoom& r, const std::shared_ptr<Member>& m, bool tell_others, std::optional<std::string> reason) {
    // `m` must not refer to an element of `r.members`, since erasing shifts or destroys that
    // element. Callers pass a copy of the pointer.
    std::erase(r.members, m);
    if (tell_others) {
      each_other_local(r, *m, [&](LocalSide& l) {
        // Tracks are withdrawn before the participant is reported gone, the reverse of joining.
        // Publications must still be there at this point, so they are cleared only after the
        // others were told.
        for (const auto& p : m->pubs) withdraw(l, *m, p);
        l.events->push(event::ParticipantDisconnected{m->identity});
        l.encryption.erase(m->identity);
      });
    }
    // The source may live on with whoever published it, so its sink is emptied to stop it from
    // calling into the hub.
    for (auto& p : m->pubs)
      if (p.source) p.source->set_sink({});
    m->pubs.clear();
    if (m->local) end_local(*m->local, reason.value_or("closed"));
  }
  static void end_local(LocalSide& l, const std::string& reason) {
    // Makes a second end harmless: `disconnect_room` ends the rooms first and then calls `remove`,
    // which comes here again.
    if (!l.open) return;
    l.open = false;
    // Readers of frames are released without `TrackUnsubscribed` events. `Disconnected` is the
    // last event pushed, and the queue ends right after it.
    for (auto& [sid, sub] : l.subs)
      if (sub.stream) sub.stream->end();
    l.subs.clear();
    l.events->push(event::Disconnected{reason});
    l.events->end();
  }

  // Hands one video frame to the subscribed rooms that can open it. Frames of unknown, audio or
  // muted tracks are dropped.
  void deliver_frame(NamedRoom& r, Member& from, std::string_view sid, const VideoFrame& frame) {
    auto* p = from.find(sid);
    if (!p || p->info.kind != TrackKind::video || p->info.muted) return;
    each_other_local(r, from, [&](LocalSide& l) {
      // Compares the keys now and does not wait for the watch. After a key change the room is told
      // `ok` before the first readable frame reaches its stream.
      evaluate(l, from);
      auto it = l.subs.find(sid);
      if (it == l.subs.end() || !it->second.subscribed || !it->second.stream) return;
      if (can_open(l, from)) it->second.stream->push(frame);
    });
  }
  void deliver_data(NamedRoom& r, const Member& from, DataPacket packet) {
    for (auto& o : r.members) {
      if (o.get() == &from || !o->local || !o->local->open) continue;
      // An empty list means everybody but the sender. Names that match no member are passed over
      // without an error.
      if (!packet.destinations.empty() &&
          std::ranges::find(packet.destinations, o->identity) == packet.destinations.end())
        continue;
      o->local->events->push(event::DataReceived{from.identity, packet.topic, packet.payload});
    }
    // The log takes the packet last, because the move empties the topic and payload that the
    // events above copy.
    r.data.push_back(std::move(packet));
  }
  void set_muted(NamedRoom& r, Member& m, std::string_view sid, bool muted) {
    auto* p = m.find(sid);
    // Setting the state a track already has sends no event.
    if (!p || p->info.muted == muted) return;
    p->info.muted = muted;
    each_other_local(r, m, [&](LocalSide& l) {
      if (muted)
        l.events->push(event::TrackMuted{m.identity, seen_by(l, *p)});
      else
        l.events->push(event::TrackUnmuted{m.identity, seen_by(l, *p)});
    });
  }
  void unpublish(NamedRoom* r, Member& m, std::string_view sid) {
    auto it = std::ranges::find_if(m.pubs, [&](const auto& p) { return p.info.sid == sid; });
    if (it == m.pubs.end()) return;
    // A copy is needed: erasing destroys the element, and the withdrawal below still reads its sid
    // and kind.
    const auto gone = *it;
    m.pubs.erase(it);
    if (gone.source) gone.source->set_sink({});
    // `r` is null when a script unpublishes outside the room. The track is then just removed, as
    // no one was told of it.
    if (r) each_other_local(*r, m, [&](LocalSide& l) { withdraw(l, m, gone); });
  }
};

namespace {

// The claims of a JWT's payload, read without checking the signature (the relay checks it; the
// hub only needs to know where a pass points). None for anything that is not such a token.
std::optional<nlohmann::json> jwt_claims(std::string_view token) {
  // Two dots are required, and what follows the second is not looked at. In "a.b.c" the dots are
  // at 1 and 3, so the payload is the one character at 2.
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string text(token.substr(first + 1, second - first - 1));
  // JWTs use the URL-safe base64 alphabet without padding, while `EVP_DecodeBlock` wants the
  // standard one in groups of four. A payload of 6 characters gets two "=" and becomes 8.
  for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  // Four characters decode to three bytes. For the 8 characters above that makes 6 bytes, of which
  // the last two are padding zeros and are cut off below, leaving 4.
  std::string raw(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding's zero bytes too.
  raw.resize(static_cast<std::size_t>(n));
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  auto claims = service::json_read_value(raw);
  if (!claims || !claims->is_object()) return std::nullopt;
  return *claims;
}

// Treats a missing claim, one that is not a string and an empty string alike, so callers can fall
// back on a single check.
std::optional<std::string> claim_text(const std::optional<nlohmann::json>& claims, const char* key) {
  if (!claims) return std::nullopt;
  const auto it = claims->find(key);
  if (it == claims->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The room name of a connect: the url's `room=` query value, else the `room` claim of a JWT
// token, else a "room:<name>" token.
std::optional<std::string> room_of(std::string_view url, std::string_view token,
                                   const std::optional<nlohmann::json>& claims) {
  if (const auto q = url.find('?'); q != std::string_view::npos) {
    auto query = url.substr(q + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      const auto pair = query.substr(0, amp);
      if (pair.starts_with("room=") && pair.size() > 5) return std::string(pair.substr(5));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  if (auto room = claim_text(claims, "room")) return room;
  if (token.starts_with("room:") && token.size() > 5) return std::string(token.substr(5));
  return std::nullopt;
}

// Carries no sound: the hub passes on audio publications and their mute state, but no audio
// frames.
class FakeAudioSource final : public AudioSource {};

// Holds the hub and the member weakly, so a track kept by the program does not keep either alive.
class FakeAudioTrack final : public LocalAudioTrack {
 public:
  FakeAudioTrack(std::weak_ptr<Core> core, std::string room, std::weak_ptr<Member> member, PublicationInfo info)
      : core_(std::move(core)), room_(std::move(room)), member_(std::move(member)), info_(std::move(info)),
        muted_(info_.muted) {}
  std::string sid() const override { return info_.sid; }
  std::string name() const override { return info_.name; }
  TrackKind kind() const override { return TrackKind::audio; }
  TrackSource source() const override { return info_.source; }
  void set_muted(bool muted) override {
    auto core = core_.lock();
    if (!core) return;
    std::lock_guard lock(core->mutex);
    // Recorded even when the member has left the room; only telling the others depends on being
    // joined.
    muted_ = muted;
    auto member = member_.lock();
    auto* r = core->room(room_);
    if (member && r && core->joined(room_, *member)) core->set_muted(*r, *member, info_.sid, muted);
  }
  bool muted() const override {
    auto core = core_.lock();
    // With the hub's state gone there is no lock to take, and `set_muted` no longer changes the
    // value, so the last one is returned.
    if (!core) return muted_;
    std::lock_guard lock(core->mutex);
    return muted_;
  }

 private:
  std::weak_ptr<Core> core_;
  std::string room_;
  std::weak_ptr<Member> member_;
  PublicationInfo info_;
  bool muted_ = false;
};

class FakeVideoTrack final : public LocalVideoTrack {
 public:
  FakeVideoTrack(PublicationInfo info, std::shared_ptr<VideoSource> source)
      : info_(std::move(info)), source_(std::move(source)) {}
  std::string sid() const override { return info_.sid; }
  std::string name() const override { return info_.name; }
  TrackKind kind() const override { return TrackKind::video; }
  TrackSource source() const override { return info_.source; }
  std::shared_ptr<VideoSource> video_source() const override { return source_; }

 private:
  PublicationInfo info_;
  std::shared_ptr<VideoSource> source_;
};

// Reads the hub's device lists on each call, so a room sees devices set after it was opened.
class FakeAudioDevices final : public AudioDevices {
 public:
  FakeAudioDevices(std::weak_ptr<Core> core, std::string identity)
      : core_(std::move(core)), identity_(std::move(identity)) {}
  std::vector<AudioDevice> recording() override { return list(true); }
  std::vector<AudioDevice> playout() override { return list(false); }
  Status set_recording(std::size_t index) override { return set(true, index); }
  Status set_playout(std::size_t index) override { return set(false, index); }

 private:
  std::vector<AudioDevice> list(bool recording) {
    auto core = core_.lock();
    if (!core) return {};
    std::lock_guard lock(core->mutex);
    return recording ? core->recording : core->playout;
  }
  Status set(bool recording, std::size_t index) {
    auto core = core_.lock();
    if (!core) return fail("Failed to initialize platform audio");
    std::lock_guard lock(core->mutex);
    // Checked before the index. Only a switch that passes both checks is entered in the log, under
    // the identity of the room that asked.
    if (!core->fail_switch.empty()) return fail(core->fail_switch);
    if (index >= (recording ? core->recording : core->playout).size()) return fail("Invalid device index");
    core->switches.push_back(DeviceSwitch{identity_, recording, index});
    return {};
  }
  std::weak_ptr<Core> core_;
  std::string identity_;
};

class FakeRoom final : public Room {
 public:
  FakeRoom(std::shared_ptr<Core> core, std::string room, std::shared_ptr<Member> member)
      : core_(std::move(core)),
        room_(std::move(room)),
        member_(std::move(member)),
        side_(member_->local),
        devices_(core_, member_->identity) {}
  // Dropping the last reference leaves the room as `close` does, so the others see the participant
  // go.
  ~FakeRoom() override { close(); }

  std::string local_identity() const override { return member_->identity; }

  std::vector<ParticipantInfo> remote_participants() const override {
    std::lock_guard lock(core_->mutex);
    std::vector<ParticipantInfo> out;
    auto* r = core_->room(room_);
    // After the end the list is empty, even though other members may still be in the room.
    if (!r || !side_->open) return out;
    for (const auto& m : r->members) {
      if (m == member_) continue;
      ParticipantInfo info{m->identity, {}};
      for (const auto& p : m->pubs) info.publications.push_back(Core::seen_by(*side_, p));
      out.push_back(std::move(info));
    }
    return out;
  }

  std::shared_ptr<EventQueue> events() override { return side_->events; }

  Result<std::shared_ptr<AudioSource>> microphone() override {
    std::lock_guard lock(core_->mutex);
    if (!side_->open) return fail("not connected");
    if (core_->fail_microphone) return fail("no microphone");
    return std::shared_ptr<AudioSource>(std::make_shared<FakeAudioSource>());
  }

  Result<std::shared_ptr<LocalAudioTrack>> publish_audio(std::string name, std::shared_ptr<AudioSource> source,
                                                         PublishOptions options) override {
    if (!source) return fail("no audio source");
    std::lock_guard lock(core_->mutex);
    auto info = add_publication(std::move(name), TrackKind::audio, options.source, nullptr, options.muted);
    if (!info) return std::unexpected(info.error());
    return std::shared_ptr<LocalAudioTrack>(std::make_shared<FakeAudioTrack>(core_, room_, member_, *info));
  }

  Result<std::shared_ptr<LocalVideoTrack>> publish_video(std::string name, std::shared_ptr<VideoSource> source,
                                                         PublishOptions options) override {
    // Checked before the lock, as it needs nothing from the hub. The null check also covers the
    // `set_sink` call below.
    if (!source) return fail("no video source");
    std::lock_guard lock(core_->mutex);
    auto info = add_publication(std::move(name), TrackKind::video, options.source, source, options.muted);
    if (!info) return std::unexpected(info.error());
    // The source's frames go to the subscribers from now on.
    source->set_sink([weak = std::weak_ptr<Core>(core_), room = room_, member = std::weak_ptr<Member>(member_),
                      sid = info->sid](const VideoFrame& frame) {
      // Strong captures would form a loop, because the member holds the publication, that holds
      // the source, and the source holds this sink. If either is gone, the frame is dropped.
      auto core = weak.lock();
      auto m = member.lock();
      if (!core || !m) return;
      // The sink takes the hub's lock itself, so it must not run on a thread that already holds
      // it.
      std::lock_guard lock(core->mutex);
      auto* r = core->room(room);
      if (r && core->joined(room, *m)) core->deliver_frame(*r, *m, sid, frame);
    });
    return std::shared_ptr<LocalVideoTrack>(std::make_shared<FakeVideoTrack>(*info, std::move(source)));
  }

  Status unpublish(std::string_view track_sid) override {
    std::lock_guard lock(core_->mutex);
    if (!side_->open) return fail("not connected");
    // Looks only among the member's own tracks, so one participant cannot take down another's.
    if (!member_->find(track_sid)) return fail("no such track");
    core_->unpublish(core_->room(room_), *member_, track_sid);
    return {};
  }

  Status publish_data(std::span<const std::uint8_t> payload, std::string_view topic, bool reliable,
                      std::vector<std::string> destinations) override {
    std::lock_guard lock(core_->mutex);
    auto* r = core_->room(room_);
    if (!side_->open || !r) return fail("not connected");
    core_->deliver_data(*r, *member_,
                        DataPacket{member_->identity, std::string(topic),
                                   std::vector<std::uint8_t>(payload.begin(), payload.end()), reliable,
                                   std::move(destinations)});
    return {};
  }

  void set_subscribed(std::string_view track_sid, bool subscribed) override {
    std::lock_guard lock(core_->mutex);
    auto* r = core_->room(room_);
    if (!side_->open || !r) return;
    for (auto& m : r->members) {
      if (m == member_) continue;
      // Sids are unique across the hub, so the first match is the only one. An unknown sid, or one
      // of the room's own tracks, changes nothing.
      if (auto* p = m->find(track_sid)) {
        if (subscribed)
          Core::subscribe(*side_, *m, *p);
        else
          Core::unsubscribe(*side_, *m, *p);
        return;
      }
    }
  }

  std::shared_ptr<FrameStream> frame_stream(std::string_view track_sid) override {
    std::lock_guard lock(core_->mutex);
    auto it = side_->subs.find(track_sid);
    // Null while not subscribed, and also for a subscribed audio track. After subscribing again
    // the stream is a new one and must be fetched again.
    if (it == side_->subs.end() || !it->second.subscribed) return nullptr;
    return it->second.stream;
  }

  AudioDevices* audio_devices() override { return &devices_; }

  void close() override {
    std::lock_guard lock(core_->mutex);
    if (!side_->open) return;
    if (auto* r = core_->room(room_); r && core_->joined(room_, *member_))
      core_->remove(*r, member_, true, "closed");
    else
      Core::end_local(*side_, "closed");
  }

 private:
  // Under the hub's lock.
  Result<PublicationInfo> add_publication(std::string name, TrackKind kind, TrackSource source,
                                          std::shared_ptr<VideoSource> video, bool muted) {
    auto* r = core_->room(room_);
    if (!side_->open || !r) return fail("not connected");
    // Failures are checked before a sid is made, so a refused publish uses up no number and leaves
    // no trace.
    if (!core_->fail_publish.empty()) return fail(core_->fail_publish);
    PublicationInfo info{core_->make_sid(), std::move(name), kind, source, muted, false};
    member_->pubs.push_back(Publication{info, std::move(video)});
    // The publication has to be in `pubs` before it is announced, since `state_of` sees nothing of
    // a member without publications.
    core_->each_other_local(*r, *member_, [&](LocalSide& l) { Core::announce(l, *member_, member_->pubs.back()); });
    return info;
  }

  // The order of these fields matters: `side_` and `devices_` are initialised from `core_` and
  // `member_`, which therefore have to come first.
  std::shared_ptr<Core> core_;
  std::string room_;
  std::shared_ptr<Member> member_;
  std::shared_ptr<LocalSide> side_;
  FakeAudioDevices devices_;
};

}  // namespace

// ---------------------------------------------------------------- connector

FakeConnector::FakeConnector(std::shared_ptr<Core> core, std::string identity)
    : core_(std::move(core)), identity_(std::move(identity)) {}

Result<std::shared_ptr<Room>> FakeConnector::connect(std::string_view url, std::string_view token,
                                                     RoomOptions options) {
  std::unique_lock lock(core_->mutex);
  // Counted before anything can hold or fail the call, so refused and waiting connects are
  // included.
  ++core_->connects;
  if (core_->hold) {
    ++core_->waiting;
    // The wait gives up the lock, so tests can script the hub meanwhile. The failure text is read
    // only afterwards, so one set during the hold takes effect when the call is released.
    core_->wake.wait(lock, [&] { return !core_->hold || core_->stopping; });
    --core_->waiting;
  }
  if (!core_->fail_connect.empty()) return fail(core_->fail_connect);
  const auto claims = jwt_claims(token);
  // A url ending in "?a=1&room=x" gives "x" whatever the token says. The value is taken as
  // written, without percent-decoding.
  const auto name = room_of(url, token, claims);
  // A connector made with an identity uses it for each connect; with an empty one, the token's
  // `sub` decides.
  auto identity = identity_.empty() ? claim_text(claims, "sub").value_or("") : identity_;
  if (!name || identity.empty()) return fail("bad_token");
  auto& r = core_->rooms[*name];
  // A second join of the same identity replaces the first.
  auto same = std::ranges::find_if(r.members, [&](const auto& m) { return m->identity == identity; });
  if (same != r.members.end()) {
    // Copies the pointer, because `remove` erases the element that `same` points at.
    const auto old = *same;
    core_->remove(r, old, true, "replaced");
  }
  // Comes after the replacement, so rejoining a full room works: with a limit of 2 and two
  // members, the old one goes first and the count is 1.
  if (r.limit != 0 && r.members.size() >= r.limit) return fail("room_full");
  auto member = std::make_shared<Member>();
  member->identity = identity;
  // One ring serves both directions: here as the keys the member sends with, below as the keys it
  // opens others' media with. Without a provider both are null and its media counts as clear.
  member->keys = options.key_provider;
  member->local = std::make_shared<LocalSide>();
  member->local->keys = options.key_provider;
  member->local->auto_subscribe = options.auto_subscribe;
  core_->join(r, member);
  return std::shared_ptr<Room>(std::make_shared<FakeRoom>(core_, *name, member));
}

Result<std::shared_ptr<void>> FakeConnector::warm() {
  std::lock_guard lock(core_->mutex);
  ++core_->warms;
  if (!core_->fail_warm.empty()) return fail(core_->fail_warm);
  // The handle stands for nothing that needs holding; it is merely not null.
  return std::shared_ptr<void>(std::make_shared<int>(0));
}

// ---------------------------------------------------------------- scripted participants

Participant::Participant(std::shared_ptr<Core> core, std::string room, std::string identity)
    : core_(std::move(core)), room_(std::move(room)), identity_(std::move(identity)) {}

namespace {
// Finds the script's member or makes it on first use, so participants can publish or set a key
// before joining. Needs the hub's lock, as it may insert into the map.
std::shared_ptr<Member> script_of(Core& core, const std::string& room, const std::string& identity) {
  auto& m = core.scripts[{room, identity}];
  if (!m) {
    m = std::make_shared<Member>();
    m->identity = identity;
  }
  return m;
}
}  // namespace

Status Participant::join() {
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  // Joining twice is a success without events; without this check the script would find itself
  // below and be replaced.
  if (core_->joined(room_, *m)) return {};
  auto& r = core_->rooms[room_];
  auto same = std::ranges::find_if(r.members, [&](const auto& x) { return x->identity == identity_; });
  if (same != r.members.end()) {
    // The one replaced can also be a local room with this identity, which then ends with the
    // reason "replaced".
    const auto old = *same;
    core_->remove(r, old, true, "replaced");
  }
  if (r.limit != 0 && r.members.size() >= r.limit) return fail("room_full");
  core_->join(r, m);
  return {};
}

void Participant::leave() {
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  // A script has no room of its own to end, so there is no reason to give. Its publications are
  // cleared, and after a new join it has to publish again.
  if (auto* r = core_->room(room_); r && core_->joined(room_, *m)) core_->remove(*r, m, true, std::nullopt);
}

void Participant::drop() { leave(); }

bool Participant::joined() const {
  std::lock_guard lock(core_->mutex);
  return core_->joined(room_, *script_of(*core_, room_, identity_));
}

// Works outside the room too: the track is then only stored, and `join` announces it later. The
// sid is returned in either case.
std::string Participant::publish(TrackKind kind, TrackSource source, std::string name, bool muted) {
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  PublicationInfo info{core_->make_sid(), std::move(name), kind, source, muted, false};
  m->pubs.push_back(Publication{info, nullptr});
  if (auto* r = core_->room(room_); r && core_->joined(room_, *m))
    core_->each_other_local(*r, *m, [&](LocalSide& l) { Core::announce(l, *m, m->pubs.back()); });
  return info.sid;
}

void Participant::unpublish(std::string_view sid) {
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  core_->unpublish(core_->joined(room_, *m) ? core_->room(room_) : nullptr, *m, sid);
}

void Participant::mute(std::string_view sid, bool muted) {
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  if (auto* r = core_->room(room_); r && core_->joined(room_, *m)) {
    core_->set_muted(*r, *m, sid, muted);
  } else if (auto* p = m->find(sid)) {
    // Outside the room there is no one to tell, so the flag is set directly and shows when the
    // track is announced.
    p->info.muted = muted;
  }
}

void Participant::push_frame(std::string_view sid, VideoFrame frame) {
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  // Frames sent while not joined are dropped, not kept for later.
  if (auto* r = core_->room(room_); r && core_->joined(room_, *m)) core_->deliver_frame(*r, *m, sid, frame);
}

void Participant::send_data(std::string topic, std::vector<std::uint8_t> payload,
                            std::vector<std::string> destinations) {
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  if (auto* r = core_->room(room_); r && core_->joined(room_, *m))
    core_->deliver_data(*r, *m, DataPacket{identity_, std::move(topic), std::move(payload), true, std::move(destinations)});
}

void Participant::set_key(std::string_view text, int index) {
  std::shared_ptr<KeyProvider> keys;
  {
    std::lock_guard lock(core_->mutex);
    auto m = script_of(*core_, room_, identity_);
    // The ring is made with the first key. Until then the script sends in the clear, which a room
    // with a ring sees as `decryption_failed`.
    if (!m->keys) m->keys = std::make_shared<KeyProvider>();
    keys = m->keys;
  }
  // The stretch is slow: it runs without the hub's lock.
  keys->set_shared_key(index, text);
  // The lock was released, so the script may have joined or left meanwhile and is looked up again.
  // Evaluating here queues the new states before the call returns; if the watch was quicker,
  // `evaluate` finds them already told.
  std::lock_guard lock(core_->mutex);
  auto m = script_of(*core_, room_, identity_);
  m->seen_generation = keys->generation();
  if (auto* r = core_->room(room_); r && core_->joined(room_, *m)) Core::evaluate_room(*r);
}

// ---------------------------------------------------------------- the hub

Hub::Hub() : core_(std::make_shared<Core>()) {
  // The thread owns a share of the core itself and does not touch the `Hub` object.
  key_watch_ = std::thread([core = core_] {
    std::unique_lock lock(core->mutex);
    while (!core->stopping) {
      // Held connects share this condition variable, so the predicate keeps their wake-ups from
      // starting a pass early. The lock is free during the wait.
      core->wake.wait_for(lock, key_watch_interval, [&] { return core->stopping; });
      if (!core->stopping) core->key_watch();
    }
  });
}

Hub::~Hub() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    // Held connects are let go as well, so none stays blocked on a hub that is going away.
    core_->hold = false;
  }
  // All waiters have to wake, since held connects and the watch wait on the same variable. The
  // lock is already released here; joining while holding it would deadlock, as the thread needs it
  // to see `stopping`.
  core_->wake.notify_all();
  key_watch_.join();
}

std::shared_ptr<FakeConnector> Hub::connector(std::string identity) {
  return std::make_shared<FakeConnector>(core_, std::move(identity));
}

std::shared_ptr<Participant> Hub::participant(std::string room, std::string identity) {
  {
    std::lock_guard lock(core_->mutex);
    // Has to come before the moves below, which empty both strings.
    script_of(*core_, room, identity);
  }
  return std::make_shared<Participant>(core_, std::move(room), std::move(identity));
}

// Shows the tracks as the hub holds them, with `subscribed` false. A script that has not joined is
// not listed, even if it has published.
std::vector<PublicationInfo> Hub::published(std::string_view room, std::string_view identity) const {
  std::lock_guard lock(core_->mutex);
  std::vector<PublicationInfo> out;
  auto* r = core_->room(room);
  if (!r) return out;
  for (const auto& m : r->members) {
    if (m->identity != identity) continue;
    for (const auto& p : m->pubs) out.push_back(p.info);
  }
  return out;
}

std::vector<std::string> Hub::members(std::string_view room) const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::string> out;
  if (auto* r = core_->room(room))
    for (const auto& m : r->members) out.push_back(m->identity);
  return out;
}

std::vector<DataPacket> Hub::data_log(std::string_view room) const {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->room(room);
  return r ? r->data : std::vector<DataPacket>{};
}

// Counts across all rooms, so an identity connected to two rooms gives 2. Scripts are not counted.
std::size_t Hub::open_rooms(std::string_view identity) const {
  std::lock_guard lock(core_->mutex);
  std::size_t n = 0;
  for (const auto& [name, r] : core_->rooms)
    for (const auto& m : r.members)
      if (m->local && m->local->open && m->identity == identity) ++n;
  return n;
}

void Hub::fail_connect(std::string text) {
  std::lock_guard lock(core_->mutex);
  core_->fail_connect = std::move(text);
}
void Hub::fail_publish(std::string text) {
  std::lock_guard lock(core_->mutex);
  core_->fail_publish = std::move(text);
}
void Hub::fail_warm(std::string text) {
  std::lock_guard lock(core_->mutex);
  core_->fail_warm = std::move(text);
}
void Hub::fail_microphone(bool fail) {
  std::lock_guard lock(core_->mutex);
  core_->fail_microphone = fail;
}
void Hub::fail_device_switch(std::string text) {
  std::lock_guard lock(core_->mutex);
  core_->fail_switch = std::move(text);
}
void Hub::participant_limit(std::string room, std::size_t limit) {
  std::lock_guard lock(core_->mutex);
  // Creates the room if it does not exist yet, so a limit can be set before anyone joins. Members
  // already inside stay, even above the new limit.
  core_->rooms[room].limit = limit;
}

void Hub::disconnect_room(std::string_view room, std::string reason) {
  std::lock_guard lock(core_->mutex);
  auto* r = core_->room(room);
  if (!r) return;
  // Every local room ends first, so none of them sees the others leave before its own end.
  std::vector<std::shared_ptr<Member>> locals;
  // Collected into a list of its own, because `remove` erases from the room's members. Scripts
  // stay in the room.
  for (const auto& m : r->members)
    if (m->local) locals.push_back(m);
  for (const auto& m : locals) Core::end_local(*m->local, reason);
  // The rooms have already ended with the reason, so this only takes the members out and detaches
  // their video sources.
  for (const auto& m : locals) core_->remove(*r, m, false, reason);
}

void Hub::hold_connect(bool hold) {
  {
    std::lock_guard lock(core_->mutex);
    core_->hold = hold;
  }
  // Needed to release the waiting connects; when a hold begins, waiters just check again and go on
  // waiting.
  core_->wake.notify_all();
}
std::size_t Hub::connects_waiting() const {
  std::lock_guard lock(core_->mutex);
  return core_->waiting;
}
std::size_t Hub::connect_calls() const {
  std::lock_guard lock(core_->mutex);
  return core_->connects;
}
std::size_t Hub::warm_calls() const {
  std::lock_guard lock(core_->mutex);
  return core_->warms;
}

void Hub::set_audio_devices(std::vector<AudioDevice> recording, std::vector<AudioDevice> playout) {
  // Replaces both lists at once, so no room can see a new one beside an old one. Later switches
  // are checked against the new sizes.
  std::lock_guard lock(core_->mutex);
  core_->recording = std::move(recording);
  core_->playout = std::move(playout);
}
std::vector<DeviceSwitch> Hub::device_switches() const {
  std::lock_guard lock(core_->mutex);
  return core_->switches;
}

}  // namespace melvok_desktop::rtc::fake
