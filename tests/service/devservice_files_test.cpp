// The development service's file store over real HTTPS: presigned uploads in one piece or in
// parts, their completion, who may fetch a file, the signatures of the store's addresses, the
// expiry of files, the scripts' cuts and pace on the store's paths, tampering, the store's
// log, and the simulated device's file message with a real attachment container.
#include <openssl/evp.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "melvok-crypto/lib/attachment.hpp"
#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using melvok_desktop::service::HttpAnswer;
using melvok_desktop::service::HttpClient;
using melvok_desktop::service::HttpRequest;
using melvok_test::DevService;
using nlohmann::json;

namespace {

// The body is a discarded JSON value when the service answered with something that is not JSON;
// parsing does not throw.
struct Answer {
  int status = 0;
  json body;
};

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned, so that bytes from 0x80 up give an index of 0 to 15: 0xAB becomes "ab".
  for (const unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Reproducible test data: the same size and seed give the same bytes, and neighbouring bytes
// differ. With seed 7 it starts 7, 138, 13, the last from 269 − 256.
std::string bytes_of(std::size_t size, unsigned seed = 7) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 256);
  return out;
}

std::string base64(std::string_view data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium's length includes the terminating zero byte, which is dropped here: three bytes of data
  // ask for 5 characters and leave 4.
  out.pop_back();
  return out;
}

std::string base64_read(const std::string& text) {
  // Decoded data is shorter than its text, so the text's length is room enough; the real length is
  // set afterwards.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// The attachment record of the History's message that carries attachment `id`; null when none.
json attachment_in(const json& history, const std::string& id) {
  for (const json& m : history.value("messages", json::array())) {
    if (!m.contains("attachment") || !m["attachment"].is_string()) continue;
    json record = json::parse(m["attachment"].get<std::string>(), nullptr, false);
    if (record.is_object() && record.value("id", "") == id) return record;
  }
  return nullptr;
}

// Every test starts its own service with Ada and Ben in a direct chat and Cy outside it. Calls to
// the API go through call() with a device's token, while put() and fetch() use the signed store
// addresses without one.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.use();
    ada_ = account("Ada");
    ben_ = account("Ben");
    cy_ = account("Cy");
    chat_ = service_.control("POST", "/_test/conversations", {{"kind", "direct"}, {"memberIds", {ada_["userId"], ben_["userId"]}}})["id"];
    // A part size of 1 KiB lets a file of a few thousand bytes go through the upload in parts.
    service_.control("POST", "/_test/store/settings", {{"partSize", 1024}});
  }
  void TearDown() override {
    // These settings belong to the process, not to the fixture, so they are cleared before another
    // test can run with the address of a service that has ended.
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }

  json account(const std::string& name) {
    return service_.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
  }

  // An HTTP refusal comes back as a status for the test to check; only a failure of the transport
  // throws. A null body sends neither a body nor a content type.
  Answer call(const json& device, const std::string& method, const std::string& path, const json& body = nullptr) {
    HttpRequest request;
    request.method = method;
    request.url = service_.origin() + "/api/v1" + path;
    request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    auto answer = client_.send(request);
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }

  // The ttl is JSON so that "not given" (null, and then not sent) differs from a given 0, which
  // the service has to refuse.
  Answer presign(const json& device, std::uint64_t size, bool multipart = true, const json& ttl = nullptr) {
    json body{{"conversationId", chat_}, {"sizeBytes", size}, {"contentType", "application/octet-stream"}, {"multipart", multipart}};
    if (!ttl.is_null()) body["ttlSec"] = ttl;
    return call(device, "POST", "/attachments/presign", body);
  }

  // A PUT of `data` to a store address, with no authorization; the transport error as a failure.
  melvok_desktop::Result<HttpAnswer> put(const std::string& url, std::string data) {
    // Data and position are held by shared pointers because the body source is a copyable function
    // object: its copies read the same bytes and go on from the same place.
    auto held = std::make_shared<std::string>(std::move(data));
    auto at = std::make_shared<std::size_t>(0);
    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers.push_back({"content-type", "application/octet-stream"});
    request.body_source = HttpRequest::BodySource{held->size(), [held, at](char* into, std::size_t size) -> std::optional<std::size_t> {
                                                    // Hands out at most what is left, and 0 once all is
                                                    // sent. For 1024 bytes and a buffer of 600 the calls
                                                    // give 600, 424 and 0.
                                                    const std::size_t n = std::min(size, held->size() - *at);
                                                    std::copy_n(held->data() + *at, n, into);
                                                    *at += n;
                                                    return n;
                                                  }};
    HttpClient client;
    return client.send(request);
  }

  // body is what the sink received. The text of a refusal is in answer.body instead, and the sink
  // then gets nothing.
  struct Fetched {
    HttpAnswer answer;
    std::string body;
  };
  melvok_desktop::Result<Fetched> fetch(const std::string& url) {
    Fetched out;
    HttpRequest request;
    request.url = url;
    // The sink writes into a local by reference, which holds because send() has returned before
    // that local is moved out.
    request.body_sink = [&out](std::string_view piece) {
      out.body.append(piece);
      return true;
    };
    HttpClient client;
    auto answer = client.send(request);
    // Only a request without any answer is an error here. A connection that breaks after the head
    // still gives a value, with the break told in answer.body_error.
    if (!answer) return std::unexpected(answer.error());
    out.answer = std::move(*answer);
    return out;
  }

  // The file uploaded whole: presigned, its parts PUT in order, completed when in parts.
  std::string upload(const json& device, const std::string& data, const json& ttl = nullptr) {
    const Answer slot = presign(device, data.size(), true, ttl);
    if (slot.status != 200) throw std::runtime_error("presign: " + slot.body.dump());
    const std::string id = slot.body["attachmentId"];
    // A single upload is filed by its PUT alone; there is no completion to call.
    if (slot.body.contains("uploadUrl")) {
      auto r = put(slot.body["uploadUrl"], data);
      if (!r || r->status != 200) throw std::runtime_error("single upload failed");
      return id;
    }
    const std::size_t part = slot.body["partSize"];
    json etags = json::array();
    for (std::size_t i = 0; i < slot.body["partUrls"].size(); ++i) {
      // substr() stops at the end of the data, so the last part is simply shorter: 2500 bytes in
      // parts of 1024 go up as 1024, 1024 and 452.
      auto r = put(slot.body["partUrls"][i], data.substr(i * part, part));
      if (!r || r->status != 200) throw std::runtime_error("part upload failed");
      // Completion matches the etags by position, so they are kept in the order of the parts.
      etags.push_back(*r->header("etag"));
    }
    const Answer done = call(device, "POST", "/attachments/" + id + "/complete", {{"uploadId", slot.body["uploadId"]}, {"etags", etags}});
    if (done.status != 200) throw std::runtime_error("complete: " + done.body.dump());
    return id;
  }

  json store_log() { return service_.control("GET", "/_test/store/log?since=0")["requests"]; }

  DevService service_;
  // Used by call() alone; put() and fetch() each make a client of their own for the one request.
  HttpClient client_;
  json ada_, ben_, cy_;
  std::string chat_;
};

}  // namespace

TEST_F(Files, PresignAnswersOneAddressOrPartsAboveThePartSize) {
  // The expected count is the size divided by the part size, rounded up. 1024 is exactly one part
  // and stays a single upload, 1025 needs two and 3073 four. Without multipart even 5000 bytes get
  // one address.
  struct Case {
    std::uint64_t size;
    bool multipart;
    std::size_t parts;  // 0: a single upload
  } cases[] = {
      {1, true, 0}, {1024, true, 0}, {1025, true, 2}, {3072, true, 3}, {3073, true, 4}, {5000, false, 0},
  };
  for (const auto& c : cases) {
    const Answer a = presign(ada_, c.size, c.multipart);
    ASSERT_EQ(a.status, 200) << c.size << " " << a.body.dump();
    const std::string id = a.body["attachmentId"];
    // The length of a UUID in its text form.
    EXPECT_EQ(id.size(), 36u);
    if (c.parts == 0) {
      ASSERT_TRUE(a.body["uploadUrl"].is_string()) << a.body.dump();
      EXPECT_TRUE(a.body["uploadUrl"].get<std::string>().starts_with(service_.origin() + "/store/" + id + "/"));
      EXPECT_FALSE(a.body.contains("partUrls"));
    } else {
      EXPECT_EQ(a.body["partSize"], 1024);
      EXPECT_TRUE(a.body["uploadId"].is_string());
      ASSERT_EQ(a.body["partUrls"].size(), c.parts) << c.size;
      for (const json& url : a.body["partUrls"]) EXPECT_TRUE(url.get<std::string>().starts_with("https://"));
      EXPECT_FALSE(a.body.contains("uploadUrl"));
    }
  }

  // The part size is the service's setting: at 8 MiB a 9 MiB file takes two parts.
  service_.control("POST", "/_test/store/settings", {{"partSize", 8 * 1024 * 1024}});
  const Answer big = presign(ada_, 9 * 1024 * 1024);
  ASSERT_EQ(big.status, 200);
  EXPECT_EQ(big.body["partUrls"].size(), 2u);
  EXPECT_EQ(big.body["partSize"], 8 * 1024 * 1024);
}

TEST_F(Files, PresignRefusals) {
  // A chat the caller is not in is answered like one that does not exist, as the next request
  // shows.
  EXPECT_EQ(presign(cy_, 10).status, 404) << "not a member";
  json other = {{"conversationId", "no-such-chat"}, {"sizeBytes", 10}, {"multipart", true}};
  EXPECT_EQ(call(ada_, "POST", "/attachments/presign", other).status, 404);
  // Zero, a negative number, a fraction and a number given as text: the size must be a positive
  // whole number.
  for (const json& size : {json(0), json(-1), json(1.5), json("10")}) {
    EXPECT_EQ(call(ada_, "POST", "/attachments/presign", {{"conversationId", chat_}, {"sizeBytes", size}}).status, 400) << size;
  }
  EXPECT_EQ(presign(ada_, 10, true, 0).status, 400) << "a ttl of 0";
  // 200 MiB is over the limit of 100 MiB, and the refusal tells the client that limit in maxBytes.
  const Answer huge = presign(ada_, 200ull * 1024 * 1024);
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.body["code"], "file_too_large");
  EXPECT_EQ(huge.body["maxBytes"], 100 * 1024 * 1024);

  // Quota refusals come from the test's script, body and all.
  const json quota{{"code", "storage_quota"}, {"shared", true}, {"owner", false}, {"usedBytes", 5}, {"limitBytes", 9}};
  // A script answers one matching request and is then used up, so the same presign succeeds right
  // after it.
  service_.script({{"path", "/api/v1/attachments/presign"}, {"status", 403}, {"body", quota}});
  const Answer refused = presign(ada_, 10);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, quota);
  EXPECT_EQ(presign(ada_, 10).status, 200) << "the script was spent";
}

// Parts go up, each answered with its digest as etag; completion files the file, which
// members fetch through a signed address without any bearer, and nobody else finds.
TEST_F(Files, PartsCompleteAndMembersFetchTheFile) {
  const std::string data = bytes_of(2500);
  const Answer slot = presign(ada_, data.size());
  ASSERT_EQ(slot.status, 200);
  const std::string id = slot.body["attachmentId"];
  json etags = json::array();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string piece = data.substr(i * 1024, 1024);
    auto r = put(slot.body["partUrls"][i], piece);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->status, 200) << r->body;
    // The etag is the SHA-256 of the part in hex, inside double quotes, which a client can compare
    // with its own digest.
    EXPECT_EQ(r->header("etag"), "\"" + sha256_hex(piece) + "\"");
    etags.push_back(*r->header("etag"));
  }
  // These two refusals must be checked before the real completion, which files the attachment. Ben
  // is a member of the chat and still gets 404, as he did not start the upload.
  EXPECT_EQ(call(ada_, "GET", "/attachments/" + id + "/url").status, 404) << "not filed before completion";
  EXPECT_EQ(call(ben_, "POST", "/attachments/" + id + "/complete", {{"uploadId", slot.body["uploadId"]}, {"etags", etags}}).status, 404)
      << "only the uploader completes";
  const Answer done = call(ada_, "POST", "/attachments/" + id + "/complete", {{"uploadId", slot.body["uploadId"]}, {"etags", etags}});
  ASSERT_EQ(done.status, 200) << done.body.dump();
  EXPECT_EQ(done.body["attachmentId"], id);

  for (const json* reader : {&ada_, &ben_}) {
    const Answer where = call(*reader, "GET", "/attachments/" + id + "/url");
    ASSERT_EQ(where.status, 200);
    EXPECT_EQ(where.body["sizeBytes"], data.size());
    const std::string url = where.body["url"];
    // In a download address the query follows the id directly; an upload address has a further
    // path segment there.
    EXPECT_TRUE(url.starts_with(service_.origin() + "/store/" + id + "?"));
    auto got = fetch(url);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->answer.status, 200);
    EXPECT_EQ(got->answer.header("content-length"), std::to_string(data.size()));
    EXPECT_TRUE(got->body == data);
  }
  // An existing file Cy has no right to and an id that was never given out get the same 404, so
  // the answer does not tell an outsider whether a file exists.
  EXPECT_EQ(call(cy_, "GET", "/attachments/" + id + "/url").status, 404);
  EXPECT_EQ(call(ada_, "GET", "/attachments/0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69/url").status, 404);

  // Shared into a chat of Ada and Cy, Cy finds it under the new id.
  const std::string other = service_.control("POST", "/_test/conversations", {{"kind", "direct"}, {"memberIds", {ada_["userId"], cy_["userId"]}}})["id"];
  const Answer shared = call(ada_, "POST", "/attachments/" + id + "/share", {{"conversationId", other}});
  ASSERT_EQ(shared.status, 200);
  // The share made a new id, and membership of the second chat gives Cy access to it, though the
  // first id stays closed to Cy.
  const Answer cy_where = call(cy_, "GET", "/attachments/" + shared.body["attachmentId"].get<std::string>() + "/url");
  ASSERT_EQ(cy_where.status, 200);
  auto cy_got = fetch(cy_where.body["url"]);
  ASSERT_TRUE(cy_got);
  EXPECT_TRUE(cy_got->body == data);
}

TEST_F(Files, CompletionChecksEveryEtagAndTheTotal) {
  const std::string data = bytes_of(2500);
  // Each case spoils one thing in an upload of three parts that is otherwise right, so the
  // expected code can only come from that one thing.
  struct Case {
    const char* what;
    std::size_t short_last;  // bytes left out of the last part
    int etags;               // -1: right; 0: one wrong; n > 0: only n etags
    bool skip_middle;        // the middle part never sent
    const char* code;
  } cases[] = {
      {"a wrong etag", 0, 0, false, "bad_etag"},
      {"too few etags", 0, 2, false, "bad_etag"},
      {"a missing part", 0, -1, true, "bad_etag"},
      {"a short last part", 1, -1, false, "size_mismatch"},
  };
  for (const auto& c : cases) {
    const Answer slot = presign(ada_, data.size());
    ASSERT_EQ(slot.status, 200);
    const std::string id = slot.body["attachmentId"];
    json etags = json::array();
    for (std::size_t i = 0; i < 3; ++i) {
      std::string piece = data.substr(i * 1024, 1024);
      // One byte less makes 2499 instead of the 2500 announced. The PUT itself is accepted; the
      // total is checked at completion.
      if (i == 2) piece.resize(piece.size() - c.short_last);
      if (i == 1 && c.skip_middle) {
        // The etag is the right one for the bytes that were not sent, so the refusal has to come
        // from the absent part and not from a wrong digest.
        etags.push_back("\"" + sha256_hex(piece) + "\"");
        continue;
      }
      auto r = put(slot.body["partUrls"][i], piece);
      ASSERT_TRUE(r && r->status == 200) << c.what;
      etags.push_back(*r->header("etag"));
    }
    // A well-formed digest, but of other bytes: the shape of the etag is right and its value is
    // not.
    if (c.etags == 0) etags[1] = "\"" + sha256_hex("other bytes") + "\"";
    // Keeps the first n etags: 2 of 3 in the case that uses it.
    if (c.etags > 0) etags.erase(etags.begin() + c.etags, etags.end());
    const Answer done = call(ada_, "POST", "/attachments/" + id + "/complete", {{"uploadId", slot.body["uploadId"]}, {"etags", etags}});
    EXPECT_EQ(done.status, 400) << c.what;
    EXPECT_EQ(done.body.value("code", ""), c.code) << c.what;
    // A refused completion files nothing, even for the uploader.
    EXPECT_EQ(call(ada_, "GET", "/attachments/" + id + "/url").status, 404) << c.what;
  }

  // Etags given bare (without their quotes) are the same etags.
  const Answer slot = presign(ada_, 1500);
  json bare = json::array();
  for (std::size_t i = 0; i < 2; ++i) {
    // 1500 bytes are one part of 1024 and one of 476. The data is longer, so the second length has
    // to be given.
    const std::string piece = data.substr(i * 1024, i == 0 ? 1024 : 476);
    ASSERT_EQ(put(slot.body["partUrls"][i], piece)->status, 200);
    bare.push_back(sha256_hex(piece));
  }
  EXPECT_EQ(call(ada_, "POST", "/attachments/" + slot.body["attachmentId"].get<std::string>() + "/complete",
                 {{"uploadId", slot.body["uploadId"]}, {"etags", bare}}).status, 200);
}

TEST_F(Files, StoreAddressesKeepTheirSignature) {
  const std::string data = bytes_of(2000);
  const Answer slot = presign(ada_, data.size());
  const std::string url0 = slot.body["partUrls"][0], url1 = slot.body["partUrls"][1];
  // Alters the last character and nothing else, so the address keeps its length and shape: a final
  // 0 becomes 1, anything else becomes 0.
  auto flip_last = [](std::string url) {
    url.back() = url.back() == '0' ? '1' : '0';
    return url;
  };
  // Points the address at part 1 while it keeps the signature made for part 0.
  auto swap_part = [&](const std::string& url) {
    std::string out = url;
    out.replace(out.find("/part/0?"), 8, "/part/1?");
    return out;
  };
  // Lengths fit the part wherever the signature is the point. Part 1 of 2000 bytes has 2000 − 1024
  // = 976, so the swapped address is sent exactly that many and only its signature can be refused.
  // The two 413 cases go one byte over, 1025 and 977.
  struct Case {
    const char* what;
    std::string url;
    std::size_t length;
    int status;
  } cases[] = {
      {"a changed signature", flip_last(url0), 1024, 403},
      {"another part's number", swap_part(url0), 976, 403},
      {"no signature", url0.substr(0, url0.find("&sig=")), 1024, 403},
      {"longer than the part", url0, 1025, 413},
      {"the last part longer than what is left", url1, 977, 413},
  };
  for (const auto& c : cases) {
    auto r = put(c.url, data.substr(0, std::min<std::size_t>(c.length, data.size())) + std::string(c.length > data.size() ? 1 : 0, 'x'));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  // An upload address is no download address and the other way round.
  auto as_download = fetch(url0);
  ASSERT_TRUE(as_download);
  EXPECT_EQ(as_download->answer.status, 403);

  const std::string id = upload(ada_, data);
  const std::string get_url = call(ben_, "GET", "/attachments/" + id + "/url").body["url"];
  auto tampered = fetch(flip_last(get_url));
  ASSERT_TRUE(tampered);
  EXPECT_EQ(tampered->answer.status, 403);
  EXPECT_TRUE(tampered->body.empty()) << "a refusal's body does not go to the sink";

  // Two hours on, both kinds of address have expired.
  const Answer late = presign(ada_, 100);
  // Moves the service's own clock, so the test does not wait.
  service_.control("POST", "/_test/clock", {{"advanceMs", 2 * 3600 * 1000}});
  auto expired_put = put(late.body["uploadUrl"], bytes_of(100));
  ASSERT_TRUE(expired_put);
  EXPECT_EQ(expired_put->status, 403);
  auto expired_get = fetch(get_url);
  ASSERT_TRUE(expired_get);
  EXPECT_EQ(expired_get->answer.status, 403);
  const json ben_again = service_.control("POST", "/_test/devices", {{"userId", ben_["userId"]}});  // Ben's token expired too
  auto fresh = fetch(call(ben_again, "GET", "/attachments/" + id + "/url").body["url"]);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->answer.status, 200) << "a new address works";
}

TEST_F(Files, SingleUploadIsFiledByItsPutAndExpiresAfterItsTtl) {
  const std::string data = bytes_of(700);
  const Answer short_slot = presign(ada_, data.size());
  // 699 of the 700 bytes announced: with no completion step to compare the total, the PUT itself
  // has to refuse.
  auto short_put = put(short_slot.body["uploadUrl"], data.substr(0, 699));
  ASSERT_TRUE(short_put);
  EXPECT_EQ(short_put->status, 400) << "a single upload must be whole";

  const std::string kept = upload(ada_, data);
  // A life of 60 seconds, beside the same data kept without one.
  const std::string id = upload(ada_, data, 60);
  const Answer where = call(ben_, "GET", "/attachments/" + id + "/url");
  ASSERT_EQ(where.status, 200);
  EXPECT_EQ(where.body["sizeBytes"], 700);
  // 59 seconds on the file is still there; the 2 seconds added below make 61 and it is gone.
  service_.control("POST", "/_test/clock", {{"advanceMs", 59'000}});
  EXPECT_EQ(call(ben_, "GET", "/attachments/" + id + "/url").status, 200);
  service_.control("POST", "/_test/clock", {{"advanceMs", 2'000}});
  EXPECT_EQ(call(ben_, "GET", "/attachments/" + id + "/url").status, 404);
  auto gone = fetch(where.body["url"]);
  ASSERT_TRUE(gone);
  // 404 and not 403: the signature of this address is still in time, but the file behind it has
  // expired.
  EXPECT_EQ(gone->answer.status, 404);
  EXPECT_EQ(call(ben_, "GET", "/attachments/" + kept + "/url").status, 200) << "no ttl: kept";
}

// A cut upload breaks the connection midway and the part is sent again; a cut download hands
// the client the head and part of the body, then the break. The log shows both in order.
TEST_F(Files, CutsBothWaysAndTheLog) {
  const std::string data = bytes_of(3000);
  const Answer slot = presign(ada_, data.size());
  const std::string id = slot.body["attachmentId"];
  // Breaks the connection after 500 bytes of part 1. The script is used up by that, so sending the
  // part again to the same address works.
  service_.script({{"path", "/store/" + id + "/part/1"}, {"cutAfter", 500}});
  json etags = json::array();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string piece = data.substr(i * 1024, 1024);
    auto r = put(slot.body["partUrls"][i], piece);
    if (i == 1) {
      // A cut upload fails as a transport error, since no status line ever came back.
      EXPECT_FALSE(r) << "the cut upload gets no answer";
      r = put(slot.body["partUrls"][i], piece);
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->status, 200);
    etags.push_back(*r->header("etag"));
  }
  ASSERT_EQ(call(ada_, "POST", "/attachments/" + id + "/complete", {{"uploadId", slot.body["uploadId"]}, {"etags", etags}}).status, 200);

  const std::string url = call(ben_, "GET", "/attachments/" + id + "/url").body["url"];
  service_.script({{"path", "/store/" + id}, {"cutAfter", 1200}});
  auto cut = fetch(url);
  // A cut download is different: the status 200 and the first bytes had arrived, so there is an
  // answer, and the break is reported beside it.
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->answer.status, 200);
  EXPECT_TRUE(cut->answer.body_started);
  EXPECT_FALSE(cut->answer.body_error.empty());
  EXPECT_EQ(cut->body.size(), 1200u);
  EXPECT_TRUE(cut->body == data.substr(0, 1200));
  auto whole = fetch(url);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->answer.body_error.empty());
  EXPECT_TRUE(whole->body == data);

  json seen = json::array();
  // Copies the fields under test, so the comparison does not depend on anything else an entry
  // holds.
  for (const json& e : store_log()) seen.push_back({e["method"], e["path"], e["part"], e["bytes"], e["status"]});
  const std::string part = "/store/" + id + "/part/";
  // 3000 bytes make parts of 1024, 1024 and 952. A cut transfer is logged with status 0 and the
  // bytes that went through, 500 and 1200; a download has no part number.
  const json want = {
      {"PUT", part + "0", 0, 1024, 200}, {"PUT", part + "1", 1, 500, 0},  {"PUT", part + "1", 1, 1024, 200},
      {"PUT", part + "2", 2, 952, 200},  {"GET", "/store/" + id, nullptr, 1200, 0}, {"GET", "/store/" + id, nullptr, 3000, 200},
  };
  EXPECT_EQ(seen, want);
}

TEST_F(Files, ScriptsOnStorePathsAnswerAndPace) {
  const std::string data = bytes_of(10'000);
  const std::string id = upload(ada_, data);
  const std::string url = call(ben_, "GET", "/attachments/" + id + "/url").body["url"];

  // A scripted status stands in for the store's answer.
  service_.script({{"path", "/store/" + id}, {"status", 503}, {"bodyText", "busy"}});
  auto refused = fetch(url);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->answer.status, 503);
  // The text of a refusal is found in the answer, not in the sink's body.
  EXPECT_EQ(refused->answer.body, "busy");

  // At 20,000 bytes a second the 10,000 bytes cannot arrive in less than about half a second.
  service_.script({{"path", "/store/" + id}, {"rateBytes", 20'000}});
  const auto started = std::chrono::steady_clock::now();
  auto slow = fetch(url);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->body == data);
  EXPECT_GE(took, std::chrono::milliseconds(400));
}

TEST_F(Files, TamperFlipsOneStoredByte) {
  const std::string data = bytes_of(2000);
  const std::string id = upload(ada_, data);
  EXPECT_EQ(service_.control("POST", "/_test/store/tamper", {{"attachmentId", id}, {"offset", 10}})["offset"], 10);
  // Without an offset the middle byte is changed: 2000 / 2 = 1000.
  EXPECT_EQ(service_.control("POST", "/_test/store/tamper", {{"attachmentId", id}})["offset"], 1000);
  auto got = fetch(call(ben_, "GET", "/attachments/" + id + "/url").body["url"]);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->body.size(), data.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (got->body[i] != data[i]) {
      changed.push_back(i);
      // All eight bits are inverted. Byte 10 was (10 × 131 + 7) % 256 = 37, or 0x25, and comes
      // back as 0xDA. The outer cast is needed because ~ works on an int.
      EXPECT_EQ(static_cast<unsigned char>(got->body[i]), static_cast<unsigned char>(~static_cast<unsigned char>(data[i])));
    }
  }
  EXPECT_EQ(changed, (std::vector<std::size_t>{10, 1000}));
  // The last byte of 2000 has offset 1999, so 2000 is the first one refused.
  EXPECT_THROW(service_.control("POST", "/_test/store/tamper", {{"attachmentId", id}, {"offset", 2000}}), std::runtime_error);
  EXPECT_THROW(service_.control("POST", "/_test/store/tamper", {{"attachmentId", "nope"}}), std::runtime_error);
}

// A file of 100 MB goes up in 8 MiB parts and comes back whole.
TEST_F(Files, LargeFileInEightMebibyteParts) {
  service_.control("POST", "/_test/store/settings", {{"partSize", 8 * 1024 * 1024}});
  // 100,000,000 bytes lie just under the limit of 100 MiB, which is 104,857,600.
  const std::string data = bytes_of(100'000'000, 3);
  const std::string id = upload(ada_, data);
  auto got = fetch(call(ben_, "GET", "/attachments/" + id + "/url").body["url"]);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body.size(), data.size());
  // Digests are compared rather than the bodies, so a failure prints two short lines and not 100
  // MB.
  EXPECT_EQ(sha256_hex(got->body), sha256_hex(data));
  // 11 full parts of 8,388,608 bytes leave 7,725,312 for a twelfth.
  EXPECT_EQ(store_log().size(), 13u) << "12 parts and one download";
}

// The simulated phone's file message carries a real container: opened with the message's key
// it gives the bytes back; with a broken chunk its digest still matches and opening fails.
TEST_F(Files, SimulatedDeviceSendsAFileMessage) {
  auto sim = [&](const std::string& name) { return service_.control("POST", "/_test/sim/accounts", {{"displayName", name}}); };
  const json sam = sim("Sam"), eve = sim("Eve");
  const std::string direct = service_.control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/chats",
                                              {{"kind", "direct"}, {"memberIds", {eve["userId"]}}})["id"];
  // Eve gets an ordinary device besides the simulated one; its access token is what call() needs
  // to fetch the file as she would.
  const json eve_desk = service_.control("POST", "/_test/devices", {{"userId", eve["userId"]}});
  // 196,708 bytes: long enough for the container to have a chunk 1 to break, and too short for the
  // chunk 9 asked for at the end.
  const std::string plain = bytes_of(3 * 65536 + 100, 11);
  melvok_test::TempDir dir;

  // First an intact file, then one whose chunk 1 the service breaks; the steps up to the opening
  // are the same for both.
  for (const json& broken : {json(nullptr), json(1)}) {
    json file{{"data", base64(plain)}, {"name", "notes.bin"}, {"mime", "application/octet-stream"}};
    if (!broken.is_null()) file["brokenChunk"] = broken;
    const json sent = service_.control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/send",
                                       {{"chat", direct}, {"text", "here"}, {"file", file}});
    const std::string id = sent["attachmentId"];
    const json history = service_.control("GET", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/history");
    const json record = attachment_in(history, id);
    ASSERT_TRUE(record.is_object()) << history.dump().substr(0, 2000);
    EXPECT_EQ(record["name"], "notes.bin");
    EXPECT_EQ(record["mime"], "application/octet-stream");
    // The size in the record is that of the plain file, not of the container in the store.
    EXPECT_EQ(record["size"], plain.size());

    const Answer where = call(eve_desk, "GET", "/attachments/" + id + "/url");
    ASSERT_EQ(where.status, 200);
    auto got = fetch(where.body["url"]);
    ASSERT_TRUE(got) << got.error();
    const std::string digest = base64_read(record["sha256"]);
    ASSERT_EQ(digest.size(), 32u);
    // The digest covers the container as stored, broken chunk included, so it matches in both
    // rounds. Only opening the container shows the damage.
    EXPECT_EQ(sha256_hex(got->body), hex(digest)) << "the recorded digest is the stored container's";
    EXPECT_TRUE(got->body.starts_with("MAT1"));

    // Named by the attachment id, which is new in each round, so no file of the first round can
    // satisfy the checks of the second.
    const fs::path sealed = dir.path() / (id + ".sealed"), opened = dir.path() / id;
    {
      // The block ends the stream's life, which flushes and closes the file before attachment_open
      // reads it.
      std::ofstream out(sealed, std::ios::binary);
      out.write(got->body.data(), static_cast<std::streamsize>(got->body.size()));
    }
    const std::string key = base64_read(record["key"]);
    auto status = melvok_crypto::attachment_open(
        sealed, opened, melvok_crypto::primitives::as_bytes(key), melvok_crypto::primitives::as_bytes(digest));
    if (broken.is_null()) {
      ASSERT_TRUE(status);
      std::ifstream in(opened, std::ios::binary);
      const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(back == plain);
    } else {
      EXPECT_FALSE(status);
      // A failed opening leaves no output behind, not even the chunks before the broken one.
      EXPECT_FALSE(fs::exists(opened));
    }
  }
  EXPECT_THROW(service_.control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/send",
                                {{"chat", direct}, {"file", {{"data", base64(plain)}, {"brokenChunk", 9}}}}),
               std::runtime_error)
      << "no chunk 9";
}
