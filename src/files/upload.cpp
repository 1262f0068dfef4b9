/*
 * Seals a local file into an encrypted container, uploads that to the file store and keeps it as
 * the cached copy. attachment_upload drives the steps in order: seal, ask the service for
 * addresses, send the bytes in parts or in one piece, complete a multipart upload, then move the
 * container into the cache. upload_parts retries one byte range, and part_attempt makes a single
 * PUT of it. They share the TransferEntry, through which progress is counted and a stop request is
 * noticed. JSON answers are read by helpers that yield none for missing or mistyped fields.
 */
#include "files/upload.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "files/file_cache.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::files {
namespace {

using nlohmann::json;

// A multipart answer lists one address per part, so it can be large: at the longest accepted
// address this leaves room for about a thousand.
constexpr std::size_t kPresignAnswerMost = 4 * 1024 * 1024;
constexpr std::size_t kUrlShortest = 8;
constexpr std::size_t kUrlLongest = 4000;
constexpr int kAttempts = 3;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A non-negative integer of a JSON answer, or none.
std::optional<std::uint64_t> whole(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The signed case matters for values stored as signed integers in the JSON object. Negative
  // numbers, fractions and numbers written as text all give none.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> text_of(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The service names the new file by 36 characters of hex digits and dashes: that keeps the id
// one plain path segment, both in the completion path and as the cached file's name.
std::optional<std::string> attachment_id_take(const json& answer) {
  auto id = text_of(answer, "attachmentId");
  if (!id || id->size() != 36) return std::nullopt;
  for (char& c : *id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return std::nullopt;
    // Lower case gives each id a single spelling, and so a single file name in the cache.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return id;
}

// An etag header the completion can carry back: visible ASCII and tabs only.
std::optional<std::string> etag_usable(const std::optional<std::string>& etag) {
  // An unusable etag reads as none. A multipart upload then fails, as it must send one back for
  // every part; a single PUT does not need it.
  if (!etag || etag->empty()) return std::nullopt;
  for (unsigned char c : *etag) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return etag;
}

// Takes `count` back from the progress, never below 0 (another reader of the counter sees
// a count that only goes down by what this attempt added).
void progress_take_back(TransferEntry& entry, std::uint64_t count) {
  // A plain subtraction could wrap below 0. When another thread changes the counter in between,
  // the exchange fails, reloads `now` and the loop computes again. With 1000 done and 300 to take
  // back it stores 700.
  std::uint64_t now = entry.done.load();
  while (!entry.done.compare_exchange_weak(now, now >= count ? now - count : 0)) {
  }
}

// Closes the file on every way out of part_attempt, including the early error returns.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// `done` can be true with no etag, when the store sent none that is usable; `error` has a meaning
// only while `done` is false.
struct AttemptEnd {
  bool done = false;  // the part is stored
  std::optional<std::string> etag;
  std::string error;
};

// One PUT of the range. The body is read straight from the file; every chunk read is counted
// through the transfer step, which stops the transfer once the page raised the stop flag.
AttemptEnd part_attempt(std::string_view url, const std::filesystem::path& path, std::uint64_t offset,
                        std::uint64_t length, TransferEntry& entry, std::uint64_t& counted, bool& fatal) {
  AttemptEnd end;
  // Each attempt opens the file anew, so a retry starts from its own position. Failing to open or
  // seek is marked fatal, since another attempt over the network would not cure it.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) {
    end.error = system_text(errno);
    fatal = true;
    return end;
  }
  Fd fd(raw);
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    end.error = system_text(errno);
    fatal = true;
    return end;
  }

  // The reader below holds these by reference. They live in the same scope as the send call, so
  // they outlast it.
  std::uint64_t sent = 0;
  std::string read_error;
  service::HttpRequest request;
  request.method = "PUT";
  request.url = std::string(url);
  request.headers.push_back({"content-type", "application/octet-stream"});
  // Allows for 50,000 bytes a second plus 30 seconds: a part of 8 MiB (8,388,608 bytes) gets 167 +
  // 30 = 197 seconds.
  request.time_limit = std::chrono::seconds(length / 50'000 + 30);
  request.body_limit = 64 * 1024;
  service::HttpRequest::BodySource source;
  source.length = length;
  source.read = [&](char* into, std::size_t size) -> std::optional<std::size_t> {
    // Reading stops at the end of the range and not of the file, so bytes of the next part are
    // never sent with this one.
    const std::uint64_t left = length - sent;
    if (left == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    ssize_t got = 0;
    do {
      got = ::read(fd.get(), into, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      read_error = system_text(errno);
      return std::nullopt;
    }
    // The file is shorter than the range promised. Returning 0 would look like a normal end of the
    // body, so the request is broken off instead.
    if (got == 0) {
      read_error = "the file ended early";
      return std::nullopt;
    }
    // A refused step means the stop flag is up. It leaves read_error empty; upload_parts finds the
    // reason by looking at the flag again.
    if (!transfer_step(entry, static_cast<std::uint64_t>(got))) return std::nullopt;
    // `counted` mirrors what this attempt added to the shared progress, so that the caller can
    // undo exactly that much.
    counted += static_cast<std::uint64_t>(got);
    sent += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  };
  request.body_source = std::move(source);

  // A client of its own per attempt: the time limit is this part's, and a broken connection
  // is never reused.
  const service::HttpClient client;
  auto answer = client.send(request);
  if (!answer) {
    // A local read error is preferred, because it is the cause of the broken request.
    end.error = "no connection to the file store: " + (read_error.empty() ? answer.error() : read_error);
    return end;
  }
  // A success status alone is not enough: a store that answers before the whole range was read has
  // not been given the part.
  if (answer->status <= 299 && sent == length) {
    end.done = true;
    end.etag = etag_usable(answer->header("etag"));
    return end;
  }
  end.error = "the file store did not take the file (" + std::to_string(answer->status) + ")";
  return end;
}

// Any answer that is too long or not usable becomes JSON null. Callers can go on to query it,
// since whole and text_of find nothing in a null.
Result<json> answer_json(const service::HttpAnswer& answer) {
  if (answer.body_over_limit) return json(nullptr);
  auto body = service::api_answer(answer);
  if (!body) return json(nullptr);
  return std::move(*body);
}

}  // namespace

// sodium_memzero is used because the compiler may drop an ordinary fill of memory that is about to
// be freed.
UploadedFile::~UploadedFile() { sodium_memzero(key.data(), key.size()); }

std::string storage_quota_read(const json& answer) {
  // The object test comes first, as value() throws on anything else. An answer with shared true,
  // owner false, usedBytes 10 and limitBytes 20 gives "storage_quota member 10 20"; one without
  // these fields gives "storage_quota free 0 0".
  const bool shared = answer.is_object() && answer.value("shared", json()).is_boolean() &&
                      answer["shared"].get<bool>();
  const bool owner = answer.is_object() && answer.value("owner", json()).is_boolean() && answer["owner"].get<bool>();
  const char* kind = shared ? (owner ? "owner" : "member") : "free";
  return "storage_quota " + std::string(kind) + " " + std::to_string(whole(answer, "usedBytes").value_or(0)) + " " +
         std::to_string(whole(answer, "limitBytes").value_or(0));
}

json presign_body(std::string_view conversation, std::uint64_t sealed_size, std::int64_t chat_timer) {
  json body = json::object();
  body["conversationId"] = std::string(conversation);
  body["sizeBytes"] = sealed_size;
  body["contentType"] = "application/octet-stream";
  body["multipart"] = true;
  // The lifetime is at least an hour: a chat timer of 60 s asks for 3600, one of 86400 stays as it
  // is. Without a timer the field is left out.
  if (chat_timer > 0) body["ttlSec"] = std::max<std::int64_t>(chat_timer, 3600);
  return body;
}

Result<service::HttpAnswer> presign_request(const std::string& access_token, const json& body) {
  service::HttpRequest request = service::api_request("POST", "/attachments/presign", access_token, &body);
  request.body_limit = kPresignAnswerMost;
  return service::api_agent()->send(request);
}

// The id goes into the path unescaped, so it must already have passed attachment_id_take.
Result<service::HttpAnswer> complete_request(const std::string& access_token, std::string_view attachment_id,
                                             const json& body) {
  const std::string path = "/attachments/" + std::string(attachment_id) + "/complete";
  service::HttpRequest request = service::api_request("POST", path, access_token, &body);
  request.body_limit = 64 * 1024;
  return service::api_agent()->send(request);
}

Result<std::optional<std::string>> upload_parts(std::string_view url, const std::filesystem::path& path,
                                                std::uint64_t offset, std::uint64_t length, TransferEntry& entry) {
  // An address that fails these tests is refused before any attempt; an empty one, used by
  // attachment_upload for a missing address, ends here too.
  if (url.size() < kUrlShortest || url.size() > kUrlLongest || !url.starts_with("https://")) {
    return fail("the server's answer has no address");
  }
  std::string error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      // 2 s before the second attempt, 4 s before the third; tests shrink the waits.
      std::this_thread::sleep_for(clock().scale(std::chrono::milliseconds(1000 << attempt)));
    }
    // Checked after the wait, so a stop raised during the pause prevents the next attempt.
    if (entry.cancelled.load()) return fail("cancelled");
    std::uint64_t counted = 0;
    bool fatal = false;
    AttemptEnd end = part_attempt(url, path, offset, length, entry, counted, fatal);
    if (end.done) return std::move(end.etag);
    if (fatal) return fail(end.error);
    // A stop in the middle of a part makes the request fail like a lost connection. This check
    // turns it into "cancelled" and prevents a retry.
    if (entry.cancelled.load()) return fail("cancelled");
    // The next attempt sends the range from its start, so without this its bytes would be counted
    // twice.
    progress_take_back(entry, counted);
    error = std::move(end.error);
  }
  return fail(error);
}

// The container is written to request.temp, which this function does not delete on failure; on
// success it is moved into the cache.
Result<UploadedFile> attachment_upload(const UploadRequest& request) {
  TransferEntry& entry = *request.entry;
  auto sealed = melvok_crypto::attachment_seal(request.source, request.temp);
  if (!sealed) return fail("could_not_read_file");
  std::error_code ignored;
  std::filesystem::permissions(request.temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ignored);

  const std::uint64_t sealed_size = sealed->size;
  // Progress is measured against the sealed size, because those are the bytes that are sent.
  entry.total.store(sealed_size);
  entry.done.store(0);
  // Sealing does not look at the flag here, so a stop raised meanwhile takes effect before the
  // service is asked for anything.
  if (entry.cancelled.load()) return fail("cancelled");

  const json body = presign_body(request.conversation, sealed_size, request.chat_timer);
  service::RequestMaker presign = [&body](const std::string& token) { return presign_request(token, body); };
  auto answer = service::api_send(request.data_dir, request.keys, presign);
  if (!answer) return fail(answer.error());
  auto read = answer_json(*answer);
  const json reply = read ? std::move(*read) : json(nullptr);

  if (answer->status != 200) {
    const auto code = text_of(reply, "code");
    if (code == "storage_quota") return fail(storage_quota_read(reply));
    if (code == "file_too_large") {
      // The service's own limit is reported when it names one, otherwise the limit from the
      // request.
      return fail("too_large " + std::to_string(whole(reply, "maxBytes").value_or(request.max_file_bytes)));
    }
    if (code == "rate_limited" || code == "upload_quota") return fail(*code);
    return fail("the server did not take the file (" + std::to_string(answer->status) + ")");
  }

  auto id = attachment_id_take(reply);
  if (!id) return fail("the server's answer names no file");

  const auto part_size = whole(reply, "partSize");
  // All of these fields must be present and well formed; otherwise the answer is treated as one
  // with a single uploadUrl.
  const bool multipart = part_size && *part_size > 0 && reply.is_object() && reply.contains("partUrls") &&
                         reply["partUrls"].is_array() && text_of(reply, "uploadId").has_value();
  if (multipart) {
    const json& urls = reply["partUrls"];
    // Division rounded up: 20 MiB in parts of 8 MiB gives 2 + 1 = 3.
    const std::uint64_t parts = sealed_size / *part_size + (sealed_size % *part_size != 0 ? 1 : 0);
    // With too few addresses part of the container would have nowhere to go, and with too many the
    // two sides disagree on how it is split.
    if (urls.size() != parts) return fail("the server's answer does not fit the file");
    json etags = json::array();
    for (std::uint64_t i = 0; i < parts; ++i) {
      const std::string url = urls[i].is_string() ? urls[i].get<std::string>() : std::string();
      const std::uint64_t offset = i * *part_size;
      // The last part takes what remains: in the same example it starts at 16 MiB and is 4 MiB
      // long.
      const std::uint64_t length = std::min(*part_size, sealed_size - offset);
      auto etag = upload_parts(url, request.temp, offset, length, entry);
      if (!etag) return fail(etag.error());
      // The etags are collected in part order and there must be one for each, so a part without
      // one ends the upload.
      if (!*etag) return fail("the file store named no part");
      etags.push_back(std::move(**etag));
    }
    json done = json::object();
    done["uploadId"] = *text_of(reply, "uploadId");
    done["etags"] = std::move(etags);
    const std::string& attachment = *id;
    service::RequestMaker complete = [&](const std::string& token) { return complete_request(token, attachment, done); };
    auto completed = service::api_send(request.data_dir, request.keys, complete);
    if (!completed) return fail(completed.error());
    if (completed->status >= 300) {
      return fail("the server did not put the file together (" + std::to_string(completed->status) + ")");
    }
  } else {
    const std::string url = text_of(reply, "uploadUrl").value_or("");
    // No completion request follows a single PUT, so its etag is ignored.
    auto etag = upload_parts(url, request.temp, 0, sealed_size, entry);
    if (!etag) return fail(etag.error());
  }

  // The uploaded container is the cached copy the download path finds.
  auto folder = private_dir(request.data_dir, "files");
  if (!folder) return fail(folder.error());
  // The move waits for a finished upload: only then does the container belong in the cache under
  // the id the service gave.
  auto moved = file_move(request.temp, files_path(request.data_dir, *id));
  if (!moved) return fail(moved.error());

  UploadedFile out;
  out.id = std::move(*id);
  std::copy_n(sealed->key.begin(), out.key.size(), out.key.begin());
  out.sha256 = sealed->digest;
  // The size of the original file, not the sealed size used for the upload and its progress.
  out.size = request.source_size;
  return out;
}

}  // namespace melvok_desktop::files
