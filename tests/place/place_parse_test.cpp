// Reading places out of pasted texts: the plain pairs, `geo:` URIs and the four map services'
// links as one table of texts and what they hold, then the query decoding and the first use
// of the patterns from many threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "place/place_parse.hpp"

namespace {

using melvok_desktop::place::coordinate_pair_read;
using melvok_desktop::place::LatLon;
using melvok_desktop::place::place_parse;
using melvok_desktop::place::place_plain_read;
using melvok_desktop::place::PlaceFind;
using melvok_desktop::place::query_component_decode;
using melvok_desktop::place::query_pairs_read;
using Kind = PlaceFind::Kind;

struct Case {
  const char* text;
  Kind kind;
  double lat = 0;
  double lon = 0;
};

constexpr Kind kFound = Kind::found;
constexpr Kind kShort = Kind::short_link;
constexpr Kind kNothing = Kind::nothing;

// clang-format off
const Case kCases[] = {
    // Bare pairs: three decimals at least, signs and hemisphere letters, Unicode white space.
    {"59.437, 24.753", kFound, 59.437, 24.753},
    {"59.43700, 24.75360", kFound, 59.437, 24.7536},
    {"59.43, 24.75", kNothing},
    {"91.000, 10.000", kNothing},
    {"10.000, 181.000", kNothing},
    {"90.000, -180.000", kFound, 90, -180},
    {"-59.437 S, 24.753", kFound, -59.437, 24.753},
    {"+59.437 S, 24.753", kFound, -59.437, 24.753},
    {"59.437 N; 24.753 W", kFound, 59.437, -24.753},
    {"(-33.8688, 151.2093)", kFound, -33.8688, 151.2093},
    {"N 59.437, E 24.753", kFound, 59.437, 24.753},
    {"s 33.868; w 151.209", kFound, -33.868, -151.209},
    {"59.437° 24.753°", kFound, 59.437, 24.753},
    {"59.437°N 24.753°E", kFound, 59.437, 24.753},
    {"\u3000 59.437,\u00a024.753 \u2003\n", kFound, 59.437, 24.753},
    {"59.437 24.753 Cafe", kNothing},
    {"59.437,24.753", kFound, 59.437, 24.753},

    // geo: URIs.
    {"geo:59.437,24.753;u=35", kFound, 59.437, 24.753},
    {"GEO:59.437,24.753", kFound, 59.437, 24.753},
    {"geo:0,0", kNothing},
    {"geo:0,0?q=59.437,24.753(Cafe)", kFound, 59.437, 24.753},
    {"geo:0,0?q=0,0", kFound, 0, 0},
    {"geo:95,24.753", kNothing},
    {"here geo:59.437,24.753 now", kFound, 59.437, 24.753},

    // Google Maps pages: the 3d/4d pair first, then q, query, ll, the search path, "/@".
    {"https://www.google.com/maps/place/Cafe/@59.400,24.700,17z/data=!3m1!4b1!3d59.437!4d24.753", kFound, 59.437, 24.753},
    {"https://www.google.com/maps/@59.437,24.753,15z", kFound, 59.437, 24.753},
    {"https://maps.google.com/?q=59.437,24.753", kFound, 59.437, 24.753},
    {"https://maps.google.de/?q=Cafe&ll=59.437,24.753", kFound, 59.437, 24.753},
    {"https://www.google.com/maps/search/?api=1&query=59.437%2C24.753", kFound, 59.437, 24.753},
    {"https://www.google.com/maps?q=59.437,+24.753", kFound, 59.437, 24.753},
    {"https://www.google.com/maps/search/59.437,+24.753", kFound, 59.437, 24.753},
    {"https://www.google.co.uk/maps/place/59.437,%2024.753/", kFound, 59.437, 24.753},
    {"https://www.google.com/maps?q=Cafe&q=59.437,24.753", kNothing},
    {"https://www.google.com/MAPS?q=59.437,24.753", kNothing},
    {"HTTPS://WWW.GOOGLE.COM/maps?q=59.437,24.753", kFound, 59.437, 24.753},
    {"https://ada:secret@www.google.com:443/maps?q=59.437,24.753", kFound, 59.437, 24.753},
    {"https://www.google.com/search?q=59.437,24.753", kNothing},
    {"https://notgoogle.com/maps?q=59.437,24.753", kNothing},

    // Short links, and a short link before a full one.
    {"https://maps.app.goo.gl/AbCd123", kShort},
    {"https://goo.gl/maps/AbCd", kShort},
    {"https://g.co/maps/AbCd", kShort},
    {"https://goo.gl/AbCd", kNothing},
    {"https://maps.apple/p/AbCd", kShort},
    {"https://osm.org/go/0u2F~", kShort},
    {"https://yandex.ru/maps/-/CCUabc", kShort},
    {"Meet me at https://maps.app.goo.gl/AbCd tonight", kShort},
    {"https://maps.app.goo.gl/AbCd https://www.openstreetmap.org/?mlat=59.437&mlon=24.753", kFound, 59.437, 24.753},

    // Apple Maps.
    {"https://maps.apple.com/?ll=59.437,24.753&q=Cafe", kFound, 59.437, 24.753},
    {"https://maps.apple.com/?coordinate=59.437,24.753&ll=1,2", kFound, 59.437, 24.753},
    {"https://maps.apple.com/?q=Cafe", kNothing},
    {"https://maps.apple.com/p/AbCd", kNothing},

    // OpenStreetMap: mlat with mlon, else the fragment, else a "/go/" short link.
    {"https://www.openstreetmap.org/?mlat=59.437&mlon=24.753#map=15/1.000/2.000", kFound, 59.437, 24.753},
    {"https://www.openstreetmap.org/?mlat=59.437#map=15/59.400/24.700", kFound, 59.4, 24.7},
    {"https://tile.openstreetmap.org/#map=15.5/-59.437/-24.753", kFound, -59.437, -24.753},
    {"https://notopenstreetmap.org/#map=15/59.437/24.753", kNothing},

    // Yandex Maps: longitude first.
    {"https://yandex.ru/maps/?ll=24.753,59.437&z=15", kFound, 59.437, 24.753},
    {"https://yandex.com/maps/?pt=24.75,59.43~30.10,59.90", kFound, 59.43, 24.75},
    {"https://maps.yandex.ru/?whatshere%5Bpoint%5D=24.753,59.437", kFound, 59.437, 24.753},
    {"https://yandex.ru/search/?ll=24.753,59.437", kNothing},

    // Words that are skipped.
    {"http://", kNothing},
    {"ftp://maps.google.com/?q=59.437,24.753", kNothing},
    {"www.google.com/maps?q=59.437,24.753", kNothing},
    {"at 59.437,24.753 ok", kNothing},
    {"", kNothing},
    // Bytes that are not UTF-8 are parts of words, never white space.
    {"\xc3 geo:59.437,24.753 \xe2\x80", kFound, 59.437, 24.753},
    {"\xff" "59.437, 24.753", kNothing},
};
// clang-format on

const char* kind_name(Kind k) { return k == kFound ? "found" : k == kShort ? "short" : "nothing"; }

TEST(PlaceParse, EveryTextOfTheTable) {
  for (const Case& c : kCases) {
    const PlaceFind got = place_parse(c.text);
    EXPECT_EQ(kind_name(got.kind), std::string(kind_name(c.kind))) << c.text;
    if (got.kind == kFound && c.kind == kFound) {
      EXPECT_NEAR(got.at.lat, c.lat, 1e-9) << c.text;
      EXPECT_NEAR(got.at.lon, c.lon, 1e-9) << c.text;
    }
  }
}

TEST(PlaceParse, PlainFormsTakeOnlyAWholePair) {
  EXPECT_EQ(place_plain_read(" 59.437 N; 24.753 W "), (LatLon{59.437, -24.753}));
  EXPECT_FALSE(place_plain_read("Cafe 59.437, 24.753"));
  EXPECT_FALSE(place_plain_read("geo:59.437,24.753"));
  // Form 1 matched and failed the range: form 2 is not asked.
  EXPECT_FALSE(place_plain_read("95.000, 24.753"));
}

TEST(PlaceParse, PairsReadTwoPartsInEitherOrder) {
  EXPECT_EQ(coordinate_pair_read("59.43,24.75,17z", false), (LatLon{59.43, 24.75}));
  EXPECT_EQ(coordinate_pair_read(" +59 , -24.5 ", false), (LatLon{59, -24.5}));
  EXPECT_EQ(coordinate_pair_read("170,80", true), (LatLon{80, 170}));
  EXPECT_FALSE(coordinate_pair_read("80,170", true));
  EXPECT_FALSE(coordinate_pair_read("59.43", false));
  EXPECT_FALSE(coordinate_pair_read("1000,2", false));
  EXPECT_FALSE(coordinate_pair_read("5e1,2", false));
  EXPECT_FALSE(coordinate_pair_read(".5,2", false));
}

TEST(PlaceParse, QueryComponentsDecodeOrStayAsWritten) {
  EXPECT_EQ(query_component_decode("59.437%2C+24.753"), "59.437, 24.753");
  EXPECT_EQ(query_component_decode("%E2%82%AC"), "€");
  EXPECT_EQ(query_component_decode("100%"), "100%");
  EXPECT_EQ(query_component_decode("%zz%4"), "%zz%4");
  // Percent bytes that are not UTF-8: the component as written, pluses made spaces.
  EXPECT_EQ(query_component_decode("a+%FF"), "a %FF");

  const auto pairs = query_pairs_read("&q=a+b&&flag&k=v=w&");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"q", "a b"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"k", "v=w"}));
}

// The patterns' first use from many threads at once (each test runs in a process of its
// own, so nothing was compiled before).
TEST(PlaceParse, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (const Case& c : kCases) {
        const PlaceFind got = place_parse(c.text);
        if (got.kind != c.kind) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
