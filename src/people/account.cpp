/*
 * Builds the account view from two service answers and a walk over the data folder. account
 * fetches `/me`, then `/devices`, through get_json and stops at the first failure; account_view
 * then shapes the answers without further requests. Fields that are missing or of the wrong type
 * become null or a default instead of failing the view. The views are ordered JSON, so the order
 * of the assignments is the order of the keys in the output.
 */
#include "people/account.hpp"

#include <system_error>

#include "chat/names.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The deepest level below the counted folder that is still entered.
constexpr int kSizeDepthMax = 5;

// Goes through text because the source keeps its keys sorted and the view keeps them as inserted:
// the value is dumped and parsed again as the other type. A holder that is no object or lacks the
// key gives null.
ojson copied(const json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find(key);
  if (it == holder.end()) return nullptr;
  return ojson::parse(it->dump());
}

}  // namespace

Result<service::HttpAnswer> authorised_get(const std::string& access_token, std::string_view path) {
  const auto request = service::api_request("GET", path, access_token, nullptr);
  return service::api_agent()->send(request);
}

Result<json> get_json(const std::filesystem::path& data_dir, const service::KeyStore& keys, std::string_view path) {
  const std::string p(path);
  // The lambda leaves the token to `api_send`, which hands it in; the path is captured by
  // reference, so `p` has to outlive the call.
  auto answer = service::api_send(data_dir, keys, [&p](const std::string& token) { return authorised_get(token, p); });
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail("the server did not answer (" + std::to_string(answer->status) + ")");
  return service::api_answer(*answer);
}

std::optional<std::string> privacy_word(const json& me, std::string_view key) {
  if (!me.is_object()) return std::nullopt;
  auto privacy = me.find("privacy");
  if (privacy == me.end() || !privacy->is_object()) return std::nullopt;
  auto value = privacy->find(key);
  if (value == privacy->end() || !value->is_string()) return std::nullopt;
  const std::string& word = value->get_ref<const std::string&>();
  // Compared letter for letter, so "Nobody" or an unknown word gives none and shows as null in the
  // view.
  if (word == "same" || word == "nobody" || word == "everyone" || word == "contacts") return word;
  return std::nullopt;
}

// Adds up sizes by recursion and gives what it could count: a folder that cannot be opened adds 0,
// and a listing that breaks off keeps the sum so far.
std::uint64_t data_size(const std::filesystem::path& folder, int depth) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Asks about the entry itself and not a link's target, so a link is neither file nor folder
    // here and cannot lead into a loop.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_regular_file(status)) {
      const auto size = it->file_size(ec);
      if (ec) {
        ec.clear();
        continue;
      }
      total += size;
    } else if (fs::is_directory(status) && depth <= kSizeDepthMax) {
      total += data_size(it->path(), depth + 1);
    }
  }
  return total;
}

// The name is a non-empty `name`, else a `platform` string, else "device". An element that is no
// object still gives a full row, with null id, platform and last_seen.
ojson device_row(const json& element) {
  ojson row = ojson::object();
  row["id"] = copied(element, "id");
  std::string name = "device";
  const json* given = element.is_object() && element.contains("name") ? &element["name"] : nullptr;
  const json* platform = element.is_object() && element.contains("platform") ? &element["platform"] : nullptr;
  if (given && given->is_string() && !given->get_ref<const std::string&>().empty()) {
    name = given->get<std::string>();
  } else if (platform && platform->is_string()) {
    name = platform->get<std::string>();
  }
  row["name"] = chat::text_cut(name, 64);
  row["platform"] = copied(element, "platform");
  const json* current = element.is_object() && element.contains("current") ? &element["current"] : nullptr;
  row["current"] = current && current->is_boolean() && current->get<bool>();
  row["last_seen"] = copied(element, "lastSeenAt");
  return row;
}

ojson account_view(const json& me, const json& devices, std::uint64_t kept_bytes) {
  ojson view = ojson::object();
  view["id"] = copied(me, "id");
  view["name"] = copied(me, "displayName");
  view["username"] = copied(me, "username");
  view["tone"] = copied(me, "nameTone");
  ojson rows = ojson::array();
  if (devices.is_array()) {
    for (const json& element : devices) rows.push_back(device_row(element));
  }
  view["devices"] = std::move(rows);
  ojson privacy = ojson::object();
  for (const char* key : {"lastSeen", "photo", "about", "calls", "groups", "discovery"}) {
    auto word = privacy_word(me, key);
    privacy[key] = word ? ojson(*word) : ojson(nullptr);
  }
  view["privacy"] = std::move(privacy);
  // Null means the answer held no boolean, which keeps "unknown" apart from "no PIN".
  const json* pin = me.is_object() && me.contains("pinSet") ? &me["pinSet"] : nullptr;
  view["pin_set"] = pin && pin->is_boolean() ? ojson(pin->get<bool>()) : ojson(nullptr);
  view["kept_bytes"] = kept_bytes;
  view["version"] = std::string(service::app_version());
  view["build"] = service::app_build();
  return view;
}

Result<ojson> account(const Result<DataLayout>& layout, const service::KeyStore& keys) {
  if (!layout) return fail(layout.error());
  auto me = get_json(layout->root(), keys, "/me");
  if (!me) return fail(me.error());
  auto devices = get_json(layout->root(), keys, "/devices");
  if (!devices) return fail(devices.error());
  return account_view(*me, *devices, data_size(layout->root(), 0));
}

}  // namespace melvok_desktop::people
