/*
 * Looks up one own message in the loaded history and turns its `by` map into two time-ordered
 * lists of people. `message_info` loads the history under the lock and hands it to
 * `message_info_build`, which takes no lock and reads no disk, so it can run on whatever history
 * it is given.
 */
#include "messages/sending/message_info.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "chat/names.hpp"
#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

namespace {

// The time is kept beside the finished person entry so that the sort compares plain integers.
struct Seen {
  std::int64_t at;
  json person;
};

json value_or_null(const json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? json(nullptr) : *it;
}

}  // namespace

Result<json> message_info_build(const chat::History& history, std::string_view conversation, std::string_view message) {
  const json* found = nullptr;
  for (const json& record : chat::records_of(chat::object_get(history, "messages"))) {
    const std::string* filed_in = chat::text_at(record, "conversationId");
    if (filed_in == nullptr || *filed_in != conversation || !chat::record_has_id(record, message)) continue;
    if (!chat::flag_set(record, "outgoing")) continue;
    found = &record;
    break;
  }
  if (found == nullptr) return fail("no_such_message");

  std::vector<Seen> read;
  std::vector<Seen> delivered;
  const json& by = chat::object_get(*found, "by");
  if (by.is_object()) {
    // A JSON object here iterates its keys in byte order: the user ids' order.
    for (const auto& [user, times] : by.items()) {
      // A read time wins over a delivery time: r 50 with d 20 is listed once, under `read` at 50,
      // while d 20 alone goes under `delivered`. A user with neither is left out.
      const auto r = chat::int_at(times, "r");
      const auto d = chat::int_at(times, "d");
      if (!r && !d) continue;
      std::string name = chat::user_name_by_id(history, user);
      if (name.empty()) name = kUnnamedMember;
      const std::int64_t at = r ? *r : *d;
      json person{{"at", at}, {"name", std::move(name)}, {"user", user}};
      (r ? read : delivered).push_back({at, std::move(person)});
    }
  }
  // Moves the entries out, so each vector is spent after its one call. The stable sort keeps the
  // user-id order of the loop above for equal times.
  auto listed = [](std::vector<Seen>& seen) {
    std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.at < b.at; });
    json out = json::array();
    for (Seen& s : seen) out.push_back(std::move(s.person));
    return out;
  };
  json info = json::object();
  info["sent"] = value_or_null(*found, "createdAt");
  info["status"] = value_or_null(*found, "status");
  info["read"] = listed(read);
  info["delivered"] = listed(delivered);
  info["sees_reads"] = true;
  return info;
}

Result<json> message_info(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                          std::string_view conversation, std::string_view message) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  auto held = messenger_lock(messenger);
  auto loaded = history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  return message_info_build(*loaded, conversation, message);
}

}  // namespace melvok_desktop::messages
