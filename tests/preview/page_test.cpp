// Reading pages for link previews: the text rules (hosts and paths, charsets, character
// references, decoding), the head of a page, and whole readings from a loopback server behind
// a policy that admits only it: the second user agent's answer, the charsets of the header and
// of a meta tag, the picture, the video site's links.
#include <gtest/gtest.h>

#include <string>

#include "preview/fetch_rig.hpp"
#include "preview/page_read.hpp"

using namespace melvok_test;
namespace pv = melvok_desktop::preview;

namespace {

TEST(PageText, HostPath) {
  const struct {
    const char* address;
    const char* host;  // nullptr: none
    const char* path;
  } cases[] = {
      {"https://WWW.Example.com/a/b?q#f", "www.example.com", "/a/b"},
      {"http://user:pw@host.example:8080/x", "host.example", "/x"},
      {"http://[2001:DB8::1]:443/p#x", "2001:db8::1", "/p"},
      {"http://[::1]/", "::1", "/"},
      {"https://a.example?x=/y", "a.example", ""},
      {"https://a.example", "a.example", ""},
      {"no-scheme/a", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto hp = pv::url_host_path(c.address);
    EXPECT_EQ(hp.has_value(), c.host != nullptr) << c.address;
    // Rows without a host end here; the second condition keeps a failed row from reading an empty
    // optional, since EXPECT_EQ lets the test go on.
    if (c.host == nullptr) {
    } else if (hp) {
      EXPECT_EQ(hp->host, c.host) << c.address;
      EXPECT_EQ(hp->path, c.path) << c.address;
    }
  }
}

// One function serves both the Content-Type header and the markup of a meta tag, so it has to cope
// with either kind of quote, spaces around the equals sign and any case. An empty name counts as
// no charset.
TEST(PageText, CharsetOf) {
  const struct {
    const char* text;
    std::optional<std::string> charset;
  } cases[] = {
      {"text/html; charset=UTF-8", "utf-8"},
      {"text/html;charset = \"Windows-1251\"", "windows-1251"},
      {"<meta charset='latin1'>", "latin1"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; CHARSET=iso-8859-1\">", "iso-8859-1"},
      {"charset=\xc2\xa0koi8_r", "koi8_r"},  // a no-break space is white space too
      {"text/html", std::nullopt},
      {"charset=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pv::charset_of(c.text), c.charset) << c.text;
}

// References are decoded before white space is collapsed, so two &nbsp; in a row end as one space.
// Numbers that are no character, such as 0, a surrogate or one above 10FFFF, stay as written, as
// do unknown names, while &shy; and &zwnj; vanish.
TEST(PageText, EntitiesDecode) {
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"plain  text\n\there ", "plain text here"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&amp;lt;", "&lt;"},  // one pass
      {"&lt;b&gt; &quot;q&quot; &apos;a&apos;", "<b> \"q\" 'a'"},
      {"&#0; &#x110000; &#xD800;", "&#0; &#x110000; &#xD800;"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#12345678;", "&#12345678;"},  // eight digits are no reference
      {"a&NBSP;b&nbsp;&nbsp;c", "a b c"},
      {"&Amp; &AMP;", "& &"},
      {"&unknown; &x; &", "&unknown; &x; &"},
      {"co&shy;op&zwnj;x", "coopx"},
      {"&laquo;&hellip;&raquo; &mdash;&ndash; &euro;&pound; 5&deg; 2&times;3 &bull;&middot; &copy;&reg;&trade;",
       "\u00AB\u2026\u00BB \u2014\u2013 \u20AC\u00A3 5\u00B0 2\u00D73 \u2022\u00B7 \u00A9\u00AE\u2122"},
      {"&lsquo;a&rsquo; &ldquo;b&rdquo;", "\u2018a\u2019 \u201Cb\u201D"},
      {"\u2003wide\u3000spaces\u00A0", "wide spaces"},
      {"&#x1F600;", "\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(pv::entities_decode(c.text), c.decoded) << c.text;
}

TEST(PageText, BodyDecode) {
  EXPECT_EQ(pv::body_decode("\xcf\xf0\xe8\xe2\xe5\xf2 \xa8\xb8\xb9\x85\x96\x97\x88", "windows-1251"),
            "\u041f\u0440\u0438\u0432\u0435\u0442 \u0401\u0451\u2116\u2026\u2013\u2014 ");
  // The short name cp1251 selects the same table as windows-1251: byte AB becomes the opening
  // guillemet and BB the closing one.
  EXPECT_EQ(pv::body_decode("\xab\xa0\xbb", "cp1251"), "\u00AB \u00BB");
  // In latin1 each byte maps to the code point of the same number, so 80 becomes U+0080.
  EXPECT_EQ(pv::body_decode("caf\xe9 \x80", "latin1"), "caf\u00E9 \u0080");
  EXPECT_EQ(pv::body_decode("caf\xe9", "windows-1252"), "caf\u00E9");
  EXPECT_EQ(pv::body_decode("ok \xe2\x82", "utf-8"), "ok \uFFFD") << "a cut sequence is one replacement";
  // The literal is split before the b because a hex escape takes every hex digit that follows, and
  // \xfeb would be read as one escape.
  EXPECT_EQ(pv::body_decode("a\xff\xfe" "b", "koi8-r"), "a\uFFFD\uFFFDb") << "an unknown charset reads as UTF-8";
  // ED cannot be followed by A0 in UTF-8, so each of the three bytes is replaced on its own; the
  // cut sequence above is a valid beginning and gives a single replacement.
  EXPECT_EQ(pv::body_decode("\xed\xa0\x80", ""), "\uFFFD\uFFFD\uFFFD");
}

// Hosts match whole or below a dot, so m.youtube.com counts and notyoutube.com does not. The first
// path segment must match whole, which rules out /watchlater, and a youtu.be link needs something
// after the slash.
TEST(PageText, VideoSiteLinks) {
  const struct {
    const char* link;
    bool video_site;
  } cases[] = {
      {"https://youtu.be/abc", true},           {"https://youtu.be/", false},
      {"https://www.youtube.com/watch?v=x", true}, {"https://m.youtube.com/shorts/x", true},
      {"https://music.youtube.com/playlist?list=1", true}, {"https://www.youtube-nocookie.com/embed/x", true},
      {"https://youtube.com/live/x", true},     {"https://youtube.com/watchlater", false},
      {"https://youtube.com/", false},          {"https://notyoutube.com/watch", false},
      {"https://YOUTUBE.com/watch", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pv::video_site_link(c.link), c.video_site) << c.link;
  // The link becomes a query value, so characters with a meaning in an address are escaped byte by
  // byte: the é is two UTF-8 bytes and gives %C3%A9, while ~ _ - and . stay as they are.
  EXPECT_EQ(pv::oembed_address("https://youtu.be/a b~_-.?x=é"),
            "https://www.youtube.com/oembed?format=json&url=https%3A%2F%2Fyoutu.be%2Fa%20b~_-.%3Fx%3D%C3%A9");
}

TEST(PageText, OembedCard) {
  const auto card = pv::oembed_card_read(
      R"({"title":"A &amp; B  clip","author_name":"Chan","thumbnail_url":"https://i.ytimg.com/vi/abc/hqdefault.jpg"})");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title, "A & B clip");
  EXPECT_EQ(card->desc, "Chan");
  // A thumbnail of the video site turns into three candidates in order of preference, with the
  // address from the answer last, so there is still something to try when the others fail.
  EXPECT_EQ(card->image_addresses, (std::vector<std::string>{"https://i.ytimg.com/vi/abc/hq720.jpg",
                                                             "https://i.ytimg.com/vi/abc/mqdefault.jpg",
                                                             "https://i.ytimg.com/vi/abc/hqdefault.jpg"}));
  // An empty title and a number in place of the author give empty fields, not a failed reading,
  // and a thumbnail on another host stays the single candidate.
  const auto bare = pv::oembed_card_read(R"({"title":"","author_name":7,"thumbnail_url":"https://x.example/t.jpg"})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->title);
  EXPECT_FALSE(bare->desc);
  EXPECT_EQ(bare->image_addresses, std::vector<std::string>{"https://x.example/t.jpg"});
  // An answer that is valid JSON but no object is refused just like one that is no JSON at all.
  EXPECT_FALSE(pv::oembed_card_read("[1]"));
  EXPECT_FALSE(pv::oembed_card_read("<html>"));
}

// It builds the fetched page by hand, so the head rules are tested without a server; the final
// address matters for the video rules that go by host and path.
pv::PageCard card_of(const std::string& html, const std::string& type = "text/html",
                     const std::string& final_address = "https://site.example/a") {
  return pv::page_card_read(pv::PageFetch{type, html, final_address});
}

TEST(PageHead, MetaKeys) {
  // The markup mixes quoting, letter case and attribute names. Between two tags with the same key
  // the first wins, but between two content attributes in one tag the last does.
  const auto c = card_of(R"(<head><title>Plain</title>
    <meta property="og:title" content="First &amp; best">
    <META PROPERTY='og:title' CONTENT='Second'>
    <meta name="description" content="Plain">
    <meta name=twitter:description content=Tw>
    <meta property="og:description" content="First &amp; best">
    <meta itemprop="og:site_name" content="Site" content="Site, last content">
    <meta property="og:image" name="twitter:image" content="/pic.png">
    <meta property="og:image:secure_url" content="">
    </head>)");
  EXPECT_EQ(c.title, "First & best");
  EXPECT_TRUE(c.title_from_meta);
  // Title and description are compared in the form a reader sees, after the references are
  // decoded.
  EXPECT_EQ(c.desc, std::nullopt) << "the description equal to the title is dropped";
  EXPECT_EQ(c.site, "Site, last content");
  EXPECT_EQ(c.image_address, "/pic.png") << "an empty content adds no key";
  EXPECT_FALSE(c.video);

  const auto t = card_of("<TITLE lang=en>\n  Only  a &lt;title&gt;\n</title><meta name=\"Description\" content=\"d\">");
  EXPECT_EQ(t.title, "Only a <title>");
  // The flag tells a title element from a meta title; preview_page_read makes a second attempt
  // when the first answer has no meta title.
  EXPECT_FALSE(t.title_from_meta);
  EXPECT_EQ(t.desc, "d");
  // The twitter keys fill in when no og key is there.
  const auto tw = card_of(R"(<meta name="twitter:title" content="Tw"><meta name="twitter:image:src" content="x.png">)");
  EXPECT_EQ(tw.title, "Tw");
  EXPECT_TRUE(tw.title_from_meta);
  EXPECT_EQ(tw.image_address, "x.png");
}

TEST(PageHead, VideoRules) {
  // The type is compared without regard to case and may go on after "video", as in Video.Movie.
  EXPECT_TRUE(card_of(R"(<meta property="og:type" content="Video.Movie">)").video);
  EXPECT_TRUE(card_of(R"(<meta property="og:video:url" content="https://v.example/v">)").video);
  EXPECT_TRUE(card_of(R"(<meta name="twitter:card" content="PLAYER">)").video);
  EXPECT_FALSE(card_of(R"(<meta name="twitter:card" content="summary">)").video);
  // For these sites the final address alone marks a video: the markup has just a title, and the
  // same host without a video path does not count.
  EXPECT_TRUE(card_of("<title>x</title>", "text/html", "https://www.tiktok.com/@a/video/1").video);
  EXPECT_FALSE(card_of("<title>x</title>", "text/html", "https://www.tiktok.com/@a").video);
  EXPECT_TRUE(card_of("<title>x</title>", "text/html", "https://instagram.com/reel/x").video);
  EXPECT_TRUE(card_of("<title>x</title>", "text/html", "https://www.instagram.com/tv/x").video);
  EXPECT_FALSE(card_of("<title>x</title>", "text/html", "https://instagram.com/p/x").video);
}

// The three pages cover the order of sources: the charset of the header, then that of a meta tag,
// then UTF-8 when neither names one.
TEST(PageHead, Charsets) {
  const auto header = card_of("<title>\xcf\xf0\xe8\xe2\xe5\xf2</title>", "text/html; charset=windows-1251");
  EXPECT_EQ(header.title, "\u041f\u0440\u0438\u0432\u0435\u0442");
  const auto meta = card_of("<meta charset=\"latin1\"><title>Caf\xe9</title>");
  EXPECT_EQ(meta.title, "Caf\u00e9");
  const auto utf8 = card_of("<title>Caf\xc3\xa9</title>");
  EXPECT_EQ(utf8.title, "Caf\u00e9");
}

class PageRead : public ::testing::Test {
 protected:
  PageRead() : fetcher(names.resolver(), only_server(server), &loopback_only_guard) {
    names.set("news.test", {"127.0.0.1"});
  }
  std::string link(const std::string& path) { return "http://news.test:" + std::to_string(server.port()) + path; }

  FakeNames names;
  LoopbackHttp server;
  // This has to stay below names and server: members are built in the order they are declared, and
  // the constructor passes both to the fetcher.
  pv::Fetcher fetcher;
};

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');

TEST_F(PageRead, TitleDescriptionAndPicture) {
  server.page("/a", "text/html",
              "<head><meta property=og:title content=\"News\"><meta property=og:description content=\"What "
              "happened\"><meta property=og:site_name content=\"" + std::string(70, 's') +
                  "\"><meta property=og:image content=\"img/p.png\"></head>");
  // The page at /a names the picture as img/p.png, which is joined to the page's address and so
  // asked for at /img/p.png.
  server.page("/img/p.png", "image/png", kPng);
  const auto p = pv::preview_page_read(fetcher, link("/a"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url, link("/a"));
  EXPECT_EQ(p->title, "News");
  EXPECT_EQ(p->desc, "What happened");
  // The page gives a site name of 70 characters, and the card keeps the first 60.
  EXPECT_EQ(p->site, std::string(60, 's'));
  EXPECT_EQ(p->image, kPng);
  EXPECT_FALSE(p->video);
  // The two requests are the page and its picture.
  EXPECT_EQ(server.requests().size(), 2u) << "og:title on the first answer: no second attempt";
}

TEST_F(PageRead, TheSecondUserAgentsMetaTitleWins) {
  // The route answers by user agent, so the test can tell which of the two attempts the title came
  // from.
  server.route("/ua", [](const HttpRequest& r) {
    const bool second = r.header("user-agent") == pv::kSecondUserAgent;
    return HttpAnswer{200, {{"Content-Type", "text/html"}},
                      second ? "<meta property=\"og:title\" content=\"For the app\">" : "<title>For browsers</title>", {}};
  });
  const auto p = pv::preview_page_read(fetcher, link("/ua"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "For the app");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("user-agent"), pv::preview_user_agent);
  EXPECT_EQ(requests[0].header("accept"), "text/html,application/xhtml+xml");
  // The value is spelled out here, so a change of the constant fails the test; the route's
  // comparison with the constant would not notice it.
  EXPECT_EQ(requests[1].header("user-agent"), "WhatsApp/2");
}

// A second attempt is made because the first has no meta title, but a plain title from it does not
// replace the one already found.
TEST_F(PageRead, OnlyTitlesOnBothAttemptsUseTheFirst) {
  server.route("/t", [](const HttpRequest& r) {
    const bool second = r.header("user-agent") == pv::kSecondUserAgent;
    return HttpAnswer{200, {{"Content-Type", "text/html"}}, second ? "<title>Second</title>" : "<title>First</title>", {}};
  });
  const auto p = pv::preview_page_read(fetcher, link("/t"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "First");
  EXPECT_EQ(p->image, std::nullopt);
}

TEST_F(PageRead, NothingToShow) {
  server.page("/bare", "text/html", "<head><meta property=og:image content=/p.png></head>");
  server.page("/p.png", "image/png", kPng);
  server.route("/later", [](const HttpRequest& r) {
    if (r.header("user-agent") == pv::kSecondUserAgent) return HttpAnswer{200, {{"Content-Type", "text/html"}}, "<title>Late</title>", {}};
    return HttpAnswer{500, {}, "", {}};
  });
  // The page has a picture that could be fetched but no title, and a picture alone makes no
  // preview.
  EXPECT_FALSE(pv::preview_page_read(fetcher, link("/bare")));
  EXPECT_FALSE(pv::preview_page_read(fetcher, link("/missing")));
  EXPECT_FALSE(pv::preview_page_read(fetcher, "http://10.0.0.1/"));
  const auto late = pv::preview_page_read(fetcher, link("/later"));
  ASSERT_TRUE(late) << "a failed first fetch leads to the second attempt";
  EXPECT_EQ(late->title, "Late");
}

TEST_F(PageRead, AWatchLinkWhoseOembedFailsHasNoPreview) {
  // Both names lead to the admitted address, so a fetch of the link's own page would succeed and
  // show up in the result and the count. The oembed address has no port and so means 443, which
  // the policy does not admit.
  names.set("youtube.com", {"127.0.0.1"});
  names.set("www.youtube.com", {"127.0.0.1"});
  server.page("/watch", "text/html", "<meta property=og:title content=\"A page\">");
  const std::string watch = "http://youtube.com:" + std::to_string(server.port()) + "/watch?v=x";
  EXPECT_FALSE(pv::preview_page_read(fetcher, watch));
  EXPECT_EQ(server.connections(), 0u) << "the page of the link is not tried";
}

}  // namespace
