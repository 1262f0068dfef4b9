#pragma once
// Guarded web fetching: the only way the desktop opens an address that a person typed or
// pasted. Every address is checked before it is asked (its host resolved by us, every answer
// public); the connection is pinned to the checked addresses and the socket is refused for any
// other one, so a name that changes its answer between the check and the connection gets
// nowhere. Redirects are followed by hand, each hop checked again; sizes and times are bounded;
// no proxy, no cookies, no authorization, http and https only. Every failure is silent (none).
// All of it blocks: callers run it on blocking threads.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/follow.hpp"

namespace melvok_desktop::preview {

using IpAddress = boost::asio::ip::address;

// The two user-agent texts, tried in this order where a caller says so.
inline constexpr std::string_view preview_user_agent =
    "Mozilla/5.0 (compatible; MelvokLinkPreview/1.0; like WhatsApp/2 facebookexternalhit/1.1 Twitterbot/1.0)";
inline constexpr std::string_view kSecondUserAgent = "WhatsApp/2";
static_assert(preview_user_agent.size() == 103);

inline constexpr std::size_t kMaxAddresses = 16;
inline constexpr std::size_t kAddressMaxBytes = 2000;
inline constexpr std::size_t kImageLimit = 6291456;

// True when the IPv4 or IPv6 address is public.
bool public_address_check(const IpAddress& address);

// Resolves a host (an IPv6 literal without brackets) and port into addresses; none when the
// lookup fails.
using Resolver = std::function<std::optional<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;
// Whether an address (with its port) may be asked at all.
using AddressPolicy = std::function<bool(const IpAddress& address, std::uint16_t port)>;
// The last word before a socket is opened to an address that passed the checks.
using SocketGuard = std::function<bool(const IpAddress& address, std::uint16_t port)>;

// The system resolver: at most 16 distinct addresses, none when there are none.
std::optional<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port);

// The resolver of the process's fetcher: the system resolver's answer, none when it is empty
// or any address in it is not public.
struct WorldResolver {
  std::optional<std::vector<IpAddress>> operator()(const std::string& host, std::uint16_t port) const;
};

// The host and port an address asks (host without IPv6 brackets); none when the address is
// not an http or https address of at most 2000 bytes with a non-empty authority and no user part.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool literal_v6 = false;
};
std::optional<HostPort> address_host_port(std::string_view address);

// Resolves a reference against an address; none for an empty reference, a base without "://",
// a reference with a scheme other than http or https, or an answer over 2000 bytes.
std::optional<std::string> preview_url_join(std::string_view base, std::string_view reference);

// The answer of one guarded GET.
struct PageFetch {
  std::string content_type;  // lower case; empty when missing or not visible ASCII
  std::string body;
  std::string final_address;  // the address that answered, after redirects
};

// One fetcher: its resolver, its address policy and its socket guard. The program has one,
// `preview_client()`; only tests make others.
class Fetcher {
 public:
  Fetcher(Resolver resolver, AddressPolicy policy, SocketGuard guard);

  // The address check: a well-formed http(s) address whose host resolves, and every resolved
  // address admitted by the policy.
  bool url_check(std::string_view address) const;

  // A GET of at most six requests (the first and five redirects), each hop checked.
  std::optional<PageFetch> get(std::string_view address, std::string_view user_agent, std::string_view accept,
                               std::size_t limit, bool html_only) const;

  // A picture of at most 6 MiB whose first bytes are a known image type.
  std::optional<std::string> image_get(std::string_view address) const;

  // Where a short link leads (see follow.hpp).
  std::optional<std::string> short_link_follow(std::string_view address, const StillShort& still_short) const;

 private:
  struct Hop;
  // One request to `address`: none on a refused address or a failed request.
  std::optional<Hop> request(const std::string& address, std::string_view user_agent, std::string_view accept,
                             std::size_t limit, bool html_only, bool read_body) const;

  Resolver resolver_;
  AddressPolicy policy_;
  SocketGuard guard_;
};

// The process's fetcher: `WorldResolver`, public addresses only, and a socket guard that
// admits only public addresses. Built once, on first use; no variable, setting or command
// changes it.
const Fetcher& preview_client();

// The operations on the process's fetcher.
bool preview_url_check(std::string_view address);
std::optional<PageFetch> preview_get(std::string_view address, std::string_view user_agent, std::string_view accept,
                                     std::size_t limit, bool html_only);
std::optional<std::string> preview_image_get(std::string_view address);

// The short-link follow on a given fetcher.
std::optional<std::string> short_link_follow(const Fetcher& fetcher, std::string_view address,
                                             const StillShort& still_short);

}  // namespace melvok_desktop::preview
