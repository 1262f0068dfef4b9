// page_chat_bench [OPENS]: the chat view with a 10,000-message chat in WebKitGTK, through the
// end-to-end host (tests/e2e/host_main.cpp) against a development service with its simulated
// phones on loopback. Needs a display: run it under scripts/desktop-env (bench/page/chat/run.sh
// does).
//
// The host's computer is linked to the phone through its page, as a person does it; the
// chat with Ada is then opened with a `chat_open` answer of 10,000 messages made in the page
// by measure.js from the rows of tests/fixtures/page/chat_view.json (every kind), handed to
// the page as its JSON text. Prints: answer to painted rows over OPENS opens (default 20;
// goal p95 <= 100 ms), frame times while the list is scrolled from the bottom to the top by
// script, 1,000 px a frame (WebKitGTK takes no wheel from a script, and xdotool's wheel clicks
// of a few lines each would take minutes; goal p95 <= 16.7 ms, none over 50 ms), the list's DOM
// elements and rows after that scroll (goal <= 200 each), and the redraw when the open chat is
// asked again, as a news does, with one message more and one reaction changed (goal <= 16 ms).
// WebKit tells no JS heap size, so none is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "service/devservice_process.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kMessages = 10000;
constexpr int kRedraws = 20;
constexpr int kStep = 1000;

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

double percentile(std::vector<double> xs, double q) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  const auto at = static_cast<std::size_t>(std::max(0.0, q * static_cast<double>(xs.size()) - 1e-9));
  return xs[std::min(xs.size() - 1, at)];
}

std::vector<double> numbers(const json& value, const char* key = nullptr) {
  std::vector<double> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (key != nullptr && v.is_object()) out.push_back(v.value(key, 0.0));
    if (key == nullptr && v.is_number()) out.push_back(v.get<double>());
  }
  return out;
}

// Runs `body` in the page; its value, or exits with the page's error.
json page(melvok_test::Host& host, const std::string& body, const char* what) {
  auto a = host.driver().eval(body);
  if (!a.ok) {
    std::fprintf(stderr, "%s failed: %s\nthe host's log:\n%s\n", what, a.error.c_str(), host.log_tail().c_str());
    std::exit(1);
  }
  return a.value;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "page_chat_bench needs a display: run it under scripts/desktop-env\n");
    return 2;
  }
  const int opens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string source = MELVOK_SOURCE_DIR;
  const std::string measure = file_text(source + "/bench/page/chat/measure.js");
  const json view = json::parse(file_text(source + "/tests/fixtures/page/chat_view.json"), nullptr, false);
  if (measure.empty() || !view.is_object()) {
    std::fprintf(stderr, "cannot read measure.js or chat_view.json under %s\n", source.c_str());
    return 1;
  }

  melvok_test::DevService service({}, 2, {"--sim"});
  service.use();
  const json world = melvok_test::sim_world(service);
  if (!world.is_object()) {
    std::fprintf(stderr, "the service with --sim wrote no sim.json\n");
    return 1;
  }
  const std::string phone = world["people"]["sam"]["deviceId"].get<std::string>();
  const std::string chat = world["chats"]["ada"].get<std::string>();
  melvok_test::PrivateSession session;
  melvok_test::Host host(session, service);
  if (const std::string why = melvok_test::link_through_page(host, service, phone, "bench"); !why.empty()) {
    std::fprintf(stderr, "linking failed: %s\n", why.c_str());
    return 1;
  }

  page(host, measure + "\nreturn true;", "measure.js");
  const double size = page(host,
                           "const B = window.melvokChatBench; return B.install(" + json(chat).dump() + ", B.make(" +
                               view.dump() + ", " + std::to_string(kMessages) + "));",
                           "making the answer")
                          .get<double>();

  // The opens, a few at a time (each request to the host has a time limit of its own).
  std::vector<double> times;
  for (int done = 0; done < opens;) {
    const int now = std::min(5, opens - done);
    for (double t : numbers(page(host, "return await window.melvokChatBench.opens(" + std::to_string(now) + ");", "opening")))
      times.push_back(t);
    done += now;
  }
  const json frames_value =
      page(host, "return await window.melvokChatBench.scrollUp(" + std::to_string(kStep) + ");", "scrolling");
  const std::vector<double> frames = numbers(frames_value);
  const json counts = page(host, "return window.melvokChatBench.counts();", "counting");
  const json redraws = page(host,
                            "const B = window.melvokChatBench; await B.toBottom(); const out = [];"
                            "for (let k = 1; k <= " + std::to_string(kRedraws) + "; k++) {"
                            "  const id = B.grow(k); out.push(await B.redraw(id, () => window.Melvok.chat.refresh())); }"
                            "return out;",
                            "redrawing");
  const std::vector<double> parses = numbers(page(host, "return window.melvokChatBench.parses;", "reading"));
  const auto events = host.driver().page_events();

  const std::vector<double> dom = numbers(redraws, "dom"), shown = numbers(redraws, "frame");
  const double max_frame = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  const auto over = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 50; });
  std::printf("chat view, %d messages (%.1f MB of JSON), WebKitGTK through the end-to-end host\n", kMessages,
              size / 1048576.0);
  std::printf("  answer to painted rows      median %6.1f ms  p95 %6.1f ms  over %zu opens (goal p95 <= 100 ms)\n",
              percentile(times, 0.5), percentile(times, 0.95), times.size());
  std::printf("  scripted scroll, frames     median %6.1f ms  p95 %6.1f ms  max %6.1f ms  %zu frames of %d px, %ld over "
              "50 ms (goal p95 <= 16.7 ms, none over 50 ms)\n",
              percentile(frames, 0.5), percentile(frames, 0.95), max_frame, frames.size(), kStep, static_cast<long>(over));
  std::printf("  after the full scroll       %d DOM elements in the list, %d rows (goal <= 200)\n",
              counts.value("elements", 0), counts.value("rows", 0));
  std::printf("  news redraw, DOM updated    median %6.1f ms  p95 %6.1f ms  over %zu (goal <= 16 ms)\n",
              percentile(dom, 0.5), percentile(dom, 0.95), dom.size());
  std::printf("  news redraw, frame shown    median %6.1f ms  p95 %6.1f ms\n", percentile(shown, 0.5),
              percentile(shown, 0.95));
  std::printf("  of each: JSON.parse         median %6.1f ms  p95 %6.1f ms  (the answer's text, as the bridge parses it)\n",
              percentile(parses, 0.5), percentile(parses, 0.95));
  if (!events.empty()) std::printf("  the page met: %s\n", events.dump().c_str());
  return 0;
}
