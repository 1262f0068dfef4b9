#include "live.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cstdio>

#include "api.hpp"

namespace melvok_devservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

struct Out {
  std::string text;
  int close = 0;     // a close frame with this code
  bool drop = false;  // drop the connection
};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The token of "bearer, <token>"; none for any other protocol header.
std::optional<std::string> bearer_token(const Request& request) {
  auto it = request.find(http::field::sec_websocket_protocol);
  if (it == request.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  const auto comma = value.find(',');
  if (comma == std::string_view::npos || trim(value.substr(0, comma)) != "bearer") return std::nullopt;
  std::string token = trim(value.substr(comma + 1));
  if (token.empty()) return std::nullopt;
  return token;
}

std::optional<std::string> header_of(const Request& request, http::field field) {
  auto it = request.find(field);
  if (it == request.end()) return std::nullopt;
  return std::string(it->value());
}

std::string fresh_uuid(std::uint64_t a, std::uint64_t b) {
  char text[40];
  std::snprintf(text, sizeof text, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(a & 0xffffffffu),
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

}  // namespace

struct LiveHub::Line {
  explicit Line(TlsStream s) : ws(std::move(s)), wake(ws.get_executor()) {}
  std::uint64_t id = 0;
  std::string device_id;
  std::string user_id;
  websocket::stream<TlsStream> ws;
  asio::steady_timer wake;
  std::deque<Out> outbox;  // touched on the line's strand only
  bool ended = false;      // on the strand
  // Under the hub's mutex.
  bool active = false;
  std::vector<std::string> watch;

  void enqueue(Out out) {
    outbox.push_back(std::move(out));
    wake.cancel();
  }
  // Hands frames to the line from any thread.
  static void send(const std::shared_ptr<Line>& line, std::vector<Out> items) {
    asio::post(line->ws.get_executor(), [line, items = std::move(items)]() mutable {
      if (line->ended) return;
      for (auto& o : items) line->outbox.push_back(std::move(o));
      line->wake.cancel();
    });
  }
};

namespace {

asio::awaitable<void> line_writer(std::shared_ptr<LiveHub::Line> line) {
  while (!line->ended) {
    if (line->outbox.empty()) {
      line->wake.expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await line->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;
      continue;
    }
    Out out = std::move(line->outbox.front());
    line->outbox.pop_front();
    if (out.drop) {
      beast::get_lowest_layer(line->ws).close();
      break;
    }
    if (out.close != 0) {
      auto [ec] = co_await line->ws.async_close(websocket::close_reason(static_cast<std::uint16_t>(out.close)),
                                                asio::as_tuple(asio::use_awaitable));
      (void)ec;
      break;
    }
    auto [ec, n] = co_await line->ws.async_write(asio::buffer(out.text), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) break;
  }
}

}  // namespace

bool LiveHub::is_line_request(const Request& request) {
  if (!websocket::is_upgrade(request)) return false;
  return split_target(std::string_view(request.target().data(), request.target().size())).first == "/ws";
}

void LiveHub::log(Event e) {
  std::lock_guard lock(mutex_);
  e.seq = next_seq_++;
  e.at = Store::now_ms();
  log_.push_back(std::move(e));
  if (log_.size() > kLogLimit) log_.pop_front();
}

bool LiveHub::user_online_locked(const std::string& user_id) const {
  for (const auto& [id, l] : lines_) {
    if (l->user_id == user_id && l->active) return true;
  }
  return false;
}

namespace {
json presence_frame(const std::string& user, bool online, const std::optional<std::int64_t>& last_seen) {
  return json{{"type", "presence"},
              {"userId", user},
              {"online", online},
              {"lastSeenAt", last_seen ? json(rfc3339(*last_seen)) : json(nullptr)}};
}
}  // namespace

void LiveHub::presence_fan_out(const std::string& user_id) {
  std::vector<std::shared_ptr<Line>> to;
  json frame;
  {
    std::lock_guard lock(mutex_);
    const bool online = user_online_locked(user_id);
    std::optional<std::int64_t> seen;
    if (auto it = last_seen_.find(user_id); it != last_seen_.end()) seen = it->second;
    frame = presence_frame(user_id, online, seen);
    for (const auto& [id, l] : lines_) {
      if (l->user_id == user_id) continue;
      for (const auto& w : l->watch) {
        if (w == user_id) {
          to.push_back(l);
          break;
        }
      }
    }
  }
  const std::string text = frame.dump();
  for (const auto& l : to) Line::send(l, {Out{text}});
}

void LiveHub::line_frame(const std::shared_ptr<Line>& line, const std::string& text) {
  log(Event{0, 0, line->id, "frame", line->device_id, text, std::nullopt, std::nullopt, std::nullopt});
  json frame = json::parse(text, nullptr, false);
  if (!frame.is_object() || !frame["type"].is_string()) return;
  const std::string type = frame["type"].get<std::string>();
  if (type == "state") {
    const bool active = frame["active"].is_boolean() && frame["active"].get<bool>();
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      const bool before = user_online_locked(line->user_id);
      line->active = active;
      const bool after = user_online_locked(line->user_id);
      if (before && !after) last_seen_[line->user_id] = Store::now_ms();
      changed = before != after;
    }
    if (changed) presence_fan_out(line->user_id);
  } else if (type == "watch") {
    std::vector<std::string> ids;
    if (frame["userIds"].is_array()) {
      for (const auto& v : frame["userIds"]) {
        if (v.is_string()) ids.push_back(v.get<std::string>());
      }
    }
    std::vector<Out> out;
    {
      std::lock_guard lock(mutex_);
      line->watch = ids;
      for (const auto& u : ids) {
        std::optional<std::int64_t> seen;
        if (auto it = last_seen_.find(u); it != last_seen_.end()) seen = it->second;
        out.push_back(Out{presence_frame(u, user_online_locked(u), seen).dump()});
      }
    }
    if (!out.empty()) Line::send(line, std::move(out));
  }
}

void LiveHub::line_end(const std::shared_ptr<Line>& line) {
  bool went_offline = false;
  {
    std::lock_guard lock(mutex_);
    const bool before = user_online_locked(line->user_id);
    lines_.erase(line->id);
    went_offline = before && !user_online_locked(line->user_id);
    if (went_offline) last_seen_[line->user_id] = Store::now_ms();
  }
  if (went_offline) presence_fan_out(line->user_id);
}

asio::awaitable<void> LiveHub::serve(TlsStream stream, Request request) {
  using namespace std::chrono_literals;
  beast::get_lowest_layer(stream).expires_never();
  auto line = std::make_shared<Line>(std::move(stream));
  const auto token = bearer_token(request);
  const auto protocol = header_of(request, http::field::sec_websocket_protocol);
  const auto agent = header_of(request, http::field::user_agent);

  std::optional<Device> device;
  if (token) {
    auto [state, d] = store_.by_access_token(*token);
    if (state == TokenState::good) device = d;
  }

  line->ws.set_option(websocket::stream_base::timeout{30s, websocket::stream_base::none(), false});
  line->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::sec_websocket_protocol, "bearer");
    res.set(http::field::server, "melvok-devservice");
  }));
  auto [aec] = co_await line->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;

  Config config;
  bool close_now = false;
  {
    std::lock_guard lock(mutex_);
    line->id = next_line_++;
    config = config_;
    if (device) {
      ++opened_;
      line->device_id = device->id;
      line->user_id = device->user_id;
      lines_.emplace(line->id, line);
      if (config.close_on_open != 0 && (config.close_times == 0 || closes_done_ < config.close_times)) {
        ++closes_done_;
        close_now = true;
      }
    }
  }

  if (!device) {
    // The token is refused on the open line with the close code the client renews on.
    log(Event{0, 0, line->id, "refused", "", std::nullopt, 4401, protocol, agent});
    line->enqueue(Out{"", 4401});
  } else {
    log(Event{0, 0, line->id, "open", line->device_id, std::nullopt, std::nullopt, protocol, agent});
    if (config.hello) {
      const json hello{{"type", "hello"}, {"serverTime", rfc3339(Store::now_ms() + config.hello_skew_ms)}};
      line->enqueue(Out{hello.dump()});
    }
    if (close_now) line->enqueue(config.close_on_open < 0 ? Out{"", 0, true} : Out{"", config.close_on_open});
  }
  asio::co_spawn(line->ws.get_executor(), line_writer(line), asio::detached);

  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await line->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      std::optional<int> code;
      if (ec == websocket::error::closed) code = line->ws.reason().code;
      log(Event{0, 0, line->id, "end", line->device_id, std::nullopt, code, std::nullopt, std::nullopt});
      break;
    }
    if (device && line->ws.got_text()) line_frame(line, beast::buffers_to_string(buffer.cdata()));
  }
  line->ended = true;
  line->wake.cancel();
  if (device) line_end(line);
}

std::vector<std::shared_ptr<LiveHub::Line>> LiveHub::lines_matching(const std::optional<std::string>& device_id,
                                                                    const std::optional<std::string>& user_id) {
  std::vector<std::shared_ptr<Line>> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, l] : lines_) {
    if (device_id && l->device_id != *device_id) continue;
    if (user_id && l->user_id != *user_id) continue;
    out.push_back(l);
  }
  return out;
}

std::size_t LiveHub::push_to_user(const std::string& user_id, const json& frame, const std::string& except_device) {
  const std::string text = frame.dump();
  std::size_t sent = 0;
  for (const auto& l : lines_matching(std::nullopt, user_id)) {
    if (!except_device.empty() && l->device_id == except_device) continue;
    Line::send(l, {Out{text}});
    ++sent;
  }
  return sent;
}

void LiveHub::envelope_announce(const std::vector<std::string>& device_ids) {
  static const std::string kFrame = json{{"type", "envelope"}}.dump();
  std::vector<std::shared_ptr<Line>> to;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : lines_) {
      if (std::find(device_ids.begin(), device_ids.end(), l->device_id) != device_ids.end()) to.push_back(l);
    }
  }
  for (const auto& l : to) Line::send(l, {Out{kFrame}});
}

void LiveHub::add_routes(Router& router) {
  auto text_member = [](const json& body, const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  router.add(http::verb::post, "/_test/live/config", [this](const Call& call) {
    auto body = call.json_body().value_or(json::object());
    if (!body.is_object()) return error_answer(400, "bad_request");
    try {
      Config c;
      if (body.contains("hello")) c.hello = body["hello"].get<bool>();
      if (body.contains("helloSkewMs")) c.hello_skew_ms = body["helloSkewMs"].get<std::int64_t>();
      if (body.contains("closeOnOpen")) c.close_on_open = body["closeOnOpen"].get<int>();
      if (body.contains("closeTimes")) c.close_times = body["closeTimes"].get<int>();
      std::lock_guard lock(mutex_);
      config_ = c;
      closes_done_ = 0;
      return json_answer(200, json::object());
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::post, "/_test/live/push", [this, text_member](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    try {
      const auto lines = lines_matching(text_member(*body, "deviceId"), text_member(*body, "userId"));
      const std::size_t repeat = body->contains("repeat") ? (*body)["repeat"].get<std::size_t>() : 1;
      const auto fresh = text_member(*body, "freshIds");
      std::vector<Out> items;
      items.reserve(repeat);
      if (auto t = text_member(*body, "text")) {
        for (std::size_t i = 0; i < repeat; ++i) items.push_back(Out{*t});
      } else if (body->contains("frame")) {
        json frame = (*body)["frame"];
        static std::atomic<std::uint64_t> batch{0};
        const std::uint64_t b = ++batch;
        for (std::size_t i = 0; i < repeat; ++i) {
          if (fresh) frame[*fresh] = fresh_uuid(b, i);
          items.push_back(Out{frame.dump()});
        }
      } else {
        return error_answer(400, "bad_request");
      }
      for (const auto& l : lines) Line::send(l, items);
      return json_answer(200, json{{"lines", lines.size()}, {"frames", items.size() * lines.size()}});
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::post, "/_test/live/drop", [this, text_member](const Call& call) {
    auto body = call.json_body().value_or(json::object());
    if (!body.is_object()) return error_answer(400, "bad_request");
    try {
      const auto lines = lines_matching(text_member(body, "deviceId"), std::nullopt);
      Out out{"", 0, true};
      if (body.contains("code")) out = Out{"", body["code"].get<int>(), false};
      for (const auto& l : lines) {
        if (out.drop) {
          // Dropped at once, ahead of anything still queued.
          asio::post(l->ws.get_executor(), [l] { beast::get_lowest_layer(l->ws).close(); });
        } else {
          Line::send(l, {out});
        }
      }
      return json_answer(200, json{{"lines", lines.size()}});
    } catch (const json::exception&) {
      return error_answer(400, "bad_request");
    }
  });

  router.add(http::verb::get, "/_test/live/lines", [this](const Call&) {
    json list = json::array();
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : lines_) {
      list.push_back(json{{"id", id}, {"deviceId", l->device_id}, {"userId", l->user_id}, {"active", l->active}, {"watch", l->watch}});
    }
    return json_answer(200, json{{"lines", std::move(list)}, {"opened", opened_}});
  });

  router.add(http::verb::get, "/_test/live/log", [this](const Call& call) {
    std::uint64_t since = 0;
    if (auto v = call.query_value("since")) since = std::strtoull(v->c_str(), nullptr, 10);
    json list = json::array();
    std::lock_guard lock(mutex_);
    for (const Event& e : log_) {
      if (e.seq < since) continue;
      json j{{"seq", e.seq}, {"at", e.at}, {"line", e.line}, {"kind", e.kind}, {"deviceId", e.device_id}};
      j["text"] = e.text ? json(*e.text) : json(nullptr);
      j["code"] = e.code ? json(*e.code) : json(nullptr);
      j["protocol"] = e.protocol ? json(*e.protocol) : json(nullptr);
      j["userAgent"] = e.user_agent ? json(*e.user_agent) : json(nullptr);
      list.push_back(std::move(j));
    }
    return json_answer(200, json{{"events", std::move(list)}, {"next", next_seq_}});
  });

  router.add(http::verb::post, "/_test/live/reset", [this](const Call&) {
    std::lock_guard lock(mutex_);
    log_.clear();
    config_ = Config{};
    closes_done_ = 0;
    return json_answer(200, json::object());
  });
}

void add_typing_routes(Router& router, Store& store) {
  router.add(http::verb::post, std::string(kApiRoot) + "/conversations/{id}/typing", [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto body = call.json_body();
    if (!body || !body->is_object() || !(*body)["state"].is_string()) return error_answer(400, "bad_request");
    const std::string state = (*body)["state"].get<std::string>();
    if (state != "typing" && state != "recording") return error_answer(400, "bad_request");
    // The service has no conversations yet, so the sign goes to nobody.
    return empty_answer(204);
  });
}

}  // namespace melvok_devservice
