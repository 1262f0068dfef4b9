#include "live/feeds.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/frames.hpp"
#include "live/ports.hpp"
#include "live/text.hpp"
#include "service/rest.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::live {

namespace asio = boost::asio;
using steady = std::chrono::steady_clock;

Json news_json(const std::vector<Arrived>& arrived, const std::vector<std::string>& joined, bool changed,
               const std::optional<std::string>& error, bool line_up, bool lists, const std::vector<std::string>& faces) {
  Json rows = Json::array();
  for (const auto& a : arrived) {
    Json about = Json::object();
    about["title"] = a.about.title;
    about["sender"] = a.about.sender;
    about["group"] = a.about.group;
    about["muted_until"] = a.about.muted_until;
    about["request"] = a.about.request;
    Json row = Json::object();
    row["conversation"] = a.conversation;
    row["text"] = a.text;
    row["mine"] = a.mine;
    row["about"] = std::move(about);
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["arrived"] = std::move(rows);
  out["joined"] = joined;
  out["changed"] = changed;
  out["error"] = error ? Json(*error) : Json(nullptr);
  out["line_up"] = line_up;
  out["lists"] = lists;
  out["faces"] = faces;
  return out;
}

namespace {

bool hides(const ChatHidden& hidden, std::string_view chat) { return hidden && hidden(chat); }

// Takes the news of the chats `hidden` names out of the pending record (a group's face names
// its chat as "g:" and the chat id; a person's face names no chat).
void hidden_drop(News& n, const ChatHidden& hidden) {
  if (!hidden) return;
  std::erase_if(n.arrived, [&](const Arrived& a) { return hidden(a.conversation); });
  std::erase_if(n.joined, [&](const std::string& c) { return hidden(c); });
  std::erase_if(n.faces, [&](const std::string& f) { return f.starts_with("g:") && hidden(std::string_view(f).substr(2)); });
}

bool pending(const News& n) { return !n.arrived.empty() || !n.joined.empty() || n.changed; }

}  // namespace

asio::awaitable<Result<Json>> news_wait(News& news, Live& live, ChatHidden hidden) {
  bool now = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(news.mutex);
    hidden_drop(news, hidden);
    now = pending(news);
    generation = news.notifier.generation();
  }
  if (!now) co_await news.notifier.wait(generation, clock().scale(kNewsWaitBound));

  std::vector<Arrived> arrived;
  std::vector<std::string> joined, faces;
  std::optional<std::string> error;
  bool changed = false, lists = false;
  {
    std::lock_guard lock(news.mutex);
    hidden_drop(news, hidden);
    arrived.swap(news.arrived);
    joined.swap(news.joined);
    faces.swap(news.faces);
    changed = std::exchange(news.changed, false);
    lists = std::exchange(news.lists, false);
    error = news.error;  // the word stays until a round clears it
  }
  co_return news_json(arrived, joined, changed, error, live.line_up.load(), lists, faces);
}

asio::awaitable<Result<Json>> signs_wait(Runtime& rt, Live& live, DataDirFn data_dir, std::uint64_t seen,
                                         ChatHidden hidden) {
  const auto deadline = steady::now() + clock().scale(kSignsWaitBound);
  for (;;) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(live.signs_lock);
      if (live.version != seen) break;
      generation = live.signs_changed.generation();
    }
    const auto left = deadline - steady::now();
    if (left <= steady::duration::zero()) break;
    co_await live.signs_changed.wait(generation,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1));
  }

  std::vector<TypingSign> typing;
  std::vector<std::pair<std::string, Presence>> presence;
  std::uint64_t version = 0, requests = 0, vault = 0, vault_quiet = 0, writes = 0;
  {
    std::lock_guard lock(live.signs_lock);
    const std::int64_t now = wall_now_ms();
    for (const auto& s : live.typing) {
      if (now - s.at <= kTypingAgeMs && !hides(hidden, s.conversation)) typing.push_back(s);
    }
    presence.assign(live.presence.begin(), live.presence.end());
    version = live.version;
    requests = live.requests;
    vault = live.vault;
    vault_quiet = live.vault_quiet;
    writes = live.writes;
  }

  // Jobs are named values: g++ 12 destroys a capturing lambda written inside a `co_await`
  // expression twice.
  auto load = [data_dir]() -> Result<service::Settings> {
    auto dir = data_dir();
    if (!dir) return fail(dir.error());
    return service::settings_load(*dir);
  };
  auto settings = co_await rt.run_blocking(std::move(load));
  if (!settings) co_return fail(settings.error());
  if (settings->no_typing) typing.clear();

  std::sort(presence.begin(), presence.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json typing_rows = Json::array();
  for (const auto& s : typing) {
    Json row = Json::object();
    row["conversation"] = s.conversation;
    row["user"] = s.user;
    row["state"] = s.state;
    row["at"] = s.at;
    typing_rows.push_back(std::move(row));
  }
  Json presence_rows = Json::array();
  for (const auto& [user, p] : presence) {
    Json row = Json::object();
    row["user"] = user;
    row["online"] = p.online;
    row["last_seen"] = p.last_seen ? Json(*p.last_seen) : Json(nullptr);
    presence_rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["version"] = version;
  out["typing"] = std::move(typing_rows);
  out["presence"] = std::move(presence_rows);
  out["requests"] = requests;
  out["vault"] = vault;
  out["vault_quiet"] = vault_quiet;
  out["writes"] = writes;
  co_return out;
}

namespace {

// The last sign that passed the rate limit: "conversation|word" and its monotonic time.
std::mutex rate_mutex;
std::string rate_key;
std::int64_t rate_at = 0;
bool rate_set = false;

}  // namespace

namespace test_hooks {
void typing_rate_reset() {
  std::lock_guard lock(rate_mutex);
  rate_key.clear();
  rate_at = 0;
  rate_set = false;
}
}  // namespace test_hooks

asio::awaitable<Result<Json>> typing_say(Runtime& rt, std::shared_ptr<const Ports> ports, DataDirFn data_dir,
                                         service::KeyStore keys, std::string conversation, std::string state) {
  auto say = [&]() -> Result<bool> {
    auto dir = data_dir();
    if (!dir) return fail(dir.error());
    const std::string word = state == "recording" ? "recording" : "typing";
    if (!uuid_check(conversation)) return false;
    if (service::settings_load(*dir).no_typing) return false;
    {
      // The record is kept before the checks below: a sign that they stop still counts.
      std::lock_guard lock(rate_mutex);
      const std::string key = conversation + "|" + word;
      const std::int64_t now = clock().steady_ms();
      if (rate_set && rate_key == key && now - rate_at < kTypingSayGapMs) return false;
      rate_key = key;
      rate_at = now;
      rate_set = true;
    }
    if (!ports || !ports->typing.complete()) return fail("not_available");
    if (!ports->typing.allows(*dir, conversation)) return false;
    const nlohmann::json body = {{"state", word}};
    auto sent = service::api_call(*dir, keys, "POST", "/conversations/" + conversation + "/typing", &body);
    return sent && sent->status < 300;
  };
  auto answer = co_await rt.run_blocking(std::move(say));
  if (!answer) co_return fail(answer.error());
  co_return Json(*answer);
}

}  // namespace melvok_desktop::live
