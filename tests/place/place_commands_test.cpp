// The place sheet's commands through the dispatcher, and what they build: the label and the
// suggested note, the reading of short links with a follow of the test's own (the guarded
// fetcher has tests of its own), and the answers against the page's shape file.
#include <gtest/gtest.h>

#include <fstream>

#include "place/place_text.hpp"
#include "service/settings.hpp"
#include "support/command_harness.hpp"

namespace md = melvok_desktop;
using md::place::place_read_answer;
using nlohmann::json;

namespace {

json page_fixture() {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/place_read.json");
  EXPECT_TRUE(in);
  return json::parse(in, nullptr, false);
}

// A follow that walks a scripted chain of redirects, asking `still_short` at each address as
// the fetcher does, and notes what it was given.
struct ScriptedFollow {
  std::vector<std::string> chain;  // the addresses after the first
  bool ends_in_success = true;     // false: the last hop fails
  std::vector<std::string> asked;  // every address it looked at
  int calls = 0;

  md::place::ShortLinkFollow fn() {
    return [this](std::string_view link, const md::preview::StillShort& still_short) -> std::optional<std::string> {
      ++calls;
      std::string at(link);
      for (std::size_t hop = 0;; ++hop) {
        asked.push_back(at);
        if (!still_short(at)) return at;
        if (hop == chain.size()) return ends_in_success ? std::optional<std::string>(at) : std::nullopt;
        at = chain[hop];
      }
    };
  }
};

class PlaceCommands : public ::testing::Test {
 protected:
  md::testing::TempData data;
  md::testing::Harness h;

  std::string read(const std::string& text) {
    auto out = h.call("place_read", json{{"text", text}}.dump());
    EXPECT_TRUE(out.ok()) << text << ": " << out.body;
    return out.body;
  }
};

TEST_F(PlaceCommands, AnswersMatchThePageFixture) {
  const json fixture = page_fixture();
  ASSERT_TRUE(fixture.is_object());
  md::service::Settings off;
  off.no_link_previews = true;
  ASSERT_TRUE(md::service::settings_save(data.dir(), off));

  EXPECT_EQ(read("  Cafe   Central https://www.openstreetmap.org/?mlat=59.437&mlon=-24.7536 "),
            fixture.at("place").get<std::string>());
  EXPECT_EQ(read("-33.8688, 151.2093"), fixture.at("bare").get<std::string>());
  EXPECT_EQ(read("Lunch https://maps.app.goo.gl/AbCd"), fixture.at("short").get<std::string>());
  EXPECT_EQ(read("Cafe 59.43, 24.75"), fixture.at("none").get<std::string>());

  ScriptedFollow to_place{{"https://www.google.com/maps/place/Cafe/@59.437,24.753,17z"}};
  EXPECT_EQ(place_read_answer("Lunch https://maps.app.goo.gl/AbCd", true, to_place.fn()).dump(),
            fixture.at("resolved").get<std::string>());
  ScriptedFollow to_page{{"https://goo.gl/maps/Next", "https://www.google.com/maps/place/Cafe"}};
  EXPECT_EQ(place_read_answer("https://maps.app.goo.gl/AbCd", true, to_page.fn()).dump(),
            fixture.at("short_followed").get<std::string>());
}

TEST_F(PlaceCommands, LinkFetchingOffFollowsNothing) {
  md::service::Settings off;
  off.no_link_previews = true;
  ASSERT_TRUE(md::service::settings_save(data.dir(), off));
  EXPECT_EQ(json::parse(read("https://maps.app.goo.gl/AbCd"))["followed"], false);

  ScriptedFollow never{{"https://www.google.com/maps/@59.437,24.753,17z"}};
  EXPECT_EQ(place_read_answer("https://maps.app.goo.gl/AbCd", false, never.fn())["found"], "short");
  EXPECT_EQ(never.calls, 0);
}

TEST_F(PlaceCommands, TheFollowStartsAtTheFirstWebLinkAndStopsAtAPlace) {
  // The link is picked as written: "HTTPS://" is a link to the reading, but not the one followed.
  ScriptedFollow follow{{"https://www.openstreetmap.org/?mlat=1.5&mlon=2.5", "https://never.example/"}};
  const auto answer = place_read_answer("Dinner HTTPS://goo.gl/maps/First https://maps.app.goo.gl/Second", true,
                                        follow.fn());
  EXPECT_EQ(answer["found"], "place") << answer.dump();
  EXPECT_EQ(answer["note"], "Dinner");
  EXPECT_EQ(answer["resolved"], "https://www.openstreetmap.org/?mlat=1.5&mlon=2.5");
  EXPECT_EQ(follow.asked, (std::vector<std::string>{"https://maps.app.goo.gl/Second",
                                                    "https://www.openstreetmap.org/?mlat=1.5&mlon=2.5"}));

  // A chain that breaks off, a follow that throws, and an end without a place: "short", followed.
  ScriptedFollow broken{{"https://goo.gl/maps/Next"}, false};
  EXPECT_EQ(place_read_answer("https://maps.app.goo.gl/AbCd", true, broken.fn()).dump(),
            R"({"found":"short","followed":true})");
  const md::place::ShortLinkFollow throws = [](std::string_view, const md::preview::StillShort&) -> std::optional<std::string> {
    throw std::runtime_error("resolver gone");
  };
  EXPECT_EQ(place_read_answer("https://maps.app.goo.gl/AbCd", true, throws).dump(), R"({"found":"short","followed":true})");
  ScriptedFollow words{{"https://example.com/"}};
  EXPECT_EQ(place_read_answer("https://maps.app.goo.gl/AbCd", true, words.fn()).dump(),
            R"({"found":"short","followed":true})");
}

TEST(PlaceText, LabelsAndNotes) {
  struct Row {
    const char* text;
    const char* label;
    const char* note;
  };
  const Row rows[] = {
      {"59.437 N; 24.7536 W", "59.43700° N, 24.75360° W", ""},
      {"-33.8688, 151.2093", "33.86880° S, 151.20930° E", ""},
      {"-0.000, 0.000", "0.00000° N, 0.00000° E", ""},
      {"Cafe\u00a0 Central geo:59.437,24.753 https://x.org GEO:1,2", "59.43700° N, 24.75300° E", "Cafe Central"},
      {"\u3000at the https://www.google.com/maps?q=59.437,24.753 door\n", "59.43700° N, 24.75300° E", "at the door"},
  };
  for (const Row& r : rows) {
    const auto answer = place_read_answer(r.text, false, nullptr);
    EXPECT_EQ(answer["label"], r.label) << r.text;
    EXPECT_EQ(answer["note"], r.note) << r.text;
  }
  // The suggested note keeps 200 characters, not bytes.
  std::string words, kept;
  for (int i = 0; i < 120; ++i) words += "éa ";
  for (int i = 0; i < 66; ++i) kept += "éa ";
  kept += "éa";
  EXPECT_EQ(md::place::place_note(words + "geo:59.437,24.753"), kept);

  EXPECT_EQ(md::place::location_body({-0.0, -151.2093}, "x").dump(),
            R"({"geo":"0.000000,-151.209300,,p","text":"x","type":"location","v":1})");
}

}  // namespace
