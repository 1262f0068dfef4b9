// The HTTP client's streamed bodies against the running development service: an answer's body
// handed to a sink piece by piece, a request's body read from a source.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

using namespace melvok_desktop::service;
using melvok_test::DevService;
using nlohmann::json;

namespace {

// gtest builds a new fixture object for each test, so the service and the client are new each time
// and no script or recorded request is carried from one test to the next.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override { service_.use(); }
  // The two hooks are set through free functions, so what they hold outlives the fixture. They are
  // put back here so that the next test in the process does not start with this service's address.
  void TearDown() override {
    test_hooks::set_api_base("");
    test_hooks::set_extra_ca_file("");
  }

  // A source of `length` bytes "abc...zab...", read in whatever sizes libcurl asks.
  static HttpRequest::BodySource counting(std::uint64_t length, std::shared_ptr<std::uint64_t> given) {
    // The counter is shared, not held by value, because the lambda may be copied on its way into
    // the request and all copies must advance the same position. It has to start at or below
    // `length`; `n` is capped by what remains, so the subtraction cannot wrap, and once everything
    // is given the source answers 0.
    return {length, [length, given](char* into, std::size_t size) -> std::optional<std::size_t> {
              const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - *given));
              // The letter follows from the offset in the whole body, not in this piece, so a
              // border between reads leaves no trace. A read starting at offset 16384 begins with
              // 'e', as 16384 % 26 is 4.
              for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<char>('a' + (*given + i) % 26);
              *given += n;
              return n;
            }};
  }

  DevService service_;
  HttpClient client_;
};

}  // namespace

// A 2xx body goes to the sink whole (past the in-memory limit); other statuses keep theirs in
// `body`, bounded as ever.
TEST_F(Stream, SinkTakesOnlySuccessfulBodies) {
  // `limit` bounds only what is kept in memory. The first row sinks 3145735 bytes under a limit of
  // 1024 and is not over it, while the 500 row with 5000 bytes keeps nothing and raises the flag.
  struct Case {
    unsigned status;
    std::size_t fill;
    std::size_t limit;
    std::size_t sunk;
    std::size_t kept;
    bool over;
  } cases[] = {
      {200, 3 * 1024 * 1024 + 7, 1024, 3 * 1024 * 1024 + 7, 0, false},
      {206, 10, 1024, 10, 0, false},
      {404, 100, 1024, 0, 100, false},
      {500, 5000, 1024, 0, 0, true},
  };
  for (const auto& c : cases) {
    service_.script({{"path", "/api/v1/blob"}, {"status", c.status}, {"bodyFill", c.fill}});
    HttpRequest request;
    request.url = service_.origin() + "/api/v1/blob";
    request.body_limit = c.limit;
    // Both counters are captured by reference and must outlive `send`. Declared inside the loop,
    // they start at zero for each case.
    std::size_t sunk = 0;
    std::size_t pieces = 0;
    request.body_sink = [&](std::string_view piece) {
      sunk += piece.size();
      ++pieces;
      return true;
    };
    auto answer = client_.send(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    // Holds for the 404 and 500 rows too, so the flag speaks of the body arriving and not of the
    // sink being used.
    EXPECT_TRUE(answer->body_started);
    EXPECT_TRUE(answer->body_error.empty()) << answer->body_error;
    EXPECT_EQ(sunk, c.sunk) << c.status;
    EXPECT_EQ(answer->body.size(), c.kept) << c.status;
    EXPECT_EQ(answer->body_over_limit, c.over) << c.status;
    // Only the 3 MiB row gets here. A client that gathered the whole body and handed it over once
    // would pass the size checks above and fail this one.
    if (c.sunk > 1024 * 1024) {
      EXPECT_GT(pieces, 1u);
    }
  }
}

TEST_F(Stream, SinkAnsweringFalseStopsTheTransfer) {
  service_.script({{"path", "/api/v1/blob"}, {"status", 200}, {"bodyFill", 4 * 1024 * 1024}});
  HttpRequest request;
  request.url = service_.origin() + "/api/v1/blob";
  std::size_t sunk = 0;
  request.body_sink = [&](std::string_view piece) {
    sunk += piece.size();
    // The piece is added before the test, so the one that reaches 100,000 is still counted and is
    // the one answered with false.
    return sunk < 100'000;
  };
  auto answer = client_.send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the transfer was stopped");
  EXPECT_LT(sunk, 4u * 1024 * 1024);

  // The same client goes on serving.
  service_.script({{"path", "/api/v1/small"}, {"status", 200}, {"bodyText", "ok"}});
  HttpRequest next;
  next.url = service_.origin() + "/api/v1/small";
  auto ok = client_.send(next);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, "ok");
}

// A connection that breaks before any answer is a failure of `send`, with or without a sink.
TEST_F(Stream, NoAnswerIsAFailureEvenWithASink) {
  service_.script({{"path", "/api/v1/blob"}, {"drop", true}});
  HttpRequest request;
  request.url = service_.origin() + "/api/v1/blob";
  request.body_sink = [](std::string_view) { return true; };
  auto answer = client_.send(request);
  ASSERT_FALSE(answer);
  // The text must differ from that of a stop by the callback, so a caller can tell a broken
  // connection from its own refusal.
  EXPECT_NE(answer.error(), "the transfer was stopped");
}

TEST_F(Stream, SourceSendsItsBytesWithTheirLength) {
  // Length 0 must still be announced as a content-length of "0", and 300,001 is no multiple of 26,
  // so the pattern ends in the middle of the alphabet, at 'm'.
  for (const std::uint64_t length : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{300'001}}) {
    // Clears the requests of the pass before; without it the check for exactly one PUT would fail
    // from the second pass on.
    service_.control("POST", "/_test/reset");
    service_.script({{"path", "/api/v1/put"}, {"status", 200}});
    // Each pass needs its own counter. One shared by all passes would stand at 1 when the third
    // begins and leave that body a byte short.
    auto given = std::make_shared<std::uint64_t>(0);
    HttpRequest request;
    request.method = "PUT";
    request.url = service_.origin() + "/api/v1/put";
    request.headers.push_back({"content-type", "application/octet-stream"});
    request.body_source = counting(length, given);
    auto answer = client_.send(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    const auto got = service_.requests_to("/api/v1/put");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], "PUT");
    EXPECT_EQ(got[0]["headers"]["content-length"], std::to_string(length));
    EXPECT_EQ(got[0]["headers"]["content-type"], "application/octet-stream");
    EXPECT_FALSE(got[0]["headers"].contains("transfer-encoding"));
    const std::string body = got[0]["body"];
    ASSERT_EQ(body.size(), length);
    // One flag for the whole body gives a single failure on a mismatch instead of one for each
    // wrong byte.
    bool same = true;
    for (std::size_t i = 0; i < body.size(); ++i) same = same && body[i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(same) << length;
  }
}

TEST_F(Stream, SourceAnsweringNoneStopsTheTransfer) {
  service_.script({{"path", "/api/v1/put"}, {"status", 200}});
  HttpRequest request;
  request.method = "PUT";
  request.url = service_.origin() + "/api/v1/put";
  std::size_t calls = 0;
  request.body_source = HttpRequest::BodySource{1'000'000, [&](char* into, std::size_t size) -> std::optional<std::size_t> {
                                                  // Calls 1 and 2 fill the whole buffer and the third
                                                  // gives up. The declared length has to exceed two
                                                  // buffers, or the third call would not come. No
                                                  // value means failure, unlike 0.
                                                  if (++calls > 2) return std::nullopt;
                                                  std::fill_n(into, size, 'x');
                                                  return size;
                                                }};
  auto answer = client_.send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the transfer was stopped");
}

// A streamed body is a body for the redirect rules, and it is never sent twice: a hop that
// keeps it is refused even to the same origin; a 303 drops it and goes on as a GET.
TEST_F(Stream, RedirectsOfStreamedBodies) {
  // A 301 turns only a POST into a GET, so this PUT would keep its body and is refused like 307
  // and 308.
  struct Case {
    unsigned status;
    std::string location;
    bool lands;
  } cases[] = {
      {307, "/api/v1/landing", false},
      {308, "/api/v1/landing", false},
      {301, "/api/v1/landing", false},
      {303, "/api/v1/landing", true},
  };
  for (const auto& c : cases) {
    service_.control("POST", "/_test/reset");
    service_.script({{"path", "/api/v1/put"}, {"status", c.status}, {"headers", {{"location", c.location}}}});
    // The landing is scripted for the refused rows as well, so that a hop taken by mistake would
    // succeed and show up in `landed`.
    service_.script({{"path", "/api/v1/landing"}, {"status", 200}, {"bodyText", "landed"}});
    HttpRequest request;
    request.method = "PUT";
    request.url = service_.origin() + "/api/v1/put";
    request.body_source = counting(1000, std::make_shared<std::uint64_t>(0));
    auto answer = client_.send(request);
    const auto landed = service_.requests_to("/api/v1/landing");
    if (c.lands) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->body, "landed");
      ASSERT_EQ(landed.size(), 1u);
      EXPECT_EQ(landed[0]["method"], "GET");
      EXPECT_EQ(landed[0]["body"], "");
    } else {
      EXPECT_FALSE(answer) << c.status;
      EXPECT_TRUE(landed.empty()) << c.status;
    }
  }
}
