// The median time of `preview_page_read` for a page of 1 MiB with 200 meta tags and no end of
// its head (so the whole limit is read), served by a loopback server behind a fetcher whose
// policy admits only that server; and of reading the same answer alone, without the fetch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "preview/page_read.hpp"
#include "support/loopback_http.hpp"

namespace pv = melvok_desktop::preview;
using Clock = std::chrono::steady_clock;

namespace {

std::string page_of_1mib() {
  std::string page = "<html><head><meta charset=\"utf-8\"><title>A long page &amp; its tags</title>\n";
  for (int i = 0; i < 200; ++i) {
    page += "<meta property=\"article:tag" + std::to_string(i) + "\" content=\"Tag number " + std::to_string(i) +
            " &mdash; with some words\">\n";
  }
  page += "<meta property=\"og:title\" content=\"The title\"><meta property=\"og:description\" content=\"The text\">\n";
  while (page.size() < 1048576) page += "<script>var filler = 'abcdefghijklmnopqrstuvwxyz0123456789';</script>\n";
  page.resize(1048576 + 4096);
  return page;
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  melvok_test::LoopbackHttp server;
  const std::string page = page_of_1mib();
  server.page("/page", "text/html; charset=utf-8", page);
  const auto address = boost::asio::ip::make_address(server.address());
  const std::uint16_t port = server.port();
  const auto only_server = [address, port](const pv::IpAddress& a, std::uint16_t p) { return a == address && p == port; };
  const pv::Fetcher fetcher(&pv::system_resolve, only_server, only_server);
  const std::string link = server.base() + "/page";

  constexpr int kRuns = 40;
  std::vector<double> whole, reading;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    const auto card = pv::preview_page_read(fetcher, link);
    whole.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!card || card->title != "The title") {
      std::fprintf(stderr, "the page was not read\n");
      return 1;
    }
  }
  const pv::PageFetch answer{"text/html; charset=utf-8", page.substr(0, 1048576), link};
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    const auto card = pv::page_card_read(answer);
    reading.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!card.title) return 1;
  }
  std::printf("preview_page_read, 1 MiB page with 200 meta tags over loopback: median %.2f ms (goal <= 20 ms)\n",
              median_ms(whole));
  std::printf("page reading alone (charset, decoding, meta tags, title): median %.2f ms\n", median_ms(reading));
  return 0;
}
