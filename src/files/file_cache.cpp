/*
 * Brings sealed attachments from the file store onto disk and opens them there into plain copies.
 * `attachment_fetch` is the outer path: record, kind check, claim, `attachment_download`, record
 * again. The download asks the service for an address through `api_send`, lets `download_address`
 * judge the answer, then streams the body from that address into a partial file while counting and
 * hashing it. `attachment_open_plain` expects the sealed file to be in place already, so it has to
 * run after a download. Failures travel up as texts in `Result` or `Status`.
 */
#include "files/file_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "chat/ids.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::files {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

// 2^63 - 1: sizes and times are computed unsigned here but capped so that they still fit a signed
// 64-bit number.
constexpr std::uint64_t kLargestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::string errno_text(int error) { return std::strerror(error); }

// A JSON value that is a non-negative integer; none otherwise.
std::optional<std::uint64_t> whole_of(const json& value) {
  // nlohmann parses a non-negative integer as unsigned and a negative one as signed, so both forms
  // are looked at. 7 gives 7; -1, 7.0 and "7" give none.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// A missing key, or an `object` that is no object, gives a shared null, so callers can test the
// type of the result straight away. Otherwise the reference points into `object` and lives only as
// long as it does.
const json& member(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The `resetsAt` part of the quota text: a number as its JSON text, a text of at most 40 bytes
// without its white space, else "0".
std::string resets_text(const json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() <= 40) {
      std::string out;
      for (const char c : text) {
        // The quota text separates its parts with blanks, so a blank inside this part would read
        // as one part more: "10 : 30" becomes "10:30".
        if (!ascii_space(c)) out.push_back(c);
      }
      if (!out.empty()) return out;
    }
  }
  return "0";
}

// Writes all of `data` to `fd`; the error's text.
Status write_all(int fd, std::string_view data) {
  // One write may take only a part of the data; the loop drops what was taken and goes on with the
  // rest. A call interrupted by a signal is simply repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Runs once for each token `api_send` hands to its callback. `id` goes into the address as it
// stands, so the caller checks it first.
Result<service::HttpAnswer> address_request(const std::string& id, const std::string& access_token) {
  service::HttpRequest request = service::api_request("GET", "/attachments/" + id + "/url", access_token, nullptr);
  request.body_limit = kAddressAnswerLimit;
  return service::api_agent()->send(request);
}

}  // namespace

Result<fs::path> private_dir(const fs::path& base, std::string_view name) {
  const fs::path dir = base / fs::path(std::string(name));
  std::error_code ec;
  // A folder that already exists is no error, so callers ask for it each time just before use. The
  // mode is set afterwards in either case, which also narrows a folder made earlier with a wider
  // one.
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  ::chmod(dir.c_str(), 0700);
  return dir;
}

Result<UniqueFd> file_create_private(const fs::path& path) {
  // The mode counts only when this call creates the file. O_CLOEXEC keeps the descriptor out of
  // programs the process starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  return UniqueFd(fd);
}

// Joins the parts without looking at `name`; `attachment_download` and `attachment_open_plain`
// check the id before they come here.
fs::path files_path(const fs::path& base, std::string_view name) { return base / "files" / fs::path(std::string(name)); }

Status file_move(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

std::chrono::milliseconds file_store_timeout(std::uint64_t size_bytes) {
  // 10,000,000 bytes give 200 + 30 = 230 s. The cap is applied before the seconds become
  // milliseconds, so the product cannot pass the signed range.
  const std::uint64_t seconds = size_bytes / 50'000 + 30;
  return std::chrono::milliseconds(std::min<std::uint64_t>(seconds, kLargestSigned / 1000) * 1000);
}

std::uint64_t sealed_size_bound(std::uint64_t plain_size) {
  // For 100,000 plain bytes: one full 65536-byte piece adds 16, so the bound is 100,000 + 16 +
  // 65575 = 165,591. Capping the input first is what keeps the sum below from wrapping.
  const std::uint64_t size = std::min(plain_size, kLargestSigned);
  const std::uint64_t tags = 16 * (size / 65536);
  const std::uint64_t bound = size + tags + 65575;  // at most 2^63 + 2^59 + small: no wrap
  return std::min(bound, kLargestSigned);
}

Result<DownloadAddress> download_address(const service::HttpAnswer& answer, std::uint64_t plain_size) {
  const auto status = answer.status;
  if (status == 400 || status == 404) return fail("not_on_server");
  if (status == 403) {
    // Stays null when the body is too long or unreadable; `member` then finds no code and the
    // answer falls through to "not_on_server".
    json body;
    if (!answer.body_over_limit) {
      if (auto read = service::api_answer(answer)) body = std::move(*read);
    }
    const json& code = member(body, "code");
    if (code.is_string() && code.get_ref<const std::string&>() == "download_quota") {
      const auto limit = whole_of(member(body, "limitBytes"));
      // With `limitBytes` 1000 and `resetsAt` 1700 this reads "download_quota 1000 1700". A
      // missing or negative limit becomes 0, so the text keeps its three parts.
      return fail("download_quota " + std::to_string(limit.value_or(0)) + " " + resets_text(member(body, "resetsAt")));
    }
    return fail("not_on_server");
  }
  if (status != 200) return fail("the server did not give the file (" + std::to_string(status) + ")");

  if (answer.body_over_limit) return fail("the server's answer has no address");
  auto read = service::api_answer(answer);
  if (!read) return fail(read.error());
  const json& url = member(*read, "url");
  if (!url.is_string()) return fail("the server's answer has no address");
  const auto& url_text = url.get_ref<const std::string&>();
  if (url_text.size() < 8 || url_text.size() > kAddressMostBytes || url_text.rfind("https://", 0) != 0) {
    return fail("the server's answer has no address");
  }
  const auto size = whole_of(member(*read, "sizeBytes"));
  // The announced size later sets the time limit and the byte count at which the sink stops, so an
  // implausible one is refused before any transfer begins.
  if (!size || *size == 0 || *size > sealed_size_bound(plain_size)) return fail("damaged");
  return DownloadAddress{url_text, *size};
}

void file_remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Status attachment_download(const DataLayout& layout, const service::KeyStore& keys, const AttachmentMeta& meta,
                           TransferEntry& progress) {
  // The id becomes part of a request address and of a file path below, so it is checked before
  // either is built.
  if (!attachment_id_valid(meta.id)) return fail("not_on_server");
  const fs::path cached = files_path(layout.root(), meta.id);
  {
    std::error_code ec;
    // Presence alone counts as a hit, and an error of the look-up counts as a miss. The digest is
    // not compared here; `attachment_open_plain` passes it along when it opens the file.
    if (fs::is_regular_file(cached, ec)) return {};
  }

  const std::string id = meta.id;
  auto asked = service::api_send(layout.root(), keys,
                                 [&id](const std::string& token) { return address_request(id, token); });
  if (!asked) return fail(asked.error());
  auto address = download_address(*asked, meta.size);
  if (!address) return fail(address.error());
  const std::uint64_t expected = address->size_bytes;

  progress.total.store(expected);
  progress.done.store(0);

  auto tmp = private_dir(layout.root(), "tmp");
  if (!tmp) return fail(tmp.error());
  auto random = chat::random_uuid();
  if (!random) return fail(random.error());
  // The random name gives two downloads of the same attachment a partial file each. `tmp` and
  // `files` share one root because the closing rename cannot cross file systems.
  const fs::path partial = *tmp / (*random + ".sealed");
  auto file = file_create_private(partial);
  if (!file) return fail(file.error());

  // The sink's own verdict: set when it stops the transfer.
  std::optional<std::string> stopped;
  std::uint64_t taken = 0;
  melvok_crypto::primitives::Sha256Hasher hasher;
  const int fd = file->get();

  // Built by hand, not with `api_request`: the access token that served for the address is not put
  // into the request to the file store.
  service::HttpRequest request;
  request.url = address->url;
  request.headers.push_back({"user-agent", service::user_agent()});
  request.time_limit = file_store_timeout(expected);
  request.body_limit = kAddressAnswerLimit;  // bodies of refusals only
  request.body_sink = [&](std::string_view piece) {
    taken += piece.size();
    // Tested before the piece is hashed or written, so the partial file never grows past the
    // announced size. A body that ends too early is left to the digest check.
    if (taken > expected) {
      stopped = "damaged";
      return false;
    }
    if (auto step = transfer_step(progress, piece.size()); !step) {
      stopped = step.error();
      return false;
    }
    hasher.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    if (auto wrote = write_all(fd, piece); !wrote) {
      stopped = wrote.error();
      return false;
    }
    return true;
  };

  const auto fetched = [&]() -> Status {
    const service::HttpClient client;
    auto answer = client.send(request);
    // Looked at before the client's own answer: when the sink stopped the transfer, its reason
    // ("cancelled", "damaged", a write error) is the one to report, not the broken request that
    // follows from it.
    if (stopped) return fail(*stopped);
    if (!answer) return fail("no connection to the file store: " + answer.error());
    if (answer->status != 200) return fail("not_on_server");
    if (!answer->body_error.empty()) return fail("the download stopped: " + answer->body_error);
    if (hasher.finish() != meta.sha256) return fail("damaged");
    // A write error can surface as late as the close, so its result is checked before the file
    // enters the cache. `release` gives up ownership first, or the descriptor would be closed
    // twice.
    if (::close(file->release()) != 0) return fail(errno_text(errno));
    auto files = private_dir(layout.root(), "files");
    if (!files) return fail(files.error());
    return file_move(partial, cached);
  }();
  // Closes the partial file on the paths that failed before the explicit close, ahead of its
  // removal.
  file = UniqueFd();
  if (!fetched) file_remove_quietly(partial);
  return fetched;
}

Result<Fetched> attachment_fetch(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                 const std::shared_ptr<Transfers>& transfers, std::string_view conversation,
                                 std::string_view message, std::uint64_t index,
                                 std::span<const std::string_view> kinds, std::string_view refusal) {
  auto meta = attachment_meta(messenger, layout, keys, conversation, message, index);
  if (!meta) return fail(std::move(meta.error()));
  // Refused before the claim and the download, so a wrong kind costs no transfer.
  if (!kinds.empty()) {
    bool accepted = false;
    for (const auto kind : kinds) accepted = accepted || meta->kind == kind;
    if (!accepted) return fail(std::string(refusal));
  }
  // For message "m1" and index 0 the key is "m1/0". The guard is a local until it moves into the
  // result, so each failure below gives the claim back.
  auto claim = transfer_claim(transfers, std::string(message) + "/" + std::to_string(index));
  if (!claim) return fail(std::move(claim.error()));
  if (auto fetched = attachment_download(layout, keys, *meta, claim->entry()); !fetched) {
    return fail(std::move(fetched.error()));
  }
  // Only success or failure of this second reading matters; the record returned is the first one.
  // When it fails, the sealed file stays in the cache.
  if (auto again = attachment_meta(messenger, layout, keys, conversation, message, index); !again) {
    return fail(std::move(again.error()));
  }
  return Fetched{std::move(*meta), std::move(*claim)};
}

Result<fs::path> attachment_open_plain(const DataLayout& layout, const AttachmentMeta& meta) {
  if (!attachment_id_valid(meta.id)) return fail("not_on_server");
  const fs::path sealed = files_path(layout.root(), meta.id);
  auto tmp = private_dir(layout.root(), "tmp");
  if (!tmp) return fail(tmp.error());
  auto random = chat::random_uuid();
  if (!random) return fail(random.error());
  const fs::path plain = *tmp / *random;
  const auto opened = melvok_crypto::attachment_open(sealed, plain, {meta.key.data(), meta.key.size()},
                                                     {meta.sha256.data(), meta.sha256.size()});
  if (!opened) {
    // It has to go, because `attachment_download` takes any file at this path as a hit and would
    // never fetch a good one.
    file_remove_quietly(sealed);
    file_remove_quietly(plain);
    return fail("damaged");
  }
  return plain;
}

}  // namespace melvok_desktop::files
