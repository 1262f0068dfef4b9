/*
 * Finds a place in free text: first as plain coordinates filling the whole text, then word by word
 * as a geo: URI or a link to a known map service. Links are split into parts and dispatched by
 * host to one reader per service, which tries its coordinate sources in a fixed order. Number
 * pairs from links and URIs pass through coordinate_pair_read, which checks form and range and
 * puts latitude first. A short link carries no coordinates, so it is only reported as such;
 * nothing here uses the network or keeps state beyond the compiled patterns.
 */
#include "place/place_parse.hpp"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace melvok_desktop::place {
namespace {

// The public host names of the four map services, compared as `map_link_read` says.
struct MapHosts {
  std::string_view google_name;                  // "<name>." begins the host of a map page
  std::string_view google_app_short;             // short links with any path
  std::string_view google_short[2];              // short links only under "/maps"
  std::string_view apple_map;                    // the map pages
  std::string_view apple_short;                  // short links under "/p/"
  std::string_view osm_domain;                   // the project's domain and its sub-hosts
  std::string_view osm_short;                    // short links under "/go/"
  std::string_view yandex_name;                  // "<name>." inside the host
};

constexpr MapHosts kHosts{
    .google_name = "google",
    .google_app_short = "maps.app.goo.gl",
    .google_short = {"goo.gl", "g.co"},
    .apple_map = "maps.apple.com",
    .apple_short = "maps.apple",
    .osm_domain = "openstreetmap.org",
    .osm_short = "osm.org",
    .yandex_name = "yandex",
};

// Unicode's White_Space characters, to be put inside a class (RE2's "\s" is ASCII only).
#define PLACE_WS_CHARS R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
#define PLACE_WS "[" PLACE_WS_CHARS "]"
// Decimal degrees of the plain forms: one to three digits, a point, at least three decimals.
#define PLACE_NUM R"((\d{1,3}\.\d{3,}))"

// Each pattern is compiled on its first use (a function-local static: its initialisation is
// guarded, so two threads needing it at once still compile it once) and then only read.
const RE2& plain_form1() {
  // Groups are sign, number and side letter, first for latitude and then for longitude; a comma,
  // semicolon or white space must separate the halves. "12.3456 N, 7.8901 E" and "(-12.3456
  // 7.8901)" match, while "12.34, 7.89" does not, having too few decimals.
  static const RE2 re("^\\(?" PLACE_WS "*([+-]?)" PLACE_NUM PLACE_WS "*°?" PLACE_WS "*([NSns])?" PLACE_WS
                      "*[,;" PLACE_WS_CHARS "]" PLACE_WS "*([+-]?)" PLACE_NUM PLACE_WS "*°?" PLACE_WS
                      "*([EWew])?" PLACE_WS "*\\)?$");
  return re;
}

const RE2& plain_form2() {
  // Side letters come first, are both required, and leave no room for a sign: "S 12.3456, W
  // 7.8901". The groups are therefore side, number, side, number.
  static const RE2 re("^([NSns])" PLACE_WS "*" PLACE_NUM PLACE_WS "*°?" PLACE_WS "*[,;" PLACE_WS_CHARS "]" PLACE_WS
                      "*([EWew])" PLACE_WS "*" PLACE_NUM PLACE_WS "*°?$");
  return re;
}

const RE2& pair_part() {
  // Looser than the plain forms because the link already says that a pair is meant: "+7" and
  // "-12.5" match, "1234" and "7." do not.
  static const RE2 re(R"(^[+-]?\d{1,3}(?:\.\d+)?$)");
  return re;
}

const RE2& google_3d4d() {
  static const RE2 re(R"(!3d(-?\d{1,3}(?:\.\d+)?)!4d(-?\d{1,3}(?:\.\d+)?))");
  return re;
}

const RE2& google_search_path() {
  // Matched against the path before any percent-decoding, so a space after the comma appears as
  // "+" or "%20", as in "/maps/search/12.5,+7.25".
  static const RE2 re(R"(^/maps/(?:search|place)/(-?\d{1,3}\.\d+),(?:\+|%20)*(-?\d{1,3}\.\d+)(?:/|$))");
  return re;
}

const RE2& google_at_path() {
  // Not anchored at the end: "/@12.5,7.25,15z" gives 12.5 and 7.25, and the rest is ignored.
  static const RE2 re(R"(/@(-?\d{1,3}(?:\.\d+)?),(-?\d{1,3}(?:\.\d+)?))");
  return re;
}

const RE2& osm_fragment() {
  // The first number is matched but not captured: "map=15/12.5/7.25" gives latitude 12.5 and
  // longitude 7.25.
  static const RE2 re(R"(map=\d+(?:\.\d+)?/(-?\d{1,3}(?:\.\d+)?)/(-?\d{1,3}(?:\.\d+)?))");
  return re;
}

#undef PLACE_NUM
#undef PLACE_WS
#undef PLACE_WS_CHARS

std::string_view sv(const re2::StringPiece& p) { return {p.data(), p.size()}; }

bool starts(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// from_chars accepts "-" but not a leading "+", so that is removed first. It also ignores the
// locale, so the point stays the decimal mark. The whole text must be used up: "12.5x" gives none.
std::optional<double> number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The limits themselves are allowed: 90 and -180 pass, 90.1 as a latitude does not.
std::optional<LatLon> in_range(double lat, double lon) {
  if (std::fabs(lat) > 90 || std::fabs(lon) > 180) return std::nullopt;
  return LatLon{lat, lon};
}

// Two groups of a link pattern, joined with a comma and read latitude first.
std::optional<LatLon> groups_read(const re2::StringPiece& a, const re2::StringPiece& b) {
  // Going back through a joined text gives link groups the same form and range checks as query
  // values; "95.0" and "10.0" end as none because the latitude exceeds 90.
  std::string joined(sv(a));
  joined += ',';
  joined += sv(b);
  return coordinate_pair_read(joined, false);
}

const std::string* first_value(const QueryPairs& pairs, std::string_view key) {
  // The first occurrence decides even when its value is no pair; a later duplicate of the key is
  // not tried.
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The first value of `key`, cut at the first `cut` when given, read as a pair.
std::optional<LatLon> key_read(const QueryPairs& pairs, std::string_view key, bool longitude_first, char cut = '\0') {
  const std::string* value = first_value(pairs, key);
  if (value == nullptr) return std::nullopt;
  std::string_view v = *value;
  // With '~' as the cut, "7.25,12.5~8,13" becomes "7.25,12.5"; when the character is absent, find
  // gives npos and substr keeps everything.
  if (cut != '\0') v = v.substr(0, v.find(cut));
  return coordinate_pair_read(v, longitude_first);
}

// A `geo:` URI, given without its first four characters.
std::optional<LatLon> geo_read(std::string_view rest) {
  const std::size_t q = rest.find('?');
  std::string_view coords = rest.substr(0, q);
  coords = coords.substr(0, coords.find(';'));
  // The pair 0,0 counts as "no position given": "geo:0,0?q=12.5,7.25(Label)" takes 12.5 and 7.25
  // from `q`, with the label cut at "(", and a bare "geo:0,0" gives none.
  if (auto pair = coordinate_pair_read(coords, false); pair && !(pair->lat == 0 && pair->lon == 0)) return pair;
  if (q == std::string_view::npos) return std::nullopt;
  const QueryPairs pairs = query_pairs_read(rest.substr(q + 1));
  return key_read(pairs, "q", false, '(');
}

struct LinkParts {
  std::string_view path, query, fragment;
  std::string host;
};

LinkParts link_split(std::string_view link) {
  LinkParts parts;
  const std::size_t scheme = link.find("://");
  std::string_view rest = scheme == std::string_view::npos ? std::string_view() : link.substr(scheme + 3);
  // The fragment is taken off first, so a "?" after the "#" belongs to it and does not start a
  // query.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) parts.fragment = rest.substr(hash + 1);
  const std::string_view before_hash = rest.substr(0, hash);
  const std::size_t q = before_hash.find('?');
  if (q != std::string_view::npos) parts.query = before_hash.substr(q + 1);
  const std::string_view before_query = before_hash.substr(0, q);
  const std::size_t slash = before_query.find('/');
  const std::string_view authority = before_query.substr(0, slash);
  if (slash != std::string_view::npos) parts.path = before_query.substr(slash);
  std::string_view host = authority;
  // User information goes before the port is cut: in "a:b@host:80" the first colon belongs to the
  // user part, and cutting there first would leave "a" as the host.
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = host.substr(0, host.find(':'));
  parts.host = place_lower(host);
  if (starts(parts.host, "www.")) parts.host.erase(0, 4);
  return parts;
}

PlaceFind answer(std::optional<LatLon> pair) { return pair ? PlaceFind::found(*pair) : PlaceFind::nothing(); }

// The order of the sources decides when a link holds several pairs: the !3d/!4d pair, searched in
// the whole link, wins over the query keys, then the search or place path, and "/@" comes last. A
// pair out of range does not end the search; the next source is tried.
PlaceFind google_page_read(std::string_view link, const LinkParts& parts, const QueryPairs& pairs) {
  re2::StringPiece a, b;
  if (RE2::PartialMatch(link, google_3d4d(), &a, &b)) {
    if (auto pair = groups_read(a, b)) return PlaceFind::found(*pair);
  }
  for (std::string_view key : {"q", "query", "ll"}) {
    if (auto pair = key_read(pairs, key, false)) return PlaceFind::found(*pair);
  }
  if (RE2::PartialMatch(parts.path, google_search_path(), &a, &b)) {
    if (auto pair = groups_read(a, b)) return PlaceFind::found(*pair);
  }
  if (RE2::PartialMatch(parts.path, google_at_path(), &a, &b)) return answer(groups_read(a, b));
  return PlaceFind::nothing();
}

PlaceFind apple_read(const LinkParts& parts, const QueryPairs& pairs) {
  // Coordinates are looked for before the short form is considered, so a "/p/" link that carries a
  // pair is found without being followed.
  for (std::string_view key : {"coordinate", "ll", "q"}) {
    if (auto pair = key_read(pairs, key, false)) return PlaceFind::found(*pair);
  }
  if (parts.host == kHosts.apple_short && starts(parts.path, "/p/")) return PlaceFind::short_link();
  return PlaceFind::nothing();
}

PlaceFind osm_read(const LinkParts& parts, const QueryPairs& pairs) {
  const std::string* mlat = first_value(pairs, "mlat");
  const std::string* mlon = first_value(pairs, "mlon");
  // Both halves are needed; with only one of them, or a pair that fails the checks, the fragment
  // is tried next.
  if (mlat != nullptr && mlon != nullptr) {
    if (auto pair = coordinate_pair_read(*mlat + "," + *mlon, false)) return PlaceFind::found(*pair);
  }
  re2::StringPiece a, b;
  if (RE2::PartialMatch(parts.fragment, osm_fragment(), &a, &b)) {
    if (auto pair = groups_read(a, b)) return PlaceFind::found(*pair);
  }
  if (starts(parts.path, "/go/")) return PlaceFind::short_link();
  return PlaceFind::nothing();
}

PlaceFind yandex_read(const LinkParts& parts, const QueryPairs& pairs) {
  for (std::string_view key : {"pt", "whatshere[point]", "ll"}) {
    // These values put longitude first: "pt=7.25,12.5" becomes latitude 12.5, longitude 7.25. Only
    // the pair before the first "~" is read.
    if (auto pair = key_read(pairs, key, true, '~')) return PlaceFind::found(*pair);
  }
  if (parts.path.find("/-/") != std::string_view::npos) return PlaceFind::short_link();
  return PlaceFind::nothing();
}

bool dotted_prefix(std::string_view host, std::string_view before, std::string_view name) {
  // The name must be a whole label: "maps.google.com" passes with "maps." and "google", while
  // "maps.googlex.com" fails on the character after the name. The size test comes first so that
  // this character exists.
  return host.size() > before.size() + name.size() && starts(host, before) &&
         host.substr(before.size()).starts_with(name) && host[before.size() + name.size()] == '.';
}

// A map link, as written (with its scheme).
PlaceFind map_link_read(std::string_view link) {
  const LinkParts parts = link_split(link);
  const std::string& host = parts.host;
  if (host.empty()) return PlaceFind::nothing();
  const QueryPairs pairs = query_pairs_read(parts.query);

  const bool maps_path = starts(parts.path, "/maps");
  if (host == kHosts.google_app_short ||
      ((host == kHosts.google_short[0] || host == kHosts.google_short[1]) && maps_path)) {
    return PlaceFind::short_link();
  }
  if (host == kHosts.apple_map || host == kHosts.apple_short) return apple_read(parts, pairs);
  // A host that begins with the bare name serves more than maps, so it also needs the "/maps"
  // path; a "maps." host is accepted with any path.
  if ((dotted_prefix(host, "", kHosts.google_name) && maps_path) || dotted_prefix(host, "maps.", kHosts.google_name)) {
    return google_page_read(link, parts, pairs);
  }
  const std::string_view osm = kHosts.osm_domain;
  // The character before the suffix must be a point, so "a.openstreetmap.org" passes and
  // "notopenstreetmap.org" does not.
  if (host == osm || (host.size() > osm.size() && host.ends_with(osm) && host[host.size() - osm.size() - 1] == '.') ||
      host == kHosts.osm_short) {
    return osm_read(parts, pairs);
  }
  const std::string yandex_dot = std::string(kHosts.yandex_name) + ".";
  if ((host.find(yandex_dot) != std::string::npos && maps_path) || dotted_prefix(host, "maps.", kHosts.yandex_name)) {
    return yandex_read(parts, pairs);
  }
  return PlaceFind::nothing();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Moves `i` past one white-space character and leaves it alone otherwise. place_trim's empty loop
// and place_words both rely on this to move on.
bool white_at(std::string_view text, std::size_t& i) {
  std::size_t at = i;
  const auto c = utf8::next(text, at);
  if (!c || !utf8::white_space(*c)) return false;
  i = at;
  return true;
}

}  // namespace

std::string_view place_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && white_at(text, begin)) {
  }
  // From the end: step back over the bytes of one character at a time.
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (binary 10xxxxxx) to a lead byte, at most four bytes in
    // all. For a trailing no-break space, C2 A0, it starts at A0 and stops at C2. The decoded
    // character must then end exactly at `end`, otherwise the trimming stops.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t at = start;
    const auto c = utf8::next(text, at);
    if (!c || at != end || !utf8::white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The words are views into `text`, which must outlive them. `word_start` is npos between words, so
// runs of white space produce no empty words.
std::vector<std::string_view> place_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t here = i;
    if (white_at(text, i)) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
      continue;
    }
    if (word_start == std::string_view::npos) word_start = here;
    if (!utf8::next(text, i)) ++i;  // a byte that is not UTF-8 belongs to the word
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string place_lower(std::string_view text) {
  std::string out(text);
  bool ascii = true;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return out;
  // Lower-cases the original text as a whole, replacing the partly converted copy. The root locale
  // keeps the result independent of the user's language; Turkish rules, for one, would turn "I"
  // into a dotless i.
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  out.clear();
  wide.toUTF8String(out);
  return out;
}

std::string query_component_decode(std::string_view component) {
  std::string out;
  out.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      // Both hex digits must be present: "%2C" becomes a comma (2 × 16 + 12 = 44), while a "%2" at
      // the end is copied as it stands.
      out += ' ';
    } else if (c == '%' && i + 2 < component.size() && hex_value(component[i + 1]) >= 0 &&
               hex_value(component[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(component[i + 1]) * 16 + hex_value(component[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // If the decoded bytes are not UTF-8, the escapes are kept as written and only "+" is replaced:
  // "%FF+a" gives "%FF a".
  if (utf8::valid(out)) return out;
  out.assign(component);
  for (char& c : out) {
    if (c == '+') c = ' ';
  }
  return out;
}

// Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its value. "a=1&&b"
// gives ("a", "1") and ("b", ""): empty pieces are dropped, and a key without "=" gets an empty
// value.
QueryPairs query_pairs_read(std::string_view query) {
  QueryPairs pairs;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(query_component_decode(key), query_component_decode(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<LatLon> coordinate_pair_read(std::string_view text, bool longitude_first) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view first = place_trim(text.substr(0, comma));
  std::string_view second = text.substr(comma + 1);
  // Anything from a second comma on is ignored: "12.5, 7.25, 15" reads as 12.5 and 7.25.
  second = place_trim(second.substr(0, second.find(',')));
  // The pattern keeps out spellings that from_chars would accept, such as "1e1".
  if (!RE2::FullMatch(first, pair_part()) || !RE2::FullMatch(second, pair_part())) return std::nullopt;
  const auto a = number(first);
  const auto b = number(second);
  if (!a || !b) return std::nullopt;
  return longitude_first ? in_range(*b, *a) : in_range(*a, *b);
}

std::optional<LatLon> place_plain_read(std::string_view text) {
  text = place_trim(text);
  re2::StringPiece lat_sign, lat, lat_side, lon_sign, lon, lon_side;
  if (RE2::FullMatch(text, plain_form1(), &lat_sign, &lat, &lat_side, &lon_sign, &lon, &lon_side)) {
    auto la = number(sv(lat));
    auto lo = number(sv(lon));
    if (!la || !lo) return std::nullopt;
    // Sign and side letter are joined in one test, so the value is negated once at most: "-12.3456
    // S" stays at -12.3456 and does not turn positive again.
    if (sv(lat_sign) == "-" || sv(lat_side) == "S" || sv(lat_side) == "s") *la = -*la;
    if (sv(lon_sign) == "-" || sv(lon_side) == "W" || sv(lon_side) == "w") *lo = -*lo;
    return in_range(*la, *lo);
  }
  if (RE2::FullMatch(text, plain_form2(), &lat_side, &lat, &lon_side, &lon)) {
    auto la = number(sv(lat));
    auto lo = number(sv(lon));
    if (!la || !lo) return std::nullopt;
    if (sv(lat_side) == "S" || sv(lat_side) == "s") *la = -*la;
    if (sv(lon_side) == "W" || sv(lon_side) == "w") *lo = -*lo;
    return in_range(*la, *lo);
  }
  return std::nullopt;
}

// The first word with coordinates wins. A short link is only remembered, so coordinates in a later
// word still take precedence over it.
PlaceFind place_parse(std::string_view text) {
  const std::string_view trimmed = place_trim(text);
  if (auto pair = place_plain_read(trimmed)) return PlaceFind::found(*pair);
  bool short_seen = false;
  for (const std::string_view word : place_words(trimmed)) {
    // The schemes are ASCII, and no other character lower-cases into them, so the prefixes
    // tested on the lower-case form are the word's own first bytes.
    const std::string lower = place_lower(word);
    if (lower.size() < 4) continue;
    if (starts(lower, "geo:")) {
      if (auto pair = geo_read(word.substr(4))) return PlaceFind::found(*pair);
    } else if (starts(lower, "http://") || (lower.size() > 7 && starts(lower, "https://"))) {
      const PlaceFind find = map_link_read(word);
      if (find.is_found()) return find;
      if (find.is_short()) short_seen = true;
    }
  }
  return short_seen ? PlaceFind::short_link() : PlaceFind::nothing();
}

}  // namespace melvok_desktop::place
