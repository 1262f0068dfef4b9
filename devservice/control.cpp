#include "control.hpp"

#include <algorithm>
#include <cctype>

namespace melvok_devservice {

using nlohmann::json;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

template <class T>
T member_or(const json& o, const char* key, T fallback) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return fallback;
  return it->get<T>();
}

json tokens_json(const Device& d, const Tokens& t) {
  return json{{"userId", d.user_id}, {"deviceId", d.id}, {"accessToken", t.access_token}, {"refreshToken", t.refresh_token}};
}

json default_privacy() {
  return json{{"lastSeen", "everyone"}, {"photo", "everyone"}, {"about", "everyone"}, {"calls", "everyone"},
              {"groups", "everyone"},   {"discovery", "everyone"}, {"schedule", "off"}};
}

}  // namespace

Response Script::answer() const {
  Response res{static_cast<http::status>(status.value_or(200)), 11};
  if (body_is_json) res.set(http::field::content_type, "application/json; charset=utf-8");
  for (const auto& [name, value] : headers) res.set(name, value);
  res.body() = body;
  return res;
}

bool Control::is_control(const Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  return target.starts_with(kControlRoot);
}

void Control::record(const Request& request) {
  Logged entry;
  entry.at = Store::now_ms();
  entry.method = std::string(request.method_string());
  entry.target = std::string(request.target());
  entry.path = split_target(entry.target).first;
  for (const auto& field : request) entry.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
  entry.body = request.body();
  std::lock_guard lock(mutex_);
  entry.seq = next_seq_++;
  log_.push_back(std::move(entry));
  if (log_.size() > kLogLimit) log_.pop_front();
}

std::optional<Script> Control::take(const Request& request) {
  const std::string path = split_target(std::string_view(request.target().data(), request.target().size())).first;
  const std::string method(request.method_string());
  std::lock_guard lock(mutex_);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (it->path != path || (it->method && *it->method != method)) continue;
    Script chosen = *it;
    if (it->times > 0 && --it->times == 0) scripts_.erase(it);
    return chosen;
  }
  return std::nullopt;
}

void Control::add_routes(Router& router, Store& store) {
  router.add(http::verb::get, "/_test/health", [](const Call&) { return json_answer(200, json{{"ok", true}}); });

  router.add(http::verb::post, "/_test/accounts", [&store](const Call& call) {
    auto body = call.json_body().value_or(json::object());
    if (!body.is_object()) return error_answer(400, "bad_request");
    try {
      Account a;
      a.display_name = member_or<std::string>(body, "displayName", "Test Person");
      a.username = member_or<std::string>(body, "username", "");
      a.name_tone = member_or<int>(body, "nameTone", 1);
      a.pin_set = member_or<bool>(body, "pinSet", false);
      a.privacy = default_privacy();
      if (auto p = body.find("privacy"); p != body.end() && p->is_object()) a.privacy.update(*p);
      if (auto h = body.find("hiddenFrom"); h != body.end() && h->is_array()) a.hidden_from = *h;
      a = store.account_create(std::move(a));
      json out{{"userId", a.id}};
      if (auto d = body.find("device"); d != body.end() && d->is_object()) {
        auto made = store.device_create(a.id, member_or<std::string>(*d, "name", "Computer"),
                                        member_or<std::string>(*d, "platform", "linux"));
        if (made) out.update(tokens_json(made->first, made->second));
      }
      return json_answer(200, out);
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::post, "/_test/devices", [&store](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !body->contains("userId")) return error_answer(400, "bad_request");
    try {
      auto made = store.device_create((*body)["userId"].get<std::string>(), member_or<std::string>(*body, "name", "Computer"),
                                      member_or<std::string>(*body, "platform", "linux"));
      if (!made) return error_answer(404, "not_found");
      return json_answer(200, tokens_json(made->first, made->second));
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::post, "/_test/devices/{id}/revoke", [&store](const Call& call) {
    return store.device_revoke(call.params[0]) ? json_answer(200, json::object()) : error_answer(404, "not_found");
  });
  router.add(http::verb::post, "/_test/devices/{id}/expire", [&store](const Call& call) {
    return store.device_expire(call.params[0]) ? json_answer(200, json::object()) : error_answer(404, "not_found");
  });

  router.add(http::verb::post, "/_test/script", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["path"].is_string()) return error_answer(400, "bad_request");
    try {
      Script s;
      s.path = (*body)["path"].get<std::string>();
      if (auto m = body->find("method"); m != body->end() && m->is_string()) s.method = m->get<std::string>();
      s.times = member_or<int>(*body, "times", 1);
      s.delay_ms = member_or<int>(*body, "delayMs", 0);
      s.drop = member_or<bool>(*body, "drop", false);
      if (auto st = body->find("status"); st != body->end() && st->is_number_unsigned()) s.status = st->get<unsigned>();
      if (auto h = body->find("headers"); h != body->end() && h->is_object()) {
        for (const auto& [name, value] : h->items()) s.headers.emplace_back(name, value.get<std::string>());
      }
      if (auto b = body->find("body"); b != body->end()) {
        s.body = b->dump();
        s.body_is_json = true;
      } else if (auto t = body->find("bodyText"); t != body->end() && t->is_string()) {
        s.body = t->get<std::string>();
      } else if (auto f = body->find("bodyFill"); f != body->end() && f->is_number_unsigned()) {
        if (f->get<std::uint64_t>() > kBodyFillMax) return error_answer(400, "bad_request");
        s.body.assign(f->get<std::size_t>(), 'x');
      }
      if (s.times < 0 || s.delay_ms < 0) return error_answer(400, "bad_request");
      std::lock_guard lock(mutex_);
      s.id = next_script_++;
      scripts_.push_back(s);
      return json_answer(200, json{{"id", s.id}});
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::get, "/_test/requests", [this](const Call& call) {
    std::uint64_t since = 0;
    if (auto v = call.query_value("since")) since = std::strtoull(v->c_str(), nullptr, 10);
    json list = json::array();
    std::lock_guard lock(mutex_);
    for (const Logged& e : log_) {
      if (e.seq < since) continue;
      json headers = json::object();
      for (const auto& [name, value] : e.headers) {
        headers[name] = headers.contains(name) ? headers[name].get<std::string>() + ", " + value : value;
      }
      list.push_back(json{{"seq", e.seq}, {"at", e.at}, {"method", e.method}, {"target", e.target}, {"path", e.path},
                          {"headers", std::move(headers)}, {"body", e.body}});
    }
    return json_answer(200, json{{"requests", std::move(list)}, {"next", next_seq_}});
  });

  router.add(http::verb::post, "/_test/reset", [this](const Call&) {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    log_.clear();
    return json_answer(200, json::object());
  });
}

}  // namespace melvok_devservice
