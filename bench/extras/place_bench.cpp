// What reading places costs: `place_parse` over 10,000 mixed texts of 200 characters (words
// around map links of the four services, short links, `geo:` URIs, bare pairs and texts
// without a place), on one thread. Goal: at least 20,000 texts a second. Prints the median of
// nine passes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "place/place_parse.hpp"

namespace {

const char* const kWords[] = {"meet", "at", "the", "café", "near", "station", "tomorrow", "lunch?", "see", "you",
                              "there", "ok", "Größe", "платформа", "soon"};

const char* const kPlaces[] = {
    "https://www.google.com/maps/place/Cafe/@59.4370,24.7536,17z/data=!3m1!4b1!3d59.437!4d24.7536",
    "https://maps.google.com/?q=59.437%2C24.753",
    "https://maps.apple.com/?ll=59.437,24.753&q=Cafe",
    "https://www.openstreetmap.org/?mlat=59.437&mlon=24.753#map=15/59.437/24.753",
    "https://yandex.ru/maps/?ll=24.753,59.437&z=15",
    "https://maps.app.goo.gl/AbCdEfGh12",
    "geo:59.437,24.753;u=35",
    "https://example.com/some/page?ref=chat",
    "",  // words only
};

// Words around one place word (or none), filled to exactly 200 characters.
std::string text_n(unsigned n) {
  unsigned x = n * 2246822519u + 3266489917u;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  const std::string place = kPlaces[n % std::size(kPlaces)];
  std::u32string out;
  auto add = [&out](const std::string& word) {
    std::size_t i = 0;
    while (i < word.size()) {
      const unsigned char c = static_cast<unsigned char>(word[i]);
      const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t v = len == 1 ? c : c & (0xFF >> (len + 1));
      for (int k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(word[i + k]) & 0x3F);
      out.push_back(v);
      i += len;
    }
  };
  const unsigned place_at = next() % 12;
  for (unsigned w = 0; out.size() < 200; ++w) {
    if (!out.empty()) out.push_back(U' ');
    if (w == place_at && !place.empty()) {
      add(place);
    } else {
      add(kWords[(next() >> 16) % std::size(kWords)]);
    }
  }
  out.resize(200);
  std::string utf8;
  for (char32_t c : out) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Every tenth text is a bare pair, as pasted from a map's "copy coordinates".
  if (n % 10 == 0) return "59." + std::to_string(100 + n % 900) + ", 24." + std::to_string(100 + n % 900);
  return utf8;
}

}  // namespace

int main() {
  using melvok_desktop::place::place_parse;
  std::vector<std::string> texts;
  for (unsigned n = 0; n < 10'000; ++n) texts.push_back(text_n(n));

  std::size_t found = 0;
  std::size_t short_links = 0;
  for (const auto& t : texts) {
    const auto find = place_parse(t);
    found += find.is_found();
    short_links += find.is_short();
  }

  std::vector<double> seconds;
  for (int pass = 0; pass < 9; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t seen = 0;
    for (const auto& t : texts) seen += static_cast<std::size_t>(place_parse(t).kind);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    seconds.push_back(took.count());
    if (seen == static_cast<std::size_t>(-1)) std::puts("");  // keeps the loop's work
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("place_parse: %zu texts (%zu places, %zu short links), median %.1f ms per pass, %.0f texts/s "
              "(goal >= 20000)\n",
              texts.size(), found, short_links, median * 1000, static_cast<double>(texts.size()) / median);
  return 0;
}
