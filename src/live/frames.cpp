#include "live/frames.hpp"

#include <atomic>
#include <fstream>

#include "base/atomic_write.hpp"
#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "live/ports.hpp"
#include "live/text.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::live {

using nlohmann::json;

namespace {

std::atomic<bool> known{false};
std::atomic<bool> fix_history{false};
std::atomic<bool> fix_settings{false};

const std::string* string_member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

void write_clock_file(std::int64_t offset, std::int64_t now) {
  auto dir = clock_dir();
  if (!dir) return;
  (void)atomic_write(DataLayout(*dir).server_clock(), server_clock_text(offset, now));
  // A failed write is ignored; the time of the attempt is kept all the same.
  set_clock_saved_at(now);
}

// The greeting's clock part; `value` is the parsed text.
void greeting_clock(const json& value, std::int64_t now) {
  if (!value.is_object()) return;
  const auto* type = string_member(value, "type");
  const auto* time = string_member(value, "serverTime");
  if (type == nullptr || *type != "hello" || time == nullptr) return;
  const auto service_ms = iso_time_ms(*time);
  if (!service_ms) return;
  const std::int64_t offset = *service_ms - now;
  if (offset > kClockOffsetMax || offset < -kClockOffsetMax) return;
  // Only the live line replaces the offset (the clock-jump check only zeroes it), so a read
  // followed by the store gives the value it replaced.
  const std::int64_t previous = service_clock_offset();
  set_service_clock_offset(offset);
  const std::int64_t saved = clock_saved_at();
  const std::int64_t shift = offset > previous ? offset - previous : previous - offset;
  if (shift >= kClockRewriteShift || now - saved > kClockRewriteAge || saved > now) write_clock_file(offset, now);
  if (!known.exchange(true)) {
    fix_history.store(true);
    fix_settings.store(true);
  }
}

}  // namespace

std::int64_t wall_now_ms() {
  const std::int64_t wall = clock().wall_ms();
  return wall < 0 ? 0 : wall;
}

std::string server_clock_text(std::int64_t offset, std::int64_t saved_at) {
  return std::to_string(offset) + " " + std::to_string(saved_at);
}

bool clock_known() { return known.load(); }
bool clock_fix_history_take() { return fix_history.exchange(false); }
bool clock_fix_settings_take() { return fix_settings.exchange(false); }

namespace test_hooks {
void clock_flags_reset() {
  known.store(false);
  fix_history.store(false);
  fix_settings.store(false);
}
}  // namespace test_hooks

void live_text_receive(Live& live, const Ports& ports, std::string_view text) {
  const std::int64_t now = wall_now_ms();

  // The greeting's time is looked for only in frames that spell "hello" in their raw text.
  std::optional<json> parsed;
  if (text.find("hello") != std::string_view::npos) {
    parsed = service::json_read_or_discarded(text);
    greeting_clock(*parsed, now);
  }

  // The first text frame of a connection only wakes the sync and drops the privacy rule.
  if (!live.line_up.exchange(true)) {
    live.sync_wake.notify_one();
    stealth_rule_forget();
    return;
  }

  if (!parsed) parsed = service::json_read_or_discarded(text);
  if (parsed->is_object()) {
    if (const auto* type = string_member(*parsed, "type")) {
      if (*type == "envelope" || *type == "call" || *type == "hello") {
        live.sync_wake.notify_one();
        return;
      }
    }
  }
  live_frame_handle_value(live, ports, *parsed, wall_now_ms());
}

void live_frame_handle(Live& live, const Ports& ports, std::string_view text, std::int64_t at) {
  live_frame_handle_value(live, ports, service::json_read_or_discarded(text), at);
}

void live_frame_handle_value(Live& live, const Ports& ports, const json& frame, std::int64_t at) {
  if (frame.is_discarded() || !frame.is_object()) return;
  const auto* type_p = string_member(frame, "type");
  if (type_p == nullptr) return;
  const std::string& type = *type_p;

  if (type == "profile") {
    stealth_rule_forget();
    return;
  }

  if (type == "link") {
    const auto* id = string_member(frame, "id");
    if (id == nullptr || !uuid_check(*id)) return;
    {
      std::lock_guard lock(live.link_mutex);
      if (live.link_last_id == *id) return;
      live.link_last_id = *id;
    }
    const auto* name = string_member(frame, "name");
    const auto* platform = string_member(frame, "platform");
    const std::string tidy = name_tidy(name ? std::string_view(*name) : std::string_view());
    const std::string word = platform ? platform_word(*platform) : std::string();
    if (ports.link_notice) ports.link_notice(tidy, word);
    return;
  }

  std::lock_guard lock(live.signs_lock);

  if (type == "vault") {
    bool warning = false;
    if (auto keep = frame.find("keep"); keep != frame.end() && keep->is_object()) {
      if (auto step = keep->find("step"); step != keep->end() && step->is_number_integer()) {
        if (step->is_number_unsigned()) {
          const auto v = step->get<std::uint64_t>();
          warning = v == 1 || v == 7 || v == 30;
        } else {
          const auto v = step->get<std::int64_t>();
          warning = v == 1 || v == 7 || v == 30;
        }
      }
    }
    ++(warning ? live.vault : live.vault_quiet);
    signs_bump(live);
    return;
  }

  if (type == "typing") {
    const auto* conversation = string_member(frame, "conversationId");
    const auto* user = string_member(frame, "userId");
    if (conversation == nullptr || user == nullptr || !uuid_check(*conversation) || !uuid_check(*user)) return;
    const auto* state = string_member(frame, "state");
    const char* word = state != nullptr && *state == "recording" ? "recording" : "typing";
    std::erase_if(live.typing, [&](const TypingSign& s) {
      return (s.conversation == *conversation && s.user == *user) || at - s.at > kTypingAgeMs;
    });
    if (live.typing.size() < kTypingMax) live.typing.push_back(TypingSign{*conversation, *user, word, at});
    signs_bump(live);
    return;
  }

  if (type == "presence") {
    const auto* user = string_member(frame, "userId");
    if (user == nullptr || !uuid_check(*user)) return;
    auto it = live.presence.find(*user);
    if (it == live.presence.end()) {
      if (live.presence.size() >= kPresenceMax) return;
      it = live.presence.emplace(*user, Presence{}).first;
    }
    Presence p;
    if (auto online = frame.find("online"); online != frame.end() && online->is_boolean()) p.online = online->get<bool>();
    if (const auto* seen = string_member(frame, "lastSeenAt"); seen != nullptr && seen->size() <= 40) p.last_seen = *seen;
    it->second = std::move(p);
    signs_bump(live);
    return;
  }

  if (type == "conversation") {
    const auto* change = string_member(frame, "change");
    if (change == nullptr) return;
    if (*change == "request") {
      ++live.requests;
      signs_bump(live);
    } else if (*change == "write") {
      const auto* conversation = string_member(frame, "conversationId");
      if (conversation == nullptr || !uuid_check(*conversation)) return;
      if (ports.recent_touch) ports.recent_touch(*conversation);
      ++live.writes;
      signs_bump(live);
    }
    return;
  }
}

}  // namespace melvok_desktop::live
