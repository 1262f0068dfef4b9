#pragma once
// Reading one link into the card the page shows for it: links of the video site through its
// oEmbed endpoint, every other link from the page's own head (meta tags and the title). Only
// the guarded fetches are used. Blocking.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/fetch.hpp"

namespace melvok_desktop::preview {

inline constexpr std::size_t kPageLimit = 1048576;
inline constexpr std::size_t kTitleMax = 200;
inline constexpr std::size_t kDescMax = 300;
inline constexpr std::size_t kSiteMax = 60;

struct LinkPreview {
  std::string url;  // the link exactly as given
  std::optional<std::string> title;
  std::optional<std::string> desc;
  std::optional<std::string> site;
  std::optional<std::string> image;  // picture bytes
  bool video = false;
};

struct HostPath {
  std::string host;  // lower case, without port or IPv6 brackets
  std::string path;
};

// The host and path of an address; none without "://".
std::optional<HostPath> url_host_path(std::string_view address);

// The charset a text names ("charset=..."), in lower case.
std::optional<std::string> charset_of(std::string_view text);

// Character references replaced in one pass, then white space runs made single spaces and the
// ends trimmed.
std::string entities_decode(std::string_view text);

// The body as UTF-8 by its charset (windows-1251, Latin-1 and its kin, else UTF-8 with bad
// sequences replaced).
std::string body_decode(std::string_view body, std::string_view charset);

// Whether a link is one of the video site's (read through its oEmbed endpoint).
bool video_site_link(std::string_view link);

// The oEmbed address asked for a video-site link.
std::string oembed_address(std::string_view link);

// The card of an oEmbed answer with its picture candidates in order; none when the answer is
// not a JSON object.
struct OembedCard {
  std::optional<std::string> title;
  std::optional<std::string> desc;
  std::vector<std::string> image_addresses;
};
std::optional<OembedCard> oembed_card_read(std::string_view body);

// The card of one page answer (before cutting and the picture), with its picture address.
struct PageCard {
  std::optional<std::string> title;
  bool title_from_meta = false;  // from "og:title" or "twitter:title"
  std::optional<std::string> desc;
  std::optional<std::string> site;
  std::optional<std::string> image_address;
  bool video = false;
};
PageCard page_card_read(const PageFetch& page);

// The card of a link, or none when there is nothing to show.
std::optional<LinkPreview> preview_page_read(const Fetcher& fetcher, std::string_view link);
std::optional<LinkPreview> preview_page_read(std::string_view link);

}  // namespace melvok_desktop::preview
