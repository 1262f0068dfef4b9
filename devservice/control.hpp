#pragma once
// The test control interface under "/_test/": tests make accounts and devices, revoke and
// expire them, script the answers of the service (a status with headers and body, a delay,
// a dropped connection) and read back the requests it got. Requests to "/_test/" are neither
// scripted nor logged.
//
//   POST /_test/accounts   {displayName?, username?, nameTone?, pinSet?, privacy?, hiddenFrom?,
//                           device?: {name?, platform?}}
//        -> {userId} and, with "device", the device's {deviceId, accessToken, refreshToken}
//        and the id of the account's own conversation as {selfConversationId}
//   POST /_test/devices    {userId, name?, platform?} -> {userId, deviceId, accessToken, refreshToken}
//   POST /_test/conversations {kind: "direct" (two members) | "group", memberIds, roles?
//                           {userId: "admin" | "member"}, permissions? {name: text}, request?
//                           (true: a message request that the first member asked)} -> {id}
//   POST /_test/conversations/{id}/members {memberIds, roles?}: replaces the member list
//   POST /_test/conversations/{id}/permissions {permissions {name: text}, capMax?}: the named
//                           permissions over the others (and the most members the group may
//                           have) -> {permissions}
//   POST /_test/conversations/{id}/roles {roles {userId: "admin" | "member"}}: current members'
//                           roles -> {}
//   GET  /_test/reports    -> {reports: [{reporterId, userId, conversationId, reason, details,
//                           at}]}: the reports handed in, oldest first
//   GET  /_test/envelopes?deviceId=D -> {envelopes: [...]}: the device's queue, oldest first,
//                           each with the `frank` tag it was posted with (when it had one)
//   POST /_test/hold       {deviceId, on}: while on, the device's fetches of its queue come
//                           empty and the envelopes stay queued; off lets them go, oldest
//                           first -> {on} (404 for an unknown device)
//   POST /_test/devices/{id}/revoke | /expire          -> {} (404 for an unknown device)
//   POST /_test/script     {path, method?, times? (1; 0 = for ever), delayMs?, drop?, status?,
//                           headers? {name: value}, body? (JSON) | bodyText? | bodyFill? (bytes,
//                           at most kBodyFillMax), cutAfter? (bytes), rateBytes? (bytes per s)}
//        -> {id}; a script with no status and no drop only delays (or cuts, or slows) the real
//           answer; 400 for a bodyFill over the cap. A "*" segment of `path` stands for any
//           one segment. Paths of the file store ("/store/...", without the signature) match
//           too: "/store/*/part/3" is the fourth part of any upload, "/store/*" any download. `cutAfter` drops the connection once that many
//           body bytes went through: of the request for an upload to the file store, of the
//           answer otherwise. `rateBytes` holds the same body to that many bytes a second.
//   GET  /_test/requests?since=N -> {requests: [{seq, at, method, target, path, headers, body}], next}
//   POST /_test/reset      clears the scripts and the request log
//   POST /_test/clock      {advanceMs}: moves the service's clock on (never back) -> {now} (Unix ms)
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

inline constexpr std::string_view kControlRoot = "/_test/";

// The longest body a script may fill (64 MiB): enough to pass any answer limit of the client,
// small enough that a mistyped number cannot exhaust the service's memory.
inline constexpr std::uint64_t kBodyFillMax = 64ull * 1024 * 1024;

struct Script {
  std::uint64_t id = 0;
  std::optional<std::string> method;
  std::string path;
  int times = 1;  // 0: for ever
  int delay_ms = 0;
  bool drop = false;
  std::optional<unsigned> status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool body_is_json = false;
  std::optional<std::uint64_t> cut_after;
  std::optional<std::uint64_t> rate_bytes;

  Response answer() const;
};

struct Logged {
  std::uint64_t seq = 0;
  std::int64_t at = 0;
  std::string method;
  std::string target;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class Control {
 public:
  static bool is_control(const Request& request);

  void record(const Request& request);
  // The first script for this request, spent once.
  std::optional<Script> take(const Request& request);
  std::optional<Script> take(const std::string& method, const std::string& path);

  void add_routes(Router& router, Store& store);

 private:
  std::mutex mutex_;
  std::deque<Script> scripts_;
  std::deque<Logged> log_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t next_script_ = 1;
  static constexpr std::size_t kLogLimit = 10'000;
};

}  // namespace melvok_devservice
