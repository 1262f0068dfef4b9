/*
 * Checks and sets the account's user name through the service, and asks the account's own devices
 * for a newer profile key. Both name calls turn connection failures and status codes into short
 * error words through the same two helpers. The key ask compares the version the service names
 * with the one in the local history, and posts its message only when a process-wide gate lets it
 * through. That gate has its own mutex and remembers the last ask between calls.
 */
#include "people/username.hpp"

#include <cstdint>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "chat/readers.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/path_segment.hpp"
#include "messages/posting.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {
namespace {

using json = nlohmann::json;

constexpr std::int64_t kAskGapMs = 3600 * 1000;

// `last` is empty until the first ask, which is why the first take of the gate succeeds; it is
// read and written only with `mutex` held.
struct AskGate {
  std::mutex mutex;
  std::optional<std::int64_t> last;
};

AskGate& ask_gate() {
  static AskGate gate;
  return gate;
}

// Tells a lost connection by the first words of the error text, so "offline" in both name calls
// depends on the wording that api_call uses.
bool no_connection(const std::string& text) { return text.starts_with("no connection to the server"); }

std::string not_answered(int status) { return "the server did not answer (" + std::to_string(status) + ")"; }

// A JSON integer that fits a signed 64-bit number; 0 otherwise.
std::int64_t whole_or_zero(const json& holder, std::string_view key) {
  if (!holder.is_object()) return 0;
  auto it = holder.find(key);
  if (it == holder.end()) return 0;
  // The unsigned case comes first because is_number_integer is also true for unsigned values.
  // Without it 9223372036854775808, one more than the signed maximum, would wrap to a negative
  // version instead of giving 0.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                      : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// The key version this computer holds for the account: the first own `users` entry's
// `keyVersion` when its `profileKey` is a text of 44 characters; 0 without one.
std::int64_t held_key_version(const chat::History& history, std::string_view own_user) {
  auto users = history.find("users");
  if (users == history.end() || !users->is_array()) return 0;
  for (const json& entry : *users) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    // The first entry with the own id decides: if its key is unusable the answer is 0, and a later
    // duplicate is not looked at.
    if (id == entry.end() || !id->is_string() || *id != own_user) continue;
    auto key = entry.find("profileKey");
    // 32 bytes make 44 characters of padded Base64 (11 groups of 4). Only the length is tested
    // here; the text is not decoded.
    if (key == entry.end() || !key->is_string() || key->get_ref<const std::string&>().size() != 44) return 0;
    return whole_or_zero(entry, "keyVersion");
  }
  return 0;
}

}  // namespace

bool username_valid(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Result<std::string> username_check(const Result<DataLayout>& layout, const service::KeyStore& keys,
                                   std::string_view name) {
  // The rule is tested before the length, so "Ab" is "invalid" while "a_1", which keeps the rule
  // but has 3 bytes, is "short".
  if (!username_valid(name)) return std::string("invalid");
  if (name.size() < 4) return std::string("short");
  if (!layout) return fail(layout.error());
  // The rule leaves only letters, digits and "_", which the segment encoder keeps as they are.
  auto segment = messages::path_segment(name);
  if (!segment) return fail(segment.error());
  auto answer = service::api_call(layout->root(), keys, "GET", "/usernames/" + *segment);
  if (!answer) return fail(no_connection(answer.error()) ? std::string("offline") : answer.error());
  const int status = answer->status;
  if (status == 200) {
    const json& body = answer->body;
    // Gives none for a missing or non-boolean member. None equals neither true nor false in the
    // comparisons below, so a 200 answer without usable flags ends as "taken", not as "free" or
    // "reserved".
    auto flag = [&](const char* key) -> std::optional<bool> {
      if (!body.is_object() || !body.contains(key) || !body[key].is_boolean()) return std::nullopt;
      return body[key].get<bool>();
    };
    if (flag("available") == true) return std::string("free");
    if (flag("valid") == false) return std::string("reserved");
    return std::string("taken");
  }
  if (status == 403 || status == 429) return fail("rate_limited");
  if (status >= 500 && status <= 599) return fail("offline");
  return fail(not_answered(status));
}

Result<std::string> username_set(const Result<DataLayout>& layout, const service::KeyStore& keys,
                                 std::string_view name) {
  if (!layout) return fail(layout.error());
  const json body = {{"username", std::string(name)}};
  auto answer = service::api_call(layout->root(), keys, "PATCH", "/me", &body);
  if (!answer) return fail(no_connection(answer.error()) ? std::string("offline") : answer.error());
  const int status = answer->status;
  const json& reply = answer->body;
  if (status == 200) {
    if (reply.is_object() && reply.contains("username") && reply["username"].is_string()) {
      const std::string given = reply["username"].get<std::string>();
      if (username_valid(given)) return given;
    }
    return std::string(name);
  }
  if (status == 429) return fail("rate_limited");
  if (status >= 500 && status <= 599) return fail("offline");
  if (reply.is_object() && reply.contains("code") && reply["code"].is_string()) {
    const std::string code = reply["code"].get<std::string>();
    // Only these codes reach the caller as they are; a 400 with another code becomes "the server
    // did not answer (400)".
    for (const char* known :
         {"rate_limited", "username_taken", "username_reserved", "username_required", "username_too_short"}) {
      if (code == known) return fail(code);
    }
  }
  return fail(not_answered(status));
}

Result<bool> own_key_ask(messages::Messenger& messenger, const Result<DataLayout>& layout,
                         const service::KeyStore& keys) {
  if (!layout) return fail(layout.error());
  // The request is made before the messenger is locked, so the lock is not held while the network
  // answers.
  auto me = service::api_call(layout->root(), keys, "GET", "/me");
  if (!me) return fail(me.error());
  if (me->status != 200) return false;
  const std::int64_t service_version = whole_or_zero(me->body, "keyVersion");

  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, *layout, keys);
  if (!opened) return fail(opened.error());
  auto history = messages::history_load(*layout, keys, messenger.history);
  if (!history) return fail(history.error());
  const std::int64_t held_version = held_key_version(*history, opened->session.user_id);
  // With service version 3 and held version 2 the ask goes on; with 3 and 3 it stops. A missing or
  // unusable service version reads as 0 and stops it too.
  if (service_version <= 0 || held_version >= service_version) return false;
  auto own_chat = chat::conversation_find(*history);
  if (!own_chat || !melvok_crypto::conversation_known(opened->crypto, *own_chat)) return false;
  // Taken last, after every check that can end the call, so an attempt with nothing to ask or no
  // known chat does not use up the hour.
  if (!own_key_ask_gate_take()) return false;
  // `keyreq` carries the version held here, 0 when there is no usable key.
  const json ask = {{"v", 1}, {"type", "profile"}, {"keyreq", held_version}};
  (void)messages::message_post({layout->root(), keys}, opened->crypto, *own_chat, ask, "profile");
  return true;
}

bool own_key_ask_gate_take() {
  AskGate& gate = ask_gate();
  std::lock_guard lock(gate.mutex);
  const std::int64_t now = clock().steady_ms();
  // With a last ask at 1000000 ms, 4599999 is still refused and 4600000 passes. Test and store
  // happen under one lock, so two threads cannot both take the same hour.
  if (gate.last && now - *gate.last < kAskGapMs) return false;
  gate.last = now;
  return true;
}

namespace test_hooks {
void own_key_ask_gate_reset() {
  AskGate& gate = ask_gate();
  std::lock_guard lock(gate.mutex);
  gate.last.reset();
}
}  // namespace test_hooks

}  // namespace melvok_desktop::people
