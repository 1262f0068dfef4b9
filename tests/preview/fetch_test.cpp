// The guarded fetcher against loopback servers of the test: the address rules, the refusals
// before any connection (the production policy, names, mixed answers, redirects into private
// space, an answer that changes between the check and the connection), the redirect limit and
// the size limits. Every fetcher here runs with a guard that fails the test before a
// connection to a non-loopback address.
#include <gtest/gtest.h>

#include <string>

#include "preview/fetch.hpp"
#include "preview/fetch_rig.hpp"
#include "support/env_set.hpp"

using namespace melvok_test;
namespace pv = melvok_desktop::preview;

namespace {

TEST(PublicAddress, Table) {
  const struct {
    const char* address;
    bool public_one;
  } cases[] = {
      {"8.8.8.8", true},          {"93.184.216.34", true},     {"0.1.2.3", false},         {"10.0.0.1", false},
      {"100.63.255.255", true},   {"100.64.0.1", false},       {"100.127.255.255", false}, {"100.128.0.0", true},
      {"127.0.0.1", false},       {"127.1.2.3", false},        {"169.254.169.254", false}, {"172.15.255.255", true},
      {"172.16.0.1", false},      {"172.31.255.255", false},   {"172.32.0.0", true},       {"192.0.0.8", false},
      {"192.0.1.1", true},        {"192.0.2.1", false},        {"192.168.1.10", false},    {"198.17.255.255", true},
      {"198.18.0.1", false},      {"198.19.255.255", false},   {"198.20.0.0", true},       {"198.51.100.7", false},
      {"203.0.113.9", false},     {"203.0.114.1", true},       {"224.0.0.1", false},       {"239.255.255.255", false},
      {"240.0.0.1", false},       {"255.255.255.255", false},  {"223.255.255.255", true},  {"::", false},
      {"::1", false},             {"::8.8.8.8", false},        {"::ffff:8.8.8.8", true},   {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.1.1", false}, {"fc00::1", false},          {"fdff::1", false},         {"fe80::1", false},
      {"febf::1", false},         {"fec0::1", true},           {"ff02::1", false},         {"2001:db8::1", false},
      {"2001:db9::1", true},      {"2606:4700::1111", true},   {"64:ff9b::8.8.8.8", true}, {"64:ff9b::10.0.0.1", false},
      {"64:ff9b:1::1", false},    {"64:ff9c::1", true},        {"::1:0:0:1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pv::public_address_check(ip(c.address)), c.public_one) << c.address;
}

TEST(UrlJoin, Table) {
  // The base has a file name, a query and a fragment, so the joins show what is cut away:
  // "pic.png" replaces everything after /dir/, while "/root.png" keeps just the scheme and host.
  // Dot segments are not resolved, which is why "../up.png" leaves /dir/../up.png.
  const std::string base = "https://a.example/dir/page.html?q=1#top";
  const struct {
    const char* reference;
    std::optional<std::string> joined;
  } cases[] = {
      {"http://b.example/x", "http://b.example/x"},
      {"https://b.example", "https://b.example"},
      {"//cdn.example/p.png", "https://cdn.example/p.png"},
      {"/root.png", "https://a.example/root.png"},
      {"pic.png", "https://a.example/dir/pic.png"},
      {"../up.png", "https://a.example/dir/../up.png"},
      {"  pic.png\t", "https://a.example/dir/pic.png"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"HTTP://b.example/", std::nullopt},
      {"a/b:c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pv::preview_url_join(base, c.reference), c.joined) << c.reference;
  // A base without a path gets a slash put in; plain concatenation would give a.examplex.png and
  // so another host.
  EXPECT_EQ(pv::preview_url_join("https://a.example", "x.png"), "https://a.example/x.png");
  EXPECT_EQ(pv::preview_url_join("no-scheme", "/x"), std::nullopt);
  // The reference is 2001 bytes and the joined address 2018, so this row proves a length limit but
  // not which of the two lengths is measured.
  EXPECT_EQ(pv::preview_url_join(base, "/" + std::string(2000, 'a')), std::nullopt);
}

// Ports default to 80 and 443 by scheme, and an IPv6 host loses its brackets. User information, an
// upper-case scheme, port 0, port 65536 and an empty host are refused instead of being repaired.
TEST(HostPort, Table) {
  const struct {
    const char* address;
    const char* host;  // nullptr: refused
    std::uint16_t port;
  } cases[] = {
      {"http://a.example/", "a.example", 80},      {"https://a.example", "a.example", 443},
      {"http://a.example:8080/x", "a.example", 8080}, {"http://[::1]/", "::1", 80},
      {"https://[2001:db8::1]:8443/", "2001:db8::1", 8443}, {"http://a.example?x", "a.example", 80},
      {"http://u@a.example/", nullptr, 0},         {"HTTP://a.example/", nullptr, 0},
      {"ftp://a.example/", nullptr, 0},            {"http:///x", nullptr, 0},
      {"http://a.example:0/", nullptr, 0},         {"http://a.example:65536/", nullptr, 0},
      {"http://[::1/", nullptr, 0},                {"http://", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto hp = pv::address_host_port(c.address);
    EXPECT_EQ(hp.has_value(), c.host != nullptr) << c.address;
    // A refused row has no host or port to compare. The test on hp in the other branch is needed
    // because EXPECT_EQ does not stop the test, and reading an empty optional would be undefined.
    if (c.host == nullptr) {
    } else if (hp) {
      EXPECT_EQ(hp->host, c.host) << c.address;
      EXPECT_EQ(hp->port, c.port) << c.address;
    }
  }
  EXPECT_FALSE(pv::address_host_port("http://a.example/" + std::string(1984, 'a'))) << "2001 bytes";
  EXPECT_TRUE(pv::address_host_port("http://a.example/" + std::string(1983, 'a'))) << "2000 bytes";
}

// Googletest builds a new fixture for each test, so the names and the connection count of one test
// do not reach the next.
class Fetch : public ::testing::Test {
 protected:
  pv::Fetcher production() { return pv::Fetcher(names.resolver(), &public_policy, &loopback_only_guard); }
  // This differs from production() in the policy alone: the resolver and the guard are the same,
  // so a different outcome between the two comes from the policy.
  pv::Fetcher test_policy() { return pv::Fetcher(names.resolver(), only_server(server), &loopback_only_guard); }

  FakeNames names;
  LoopbackHttp server;
};

// Loopback hosts are tried with the port of a server that is really listening, so a missing check
// would show up as a connection and not as a failed dial.
TEST_F(Fetch, TheProductionPolicyRefusesPrivateAddressesBeforeAnyConnection) {
  server.page("/", "text/html", "<title>never</title>");
  const std::string port = std::to_string(server.port());
  names.set("loop.test", {"127.0.0.1"});
  names.set("local.test", {"127.1.2.3"});
  names.set("six.test", {"::1"});
  names.set("ten.test", {"10.0.0.1"});
  names.set("meta.test", {"169.254.169.254"});
  names.set("home.test", {"192.168.1.10"});
  // The public address comes first on purpose: one private address anywhere in the answer refuses
  // the whole name, so looking at the first entry alone would let this one through.
  names.set("mixed.test", {"93.184.216.34", "127.0.0.1"});
  names.set("mixed2.test", {"2606:4700::1111", "10.0.0.1"});
  const pv::Fetcher f = production();
  // The list mixes literal addresses, names that resolve to them, and nowhere.test, which is given
  // no entry in names.
  for (const std::string host : {"127.0.0.1", "127.1.2.3", "[::1]", "10.0.0.1", "169.254.169.254", "loop.test",
                                 "local.test", "six.test", "ten.test", "meta.test", "home.test", "mixed.test",
                                 "mixed2.test", "nowhere.test"}) {
    const std::string address = "http://" + host + ":" + port + "/";
    EXPECT_FALSE(f.url_check(address)) << address;
    EXPECT_FALSE(f.get(address, pv::preview_user_agent, "text/html", 1 << 20, true)) << address;
    EXPECT_FALSE(f.image_get(address)) << address;
    // The predicate calls every address still short. With one that returned false, the follower
    // would hand the address back without a request and the refusal would go untested.
    EXPECT_FALSE(f.short_link_follow(address, [](std::string_view) { return true; })) << address;
  }
  // The false results above could also come from a connection that failed later; the zero shows
  // that none of the four calls got as far as this server.
  EXPECT_EQ(server.connections(), 0u);
}

// The free functions are used here, so neither the fake names nor the test policy takes part.
// EnvSet is a named local because a temporary would be destroyed at the end of its own statement.
TEST_F(Fetch, TheProcesssFetcherRefusesALoopbackServer) {
  // The variable older test setups used to name a preview host opens nothing.
  const EnvSet host("MELVOK_DESKTOP_TEST_PREVIEW_HOST", "127.0.0.1:" + std::to_string(server.port()));
  server.page("/", "text/html", "<title>never</title>");
  EXPECT_FALSE(pv::preview_url_check(server.base() + "/"));
  EXPECT_FALSE(pv::preview_get(server.base() + "/", pv::preview_user_agent, "text/html", 1 << 20, true));
  // The same server is tried by name, so the refusal has to cover what a lookup returns as well as
  // literal addresses.
  EXPECT_FALSE(pv::preview_get("http://localhost:" + std::to_string(server.port()) + "/", pv::preview_user_agent,
                               "text/html", 1 << 20, true));
  EXPECT_FALSE(pv::preview_image_get(server.base() + "/"));
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_FALSE(pv::WorldResolver{}("localhost", server.port())) << "a loopback answer fails the lookup";
  EXPECT_FALSE(pv::WorldResolver{}("127.0.0.1", 80));
  EXPECT_EQ(pv::system_resolve("127.0.0.1", 80), std::vector{ip("127.0.0.1")});
}

TEST_F(Fetch, ARedirectIntoPrivateSpaceIsRefusedWithNothingSent) {
  // Both extra servers are on loopback, so the guard would let a connection through; the policy
  // has to stop it, and their counters would show if it did not.
  LoopbackHttp other("127.1.2.3");
  LoopbackHttp six("::1");
  other.page("/", "text/html", "<title>other</title>");
  six.page("/", "text/html", "<title>six</title>");
  names.set("ten.test", {"10.0.0.1"});
  // The private targets reuse the admitted server's port, so a policy that compared the port alone
  // would wrongly accept them.
  const std::string port = std::to_string(server.port());
  const std::string targets[] = {
      other.base() + "/",
      six.base() + "/",
      "http://127.0.0.1:" + std::to_string(other.port()) + "/",  // the right address, another port
      "http://10.0.0.1:" + port + "/",
      "http://169.254.169.254/latest/meta-data/",
      "http://ten.test:" + port + "/",
      "//10.0.0.1/x",
  };
  const pv::Fetcher f = test_policy();
  std::size_t asked = 0;
  for (const std::string& target : targets) {
    // The same path is pointed at the next target in each round, so the first hop stays admitted
    // and just the redirect differs.
    server.redirect("/go", target);
    EXPECT_FALSE(f.get(server.base() + "/go", pv::preview_user_agent, "text/html", 1 << 20, true)) << target;
    ++asked;
    // The counter is never reset, so it is compared with a running total: after the third target
    // it must be 3, one request for /go each time and nothing for the target.
    EXPECT_EQ(server.connections(), asked) << target;
  }
  EXPECT_EQ(other.connections(), 0u);
  EXPECT_EQ(six.connections(), 0u);
}

// A fetcher that checks a name and then lets the connection resolve it again unchecked would pass
// the check with the first answer and connect to the second.
TEST_F(Fetch, AnAnswerThatTurnsPrivateBetweenCheckAndConnectIsRefused) {
  server.page("/", "text/html", "<title>t</title>");
  const std::string address = "http://turn.test:" + std::to_string(server.port()) + "/";
  // Each inner list is the answer to one lookup, in order: the first serves the check, the second
  // the connection.
  names.set_turns("turn.test", {{"127.0.0.1"}, {"10.0.0.1"}});
  const pv::Fetcher f = test_policy();
  EXPECT_FALSE(f.get(address, pv::preview_user_agent, "text/html", 1 << 20, true));
  EXPECT_EQ(names.asked("turn.test"), 2u) << "checked, then resolved again for the connection";
  // The same towards a loopback address the policy does not admit.
  names.set_turns("turn.test", {{"127.0.0.1"}, {"127.1.2.3"}});
  // Here the second answer is a loopback address, which the guard accepts, so the refusal can come
  // from the policy alone.
  EXPECT_FALSE(f.get(address, pv::preview_user_agent, "text/html", 1 << 20, true));
  EXPECT_EQ(server.connections(), 0u);
  // A name that stays on the admitted address is fetched, pinned to it.
  names.set("turn.test", {"127.0.0.1"});
  const auto page = f.get(address, pv::preview_user_agent, "text/html", 1 << 20, true);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<title>t</title>");
  // The final address keeps the name and not the address it was pinned to; relative links of the
  // page are joined to it later.
  EXPECT_EQ(page->final_address, address);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Pinning changes where the connection goes and not what is asked for: the Host header still has
  // the name and the port.
  EXPECT_EQ(requests[0].header("host"), "turn.test:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("user-agent"), pv::preview_user_agent);
  EXPECT_EQ(requests[0].header("accept"), "text/html");
  EXPECT_EQ(requests[0].header("cookie"), "");
  EXPECT_EQ(requests[0].header("authorization"), "");
}

TEST_F(Fetch, FiveRedirectsAreFollowedAndASixthEndsInNone) {
  // The loop makes r0 to r4 point at the next number and the line after it adds r5 to r6, so
  // starting at r1 gives five redirects and starting at r0 gives six.
  for (int i = 0; i < 5; ++i) server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
  server.redirect("/r5", "r6");  // a bare segment replaces the last one
  server.page("/r6", "text/html; charset=utf-8", "<title>end</title>");
  const pv::Fetcher f = test_policy();
  const auto five = f.get(server.base() + "/r1", pv::preview_user_agent, "text/html", 1 << 20, true);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->final_address, server.base() + "/r6") << "r1..r5 redirect five times";
  EXPECT_EQ(five->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(f.get(server.base() + "/r2", pv::preview_user_agent, "text/html", 1 << 20, true));
  // The counter already holds the requests of the two successful chains, so the last one is
  // measured as a difference.
  const std::size_t before = server.connections();
  EXPECT_FALSE(f.get(server.base() + "/r0", pv::preview_user_agent, "text/html", 1 << 20, true));
  EXPECT_EQ(server.connections() - before, 6u) << "six requests, the sixth redirect not followed";
}

TEST_F(Fetch, AnswersThatEndInNone) {
  // The Location holds raw bytes outside ASCII; it is refused, not percent-encoded and followed.
  server.route("/bad-location", [](const HttpRequest&) {
    return HttpAnswer{302, {{"Location", "/caf\xc3\xa9"}}, "", {}};
  });
  server.route("/no-location", [](const HttpRequest&) { return HttpAnswer{301, {}, "", {}}; });
  server.redirect("/script", "javascript:alert(1)");
  server.page("/pdf", "application/pdf", "%PDF-1.4");
  server.page("/empty", "text/html", "");
  // The type and the body would make a good page, so the status 410 alone has to cause the
  // refusal.
  server.route("/gone", [](const HttpRequest&) { return HttpAnswer{410, {{"Content-Type", "text/html"}}, "<title>x</title>", {}}; });
  const pv::Fetcher f = test_policy();
  for (const char* path : {"/bad-location", "/no-location", "/script", "/pdf", "/empty", "/gone", "/missing"}) {
    EXPECT_FALSE(f.get(server.base() + path, pv::preview_user_agent, "text/html", 1 << 20, true)) << path;
  }
  // This is the address that failed in the loop; the last argument is now false, which lifts the
  // demand for an HTML type.
  const auto pdf = f.get(server.base() + "/pdf", pv::preview_user_agent, "*/*", 1 << 20, false);
  ASSERT_TRUE(pdf) << "without the html-only flag the type does not matter";
  EXPECT_EQ(pdf->body, "%PDF-1.4");
}

// The last argument also decides what the limit means: with true a page that is too long is cut
// and returned, with false it gives nothing.
TEST_F(Fetch, PagesStopAtTheEndOfTheHeadOrTheLimit) {
  const std::string big(3 * 1048576, 'a');
  server.page("/big", "text/html", "<html><head>" + big);
  // The closing tag is in capitals to show that the search for it ignores case. It ends at byte 35
  // of about 200 kB, so an early stop is easy to tell from a full read.
  std::string headed = "<html><head><title>t</title></HEAD><body>" + std::string(200000, 'b');
  server.page("/headed", "text/html", headed);
  const pv::Fetcher f = test_policy();
  const auto cut = f.get(server.base() + "/big", pv::preview_user_agent, "text/html", 1048576, true);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body.size(), 1048576u);
  EXPECT_FALSE(f.get(server.base() + "/big", pv::preview_user_agent, "*/*", 1048576, false)) << "over the limit";
  const auto head = f.get(server.base() + "/headed", pv::preview_user_agent, "text/html", 1048576, true);
  ASSERT_TRUE(head);
  EXPECT_NE(head->body.find("</HEAD>"), std::string::npos);
  // The bound is two pieces of 8192 bytes and not the exact end of the tag, because whole pieces
  // are kept.
  EXPECT_LE(head->body.size(), 8192u + 8192u) << "reading stopped in the piece that held </head>";
}

TEST_F(Fetch, PicturesAreBoundedAndMustBePictures) {
  // These eight bytes are the PNG signature; a body counts as a picture by its first bytes and not
  // by the type it claims.
  const std::string png_start = "\x89PNG\r\n\x1a\n";
  server.page("/small.png", "text/plain", png_start + std::string(1000, '\0'));
  server.page("/huge.png", "image/png", png_start + std::string(7 * 1048576, '\0'));
  server.page("/text.png", "image/png", "not a picture at all");
  const pv::Fetcher f = test_policy();
  const auto small = f.image_get(server.base() + "/small.png");
  ASSERT_TRUE(small) << "the claimed type is not consulted";
  // The signature of 8 bytes and 1000 zero bytes make 1008, so zero bytes do not end the body
  // early.
  EXPECT_EQ(small->size(), 1008u);
  EXPECT_FALSE(f.image_get(server.base() + "/huge.png"));
  // The claimed type is image/png, but the body does not begin like a picture, so it is refused.
  EXPECT_FALSE(f.image_get(server.base() + "/text.png"));
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("accept"), "image/*");
}

TEST_F(Fetch, AShortLinkIsFollowedWithoutReadingABody) {
  names.set("short.test", {"127.0.0.1"});
  const std::string port = std::to_string(server.port());
  // The first hop changes the host and the second is relative to the root, so the result has to
  // carry short.test and not the address the chain started from.
  server.redirect("/s/1", "http://short.test:" + port + "/s/2", 301);
  server.redirect("/s/2", "/place/here");
  server.page("/s/end", "text/html", std::string(5 * 1048576, 'x'));
  server.redirect("/s/bad", "mailto:x");
  server.redirect("/s/out", "http://10.0.0.1/s/x");
  // The caller decides what is still short; here it is an address with /s/ in it, and following
  // stops at the first address without it.
  const auto still_short = [](std::string_view a) { return a.find("/s/") != std::string_view::npos; };
  const pv::Fetcher f = test_policy();
  EXPECT_EQ(f.short_link_follow(server.base() + "/s/1", still_short), server.base().substr(0, 7) + "short.test:" + port + "/place/here");
  EXPECT_EQ(server.connections(), 2u) << "the place address itself is not asked";
  // An address that is still short but answers without a redirect is itself the result, and its 5
  // MiB body is not needed for that.
  EXPECT_EQ(f.short_link_follow(server.base() + "/s/end", still_short), server.base() + "/s/end");
  // This address is not short to begin with, so it comes back unchanged and no request is made.
  EXPECT_EQ(f.short_link_follow(server.base() + "/place/x", still_short), server.base() + "/place/x");
  EXPECT_EQ(f.short_link_follow(server.base() + "/s/bad", still_short), std::nullopt);
  EXPECT_EQ(f.short_link_follow(server.base() + "/s/out", still_short), std::nullopt);
  EXPECT_EQ(f.short_link_follow(server.base() + "/s/none", still_short), std::nullopt) << "404";
  EXPECT_EQ(pv::short_link_follow(f, "http://10.0.0.1/s/1", still_short), std::nullopt);
  EXPECT_EQ(pv::short_link_follow(server.base() + "/s/1", still_short), std::nullopt) << "the process's fetcher";
  EXPECT_EQ(server.connections(), 6u);
}

}  // namespace

namespace {

TEST_F(Fetch, ProxiesOfTheEnvironmentAreNotUsed) {
  // The proxy is on a loopback address that the guard accepts, so using it would show as a
  // different title or a connection here and not as a guard failure.
  LoopbackHttp proxy("127.1.2.3");
  proxy.page("/", "text/html", "<title>proxy</title>");
  const std::string via = proxy.base();
  // The four settings are named locals, so they stay in force until the test ends, past the fetch
  // below.
  const EnvSet http("http_proxy", via), all("ALL_PROXY", via), all_lower("all_proxy", via), no("no_proxy", "");
  server.page("/p", "text/html", "<title>direct</title>");
  names.set("direct.test", {"127.0.0.1"});
  const pv::Fetcher f = test_policy();
  const auto page = f.get("http://direct.test:" + std::to_string(server.port()) + "/p", pv::preview_user_agent,
                          "text/html", 1 << 20, true);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<title>direct</title>");
  EXPECT_EQ(proxy.connections(), 0u);
}

}  // namespace
