// A 100 MB file from one computer to another through the real dispatcher: the file store cuts
// one part's PUT midway, the upload goes on at that part (every other part is sent once), the
// progress ends at the sealed size, and the other computer's download opens to the very bytes
// that were picked.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <thread>

#include "chat/message_files.hpp"
#include "chat/records.hpp"
#include "files/attachment_meta.hpp"
#include "files/file_cache.hpp"
#include "files/picks.hpp"
#include "files/transfers.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/rest.hpp"
#include "service/devservice_process.hpp"
#include "support/temp_dir.hpp"
#include "support/two_phones.hpp"

namespace md = melvok_desktop;
namespace mf = melvok_desktop::files;
using nlohmann::json;

namespace {

constexpr std::uint64_t kSize = 100'000'000;
constexpr std::uint64_t kPart = 8 * 1024 * 1024;
constexpr std::size_t kCutPart = 5;

std::array<unsigned char, 32> sha256_of_file(const std::filesystem::path& path) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  std::array<unsigned char, 32> out{};
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

class BigFile : public md::testing::TwoPhones {
 protected:
  BigFile() : TwoPhones("Sam", "Ada") {}
};

TEST_F(BigFile, ACutPartIsSentAgainAndTheOtherComputerOpensTheSameBytes) {
  ASSERT_GE(sodium_init(), 0);
  md::testing::Instance& a = linked("a", first_);
  md::testing::Instance& b = linked("b", second_);
  // The sender takes the commit that brought the other computer into the chat's group.
  rounds(a, 2);

  melvok_test::TempDir picked_dir;
  const auto picked = picked_dir.path() / "film.bin";
  {
    std::ofstream out(picked, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::uint64_t left = kSize; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      randombytes_buf(block.data(), n);
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  const auto source_digest = sha256_of_file(picked);

  // The store's paths name the attachment, known only once the service gave it: ask for the
  // upload's slot by hand (the sealed size is fixed by the plain size) and hand the same
  // answer to the computer's own presign, so the cut can be aimed at one of its parts.
  const auto measured = melvok_crypto::attachment_seal(picked, picked_dir.path() / "measure.sealed");
  ASSERT_TRUE(measured);
  const std::uint64_t sealed_size = measured->size;
  std::filesystem::remove(picked_dir.path() / "measure.sealed");
  const json presign{{"conversationId", direct_}, {"sizeBytes", sealed_size}, {"multipart", true}};
  auto slot = md::service::api_call(a.layout().root(), a.keys(), "POST", "/attachments/presign", &presign);
  ASSERT_TRUE(slot) << slot.error();
  ASSERT_EQ(slot->status, 200) << slot->body.dump();
  const std::string id = slot->body["attachmentId"];
  const std::size_t parts = slot->body["partUrls"].size();
  ASSERT_EQ(parts, (sealed_size + kPart - 1) / kPart);
  rig_.service().script({{"path", "/api/v1/attachments/presign"}, {"status", 200}, {"body", slot->body}});
  const std::string cut_path = "/store/" + id + "/part/" + std::to_string(kCutPart);
  rig_.service().script({{"path", cut_path}, {"cutAfter", 3 * 1024 * 1024}});

  {
    auto picks = a.state<mf::Picks>();
    std::lock_guard guard(picks->mutex);
    picks->current.emplace();
    picks->current->token = "the-pick";
    picks->current->path = picked.string();
  }
  // The page's view of the progress while the parts go: it never passes the total.
  std::atomic<bool> sending{true};
  std::uint64_t most = 0;
  std::thread watcher([&] {
    while (sending.load()) {
      auto out = a.call("transfer_state", json{{"key", "send/" + direct_}}.dump());
      if (out.ok() && out.value().is_array()) {
        const std::uint64_t done = out.value()[0];
        const std::uint64_t total = out.value()[1];
        if (total > 0) {
          EXPECT_LE(done, total);
        }
        most = std::max(most, done);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto sent = a.call("file_send",
                           json{{"conversation", direct_}, {"token", "the-pick"}, {"caption", "the film"}}.dump(),
                           std::chrono::minutes(4));
  sending = false;
  watcher.join();
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_EQ(sent.value(), nullptr) << sent.body;
  EXPECT_LE(most, sealed_size);

  // The store's log: the cut part twice (the first cut short), every other part once.
  std::vector<std::size_t> times(parts, 0);
  bool cut_seen = false;
  const json log = rig_.service().control("GET", "/_test/store/log?since=0")["requests"];
  for (const json& r : log) {
    if (r["method"] != "PUT" || r["path"].get<std::string>().find(id) == std::string::npos) continue;
    const std::size_t part = r["part"];
    ++times.at(part);
    if (part == kCutPart && r["status"] == 0) cut_seen = true;
  }
  EXPECT_TRUE(cut_seen) << log.dump();
  for (std::size_t i = 0; i < parts; ++i) EXPECT_EQ(times[i], i == kCutPart ? 2u : 1u) << "part " << i;
  EXPECT_TRUE(std::filesystem::exists(a.layout().files() / id)) << "the sender keeps the container";
  {
    auto picks = a.state<mf::Picks>();
    std::lock_guard guard(picks->mutex);
    EXPECT_FALSE(picks->current.has_value());
  }

  // The other computer takes the message, downloads the file and opens it.
  std::string message;
  for (int round = 0; round < 10 && message.empty(); ++round) {
    rounds(b, 1);
    auto messenger = b.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto history = md::messages::history_load(b.layout(), b.keys(), messenger->history);
    ASSERT_TRUE(history) << history.error();
    for (const json& r : md::chat::records_of(md::chat::object_get(*history, "messages"))) {
      if (r.value("conversationId", "") == direct_ && !md::chat::message_files(r).empty()) message = r["id"];
    }
  }
  ASSERT_FALSE(message.empty()) << "the file message did not reach the other computer";
  auto meta = mf::attachment_meta(*b.state<md::messages::Messenger>(), b.layout(), b.keys(), direct_, message, 0);
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->id, id);
  EXPECT_EQ(meta->size, kSize);
  mf::TransferEntry progress;
  ASSERT_EQ(mf::attachment_download(b.layout(), b.keys(), *meta, progress), md::Status());
  EXPECT_EQ(progress.done.load(), sealed_size);
  auto plain = mf::attachment_open_plain(b.layout(), *meta);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(sha256_of_file(*plain), source_digest);
  mf::file_remove_quietly(*plain);
}

}  // namespace
