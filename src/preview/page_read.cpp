/*
 * Turns a pasted link into a link preview by one of two routes. A video page link is answered from
 * the site's oEmbed JSON; any other link is fetched as HTML, decoded to UTF-8, searched for meta
 * tags and reduced to a card. The steps depend on their order: the character set is found before
 * decoding, the tags are read from decoded text, and texts are cut after their entities are
 * decoded, so a cut cannot split a reference. The picture is fetched last, and a preview without
 * one is still returned. Network access goes through the given fetcher, so the reading blocks; the
 * only shared state is the expressions and the entity table, built on first use.
 */
#include "preview/page_read.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/utf8.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::preview {
namespace {

// The video site: its short-link host, its four other hosts and its oEmbed endpoint.
constexpr std::string_view kVideoShortHost = "youtu.be";
constexpr std::array<std::string_view, 4> kVideoHosts = {"youtube.com", "m.youtube.com", "music.youtube.com",
                                                         "youtube-nocookie.com"};
constexpr std::string_view kOembedEndpoint = "https://www.youtube.com/oembed";
constexpr std::string_view kVideoSiteName = "YouTube";
// The short-video site's and the photo-sharing site's domains.
constexpr std::string_view kShortVideoDomain = "tiktok.com";
constexpr std::string_view kPhotoDomain = "instagram.com";

constexpr std::string_view kPageAccept = "text/html,application/xhtml+xml";

// The expressions, compiled once (function-local statics are built under a guard).
const RE2& charset_re() {
  // RE2's \s covers ASCII only, so \p{Z} adds the Unicode spaces. The optional quote lets one
  // expression serve both a Content-Type header and a meta tag.
  static const RE2 re(R"re((?i)charset[\s\p{Z}]*=[\s\p{Z}]*["']?([A-Za-z0-9_\-]+))re");
  return re;
}
const RE2& meta_re() {
  // The \b keeps longer names such as <metadata> out. The negated class also matches newlines, so
  // a tag may span several lines.
  static const RE2 re(R"re((?i)(<meta\b[^>]*>))re");
  return re;
}
const RE2& attribute_re() {
  // Group 1 is the name; the value lands in group 2 (double quotes), 3 (single quotes) or 4
  // (bare), and meta_read depends on this numbering.
  static const RE2 re(R"re(([A-Za-z_:.\-]+)[\s\p{Z}]*=[\s\p{Z}]*(?:"([^"]*)"|'([^']*)'|([^\s\p{Z}"'>]+)))re");
  return re;
}
const RE2& title_re() {
  // The s flag lets the title span lines, and the lazy group stops at the first closing tag.
  static const RE2 re(R"re((?is)<title\b[^>]*>(.*?)</title>)re");
  return re;
}
const RE2& thumbnail_re() {
  // Captures up to and including the slash after the path part that follows /vi/:
  // ".../vi/abc/default.jpg" gives ".../vi/abc/", ready for another file name.
  static const RE2 re(R"re(^(.*/vi/[^/]+/))re");
  return re;
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // Changes ASCII letters alone, whatever the locale; bytes of multi-byte UTF-8 characters pass
  // through untouched.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The first n characters of valid UTF-8.
std::string cut(std::string_view text, std::size_t n) {
  // i counts bytes while count counts characters, so the cut falls between characters: one
  // character of "é!" is two bytes.
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    if (!utf8::next(text, i)) break;
  }
  return std::string(text.substr(0, i));
}

// Lets callers treat a present text as one that has something in it.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string latin1_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // A Latin-1 byte is its own code point, so every input decodes and the result is valid UTF-8.
  for (unsigned char b : bytes) utf8::append(out, b);
  return out;
}

char32_t cp1251(unsigned char b) {
  if (b < 0x80) return b;
  // The Cyrillic letters lie in one block in both sets: 0xC0 + 0x350 = 0x410 and 0xFF + 0x350 =
  // 0x44F.
  if (b >= 0xC0) return b + 0x350;
  switch (b) {
    case 0x85: return 0x2026;
    case 0x91: return 0x2018;
    case 0x92: return 0x2019;
    case 0x93: return 0x201C;
    case 0x94: return 0x201D;
    case 0x96: return 0x2013;
    case 0x97: return 0x2014;
    case 0xA0: return 0x20;
    case 0xA8: return 0x401;
    case 0xAB: return 0xAB;
    case 0xB8: return 0x451;
    case 0xB9: return 0x2116;
    case 0xBB: return 0xBB;
    // Bytes without an entry above become a space, so decoding has no failure case.
    default: return 0x20;
  }
}

// The length of the longest start of a UTF-8 sequence at `i` that could still become valid
// (at least 1): the bytes one replacement character stands for.
std::size_t bad_run(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  // Bounds of the first continuation byte. The lead bytes 0xE0 and 0xF0 raise the lower one to bar
  // overlong forms; 0xED lowers the upper one to bar surrogates, and 0xF4 to bar values over
  // 0x10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  // Starts at 1 so that utf8_lossy moves forward even on a stray byte. For E2 82 41 the second
  // byte fits and the third does not, so the run is 2 and one replacement character stands for
  // both.
  std::size_t n = 1;
  for (std::size_t k = 0; k < need && i + n < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) break;
    ++n;
  }
  return n;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (auto c = utf8::next(bytes, i)) {
      out.append(bytes.substr(start, i - start));
    } else {
      utf8::append(out, 0xFFFD);
      // Counted from start, so the position does not depend on where the failed read left i.
      i = start + bad_run(bytes, start);
    }
  }
  return out;
}

const std::map<std::string_view, std::string_view>& entity_names() {
  // The views point at string literals, which outlive the map. Names with an empty replacement
  // vanish from the decoded text.
  static const std::map<std::string_view, std::string_view> names = {
      {"amp", "&"},         {"quot", "\""},       {"apos", "'"},        {"lt", "<"},           {"gt", ">"},
      {"nbsp", " "},        {"laquo", "\u00AB"},  {"raquo", "\u00BB"},  {"mdash", "\u2014"},   {"ndash", "\u2013"},
      {"euro", "\u20AC"},   {"deg", "\u00B0"},    {"shy", ""},          {"hellip", "\u2026"},  {"copy", "\u00A9"},
      {"reg", "\u00AE"},    {"trade", "\u2122"},  {"lsquo", "\u2018"},  {"rsquo", "\u2019"},   {"ldquo", "\u201C"},
      {"rdquo", "\u201D"},  {"bull", "\u2022"},   {"middot", "\u00B7"}, {"pound", "\u00A3"},   {"times", "\u00D7"},
      {"zwnj", ""},
  };
  return names;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The reference at the start of `s` ("&...;"): its length and its replacement, when it is one
// the decoding replaces.
std::optional<std::pair<std::size_t, std::string>> reference_at(std::string_view s) {
  if (s.size() < 3 || s[0] != '&') return std::nullopt;
  std::size_t n = 1;
  std::optional<char32_t> code;
  std::string_view name;
  if (s[1] == '#') {
    const bool hex = s.size() > 2 && (s[2] == 'x' || s[2] == 'X');
    n = hex ? 3 : 2;
    const std::size_t first = n;
    // Six hex digits reach 0xFFFFFF and seven decimal ones 9999999, so the conversion below can
    // neither overflow nor throw.
    const std::size_t most = hex ? 6 : 7;
    while (n < s.size() && n - first < most && (hex ? ascii_hex(s[n]) : ascii_digit(s[n]))) ++n;
    // None tells entities_decode to keep the '&' as plain text and go on with the next character.
    if (n == first || n >= s.size() || s[n] != ';') return std::nullopt;
    const std::uint32_t value = std::stoul(std::string(s.substr(first, n - first)), nullptr, hex ? 16 : 10);
    const std::string whole(s.substr(0, n + 1));
    // Zero, surrogates and values past the Unicode range are handed back as written: "&#0;" stays
    // "&#0;".
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::pair{n + 1, whole};
    code = static_cast<char32_t>(value);
  } else {
    while (n < s.size() && n - 1 < 8 && ascii_letter(s[n])) ++n;
    // A name has 2 to 8 letters and needs its semicolon, so the '&' in "a=1&b=2" is left alone.
    if (n - 1 < 2 || n >= s.size() || s[n] != ';') return std::nullopt;
    name = s.substr(1, n - 1);
  }
  if (code) {
    std::string out;
    utf8::append(out, *code);
    return std::pair{n + 1, out};
  }
  const auto& names = entity_names();
  auto it = names.find(name);
  // The exact spelling is tried first, then lower case, so "&AMP;" is decoded too.
  if (it == names.end()) it = names.find(lowered(name));
  if (it == names.end()) return std::pair{n + 1, std::string(s.substr(0, n + 1))};
  return std::pair{n + 1, std::string(it->second)};
}

std::string spaces_collapsed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A space is owed, not yet written. It is paid just before the next visible character and only
  // when something precedes it, so "  a \n b " becomes "a b".
  bool pending = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto c = utf8::next(text, i);
    if (!c) {  // not reached for decoded pages; keep the byte as it is
      i = start + 1;
      if (pending && !out.empty()) out += ' ';
      pending = false;
      out += text[start];
      continue;
    }
    if (utf8::white_space(*c)) {
      pending = true;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// A missing key, a value that is not a string and a text that decodes to nothing all give none.
// max counts characters after decoding.
std::optional<std::string> json_text(const nlohmann::json& object, const char* key, std::size_t max) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return non_empty(cut(entities_decode(it->get<std::string>()), max));
}

// Reads one page answer's meta tags: key -> decoded content, the first of each key.
std::map<std::string, std::string> meta_read(std::string_view text) {
  std::map<std::string, std::string> meta;
  // The pieces are views into text, which must stay alive and unchanged during the loop;
  // FindAndConsume moves input past each tag.
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece tag;
  while (RE2::FindAndConsume(&input, meta_re(), &tag)) {
    re2::StringPiece attrs(tag.data(), tag.size());
    std::optional<std::string> property, by_name, itemprop, content;
    re2::StringPiece g[5];
    while (attrs.size() > 0 && attribute_re().Match(attrs, 0, attrs.size(), RE2::UNANCHORED, g, 5)) {
      const std::string attr = lowered(std::string_view(g[1].data(), g[1].size()));
      // A group that took no part has null data, while an empty quoted value has a non-null
      // pointer and size 0. Testing the size instead would confuse the two.
      const re2::StringPiece& v = g[2].data() != nullptr ? g[2] : g[3].data() != nullptr ? g[3] : g[4];
      const std::string value(v.data(), v.size());
      if (attr == "property" && !property) property = value;
      if (attr == "name" && !by_name) by_name = value;
      if (attr == "itemprop" && !itemprop) itemprop = value;
      if (attr == "content") content = value;
      const std::size_t used = static_cast<std::size_t>(g[0].data() + g[0].size() - attrs.data());
      // Drops everything through the end of this match, so the next search starts after it; the
      // minimum of 1 guarantees progress.
      attrs.remove_prefix(std::max<std::size_t>(used, 1));
    }
    // When a tag carries several keys, property wins over name, and name over itemprop.
    const std::optional<std::string>& key = property ? property : by_name ? by_name : itemprop;
    if (!key || !content) continue;
    std::string k = lowered(*key);
    if (meta.contains(k)) continue;
    std::string decoded = entities_decode(*content);
    // An empty content does not claim its key, so a later tag with the same key can still supply a
    // value.
    if (decoded.empty()) continue;
    meta.emplace(std::move(k), std::move(decoded));
  }
  return meta;
}

// The order of keys is the order of preference, not the order in the page. The pointer aims into
// meta and is valid while that map lives.
const std::string* meta_first(const std::map<std::string, std::string>& meta, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const auto it = meta.find(k);
    if (it != meta.end()) return &it->second;
  }
  return nullptr;
}

std::optional<LinkPreview> video_read(const Fetcher& fetcher, std::string_view link) {
  // html_only is false because the endpoint answers with JSON.
  auto answer = fetcher.get(oembed_address(link), preview_user_agent, "application/json", kPageLimit, false);
  if (!answer) return std::nullopt;
  auto card = oembed_card_read(answer->body);
  if (!card) return std::nullopt;
  LinkPreview out;
  out.url = std::string(link);
  out.title = std::move(card->title);
  out.desc = std::move(card->desc);
  out.site = std::string(kVideoSiteName);
  out.video = true;
  // The first candidate that yields a picture ends the search; when none does, the preview goes
  // out without an image.
  for (const std::string& candidate : card->image_addresses) {
    if (auto picture = fetcher.image_get(candidate)) {
      out.image = std::move(picture);
      break;
    }
  }
  return out;
}

}  // namespace

std::optional<HostPath> url_host_path(std::string_view address) {
  const std::size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(sep + 3);
  // find_first_of gives npos when nothing follows the host; min turns that into the full length.
  const std::size_t auth_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view host = rest.substr(0, auth_end);
  std::string_view path = rest.substr(auth_end);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  const std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) host = host.substr(at + 1);
  const std::size_t colon = host.rfind(':');
  // A port is removed only when digits alone follow the last colon and, for a bracketed host, that
  // colon comes right after ']'. So "[::1]:80" loses ":80", while "[::1]" keeps its colons.
  if (colon != std::string_view::npos && colon + 1 < host.size() &&
      std::all_of(host.begin() + colon + 1, host.end(), ascii_digit) &&
      (host.front() != '[' || (colon > 0 && host[colon - 1] == ']'))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Hosts are compared without regard to case, so the host is lowered; the path keeps its case and
  // has lost query and fragment.
  return HostPath{lowered(host), std::string(path)};
}

std::optional<std::string> charset_of(std::string_view text) {
  std::string name;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), charset_re(), &name)) return std::nullopt;
  // body_decode compares against lower-case names.
  return lowered(name);
}

std::string entities_decode(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return spaces_collapsed(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    if (auto ref = reference_at(text.substr(amp))) {
      out += ref->second;
      // Continues after the reference, so its replacement is not decoded again: "&amp;lt;" becomes
      // "&lt;", not "<".
      i = amp + ref->first;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return spaces_collapsed(out);
}

std::string body_decode(std::string_view body, std::string_view charset) {
  if (charset == "cp1251" || charset == "win-1251" || charset == "windows-1251") {
    std::string out;
    out.reserve(body.size() * 2);
    for (unsigned char b : body) utf8::append(out, cp1251(b));
    return out;
  }
  if (charset == "latin1" || charset == "cp1252" || charset == "iso-8859-1" || charset == "windows-1252") {
    return latin1_decode(body);
  }
  // Also takes a missing or unlisted character set; malformed bytes turn into replacement
  // characters instead of failing the page.
  return utf8_lossy(body);
}

bool video_site_link(std::string_view link) {
  auto hp = url_host_path(link);
  if (!hp) return false;
  std::string_view host = hp->host;
  if (starts_with(host, "www.")) host.remove_prefix(4);
  const std::string_view path = hp->path;
  if (host == kVideoShortHost) return path.size() >= 2;
  if (std::find(kVideoHosts.begin(), kVideoHosts.end(), host) == kVideoHosts.end()) return false;
  // The query is already gone from the path, so "/watch?v=abc" arrives here as "/watch" and an
  // exact comparison is enough.
  return path == "/watch" || path == "/playlist" || starts_with(path, "/shorts/") || starts_with(path, "/live/") ||
         starts_with(path, "/embed/");
}

std::string oembed_address(std::string_view link) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(kOembedEndpoint) + "?format=json&url=";
  // Works byte by byte and unsigned, so the shift below gives an index of 0 to 15: ':' is 0x3A and
  // becomes "%3A". Encoding '?' and '&' keeps the link's own query inside the url parameter.
  for (unsigned char c : link) {
    if (ascii_letter(static_cast<char>(c)) || ascii_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<OembedCard> oembed_card_read(std::string_view body) {
  auto read = service::json_read(body);
  // Only a body that is not a JSON object gives none; an object without the expected keys gives an
  // empty card.
  if (!read || !read->value.is_object()) return std::nullopt;
  const nlohmann::json& o = read->value;
  OembedCard card;
  card.title = json_text(o, "title", kTitleMax);
  card.desc = json_text(o, "author_name", kDescMax);
  const auto thumb = o.find("thumbnail_url");
  if (thumb != o.end() && thumb->is_string()) {
    const std::string address = thumb->get<std::string>();
    std::string base;
    if (RE2::PartialMatch(address, thumbnail_re(), &base)) {
      // Candidates are stored in the order video_read tries them, with the address the site named
      // as the last resort.
      card.image_addresses.push_back(base + "hq720.jpg");
      card.image_addresses.push_back(base + "mqdefault.jpg");
    }
    if (!address.empty()) card.image_addresses.push_back(address);
  }
  return card;
}

PageCard page_card_read(const PageFetch& page) {
  std::optional<std::string> charset = charset_of(page.content_type);
  // The header's character set has precedence; otherwise the first 2048 bytes are searched.
  // Decoding them as Latin-1 gives RE2 valid UTF-8 whatever the real encoding is, and leaves ASCII
  // markup as it was.
  if (!charset) charset = charset_of(latin1_decode(std::string_view(page.body).substr(0, 2048)));
  const std::string text = body_decode(page.body, charset.value_or(""));
  const auto meta = meta_read(text);

  PageCard card;
  if (const std::string* t = meta_first(meta, {"og:title", "twitter:title"})) {
    card.title = *t;
    // Tells preview_page_read that this answer is good enough to skip the second user agent.
    card.title_from_meta = true;
  } else {
    std::string inner;
    if (RE2::PartialMatch(text, title_re(), &inner)) card.title = non_empty(entities_decode(inner));
  }
  if (const std::string* d = meta_first(meta, {"og:description", "twitter:description", "description"})) {
    // A description that merely repeats the title is dropped.
    if (!card.title || *d != *card.title) card.desc = *d;
  }
  if (const std::string* i =
          meta_first(meta, {"og:image:secure_url", "og:image", "og:image:url", "twitter:image", "twitter:image:src"})) {
    card.image_address = *i;
  }
  if (const std::string* s = meta_first(meta, {"og:site_name"})) card.site = *s;

  const std::string* type = meta_first(meta, {"og:type"});
  const std::string* twitter_card = meta_first(meta, {"twitter:card"});
  // Compares the prefix, so subtypes such as "video.other" count as well.
  if (type && starts_with(lowered(*type), "video")) {
    card.video = true;
  } else if (meta_first(meta, {"og:video", "og:video:url", "og:video:secure_url"}) != nullptr) {
    card.video = true;
  } else if (twitter_card && lowered(*twitter_card) == "player") {
    // Without a hint in the tags, the address after redirects decides, so a shortened link is
    // judged by the page it led to.
    card.video = true;
  } else if (auto hp = url_host_path(page.final_address)) {
    card.video = (ends_with(hp->host, kShortVideoDomain) && hp->path.find("/video/") != std::string::npos) ||
                 (ends_with(hp->host, kPhotoDomain) &&
                  (starts_with(hp->path, "/reel/") || starts_with(hp->path, "/reels/") || starts_with(hp->path, "/tv/")));
  }
  return card;
}

std::optional<LinkPreview> preview_page_read(const Fetcher& fetcher, std::string_view link) {
  // There is no fallback to the HTML route: when the oEmbed answer fails, the link has no preview.
  if (video_site_link(link)) return video_read(fetcher, link);

  std::optional<std::pair<PageCard, std::string>> kept;  // the card and the page's final address
  for (std::string_view agent : {preview_user_agent, kSecondUserAgent}) {
    auto page = fetcher.get(link, agent, kPageAccept, kPageLimit, true);
    // A failed request only passes the turn to the next user agent.
    if (!page) continue;
    PageCard card = page_card_read(*page);
    if (card.title_from_meta) {
      // Replaces a weaker card kept from the first round; with a title from the meta tags no
      // further request is needed.
      kept.emplace(std::move(card), std::move(page->final_address));
      break;
    }
    // The first usable card stays. If both answers offer just a <title>, the first one is shown.
    if (!kept && (card.title || card.desc)) kept.emplace(std::move(card), std::move(page->final_address));
  }
  if (!kept || (!kept->first.title && !kept->first.desc)) return std::nullopt;
  PageCard& card = kept->first;
  LinkPreview out;
  out.url = std::string(link);
  if (card.title) out.title = non_empty(cut(*card.title, kTitleMax));
  if (card.desc) out.desc = non_empty(cut(*card.desc, kDescMax));
  if (card.site) out.site = non_empty(cut(*card.site, kSiteMax));
  out.video = card.video;
  if (card.image_address) {
    // An image address may be relative, so it is joined to the final address of the same answer
    // the card came from, not to the pasted link. A failed join or download leaves the image
    // empty.
    if (auto address = preview_url_join(kept->second, *card.image_address)) out.image = fetcher.image_get(*address);
  }
  return out;
}

std::optional<LinkPreview> preview_page_read(std::string_view link) {
  return preview_page_read(preview_client(), link);
}

}  // namespace melvok_desktop::preview
