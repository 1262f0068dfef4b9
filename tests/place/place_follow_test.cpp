// A map short link followed for real: the place sheet's reading runs the guarded fetcher's
// short-link follow against a loopback server that stands in for the map service, reached
// only through made-up names, with a socket guard that fails the test before any connection
// outside this computer.
#include <gtest/gtest.h>

#include <string>

#include "place/place_text.hpp"
#include "preview/fetch.hpp"
#include "preview/fetch_rig.hpp"
#include "support/loopback_http.hpp"

namespace {

namespace md = melvok_desktop;
using melvok_test::LoopbackHttp;

TEST(PlaceFollow, AShortLinkLedToAMapLinkAnswersThePlaceWithWhereItLed) {
  LoopbackHttp server;
  melvok_test::FakeNames names;
  names.set("maps.app.goo.gl", {server.address()});
  names.set("www.google.com", {server.address()});
  const std::string port = std::to_string(server.port());
  const std::string map_link = "http://www.google.com:" + port + "/maps/place/Cafe/@59.437,24.753,17z";
  server.redirect("/AbCd", "http://goo.gl:" + port + "/maps/Next");
  names.set("goo.gl", {server.address()});
  server.redirect("/maps/Next", map_link, 301);
  server.page("/maps/place/Cafe/@59.437,24.753,17z", "text/html", "<html><head></head></html>");

  const md::preview::Fetcher fetcher(names.resolver(), melvok_test::only_server(server),
                                     &melvok_test::loopback_only_guard);
  const auto follow = [&fetcher](std::string_view link, const md::preview::StillShort& still_short) {
    return md::preview::short_link_follow(fetcher, link, still_short);
  };
  const auto answer =
      md::place::place_read_answer("Lunch http://maps.app.goo.gl:" + port + "/AbCd", true, follow);
  EXPECT_EQ(answer.value("found", ""), "place") << answer.dump();
  EXPECT_EQ(answer.value("resolved", ""), map_link) << answer.dump();
  EXPECT_EQ(answer.value("label", ""), "59.43700° N, 24.75300° E") << answer.dump();
  // The follow stops at the map link: it is read, never asked for.
  EXPECT_EQ(server.requests().size(), 2u);

  // A short link that leads out of the admitted server is not followed there.
  server.redirect("/Out", "http://10.0.0.1/maps/@1,2,3z");
  const auto refused = md::place::place_read_answer("http://maps.app.goo.gl:" + port + "/Out", true, follow);
  EXPECT_EQ(refused.dump(), R"({"found":"short","followed":true})");
}

}  // namespace
