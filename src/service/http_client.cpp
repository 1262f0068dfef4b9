#include "service/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "base/clock.hpp"

namespace melvok_desktop::service {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// ---- the extra CA bundle -------------------------------------------------------------

std::mutex ca_mutex;
std::optional<std::string>& ca_override() {
  static std::optional<std::string> value;
  return value;
}

// ---- URL helpers ----------------------------------------------------------------------

struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  std::optional<std::string> get(CURLUPart part, unsigned int flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string text(out);
    curl_free(out);
    return text;
  }
};

bool http_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// ---- libcurl callbacks ----------------------------------------------------------------

struct Transfer {
  HttpAnswer answer;
  std::size_t limit = kAnswerLimit;
  CURL* handle = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool to_sink = false;  // the final answer is a 2xx one and a sink takes its body
  bool sink_stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->to_sink) {
    if (!(*transfer->sink)(std::string_view(data, bytes))) {
      transfer->sink_stopped = true;
      return 0;
    }
    return bytes;
  }
  auto& body = transfer->answer.body;
  if (body.size() + bytes > transfer->limit) {
    // Stop reading: the caller only learns that the body was too long.
    transfer->answer.body_over_limit = true;
    return 0;
  }
  body.append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after an interim 1xx answer): forget the previous headers.
    transfer->answer.headers.clear();
    return bytes;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of a head: the body follows unless this was an interim answer.
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      transfer->answer.body_started = true;
      transfer->to_sink = transfer->sink != nullptr && *transfer->sink && status < 300;
    }
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    transfer->answer.headers.push_back({lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return bytes;
}

CURLcode on_ssl_context(CURL*, void* ssl_context, void*) {
  // Trust the extra bundle in addition to the system roots that libcurl has loaded.
  const std::string bundle = extra_ca_file();
  if (!bundle.empty()) {
    SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(ssl_context), bundle.c_str(), nullptr);
    ERR_clear_error();
  }
  return CURLE_OK;
}

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

bool redirect_status(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::string> url_origin(std::string_view url) {
  UrlHandle h;
  if (curl_url_set(h.u, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = h.get(CURLUPART_SCHEME);
  auto host = h.get(CURLUPART_HOST);
  auto port = h.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  const std::string s = lower(*scheme);
  if (!http_scheme(s) || host->empty()) return std::nullopt;
  return s + "://" + lower(*host) + ":" + *port;
}

std::optional<std::string> redirect_target(std::string_view from_url, std::string_view location) {
  UrlHandle h;
  if (curl_url_set(h.u, CURLUPART_URL, std::string(from_url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(h.u, CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto target = h.get(CURLUPART_URL);
  if (!target || !url_origin(*target)) return std::nullopt;
  return target;
}

std::optional<std::string> redirect_refusal(std::string_view from_url, std::string_view next_url, std::string_view first_url,
                                            bool with_body) {
  const auto from = url_origin(from_url);
  const auto next = url_origin(next_url);
  const auto first = url_origin(first_url);
  if (!from || !next || !first) return std::string("the service redirected to an unusable address");
  if (from->starts_with("https://") && !next->starts_with("https://")) {
    return std::string("the service redirected from https to plain http");
  }
  if (with_body && *next != *first) return std::string("the service redirected a request with a body to another origin");
  return std::nullopt;
}

bool redirect_keeps_credentials(std::string_view first_url, std::string_view next_url) {
  const auto first = url_origin(first_url);
  const auto next = url_origin(next_url);
  return first && next && *first == *next && next->starts_with("https://");
}

std::string extra_ca_file() {
  std::lock_guard lock(ca_mutex);
  if (ca_override()) return *ca_override();
#ifdef MELVOK_DEV_CA
  return MELVOK_DEV_CA;
#else
  return {};
#endif
}

void test_hooks::set_extra_ca_file(std::string path) {
  std::lock_guard lock(ca_mutex);
  ca_override() = std::move(path);
}

// ---- the client -----------------------------------------------------------------------

struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  static constexpr std::size_t kMaxIdle = 8;

  Pool() {
    curl_global_once();
    // Name lookups and TLS sessions are shared between handles; connections are not (libcurl
    // does not support one connection cache used by several threads at once), each idle
    // handle keeps its own.
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient() : pool_(std::make_unique<Pool>()) {}
HttpClient::~HttpClient() = default;

namespace {

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
  const auto& progress = *static_cast<const std::function<bool(std::uint64_t, std::uint64_t)>*>(user);
  return progress(static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0)),
                  static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)))
             ? 0
             : 1;
}

size_t on_read(char* into, size_t size, size_t count, void* user) {
  auto& source = *static_cast<const HttpRequest::BodySource*>(user);
  const auto n = source.read(into, size * count);
  if (!n) return CURL_READFUNC_ABORT;
  return std::min(*n, size * count);
}

Result<HttpAnswer> perform(CURL* h, CURLSH* share, const HttpRequest& request, long time_left_ms) {
  curl_easy_reset(h);
  Transfer transfer;
  transfer.limit = request.body_limit;
  transfer.handle = h;
  transfer.sink = &request.body_sink;
  std::array<char, CURL_ERROR_SIZE> error{};

  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, time_left_ms));
  if (request.connect_limit) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(request.connect_limit->count())));
  }
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.upload_progress) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.upload_progress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  SList headers;
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    has_content_type = has_content_type || iequals(header.name, "content-type");
    headers.add(header.name + ": " + header.value);
  }
  headers.add("Expect:");
  const bool streams_body = request.body_source && !request.body;
  if ((request.body || streams_body) && !has_content_type) headers.add("Content-Type:");  // no form type of libcurl's own
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (streams_body) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_source->length));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &*request.body_source);
    if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "POST" || !request.body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  // Unhook our buffers from the handle before it goes back to the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (code == CURLE_ABORTED_BY_CALLBACK || transfer.sink_stopped) return fail("the transfer was stopped");
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.answer.body_over_limit)) {
    std::string text = error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(code));
    // A body that breaks off after a sink began taking it: the caller hears it as such.
    if (!transfer.to_sink) return fail(std::move(text));
    transfer.answer.body_error = std::move(text);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.answer.status = static_cast<std::uint16_t>(status);
  transfer.answer.url = request.url;
  return std::move(transfer.answer);
}

}  // namespace

Result<HttpAnswer> HttpClient::send(const HttpRequest& first) const {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + (first.time_limit ? *first.time_limit : clock().scale(kRequestTimeLimit));
  HttpRequest request = first;
  for (int hop = 0;; ++hop) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return fail("the time limit of the request was reached");
    CURL* h = pool_->take();
    if (h == nullptr) return fail("the HTTP client could not be made");
    auto answer = perform(h, pool_->share, request, static_cast<long>(left));
    pool_->give_back(h);
    if (!answer) return answer;
    const auto location = answer->header("location");
    if (!redirect_status(answer->status) || !location) return answer;
    if (hop == kMaxRedirects) return fail("more than " + std::to_string(kMaxRedirects) + " redirects");
    auto next = redirect_target(request.url, *location);
    if (!next) return fail("the service redirected to an unusable address");

    const bool to_get = (answer->status == 303 && request.method != "HEAD") ||
                        ((answer->status == 301 || answer->status == 302) && request.method == "POST");
    if (to_get) {
      request.method = "GET";
      request.body.reset();
      request.body_source.reset();
      std::erase_if(request.headers, [](const Header& header) { return iequals(header.name, "content-type"); });
    }
    const bool with_body = request.body.has_value() || request.body_source.has_value();
    if (auto refused = redirect_refusal(request.url, *next, first.url, with_body)) return fail(*refused);
    if (request.body_source && !request.body) return fail("the service redirected a request whose body cannot be sent again");
    if (!redirect_keeps_credentials(first.url, *next)) {
      std::erase_if(request.headers, [](const Header& header) {
        return iequals(header.name, "authorization") || iequals(header.name, "cookie");
      });
    }
    request.url = std::move(*next);
  }
}

}  // namespace melvok_desktop::service
