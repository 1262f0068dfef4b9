/*
 * Fetches pages and images over HTTP with libcurl and opens sockets only to addresses that were
 * resolved and approved beforehand. Redirects are walked by hand: for each hop the address is
 * checked, then requested with a fresh resolution whose results are pinned into libcurl and
 * compared again when the socket opens. The libcurl callbacks fill a Transfer that lives for one
 * request, and what remains of it is handed back as a Hop. The resolver, policy and guard are
 * given at construction, and the free functions at the end share one fetcher that admits public
 * addresses only.
 */
#include "preview/fetch.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "files/image_mime.hpp"

namespace melvok_desktop::preview {
namespace {

constexpr std::size_t kRequestsMax = 6;  // the first request and at most five redirects
constexpr std::size_t kPiece = 8192;
constexpr std::size_t kBufferStart = 98304;
// Time limits hold for one request, not for a chain of redirects: six requests may take up to six
// times 8000 ms, name resolution by our own resolver not included.
constexpr long kWholeMs = 8000;
constexpr long kConnectMs = 4000;
constexpr long kReadStallSeconds = 5;

// False for address blocks that are not reachable as ordinary public hosts, such as private,
// loopback, link-local, documentation and multicast ones. The masks test a range of the second
// byte: with 172.20 the value 20 & 0xF0 is 16, so 172.16 to 172.31 are refused and 172.32 passes;
// 100.64 to 100.127 and 198.18 to 198.19 work alike.
bool v4_public(const std::array<unsigned char, 4>& b) {
  const unsigned a = b[0], c = b[1], d = b[2];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && (c & 0xC0) == 64) return false;
  if (a == 169 && c == 254) return false;
  if (a == 172 && (c & 0xF0) == 16) return false;
  if (a == 192 && c == 0 && (d == 0 || d == 2)) return false;
  if (a == 192 && c == 168) return false;
  if (a == 198 && (c & 0xFE) == 18) return false;
  if (a == 198 && c == 51 && d == 100) return false;
  if (a == 203 && c == 0 && d == 113) return false;
  return true;
}

bool all_zero(std::span<const unsigned char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char x) { return x == 0; });
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// ASCII only and independent of the locale, which is what host names, header names and tags need;
// other bytes pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool same_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Visible ASCII with the tab.
bool visible_ascii(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7E.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint16_t> port_number(std::string_view digits) {
  // Five digits always fit into an unsigned, so only the range check below has to catch values
  // such as 70000. An explicit "0" is refused as well.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end pointer must reach the last digit, otherwise "80x" would pass as 80.
  if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The position of the case-blind "</head>" in `body` from `from`, or npos.
std::size_t head_end_find(std::string_view body, std::size_t from) {
  static constexpr std::string_view kTag = "</head>";
  // Written as i + size <= body size so that a body shorter than the tag ends the loop at once; a
  // subtraction would wrap around.
  for (std::size_t i = from; i + kTag.size() <= body.size(); ++i) {
    if (same_ascii_case(body.substr(i, kTag.size()), kTag)) return i;
  }
  return std::string_view::npos;
}

void curl_once() {
  // curl_global_init must run before other libcurl use and its set-up should happen once, however
  // many fetchers are constructed and on whichever threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string handed out by curl_url_get, which has to be released with curl_free; a null
// pointer is fine there, so early returns need no extra care.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// Whether libcurl reads the same host and port from the address as we do.
bool curl_reads_same(const std::string& address, const HostPort& ours) {
  // The checks work on our own reading of the address, but libcurl connects by its reading. If the
  // two differ in host or port, the approved addresses would belong to another host than the one
  // contacted, so the request is refused.
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  CurlText host, port;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return false;
  // CURLU_DEFAULT_PORT makes libcurl fill in 443 or 80 when the address names no port, matching
  // the defaults of address_host_port.
  if (curl_url_get(url.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK) return false;
  std::string_view h = host.text;
  if (ours.literal_v6) {
    // libcurl returns an IPv6 host in brackets while HostPort holds it without them, so they come
    // off before the comparison.
    if (h.size() < 2 || h.front() != '[' || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  }
  const auto p = port_number(port.text);
  return same_ascii_case(h, ours.host) && p && *p == ours.port;
}

// Copies the bytes out of the system structure and turns the port into host order. Families other
// than IPv4 and IPv6, and a null pointer, give none.
std::optional<std::pair<IpAddress, std::uint16_t>> socket_address(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    boost::asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &in->sin_addr, 4);
    return std::pair{IpAddress(boost::asio::ip::address_v4(b)), ntohs(in->sin_port)};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    boost::asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &in6->sin6_addr, 16);
    // The scope id is kept because it takes part in comparing addresses: the same bytes on another
    // interface are a different address.
    return std::pair{IpAddress(boost::asio::ip::address_v6(b, in6->sin6_scope_id)), ntohs(in6->sin6_port)};
  }
  return std::nullopt;
}

}  // namespace

// Decides by the IPv4 rules wherever an IPv6 address merely carries an IPv4 one in its last four
// bytes; otherwise a private IPv4 address could be written in IPv6 form and pass.
bool public_address_check(const IpAddress& address) {
  if (address.is_v4()) return v4_public(address.to_v4().to_bytes());
  const auto b = address.to_v6().to_bytes();
  const std::span<const unsigned char> s(b.data(), b.size());
  const std::array<unsigned char, 4> tail{b[12], b[13], b[14], b[15]};
  if (all_zero(s.subspan(0, 10)) && b[10] == 0xFF && b[11] == 0xFF) return v4_public(tail);
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B;
  // The eight bytes between prefix and tail must be zero; an address with this prefix and anything
  // else there is refused, whatever its tail.
  if (nat64) return all_zero(s.subspan(4, 8)) && v4_public(tail);
  // Covers the unspecified address, the loopback ::1 and the other forms with twelve leading zero
  // bytes.
  if (all_zero(s.subspan(0, 12))) return false;
  // The mask drops the lowest bit, so both 0xFC and 0xFD match, the unique local range. The next
  // test keeps the top two bits of the second byte: 0xFE with 0x80 to 0xBF is link-local.
  if ((b[0] & 0xFE) == 0xFC) return false;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;
  if (b[0] == 0xFF) return false;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;
  return true;
}

// Asks the system for both address families and blocks until it answers. The result keeps the
// system's order, has no duplicates, holds at most kMaxAddresses entries and is never an empty
// list: failure and emptiness both give none.
std::optional<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::vector<IpAddress> out;
  for (const addrinfo* a = found; a != nullptr && out.size() < kMaxAddresses; a = a->ai_next) {
    auto read = socket_address(a->ai_addr);
    if (read && std::find(out.begin(), out.end(), read->first) == out.end()) out.push_back(read->first);
  }
  freeaddrinfo(found);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<IpAddress>> WorldResolver::operator()(const std::string& host, std::uint16_t port) const {
  auto found = system_resolve(host, port);
  // One address that is not public rejects the whole host, rather than being filtered out, so a
  // mixed answer is never partly used.
  if (!found || !std::all_of(found->begin(), found->end(), [](const IpAddress& a) { return public_address_check(a); })) {
    return std::nullopt;
  }
  return found;
}

std::optional<HostPort> address_host_port(std::string_view address) {
  if (address.size() < 7 || address.size() > kAddressMaxBytes) return std::nullopt;
  const bool https = starts_with(address, "https://");
  if (!https && !starts_with(address, "http://")) return std::nullopt;
  std::string_view authority = address.substr(address.find("://") + 3);
  // When no delimiter is found, find_first_of gives npos and substr takes the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  HostPort out;
  std::string_view port_text;
  // An IPv6 literal contains colons itself, so its end is the closing bracket and only a colon
  // straight after it may start a port.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    out.literal_v6 = true;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    // Text after the last colon is a port only when it is non-empty and all digits; otherwise the
    // whole authority stays the host.
    const bool has_port = colon != std::string_view::npos && colon + 1 < authority.size() &&
                          std::all_of(authority.begin() + colon + 1, authority.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (has_port) {
      out.host = std::string(authority.substr(0, colon));
      port_text = authority.substr(colon + 1);
    } else {
      out.host = std::string(authority);
    }
  }
  if (out.host.empty()) return std::nullopt;
  if (port_text.empty()) {
    out.port = https ? 443 : 80;
  } else {
    auto p = port_number(port_text);
    if (!p) return std::nullopt;
    out.port = *p;
  }
  return out;
}

std::optional<std::string> preview_url_join(std::string_view base, std::string_view reference) {
  {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!reference.empty() && space(reference.front())) reference.remove_prefix(1);
    while (!reference.empty() && space(reference.back())) reference.remove_suffix(1);
  }
  if (reference.empty()) return std::nullopt;
  const std::size_t sep = base.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = base.substr(0, sep);
  std::string_view rest = base.substr(sep + 3);
  const std::size_t auth_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, auth_end);
  std::string_view path = rest.substr(auth_end);
  // Query and fragment go first, since a slash inside them would otherwise be taken for the last
  // directory.
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  std::string out;
  if (starts_with(reference, "http://") || starts_with(reference, "https://")) {
    out = std::string(reference);
  } else if (starts_with(reference, "//")) {
    out = std::string(scheme) + "://" + std::string(reference.substr(2));
  } else if (reference.front() == '/') {
    // This and the "//" case must come before the colon test, because a path or query may hold a
    // colon legitimately.
    out = std::string(scheme) + "://" + std::string(authority) + std::string(reference);
  } else if (reference.find(':') != std::string_view::npos) {
    // A colon here is taken as another scheme, as in "data:" or "mailto:", and such a reference
    // has no web address.
    return std::nullopt;
  } else {
    const std::size_t last = path.rfind('/');
    const std::string_view dir = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
    out = std::string(scheme) + "://" + std::string(authority) + std::string(dir) + "/" + std::string(reference);
  }
  if (out.size() > kAddressMaxBytes) return std::nullopt;
  return out;
}

// ---- the fetcher ----

struct Fetcher::Hop {
  long status = 0;
  std::string content_type;
  std::optional<std::string> location;  // raw, trimmed
  std::string body;
  bool overflow = false;  // more than the limit without the html-only flag
};

namespace {

// What one transfer's callbacks share.
struct Transfer {
  // The pointers are borrowed from request(), so what they point to must stay alive and in place
  // until curl_easy_perform returns. `easy` is there so that the body callback can ask for the
  // status.
  CURL* easy = nullptr;
  const std::vector<IpAddress>* allowed = nullptr;
  std::uint16_t port = 0;
  const AddressPolicy* policy = nullptr;
  const SocketGuard* guard = nullptr;
  std::size_t limit = 0;
  bool html_only = false;
  bool read_body = true;
  // Ending a transfer early makes libcurl report a write error; this flag lets request() tell that
  // from a real failure.
  bool stopped = false;  // we ended the transfer on purpose
  bool headers_seen = false;
  std::optional<std::string> content_type_raw;
  std::optional<std::string> location_raw;
  std::string body;
  bool overflow = false;
};

// The last check before a connection, made on the very address libcurl is about to use. Port and
// address must match the approved resolution, and policy and guard must both agree.
// CURL_SOCKET_BAD refuses this attempt without creating a socket.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr) return CURL_SOCKET_BAD;
  const auto read = socket_address(&address->addr);
  if (!read) return CURL_SOCKET_BAD;
  const auto& [ip, port] = *read;
  if (port != t->port) return CURL_SOCKET_BAD;
  if (std::find(t->allowed->begin(), t->allowed->end(), ip) == t->allowed->end()) return CURL_SOCKET_BAD;
  if (!(*t->policy)(ip, port) || !(*t->guard)(ip, port)) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called once for each header line, the status line included. Names are compared in lower case and
// the first of several equal headers wins. Returning anything but the full size would abort the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (starts_with(line, "HTTP/")) {  // a new answer: forget the headers of an interim one
    t->content_type_raw.reset();
    t->location_raw.reset();
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = lowered(trimmed(line.substr(0, colon)));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (name == "content-type" && !t->content_type_raw) t->content_type_raw = std::string(value);
  if (name == "location" && !t->location_raw) t->location_raw = std::string(value);
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The first piece of the body arrives after the final headers, so this is the point to decide
  // whether the body is wanted at all. An unwanted one ends here with nothing stored.
  if (!t->headers_seen) {
    t->headers_seen = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool html = t->content_type_raw && lowered(*t->content_type_raw).find("html") != std::string::npos;
    if (!t->read_body || status < 200 || status > 299 || (t->html_only && !html)) {
      t->stopped = true;
      return 0;
    }
    t->body.reserve(kBufferStart);
  }
  const std::size_t before = t->body.size();
  t->body.append(data, n);
  // The search restarts a little before the new piece because the tag may be split over two: with
  // "</he" at the end of one and "ad>" at the start of the next, stepping back 8 bytes covers the
  // join, and earlier bytes need no second look.
  if (t->html_only && head_end_find(t->body, before >= 8 ? before - 8 : 0) != std::string_view::npos) {
    t->stopped = true;
    if (t->body.size() > t->limit) t->body.resize(t->limit);
    return 0;
  }
  // A body of exactly `limit` bytes is accepted. One byte more cuts a page to the limit, since its
  // beginning is still useful, but marks other content as overflowing, since a cut image would be
  // broken.
  if (t->body.size() > t->limit) {
    t->stopped = true;
    if (t->html_only) {
      t->body.resize(t->limit);
    } else {
      t->overflow = true;
    }
    return 0;
  }
  return n;
}

}  // namespace

Fetcher::Fetcher(Resolver resolver, AddressPolicy policy, SocketGuard guard)
    : resolver_(std::move(resolver)), policy_(std::move(policy)), guard_(std::move(guard)) {
  curl_once();
}

// Resolves the host, so it can block. Every resolved address must satisfy the policy, and a
// resolver that returns an empty list counts as a failure.
bool Fetcher::url_check(std::string_view address) const {
  const auto hp = address_host_port(address);
  if (!hp) return false;
  const auto found = resolver_(hp->host, hp->port);
  if (!found || found->empty()) return false;
  return std::all_of(found->begin(), found->end(), [&](const IpAddress& a) { return policy_(a, hp->port); });
}

// Performs one request and never follows a redirect. It gives a Hop for an answer of whatever
// status, with the body kept only for 2xx; none means that the address was refused or no usable
// answer came.
std::optional<Fetcher::Hop> Fetcher::request(const std::string& address, std::string_view user_agent,
                                             std::string_view accept, std::size_t limit, bool html_only,
                                             bool read_body) const {
  const auto hp = address_host_port(address);
  if (!hp || !curl_reads_same(address, *hp)) return std::nullopt;
  // The connection's own resolution: checked again, and the only addresses the socket may reach.
  auto found = resolver_(hp->host, hp->port);
  if (!found || found->empty()) return std::nullopt;
  // The cut comes before the policy check, so the addresses checked are exactly those that are
  // pinned and allowed to the socket.
  if (found->size() > kMaxAddresses) found->resize(kMaxAddresses);
  for (const IpAddress& a : *found) {
    if (!policy_(a, hp->port)) return std::nullopt;
  }
  boost::system::error_code literal_error;
  (void)boost::asio::ip::make_address(hp->host, literal_error);
  const bool literal = !literal_error;
  // A host that is already an IP address has to resolve to itself alone.
  if (literal && (found->size() != 1 || found->front() != boost::asio::ip::make_address(hp->host))) return std::nullopt;

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::nullopt;
  CURL* c = easy.get();
  Transfer t;
  t.easy = c;
  t.allowed = &*found;
  t.port = hp->port;
  t.policy = &policy_;
  t.guard = &guard_;
  t.limit = limit;
  t.html_only = html_only;
  t.read_body = read_body;

  std::unique_ptr<curl_slist, ListFree> pins;
  // Names are pinned so that libcurl does not resolve them on its own and possibly get other
  // addresses. The entry reads "host:443:v4,[v6]", with IPv6 in brackets; a literal needs no
  // lookup and so no pin.
  if (!literal) {
    std::string entry = hp->host + ":" + std::to_string(hp->port) + ":";
    for (std::size_t i = 0; i < found->size(); ++i) {
      const IpAddress& a = (*found)[i];
      if (i > 0) entry += ",";
      entry += a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    }
    pins.reset(curl_slist_append(nullptr, entry.c_str()));
    if (!pins) return std::nullopt;
  }
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const std::string& h : {"user-agent: " + std::string(user_agent), "accept: " + std::string(accept)}) {
    // A failed append returns null and leaves the old list intact, still owned by `headers`. After
    // success the returned pointer stands for the whole list, so the old ownership is released
    // first; resetting directly would free that same list.
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next == nullptr) return std::nullopt;
    (void)headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are returned to the caller, which has to check each new address before it is
  // requested.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
  // An empty proxy also overrides proxy settings from the environment. Through a proxy the socket
  // would go to the proxy's address and the host's own address could not be checked.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // libcurl must not use signals for timeouts, as they are unreliable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kWholeMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectMs);
  // Less than one byte per second over five seconds ends the transfer before the whole time limit
  // is used up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadStallSeconds);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kPiece));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (pins) curl_easy_setopt(c, CURLOPT_RESOLVE, pins.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return std::nullopt;  // no answer: refused, unreachable, timed out before the head
  if (code != CURLE_OK && !t.stopped) {
    // A read error after some bytes of a page keeps what was read; anything else fails.
    if (status < 200 || status > 299 || t.body.empty()) return std::nullopt;
  }
  Hop hop;
  hop.status = status;
  // A type with bytes outside visible ASCII is left empty, which get() treats as not HTML when
  // only HTML is wanted.
  if (t.content_type_raw && visible_ascii(*t.content_type_raw)) hop.content_type = lowered(*t.content_type_raw);
  hop.location = t.location_raw;
  hop.body = std::move(t.body);
  hop.overflow = t.overflow;
  return hop;
}

namespace {

// Where a redirect answer leads: its location joined to the address that answered; none for a
// missing location or one with a byte outside visible ASCII.
std::optional<std::string> redirect_next(const std::string& current, const std::optional<std::string>& location) {
  if (!location || !visible_ascii(*location)) return std::nullopt;
  return preview_url_join(current, *location);
}

}  // namespace

// Walks at most six requests and returns the first 2xx answer together with the address that gave
// it, which may differ from the one asked for. A redirect without a usable location, another
// status, an empty or overflowing body, or a sixth redirect gives none.
std::optional<PageFetch> Fetcher::get(std::string_view address, std::string_view user_agent, std::string_view accept,
                                      std::size_t limit, bool html_only) const {
  std::string current(address);
  for (std::size_t i = 0; i < kRequestsMax; ++i) {
    // Repeated for every hop, since a redirect can lead to a host that has not been checked.
    if (!url_check(current)) return std::nullopt;
    auto hop = request(current, user_agent, accept, limit, html_only, true);
    if (!hop) return std::nullopt;
    if (hop->status >= 300 && hop->status <= 399) {
      auto next = redirect_next(current, hop->location);
      if (!next) return std::nullopt;
      current = std::move(*next);
      continue;
    }
    if (hop->status < 200 || hop->status > 299) return std::nullopt;
    if (html_only && hop->content_type.find("html") == std::string::npos) return std::nullopt;
    if (hop->overflow || hop->body.empty()) return std::nullopt;
    return PageFetch{std::move(hop->content_type), std::move(hop->body), std::move(current)};
  }
  return std::nullopt;
}

std::optional<std::string> Fetcher::image_get(std::string_view address) const {
  auto page = get(address, preview_user_agent, "image/*", kImageLimit, false);
  if (!page) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(page->body.data());
  // The bytes themselves must be recognised as an image; the content type the server sent is not
  // consulted.
  if (!files::image_mime_sniff(std::span<const std::uint8_t>(bytes, page->body.size()))) return std::nullopt;
  return std::move(page->body);
}

// Stops at the first address that `still_short` no longer accepts as short, and returns it without
// requesting it. A 2xx answer from an address that is still short returns that address, so the
// caller has to look at the result again.
std::optional<std::string> Fetcher::short_link_follow(std::string_view address, const StillShort& still_short) const {
  std::string current(address);
  for (std::size_t i = 0; i < kRequestsMax; ++i) {
    if (!url_check(current)) return std::nullopt;
    if (!still_short(current)) return current;
    // Only status and location matter here, so the body is refused at its first piece and the
    // limit of 1 never comes into play.
    auto hop = request(current, preview_user_agent, "text/html", 1, false, false);
    if (!hop) return std::nullopt;
    if (hop->status >= 300 && hop->status <= 399) {
      auto next = redirect_next(current, hop->location);
      if (!next) return std::nullopt;
      current = std::move(*next);
      continue;
    }
    if (hop->status >= 200 && hop->status <= 299) return current;
    return std::nullopt;
  }
  return std::nullopt;
}

// Built on first use, which the language makes thread-safe, and shared from then on. Its methods
// are const and each request creates its own libcurl handle, so no transfer state is shared
// between callers.
const Fetcher& preview_client() {
  static const Fetcher fetcher = [] {
    // Older test setups named a preview host here; the variable is read and its value changes
    // nothing: the guard always applies.
    (void)std::getenv("MELVOK_DESKTOP_TEST_PREVIEW_HOST");
    const auto public_only = [](const IpAddress& a, std::uint16_t) { return public_address_check(a); };
    // The same rule serves as policy for resolved addresses and as guard at the opening of the
    // socket.
    return Fetcher(WorldResolver{}, public_only, public_only);
  }();
  return fetcher;
}

bool preview_url_check(std::string_view address) { return preview_client().url_check(address); }

std::optional<PageFetch> preview_get(std::string_view address, std::string_view user_agent, std::string_view accept,
                                     std::size_t limit, bool html_only) {
  return preview_client().get(address, user_agent, accept, limit, html_only);
}

std::optional<std::string> preview_image_get(std::string_view address) { return preview_client().image_get(address); }

// Takes the fetcher from the caller, so the same walk can run with another resolver, policy and
// guard than the shared one.
std::optional<std::string> short_link_follow(const Fetcher& fetcher, std::string_view address,
                                             const StillShort& still_short) {
  return fetcher.short_link_follow(address, still_short);
}

std::optional<std::string> short_link_follow(std::string_view address, const StillShort& still_short) {
  return preview_client().short_link_follow(address, still_short);
}

}  // namespace melvok_desktop::preview
