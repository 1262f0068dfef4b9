#include "service/session.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/threads.hpp"
#include "service/rest.hpp"
#include "service/settings.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::service {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only one renewal at a time talks to the service and writes the entry.
std::mutex refresh_lock;

constexpr std::array<const char*, 5> kWipedEntries = {kEntryStorageKey, kEntrySession, kEntryVaultKey, kEntryLockCode,
                                                      kEntryLockDuress};
constexpr std::array<const char*, 10> kWipedFiles = {"core",       "history.sealed",    "files",    "tmp",
                                                     "avatars",    "stickers",          "wallpapers",
                                                     "wallpapers-served", "diag.log", "diag.log.1"};

HttpRequest refresh_request(const std::string& refresh_token) {
  HttpRequest request;
  request.method = "POST";
  request.url = api_base() + "/auth/refresh";
  request.headers.push_back({"user-agent", user_agent()});
  request.headers.push_back({"content-type", "application/json; charset=utf-8"});
  request.body = api_json_text(json{{"refreshToken", refresh_token}});
  return request;
}

HttpRequest bearer_request(const char* method, const char* path, const std::string& access_token) {
  HttpRequest request;
  request.method = method;
  request.url = api_base() + path;
  request.headers.push_back({"user-agent", user_agent()});
  request.headers.push_back({"authorization", "Bearer " + access_token});
  if (std::string_view(method) != "GET") request.body = std::string();
  return request;
}

std::string text_member(const json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string session_to_json(const Session& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["user_id"] = s.user_id;
  o["device_id"] = s.device_id;
  o["access_token"] = s.access_token;
  o["refresh_token"] = s.refresh_token;
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Session> session_from_json(std::string_view text) {
  auto doc = json_read_strict(text);
  if (!doc) return std::nullopt;
  const json& v = doc->value;
  Session s;
  std::string* fields[] = {&s.user_id, &s.device_id, &s.access_token, &s.refresh_token};
  if (v.is_array()) {
    if (v.size() != 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!v[i].is_string()) return std::nullopt;
      *fields[i] = v[i].get<std::string>();
    }
    return s;
  }
  if (!v.is_object() || doc->duplicates_at(json::json_pointer())) return std::nullopt;
  const char* names[] = {"user_id", "device_id", "access_token", "refresh_token"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = v.find(names[i]);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    *fields[i] = it->get<std::string>();
  }
  return s;
}

Result<std::optional<Session>> session_load(const KeyStore& keys) {
  if (!keys.get) return fail("the system's key store: not available");
  auto entry = keys.get(keys.context, kEntrySession);
  if (!entry) return fail(entry.error());
  if (!*entry) return std::optional<Session>();
  return session_from_json(**entry);
}

Result<std::string> session_access_token(const KeyStore& keys) {
  auto session = session_load(keys);
  if (!session) return fail(session.error());
  if (!*session) return fail("not linked");
  return (*session)->access_token;
}

Result<std::string> session_refresh(const fs::path& data_dir, const KeyStore& keys) {
  auto first = session_load(keys);
  if (!first) return fail(first.error());
  if (!*first) return std::string("relink");
  const Session loaded = **first;
  const auto client = api_agent();

  // Is the access token still taken? Many callers may ask this at once, without the lock.
  auto check = client->send(bearer_request("GET", "/devices", loaded.access_token));
  if (!check) return std::string("offline");
  if (check->status == 200) return std::string("ok");
  if (check->status == 426) return std::string("update_required");
  if (check->status != 401) return std::string("offline");

  std::lock_guard lock(refresh_lock);
  auto again = session_load(keys);
  if (!again) return fail(again.error());
  if (!*again) return std::string("relink");
  if ((*again)->refresh_token != loaded.refresh_token) return std::string("ok");  // renewed meanwhile
  const std::string sent = (*again)->refresh_token;

  auto answer = client->send(refresh_request(sent));
  if (!answer) return std::string("offline");
  auto body_read = api_answer(*answer);
  const json body = body_read ? std::move(*body_read) : json(nullptr);

  if (answer->status == 200) {
    Session renewed{loaded.user_id, loaded.device_id, text_member(body, "accessToken"), text_member(body, "refreshToken")};
    if (renewed.access_token.empty() || renewed.refresh_token.empty()) return std::string("offline");
    if (!keys.set) return fail("the system's key store: not available");
    if (auto stored = keys.set(keys.context, kEntrySession, session_to_json(renewed)); !stored) return fail(stored.error());
    return std::string("ok");
  }
  if (answer->status == 401) {
    if (text_member(body, "code") == "device_revoked") {
      // A wipe that left something behind is reported, never passed off as done.
      if (auto wiped = local_data_wipe(data_dir, keys.context, keys.del); !wiped) return fail(wiped.error());
      return std::string("unlinked");
    }
    // Perhaps another process or caller renewed the session: look a few times.
    for (const int wait_ms : {0, 300, 700, 1000}) {
      if (wait_ms > 0) std::this_thread::sleep_for(clock().scale(std::chrono::milliseconds(wait_ms)));
      auto now = session_load(keys);
      if (!now) return fail(now.error());
      if (*now && (*now)->refresh_token != sent) return std::string("ok");
    }
    return std::string("relink");
  }
  return std::string("offline");
}

Status local_data_wipe(const fs::path& data_dir, const std::string& key_store_context, const SecretDelete& secret_delete) {
  std::vector<std::string> left;
  for (const char* entry : kWipedEntries) {
    if (!secret_delete) {
      left.push_back(std::string(entry) + ": no key store");
      continue;
    }
    if (auto r = secret_delete(key_store_context, entry); !r) left.push_back(std::string(entry) + ": " + r.error());
  }

  if (!data_dir.is_absolute()) {
    left.push_back("the data directory is not an absolute path");
  } else {
    if (auto r = ground_forget(data_dir, std::nullopt); !r) left.push_back(std::string(kSettingsFile) + ": " + r.error());
    for (const char* name : kWipedFiles) {
      const fs::path path = data_dir / name;
      std::error_code ec;
      const auto status = fs::symlink_status(path, ec);
      if (ec || status.type() == fs::file_type::not_found) {
        if (ec && ec != std::errc::no_such_file_or_directory) left.push_back(std::string(name) + ": " + ec.message());
        continue;
      }
      if (status.type() == fs::file_type::directory) {
        fs::remove_all(path, ec);
      } else {
        fs::remove(path, ec);
      }
      if (ec) left.push_back(std::string(name) + ": " + ec.message());
    }
  }

  if (left.empty()) return {};
  std::string text = "the local data could not be wiped: ";
  for (std::size_t i = 0; i < left.size(); ++i) text += (i ? "; " : "") + left[i];
  return fail(std::move(text));
}

void session_sign_out(const Session& old) {
  const auto client = api_agent();
  auto logout = client->send(bearer_request("POST", "/auth/logout", old.access_token));
  if (logout && logout->status < 300) return;
  auto renewed = client->send(refresh_request(old.refresh_token));
  if (!renewed || renewed->status != 200) return;
  auto body = api_answer(*renewed);
  if (!body || !body->is_object()) return;
  auto token = body->find("accessToken");
  if (token == body->end() || !token->is_string()) return;
  (void)client->send(bearer_request("POST", "/auth/logout", token->get<std::string>()));
}

namespace {

// The sign-outs still on their way. A process that ends meanwhile waits a little for them at
// exit, so none is cut off inside the TLS library while that library is torn down.
struct SignOuts {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;
};

SignOuts& sign_outs() {
  static auto* held = new SignOuts;  // never destroyed: the exit wait and the threads use it
  return *held;
}

void sign_outs_wait() {
  SignOuts& s = sign_outs();
  std::unique_lock lock(s.mutex);
  s.done.wait_for(lock, std::chrono::seconds(3), [&s] { return s.running == 0; });
}

}  // namespace

void session_sign_out_detached(Session old) {
  // The client (and with it the TLS library) and the service address are made here first, so
  // the exit wait registered next runs before their own clean-up at exit.
  (void)api_agent();
  (void)api_base();
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(sign_outs_wait); });
  {
    std::lock_guard guard(sign_outs().mutex);
    ++sign_outs().running;
  }
  thread_detached([session = std::move(old)] {
    session_sign_out(session);
    SignOuts& s = sign_outs();
    std::lock_guard guard(s.mutex);
    --s.running;
    s.done.notify_all();
  });
}

}  // namespace melvok_desktop::service
