// Sealing and uploading attachments against the development service and its file store:
// single and multipart uploads, the presign answer's rules, the service's refusals, retries
// with the waits shrunk by the test clock, the progress never counting a part twice, the stop
// flag, and the upload front's checks before anything is sealed.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/clock.hpp"
#include "files/upload.hpp"
#include "files/upload_front.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/posting_support.hpp"
#include "service/rest.hpp"
#include "support/files.hpp"

namespace md = melvok_desktop;
namespace mf = melvok_desktop::files;
using namespace posting_test;
using melvok_test::file_read;
using melvok_test::file_write;

namespace {

// Drives the upload front end to end. A source file is written, sealed and sent through the
// upload() helper, and the outcome is then read from three places: the service's request records,
// the store's log and the client's data folder. Answers are steered by scripting a path before the
// upload that will ask for it, so a script always has to be in place first. Request records and
// the store's log grow during a test, which is why several checks compare a count taken before
// with one taken after. Tests that need the store path in advance presign by hand and replay that
// answer to the upload.
constexpr const char* kPresign = "/api/v1/attachments/presign";
constexpr const char* kLimits = "/api/v1/attachments/limits";

// Random content makes the later byte comparisons meaningful: with a constant fill, two parts
// stored in swapped order would still compare equal.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

// A folder that does not exist sets `error` and gives an empty list instead of throwing, so the
// checks that tmp or files is empty also hold when the folder was never created.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(dir, error)) out.push_back(e.path().filename().string());
  return out;
}

// The fixture holds one service, one signed-in device and a separate folder for source files. The
// sources lie outside the device's data folder, so what is found in its tmp and files folders
// comes from the upload itself.
class Upload : public ::testing::Test {
 protected:
  // sodium_init answers 0 the first time, 1 when the library is already initialised and -1 on
  // failure, so from the second test of a run on, 1 is a normal answer.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  // The clock is global to the process. Without this, a test that installs the fast manual clock
  // would leave it to the tests that run after it.
  void TearDown() override { md::set_clock(std::make_shared<md::SystemClock>()); }

  std::filesystem::path data_dir() const { return me_.ctx().data_dir; }

  std::filesystem::path source(const std::string& bytes, const std::string& name = "file.bin") {
    const auto path = sources_.path() / name;
    file_write(path, bytes);
    return path;
  }

  // Uploads to the device's own chat. The caller owns `entry` and can read its progress or raise
  // its cancel flag from another thread while this call blocks. A timer of 0 asks for no lifetime.
  md::Result<mf::UploadedFile> upload(const std::filesystem::path& path, mf::TransferEntry& entry,
                                      std::int64_t timer = 0) {
    return mf::upload_limit_check(data_dir(), me_.ctx().keys, me_.self_chat(), path, timer, entry);
  }

  // The part size reaches the client in the presign answer, so this has to be called before the
  // presign it should affect, including one made by hand.
  void part_size(std::uint64_t n) { service_.control("POST", "/_test/store/settings", {{"partSize", n}}); }

  // Reads from entry 0, so the log still holds the PUTs of earlier uploads in the same test.
  // Callers filter by path or id, or compare with an earlier count.
  json store_log() const { return service_.control("GET", "/_test/store/log?since=0")["requests"]; }
  // PUTs in the store's log, of one path when given.
  std::size_t puts_logged(const std::string& path = "") const {
    std::size_t n = 0;
    // The conditional applies to the whole && expression: a request adds 1 when it is a PUT and
    // its path matches, or when no path was given.
    for (const json& r : store_log()) n += r["method"] == "PUT" && (path.empty() || r["path"] == path) ? 1 : 0;
    return n;
  }
  // The store logs a PUT whose client went away once it notices: wait for that.
  std::size_t puts_logged_at_least(std::size_t n) const {
    std::size_t got = 0;
    // Polls up to 500 times with 20 ms between, about ten seconds, and then returns whatever count
    // it has. The caller's expectation reports a shortfall, and a count above `n` is returned as
    // it is.
    for (int i = 0; i < 500 && (got = puts_logged()) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return got;
  }

  // The stored bytes of an uploaded file as a member downloads them.
  std::string stored(const std::string& id) const {
    auto [status, answer] = me_.call("GET", "/attachments/" + id + "/url");
    EXPECT_EQ(status, 200) << answer.dump();
    // The address was obtained with the device's session, but the download request itself is given
    // no authorization header: the address alone has to be enough.
    md::service::HttpRequest get;
    get.url = answer["url"];
    get.body_limit = 256 * 1024 * 1024;
    get.time_limit = std::chrono::seconds(20);  // whatever clock the test installed
    auto got = md::service::api_agent()->send(get);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failed download is recorded and gives an empty text, which then also fails the caller's
    // comparison.
    EXPECT_TRUE(got) << got.error();
    return got ? got->body : std::string();
  }

  // The sealed size the container of `plain` bytes has.
  std::uint64_t sealed_size_of(const std::string& plain) {
    const auto from = source(plain, "measure.in");
    const auto to = sources_.path() / "measure.out";
    auto sealed = mc::attachment_seal(from, to);
    EXPECT_TRUE(sealed);
    return sealed ? sealed->size : 0;
  }

  // A file uploaded in full: the cached copy is the stored container, it opens to the source,
  // and the progress ended at the sealed size.
  void expect_whole(const mf::UploadedFile& up, const std::string& plain, const mf::TransferEntry& entry) {
    EXPECT_EQ(up.id.size(), 36u);
    EXPECT_EQ(up.size, plain.size());
    const auto cached = data_dir() / "files" / up.id;
    ASSERT_TRUE(std::filesystem::exists(cached));
    // Masking with perms::all leaves the nine access bits, which must be exactly read and write
    // for the owner (0600).
    EXPECT_EQ(std::filesystem::status(cached).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string sealed = file_read(cached);
    const std::string held = stored(up.id);
    // Sizes are compared first for a readable failure. The contents go through EXPECT_TRUE, since
    // EXPECT_EQ would print both binary texts when they differ.
    EXPECT_EQ(held.size(), sealed.size());
    EXPECT_TRUE(held == sealed) << "the store holds the cached container";
    EXPECT_EQ(entry.total.load(), sealed.size());
    EXPECT_EQ(entry.done.load(), sealed.size());
    const auto plain_out = sources_.path() / "opened";
    // Opening the container with the returned key and hash shows that these two belong to this
    // very container; matching bytes in the store would not show that.
    ASSERT_TRUE(mc::attachment_open(cached, plain_out, up.key, up.sha256));
    EXPECT_EQ(file_read(plain_out), plain);
    EXPECT_TRUE(names_in(data_dir() / "tmp").empty()) << "nothing is left in tmp";
  }

  Service service_;
  // Built from service_, so it must stay declared after it: members are constructed in the order
  // of their declaration.
  Device me_{service_, "Ada"};
  melvok_test::TempDir sources_;
};

TEST_F(Upload, ASmallFileGoesInOnePutAndALargerOneInParts) {
  {
    SCOPED_TRACE("single");
    const std::string plain = random_bytes(1000);
    mf::TransferEntry entry;
    auto up = upload(source(plain), entry);
    ASSERT_TRUE(up) << up.error();
    expect_whole(*up, plain, entry);
    // The 1000 bytes fit one PUT, and a single upload is finished by that PUT alone: no completion
    // request follows, as the next check shows.
    EXPECT_EQ(puts_logged(), 1u);
    EXPECT_TRUE(service_.requests_to("/api/v1/attachments/" + up->id + "/complete").empty());
  }
  {
    SCOPED_TRACE("multipart");
    part_size(64 * 1024);
    const std::string plain = random_bytes(300 * 1024);
    mf::TransferEntry entry;
    auto up = upload(source(plain, "big.bin"), entry);
    ASSERT_TRUE(up) << up.error();
    expect_whole(*up, plain, entry);
    // Every part once, in order, after the single upload above.
    std::vector<std::size_t> parts;
    for (const json& r : store_log()) {
      // The log still contains the single upload's PUT, so the rows are picked by this
      // attachment's id. They are collected in the order of the log, which makes the comparison
      // below check the order of the parts too.
      if (r["method"] == "PUT" && r["path"].get<std::string>().find(up->id) != std::string::npos) parts.push_back(r["part"]);
    }
    // 300 KiB are 307200 bytes, and 307200 / 65536 is about 4.7, so five parts numbered from 0.
    // The container's small overhead fits into the last one, which has room up to 327680.
    EXPECT_EQ(parts, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    const auto completed = service_.requests_to("/api/v1/attachments/" + up->id + "/complete");
    ASSERT_EQ(completed.size(), 1u);
    // The recorded body is a text inside the JSON record, so it has to be parsed a second time. It
    // must carry one etag for each of the five parts.
    const json body = json::parse(completed[0]["body"].get<std::string>());
    EXPECT_EQ(body["etags"].size(), 5u);
    EXPECT_EQ(completed[0]["headers"]["authorization"], "Bearer " + me_.session().access_token);
  }
  // The file store never saw the bearer token.
  for (const json& r : service_.requests()) {
    // The store's requests appear among the service's own records, told apart by their path. They
    // go to presigned addresses, so the session token must not travel with them.
    if (r["path"].get<std::string>().starts_with("/store/")) {
      EXPECT_FALSE(r["headers"].contains("authorization"));
    }
  }
}

TEST_F(Upload, ThePresignBodyCarriesTheSealedSizeAndTheTimersLifetime) {
  struct Case {
    std::int64_t timer;
    std::optional<std::int64_t> ttl;
  };
  const std::string plain = random_bytes(500);
  const std::uint64_t sealed = sealed_size_of(plain);
  // Without a timer no ttlSec is sent at all, rather than a 0. A timer of 1800 s is raised to a
  // lifetime of 3600 s, and one of 86400 s is passed on unchanged.
  for (const Case& c : {Case{0, std::nullopt}, Case{1800, 3600}, Case{86400, 86400}}) {
    SCOPED_TRACE(c.timer);
    mf::TransferEntry entry;
    auto up = upload(source(plain), entry, c.timer);
    ASSERT_TRUE(up) << up.error();
    const auto asked = service_.requests_to(kPresign);
    // Each round adds a presign request to the records, so the last one belongs to the upload just
    // made.
    const json body = json::parse(asked.back()["body"].get<std::string>());
    EXPECT_EQ(body["conversationId"], me_.self_chat());
    EXPECT_EQ(body["sizeBytes"], sealed);
    EXPECT_EQ(body["contentType"], "application/octet-stream");
    EXPECT_EQ(body["multipart"], true);
    if (c.ttl) {
      EXPECT_EQ(body["ttlSec"], *c.ttl);
    } else {
      EXPECT_FALSE(body.contains("ttlSec"));
    }
  }
}

// The id the service names is checked and lower-cased; the upload itself goes to a real
// address the test asked for with the same sealed size.
TEST_F(Upload, TheAttachmentIdIsCheckedAndKeptInLowerCase) {
  const std::string plain = random_bytes(700);
  const std::uint64_t sealed = sealed_size_of(plain);
  struct Case {
    std::string id;
    std::string error;  // "" when taken
  };
  // The rule is 36 characters of hex digits or dashes, without regard to where the dashes stand:
  // the second id has none and is taken. The next two have 35 and 37 characters, and the last one
  // has the right length but begins with g.
  const std::vector<Case> cases{
      {"ABCDEF01-2345-6789-ABCD-EF0123456789", ""},
      {"0123456789abcdef0123456789abcdef0123", ""},
      {"0123456789abcdef0123456789abcdef012", "the server's answer names no file"},
      {"0123456789abcdef0123456789abcdef01234", "the server's answer names no file"},
      {"g1234567-89ab-cdef-0123-456789abcdef", "the server's answer names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    json real_body{{"conversationId", me_.self_chat()}, {"sizeBytes", sealed}, {"multipart", true}};
    auto [status, real] = me_.call("POST", "/attachments/presign", &real_body);
    ASSERT_EQ(status, 200) << real.dump();
    // Joins the id under test with an upload address that works. The PUT therefore goes to the
    // path of the real attachment, while the client names its cached file after the scripted id.
    service_.script({{"path", kPresign}, {"status", 200}, {"body", {{"attachmentId", c.id}, {"uploadUrl", real["uploadUrl"]}}}});
    const std::size_t puts = puts_logged();
    mf::TransferEntry entry;
    auto up = upload(source(plain), entry);
    if (!c.error.empty()) {
      EXPECT_EQ(up.error(), c.error);
      EXPECT_EQ(puts_logged(), puts) << "nothing is sent to the store";
      continue;
    }
    ASSERT_TRUE(up) << up.error();
    std::string lower = c.id;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(up->id, lower);
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "files" / lower));
  }
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty()) << "the front removes a failed upload's container";
}

TEST_F(Upload, PresignAnswersThatDoNotFitAndRefusalsOfTheService) {
  const std::string plain = random_bytes(3000);
  const std::uint64_t sealed = sealed_size_of(plain);
  // When a 413 names no maxBytes, the error falls back to this number, giving "too_large
  // 104857600".
  const std::uint64_t limit = 100 * 1024 * 1024;  // the service's own limit
  // These addresses are https and well formed, so a case using them is refused for its part size
  // or its missing upload id and not for the look of an address.
  const json urls3 = json::array({"https://127.0.0.1:1/a", "https://127.0.0.1:1/b", "https://127.0.0.1:1/c"});
  // For a sealed size of 3100 this gives 1034, so parts of 1034, 1034 and 1032 bytes. That fits
  // the three addresses, which leaves the missing upload id as the one reason for refusal in the
  // case that uses it.
  const std::uint64_t third = sealed / 3 + 1;  // three parts, the last one shorter
  struct Case {
    std::string name;
    int status;
    json body;  // a text is sent as it is, not as JSON
    std::string error;
  };
  // Ids of 36 times "a" pass the id check, so those cases reach the later ones. With 3100 sealed
  // bytes, half of 1034 is 517 and needs six parts, and a part size equal to the sealed size needs
  // one; neither matches three addresses. Part size 0 or no upload id means the answer is not
  // taken as multipart, and then the upload address is missing. Quota errors read as role, used
  // bytes and limit, with "free" and zeros when the service leaves them out.
  const std::vector<Case> cases{
      {"one part address too few", 200,
       {{"attachmentId", std::string(36, 'a')}, {"uploadId", "u"}, {"partSize", third / 2}, {"partUrls", urls3}},
       "the server's answer does not fit the file"},
      {"one part address too many", 200,
       {{"attachmentId", std::string(36, 'a')}, {"uploadId", "u"}, {"partSize", sealed}, {"partUrls", urls3}},
       "the server's answer does not fit the file"},
      {"part size 0 and no upload address", 200,
       {{"attachmentId", std::string(36, 'a')}, {"uploadId", "u"}, {"partSize", 0}, {"partUrls", urls3}},
       "the server's answer has no address"},
      {"part addresses without an upload id", 200,
       {{"attachmentId", std::string(36, 'a')}, {"partSize", third}, {"partUrls", urls3}},
       "the server's answer has no address"},
      {"a plain http address", 200, {{"attachmentId", std::string(36, 'a')}, {"uploadUrl", "http://127.0.0.1:1/x"}},
       "the server's answer has no address"},
      {"a body that is not JSON", 200, "attachmentId", "the server's answer names no file"},
      {"storage quota without numbers", 403, {{"code", "storage_quota"}}, "storage_quota free 0 0"},
      {"storage quota of a shared plan's member", 403,
       {{"code", "storage_quota"}, {"shared", true}, {"owner", false}, {"usedBytes", 5}, {"limitBytes", 9}},
       "storage_quota member 5 9"},
      {"storage quota of a shared plan's owner", 403,
       {{"code", "storage_quota"}, {"shared", true}, {"owner", true}, {"usedBytes", 7}, {"limitBytes", 8}},
       "storage_quota owner 7 8"},
      {"too large with the service's number", 413, {{"code", "file_too_large"}, {"maxBytes", 1234}}, "too_large 1234"},
      {"too large without a number", 413, {{"code", "file_too_large"}}, "too_large " + std::to_string(limit)},
      {"rate limited", 429, {{"code", "rate_limited"}}, "rate_limited"},
      {"upload quota", 403, {{"code", "upload_quota"}}, "upload_quota"},
      {"another refusal", 500, {{"code", "teapot"}}, "the server did not take the file (500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json script{{"path", kPresign}, {"status", c.status}};
    if (c.body.is_string()) {
      script["bodyText"] = c.body;
    } else {
      script["body"] = c.body;
    }
    service_.script(script);
    const std::size_t puts = puts_logged();
    mf::TransferEntry entry;
    auto up = upload(source(plain), entry);
    EXPECT_EQ(up.error(), c.error);
    // Nothing reaches the store: an address refused is not tried, not even once.
    EXPECT_EQ(puts_logged(), puts);
    EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
    EXPECT_TRUE(names_in(data_dir() / "files").empty());
  }
}

TEST_F(Upload, TwoFailedAttemptsAreRetriedAndTheProgressEndsAtTheSealedSize) {
  // Waits of 2 s and 4 s become 40 ms and 80 ms.
  md::set_clock(std::make_shared<md::ManualClock>(1'700'000'000'000, 50));
  part_size(64 * 1024);
  const std::string plain = random_bytes(200 * 1024);
  // Part 1 fails twice: once answered 500, once cut midway after some of its bytes were
  // counted; the third attempt goes through.
  const std::vector<json> scripts{{{"status", 500}}, {{"cutAfter", 20'000}}};
  std::atomic<bool> stop{false};
  std::thread watcher;
  mf::TransferEntry entry;
  std::uint64_t most_done = 0;
  // A watcher checks that the progress never passes the total while the parts go.
  watcher = std::thread([&] {
    while (!stop.load()) {
      // `done` is read before `total`, and a total of 0 means that sealing has not finished, so
      // there is nothing to compare yet.
      const std::uint64_t d = entry.done.load();
      const std::uint64_t t = entry.total.load();
      if (t > 0) {
        EXPECT_LE(d, t);
      }
      most_done = std::max(most_done, d);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Presign first by hand to learn the attachment id the store path names: the service's ids
  // are made per presign, so the upload's own presign is scripted to reuse this answer.
  const std::uint64_t sealed = sealed_size_of(plain);
  // Size and conversation are the ones the upload will use itself. The replayed answer has to fit
  // its sealed size, or the client would refuse it before any part is sent.
  json presign_body{{"conversationId", me_.self_chat()}, {"sizeBytes", sealed}, {"multipart", true}};
  auto [status, real] = me_.call("POST", "/attachments/presign", &presign_body);
  ASSERT_EQ(status, 200) << real.dump();
  service_.script({{"path", kPresign}, {"status", 200}, {"body", real}});
  // Parts are numbered from 0, so this is the second of four: 204800 plain bytes in parts of 65536
  // make three full parts and a short one.
  const std::string part1 = "/store/" + real["attachmentId"].get<std::string>() + "/part/1";
  json first = scripts[0];
  first["path"] = part1;
  service_.script(first);
  json second = scripts[1];
  second["path"] = part1;
  service_.script(second);

  auto up = upload(source(plain), entry);
  // The watcher is stopped and joined before the first ASSERT after the upload. An ASSERT returns
  // from the test, and destroying a thread that is still joinable ends the program.
  stop = true;
  watcher.join();
  ASSERT_TRUE(up) << up.error();
  expect_whole(*up, plain, entry);
  EXPECT_EQ(puts_logged(part1), 3u);
  // Three attempts of part 1 and one PUT for each of the other three make six: a retry repeats the
  // failed part and not the whole upload.
  EXPECT_EQ(puts_logged(), 3u + 3u) << "parts 0, 2 and 3 once each";
}

TEST_F(Upload, ThreeFailedAttemptsEndTheUploadWithTheLastError) {
  // Waits of 2 s and 4 s become 40 ms and 80 ms.
  md::set_clock(std::make_shared<md::ManualClock>(1'700'000'000'000, 50));
  const std::string plain = random_bytes(900);
  const std::uint64_t sealed = sealed_size_of(plain);
  json presign_body{{"conversationId", me_.self_chat()}, {"sizeBytes", sealed}, {"multipart", true}};
  auto [status, real] = me_.call("POST", "/attachments/presign", &presign_body);
  ASSERT_EQ(status, 200);
  const std::string url = real["uploadUrl"];
  // Cuts the path out of the address, from "/store/" up to the question mark, so
  // ".../store/abc?x=1" gives "/store/abc". Scripts are matched by path, without the query.
  const std::string path = url.substr(url.find("/store/"), url.find('?') - url.find("/store/"));
  // Three refusals cover each attempt the client makes, so the error seen is that of the third. A
  // fourth attempt would find no script left and could succeed.
  service_.script({{"path", path}, {"status", 503}, {"times", 3}});
  service_.script({{"path", kPresign}, {"status", 200}, {"body", real}});
  mf::TransferEntry entry;
  auto up = upload(source(plain), entry);
  EXPECT_EQ(up.error(), "the file store did not take the file (503)");
  EXPECT_EQ(entry.done.load(), 0u) << "every failed attempt took its bytes back";
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
  EXPECT_TRUE(names_in(data_dir() / "files").empty());
}

TEST_F(Upload, TheStopFlagEndsAPartMidwayWithoutAnotherAttemptOrACompletion) {
  // Parts larger than what the loopback's socket buffers take, slowed down, so the flag is
  // raised while part 0's body is still being read.
  constexpr std::uint64_t kPart = 16 * 1024 * 1024;
  part_size(kPart);
  // Two full parts and a few bytes more make three parts, so there is work left after part 0 that
  // a client ignoring the flag would go on to send.
  const std::string plain = random_bytes(2 * kPart + 5);
  const std::uint64_t sealed = sealed_size_of(plain);
  json presign_body{{"conversationId", me_.self_chat()}, {"sizeBytes", sealed}, {"multipart", true}};
  auto [status, real] = me_.call("POST", "/attachments/presign", &presign_body);
  ASSERT_EQ(status, 200);
  const std::string part0 = "/store/" + real["attachmentId"].get<std::string>() + "/part/0";
  service_.script({{"path", kPresign}, {"status", 200}, {"body", real}});
  service_.script({{"path", part0}, {"rateBytes", 2 * 1024 * 1024}, {"times", 0}});
  mf::TransferEntry entry;
  // Raises the flag once 1 MiB of the 16 MiB part has been counted. It needs a thread of its own
  // because upload() blocks the test's thread until the upload has ended.
  std::thread stopper([&] {
    while (entry.done.load() < 1024 * 1024) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    entry.cancelled = true;
  });
  auto up = upload(source(plain), entry);
  stopper.join();
  EXPECT_EQ(up.error(), "cancelled");
  EXPECT_LT(entry.done.load(), kPart) << "part 0 was stopped midway";
  // The stop is seen by the client before the store has logged the broken PUT, so the count is
  // waited for. A result of exactly 1 rules out a retry of part 0 as well as a start of part 1.
  EXPECT_EQ(puts_logged_at_least(1), 1u) << "one attempt of part 0, nothing after it";
  EXPECT_TRUE(service_.requests_to("/api/v1/attachments/" + real["attachmentId"].get<std::string>() + "/complete").empty());
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
}

// The checks run in a fixed order: the file exists, it is not empty, the service names a limit,
// the size is within it. The first two need no request, which `asks` verifies.
TEST_F(Upload, TheFrontChecksTheFileAndTheLimitBeforeSealing) {
  const std::string plain = random_bytes(4096);
  struct Case {
    std::string name;
    std::optional<json> limits;  // a scripted answer {status, body | bodyText}
    std::string file;            // "missing", "empty", or the bytes
    std::string error;           // "" when the upload goes
    bool asks = true;            // whether the limits are asked for
  };
  // The limit is held against the plain file and not its container: 4096 bytes pass with a limit
  // of 4096 and fail with 4095. A limit that is negative or has a fraction counts as no answer.
  const std::vector<Case> cases{
      {"no such file", std::nullopt, "missing", "no_such_file", false},
      {"an empty file", std::nullopt, "empty", "empty_file", false},
      {"the limits refused", json{{"status", 500}, {"body", json::object()}}, plain,
       "the server did not say how large a file may be (500)"},
      {"a negative limit", json{{"status", 200}, {"body", {{"maxFileBytes", -1}}}}, plain,
       "the server did not say how large a file may be"},
      {"a limit that is not whole", json{{"status", 200}, {"body", {{"maxFileBytes", 1.5}}}}, plain,
       "the server did not say how large a file may be"},
      {"a file of exactly the limit", json{{"status", 200}, {"body", {{"maxFileBytes", 4096}}}}, plain, ""},
      {"one byte over the limit", json{{"status", 200}, {"body", {{"maxFileBytes", 4095}}}}, plain, "too_large 4095"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records keep the requests of earlier cases, so the check at the end of the round looks
    // at the difference.
    const std::size_t asked = service_.requests_to(kLimits).size();
    if (c.limits) {
      json script = *c.limits;
      script["path"] = kLimits;
      service_.script(script);
    }
    std::filesystem::path path = sources_.path() / "missing.bin";
    if (c.file == "empty") path = source("", "empty.bin");
    if (c.file != "missing" && c.file != "empty") path = source(c.file);
    mf::TransferEntry entry;
    auto up = upload(path, entry);
    if (c.error.empty()) {
      ASSERT_TRUE(up) << up.error();
      expect_whole(*up, plain, entry);
    } else {
      EXPECT_EQ(up.error(), c.error);
      // `total` is set from the sealed size, so a 0 here shows that the refusal came before any
      // sealing.
      EXPECT_EQ(entry.total.load(), 0u) << "nothing was sealed";
    }
    EXPECT_EQ(service_.requests_to(kLimits).size(), asked + (c.asks ? 1 : 0));
  }
  // A limits answer that is not JSON gives the reader's own text.
  service_.script({{"path", kLimits}, {"status", 200}, {"bodyText", "{"}});
  mf::TransferEntry entry;
  auto up = upload(source(plain), entry);
  ASSERT_FALSE(up);
  EXPECT_FALSE(up.error().empty());
  // An unreadable answer must not pass for a size refusal, since "too_large" would tell the user
  // something about the file that nobody has checked.
  EXPECT_EQ(up.error().find("too_large"), std::string::npos);
}

TEST_F(Upload, BytesOfMemoryBecomeAPrivateFileOfTmp) {
  const std::string bytes = random_bytes(10'000);
  // The span borrows the memory of `bytes`, which therefore has to live until the call returns;
  // the cast just views its chars as unsigned bytes.
  auto path = mf::temp_bytes_write(data_dir(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), data_dir() / "tmp");
  EXPECT_EQ(path->filename().string().size(), 36u);
  EXPECT_EQ(file_read(*path), bytes);
  EXPECT_EQ(std::filesystem::status(*path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The folder itself is closed to other users (0700), in addition to the 0600 of the file in it.
  EXPECT_EQ(std::filesystem::status(data_dir() / "tmp").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // An empty span is not an error here, unlike an empty file given to the upload front. The second
  // call must get a path of its own, or it would replace the first file.
  auto second = mf::temp_bytes_write(data_dir(), {});
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *path);
}

}  // namespace
