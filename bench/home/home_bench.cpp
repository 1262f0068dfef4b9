// home_bench: figures for the chat list.
//
//   home   the whole `home` over a History of 1,000 chats (direct chats and groups, 20,000
//          messages, 1,000 people), the history read anew from its file each time.
//   kept   the same while the file is unchanged, the History handed out by the kept copy.
//   rows   the rows alone from the History in memory.
//
// Medians of 30 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secrets.hpp"
#include "home_history.hpp"
#include "conversations/chat_list.hpp"
#include "messages/history_file.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using nlohmann::json;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 30;
using home_bench::history_make;
using home_bench::kChats;
using home_bench::kNow;
using home_bench::kPerChat;
using home_bench::uuid_n;

double median_ms(const std::function<void()>& f) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = steady::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(steady::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  melvok_test::TempDir dir;
  const md::DataLayout layout(dir.path());
  melvok_test::FakeKeyStore store;
  const std::string own = uuid_n(9999, 9);
  store.put(md::kEntryStorageKey, std::string(64, 'c'));
  store.put(md::kEntrySession, md::service::session_to_json({own, uuid_n(1, 8), "a", "r"}));
  const md::service::KeyStore keys = store.keys();
  std::filesystem::create_directories(layout.core());
  std::FILE* db = std::fopen((layout.core() / "melvok-crypto.db").c_str(), "w");
  if (db) std::fclose(db);

  const md::chat::History history = history_make(own);
  if (!md::messages::history_save(layout, keys, history)) {
    std::fprintf(stderr, "save failed\n");
    return 1;
  }
  std::size_t rows = 0;
  const double fresh = median_ms([&] {
    md::messages::HistoryMemo memo;
    auto reply = md::conversations::home(layout, keys, memo);
    rows = reply ? (*reply)["chats"].size() : 0;
  });
  md::messages::HistoryMemo kept_memo;
  (void)md::conversations::home(layout, keys, kept_memo);
  const double kept = median_ms([&] { (void)md::conversations::home(layout, keys, kept_memo); });
  md::conversations::HomeView view;
  view.own_user_id = own;
  view.now = kNow;
  const double only_rows = median_ms([&] { (void)md::conversations::home_rows(history, view); });

  std::printf("home over %d chats and %d messages (%zu rows)\n", kChats, kChats * kPerChat, rows);
  std::printf("  home   %8.2f ms median (history read from its file)\n", fresh);
  std::printf("  kept   %8.2f ms median (the kept History)\n", kept);
  std::printf("  rows   %8.2f ms median (rows from the History in memory)\n", only_rows);
  return rows == static_cast<std::size_t>(kChats) ? 0 : 1;
}
