#pragma once
// The page's two feeds from the live line and the rounds: `news_wait` (what the rounds and
// the outgoing task left in `News`) and `signs_wait` (typing, presence and the counters of
// `Live`), and `typing_say`, which tells the service that the person is typing or recording.
//
// The waits are coroutines that sleep on their state's wake-up and hold no thread meanwhile.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop {
class Runtime;
struct Ports;
}  // namespace melvok_desktop

namespace melvok_desktop::live {

using Json = nlohmann::ordered_json;
using DataDirFn = std::function<Result<std::filesystem::path>()>;

inline constexpr std::chrono::milliseconds kNewsWaitBound{30'000};
inline constexpr std::chrono::milliseconds kSignsWaitBound{25'000};
inline constexpr std::int64_t kTypingSayGapMs = 3'000;

// Answers at once when news are pending (arrivals, joined chats or `changed`), else after one
// wait of at most 30 s; takes the whole pending record (the error word stays) and answers it
// with the line's state: {arrived, joined, changed, error, line_up, lists, faces}. The
// arrivals, joined chats and group faces ("g:" and the chat id) of a chat `hidden` names are
// dropped from the record: they neither count as pending nor reach the page.
boost::asio::awaitable<Result<Json>> news_wait(News& news, Live& live, ChatHidden hidden = {});
// The answer for a taken record.
Json news_json(const std::vector<Arrived>& arrived, const std::vector<std::string>& joined, bool changed,
               const std::optional<std::string>& error, bool line_up, bool lists, const std::vector<std::string>& faces);

// Answers when the signs' version differs from `seen`, else after 25 s: {version, typing,
// presence, requests, vault, vault_quiet, writes}; typing signs older than 5999 ms are left
// out, and all of them when the setting `no_typing` is on, and those of a chat `hidden` names.
// Fails only with the data directory's error text.
boost::asio::awaitable<Result<Json>> signs_wait(Runtime& rt, Live& live, DataDirFn data_dir, std::uint64_t seen,
                                                ChatHidden hidden = {});

// Sends a typing sign ("recording" when `state` is exactly that, else "typing") for the chat,
// at most once in 3 s for the same chat and word, when the program's typing checks
// (`Ports::typing`) allow it; answers true when the service took it, false when no sign went
// out or the service did not take it. Fails with the data directory's error text, or
// "not_available" when the ports carry no typing checks.
boost::asio::awaitable<Result<Json>> typing_say(Runtime& rt, std::shared_ptr<const Ports> ports, DataDirFn data_dir,
                                                service::KeyStore keys, std::string conversation, std::string state);

namespace test_hooks {
void typing_rate_reset();
}  // namespace test_hooks

}  // namespace melvok_desktop::live
