// The download into the private cache against the development service's file store: the
// progress, the one rename into `files`, the answer of an address request, and every way a
// download fails leaving nothing behind; the plain copies opened from the cache.
#include "files/file_cache.hpp"

#include <gtest/gtest.h>

#include "files/get_support.hpp"

namespace {

using namespace get_test;
using md::files::attachment_download;
using md::files::attachment_open_plain;
using md::files::TransferEntry;

// Sends files through the development service, fetches them with `attachment_download` and checks
// what is on disk after a success or a failure. The sealed bytes land in `files_dir()` under the
// attachment id, and `attachment_open_plain` then writes an opened copy into `tmp_dir()`, so a
// download has to come before an open. The meta passed to both calls carries the id and key, and a
// `TransferEntry` carries progress out and cancellation in. The last two tests need no service:
// they feed made-up answers to `download_address` and check the timeout and size arithmetic.
class Cache : public StoreTest {};

TEST_F(Cache, DownloadsIntoFilesWithItsProgress) {
  const std::string plain = bytes_of(200'000);
  const Sent sent = send_file(plain, "a.bin", "application/octet-stream");
  auto meta = meta_for(sent);
  meta.id = sent.id;
  TransferEntry progress;
  ASSERT_TRUE(attachment_download(layout_, keys_, meta, progress));
  // Progress counts sealed bytes as they travel, not the 200,000 plain ones, so both counters must
  // end at the sealed size.
  EXPECT_EQ(progress.total.load(), sent.sealed.size());
  EXPECT_EQ(progress.done.load(), sent.sealed.size());
  const fs::path cached = files_dir() / sent.id;
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both large binary strings on a
  // mismatch.
  EXPECT_TRUE(read_all(cached) == sent.sealed);
  EXPECT_EQ(mode_of(cached), 0600u);
  EXPECT_EQ(mode_of(files_dir()), 0700u);
  EXPECT_EQ(mode_of(tmp_dir()), 0700u);
  EXPECT_TRUE(names_in(tmp_dir()).empty());

  // Once cached, nothing is asked again and the progress is left alone, even when the service
  // would refuse.
  const std::size_t asked = store_log().size();
  // The session is spoiled only after the first download, so the second call can succeed only from
  // the file already on disk.
  store_.put(md::kEntrySession, "not a session");
  TransferEntry untouched;
  ASSERT_TRUE(attachment_download(layout_, keys_, meta, untouched));
  EXPECT_EQ(store_log().size(), asked);
  EXPECT_EQ(untouched.total.load(), 0u);

  auto opened = attachment_open_plain(layout_, meta);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->parent_path(), tmp_dir());
  // The copy gets a 36-character name of its own rather than the sender's five-character "a.bin".
  EXPECT_EQ(opened->filename().string().size(), 36u);
  EXPECT_TRUE(read_all(*opened) == plain);
  EXPECT_EQ(mode_of(*opened), 0600u);
}

// Each case uploads a new file, because the scripts and the tampering are tied to one attachment
// id. The directories are checked as a whole after every case, so a leftover from one case would
// also fail the ones after it.
TEST_F(Cache, FailuresLeaveNothingInFilesOrTmp) {
  const std::string plain = bytes_of(300'000, 3);
  struct Case {
    const char* what;
    // Runs after the upload and before the download, since the scripts need the id and sealed size
    // that `send_file` returns.
    std::function<void(const Sent&)> arrange;  // scripts or tampering before the download
    bool cancel = false;
    std::string want;  // the answer, or its beginning when it ends in '*'
  };
  const std::vector<Case> cases = {
      {"a flipped byte", [&](const Sent& s) { service_.control("POST", "/_test/store/tamper", {{"attachmentId", s.id}}); },
       false, "damaged"},
      {"cut at 40 %", [&](const Sent& s) { service_.script({{"path", "/store/" + s.id}, {"cutAfter", s.sealed.size() * 2 / 5}}); },
       false, "the download stopped: *"},
      {"a body one byte too long",
       [&](const Sent& s) {
         service_.script({{"path", "/store/" + s.id}, {"status", 200}, {"bodyFill", s.sealed.size() + 1}});
       },
       false, "damaged"},
      {"a body that ends early",
       [&](const Sent& s) {
         // This body ends normally after 1000 bytes, so the transfer itself succeeds and the
         // content is judged "damaged". The `cutAfter` case breaks off midway and is reported as a
         // stopped download instead.
         service_.script({{"path", "/store/" + s.id}, {"status", 200}, {"bodyFill", 1000}});
       },
       false, "damaged"},
      {"the store refuses", [&](const Sent& s) { service_.script({{"path", "/store/" + s.id}, {"status", 503}, {"bodyText", ""}}); },
       false, "not_on_server"},
      {"the quota is used up",
       [&](const Sent& s) {
         // The blanks around and inside `resetsAt` must go: " 2027-01-02 T00:00Z " becomes
         // "2027-01-02T00:00Z", which keeps the answer at three words parted by single blanks.
         service_.script({{"path", "/api/v1/attachments/" + s.id + "/url"},
                          {"status", 403},
                          {"body", {{"code", "download_quota"}, {"limitBytes", 1000}, {"resetsAt", " 2027-01-02 T00:00Z "}}}});
       },
       false, "download_quota 1000 2027-01-02T00:00Z"},
      {"an address on plain http",
       [&](const Sent& s) {
         // Status and size are both good here, so the plain http scheme alone causes the refusal,
         // with the same answer as a missing address.
         service_.script({{"path", "/api/v1/attachments/" + s.id + "/url"},
                          {"status", 200},
                          {"body", {{"url", "http://127.0.0.1/store/x"}, {"sizeBytes", s.sealed.size()}}}});
       },
       false, "the server's answer has no address"},
      {"cancelled", [](const Sent&) {}, true, "cancelled"},
  };
  for (const Case& c : cases) {
    const Sent sent = send_file(plain, "a.bin", "application/octet-stream");
    c.arrange(sent);
    TransferEntry progress;
    // Set before the call, so this covers a transfer cancelled before it starts, not one stopped
    // halfway.
    progress.cancelled = c.cancel;
    const auto done = attachment_download(layout_, keys_, meta_for(sent), progress);
    ASSERT_FALSE(done) << c.what;
    // `rfind` with position 0 can match only at the start, so this is a prefix test: "the download
    // stopped: *" compares the first 22 characters and leaves the rest of the message open.
    // `back()` needs a non-empty `want`, so every case must name an answer.
    if (c.want.back() == '*') {
      EXPECT_EQ(done.error().rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << c.what << ": " << done.error();
    } else {
      EXPECT_EQ(done.error(), c.want) << c.what;
    }
    EXPECT_TRUE(names_in(files_dir()).empty()) << c.what;
    EXPECT_TRUE(names_in(tmp_dir()).empty()) << c.what;
  }

  // An id the store never had.
  auto meta = meta_for(send_file(plain, "a.bin", "application/octet-stream"));
  // The rest of the meta comes from a real upload, so the unknown id is the only thing wrong.
  meta.id = "00000000-0000-4000-8000-000000000000";
  TransferEntry progress;
  EXPECT_EQ(attachment_download(layout_, keys_, meta, progress).error(), "not_on_server");
}

TEST_F(Cache, AFileThatDoesNotOpenIsRemovedWithItsCopy) {
  const Sent sent = send_file(bytes_of(70'000), "a.bin", "application/octet-stream");
  auto meta = meta_for(sent);
  TransferEntry progress;
  ASSERT_TRUE(attachment_download(layout_, keys_, meta, progress));
  // One bit of the key is flipped after the download, so the cached bytes are still the ones sent
  // and only opening them can fail. The cached file must go too: the first test shows that a file
  // in the cache is not asked for again, so a retry would meet the same one.
  meta.key[0] ^= 1;
  EXPECT_EQ(attachment_open_plain(layout_, meta).error(), "damaged");
  EXPECT_FALSE(fs::exists(files_dir() / sent.id));
  EXPECT_TRUE(names_in(tmp_dir()).empty());
}

// A container whose broken chunk the sender's digest covers passes the download and fails
// only when it is opened.
TEST_F(Cache, ABrokenChunkIsDamagedWhenOpened) {
  const json sam = service_.control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
  const std::string device = sam["deviceId"];
  const json eve = service_.control("POST", "/_test/sim/accounts", {{"displayName", "Eve"}});
  const std::string direct =
      service_.control("POST", "/_test/sim/" + device + "/chats", {{"kind", "direct"}, {"memberIds", {eve["userId"]}}})["id"];
  const json eve_desk = service_.control("POST", "/_test/devices", {{"userId", eve["userId"]}});
  // From here on the downloads run as Eve, who is a member of the direct chat the file is sent
  // into.
  store_.put(md::kEntrySession, md::service::session_to_json({eve["userId"], eve_desk["deviceId"],
                                                              eve_desk["accessToken"], eve_desk["refreshToken"]}));
  // The file is 3 × 65,536 + 5 = 196,613 bytes long, and the service itself spoils one chunk while
  // sending.
  const json sent = service_.control(
      "POST", "/_test/sim/" + device + "/send",
      {{"chat", direct}, {"file", {{"data", b64(bytes_of(3 * 65536 + 5))}, {"name", "n.bin"}, {"brokenChunk", 1}}}});
  const json history = service_.control("GET", "/_test/sim/" + device + "/history");
  // Each message holds its attachment as JSON text, so it is parsed a second time. The last one
  // found wins, and the id check below confirms that it belongs to this send.
  json record;
  for (const json& m : history["messages"]) {
    if (m.contains("attachment")) record = json::parse(m["attachment"].get<std::string>());
  }
  ASSERT_EQ(record.value("id", ""), sent["attachmentId"]);
  // Rebuilds a history of one received message around the record, with the attachment as text
  // again, because `attachment_meta_of` looks it up by chat, message id and index.
  const json mine = {{"messages", json::array({{{"id", "m"}, {"conversationId", direct}, {"status", "received"},
                                                {"createdAt", 1}, {"attachment", record.dump()}}})}};
  auto meta = md::files::attachment_meta_of(mine, direct, "m", 0, 2);
  ASSERT_TRUE(meta) << meta.error();
  TransferEntry progress;
  // This success matters as much as the failure after it: it puts the file into the cache, so the
  // empty `files_dir()` below shows that opening removed it.
  ASSERT_TRUE(attachment_download(layout_, keys_, *meta, progress));
  EXPECT_EQ(attachment_open_plain(layout_, *meta).error(), "damaged");
  EXPECT_TRUE(names_in(files_dir()).empty());
  EXPECT_TRUE(names_in(tmp_dir()).empty());
}

// A null `body` becomes an empty string rather than the text "null", so the cases given `nullptr`
// have a body that does not parse as JSON.
md::service::HttpAnswer answer_with(std::uint16_t status, const json& body) {
  md::service::HttpAnswer a;
  a.status = status;
  a.body = body.is_null() ? std::string() : body.dump();
  return a;
}

TEST(DownloadAddress, JudgesTheAnswer) {
  const std::string url = "https://store.example/x";
  struct Case {
    const char* what;
    std::uint16_t status;
    json body;
    // The plain size the answer is judged against; it sets the largest `sizeBytes` that is
    // accepted.
    std::uint64_t plain;
    std::string want;  // "" for an address
  };
  const std::vector<Case> cases = {
      {"the largest sealed size of 65,536 bytes", 200, {{"url", url}, {"sizeBytes", 131'127}}, 65'536, ""},
      {"one past it", 200, {{"url", url}, {"sizeBytes", 131'128}}, 65'536, "damaged"},
      {"no size", 200, {{"url", url}}, 10, "damaged"},
      {"a size of 0", 200, {{"url", url}, {"sizeBytes", 0}}, 10, "damaged"},
      {"a size that is no integer", 200, {{"url", url}, {"sizeBytes", 10.5}}, 10, "damaged"},
      {"an address of 4000 bytes", 200, {{"url", "https://" + std::string(3992, 'a')}, {"sizeBytes", 5}}, 10, ""},
      {"an address of 4001 bytes", 200, {{"url", "https://" + std::string(3993, 'a')}, {"sizeBytes", 5}}, 10,
       "the server's answer has no address"},
      {"no address", 200, {{"sizeBytes", 5}}, 10, "the server's answer has no address"},
      {"400", 400, nullptr, 10, "not_on_server"},
      {"404", 404, nullptr, 10, "not_on_server"},
      {"403 without the quota code", 403, {{"code", "forbidden"}}, 10, "not_on_server"},
      {"403 that is no JSON", 403, nullptr, 10, "not_on_server"},
      {"quota without its reset", 403, {{"code", "download_quota"}, {"limitBytes", 5}}, 10, "download_quota 5 0"},
      {"quota with a numeric reset", 403, {{"code", "download_quota"}, {"limitBytes", -1}, {"resetsAt", 1700}}, 10,
       "download_quota 0 1700"},
      {"quota with a reset over 40 bytes", 403, {{"code", "download_quota"}, {"limitBytes", 5}, {"resetsAt", std::string(41, '1')}},
       10, "download_quota 5 0"},
      {"another status", 500, nullptr, 10, "the server did not give the file (500)"},
  };
  for (const Case& c : cases) {
    const auto got = md::files::download_address(answer_with(c.status, c.body), c.plain);
    if (c.want.empty()) {
      // The streamed part is evaluated only when the check fails, so `error()` is not read on a
      // result that holds an address.
      EXPECT_TRUE(got) << c.what << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.want) << c.what;
    }
  }
}

// The timeout is 30 seconds plus one for each full 50,000 bytes: 49,999 adds none, and 100,000,000
// adds 2000 to give 2030. The bound is above zero even for an empty file, and for the largest
// input it stops at INT64_MAX instead of wrapping round.
TEST(FileStore, TimeoutAndBound) {
  EXPECT_EQ(md::files::file_store_timeout(0), std::chrono::seconds(30));
  EXPECT_EQ(md::files::file_store_timeout(49'999), std::chrono::seconds(30));
  EXPECT_EQ(md::files::file_store_timeout(100'000'000), std::chrono::seconds(2030));
  EXPECT_EQ(md::files::sealed_size_bound(0), 65'575u);
  EXPECT_EQ(md::files::sealed_size_bound(UINT64_MAX), static_cast<std::uint64_t>(INT64_MAX));
}

}  // namespace
