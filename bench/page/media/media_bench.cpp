// page_media_bench [RUNS]: the page's media work in WebKitGTK, through the end-to-end host
// (tests/e2e/host_main.cpp, whose web view has WebKit's mock camera) against a development
// service with its simulated phones on loopback. Needs a display: run it under
// scripts/desktop-env (bench/page/media/run.sh does).
//
// The host's computer is linked to the phone through its page, as a person does it; then
// measure.js, evaluated in the page, times the page's own code (RUNS times each, default 10):
// a 12-megapixel photo made ready to send, its JPEG and preview (goal <= 400 ms); the grey
// picture of a 720 px camera frame (goal <= 10 ms); frame times while a chat of 200 photos is
// scrolled from the bottom to the top by script, the photos loading by themselves as they come
// into view (goal p95 <= 16.7 ms); a group page of 1,000 members and a contacts tab of 5,000
// contacts, answer to drawn (goal <= 50 ms each). A part the page does not have yet is named
// as missing instead of a figure.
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

constexpr int kPhotos = 200;
constexpr int kStep = 400;
constexpr int kMembers = 1000;
constexpr int kContacts = 5000;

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

std::vector<double> numbers(const json& value) {
  std::vector<double> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (v.is_number()) out.push_back(v.get<double>());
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

// One line of figures, or the part the page is missing.
void line(const char* what, const json& result, const char* goal) {
  if (result.contains("missing")) {
    std::printf("  %-28s not measured: the page has no %s yet\n", what, result.value("missing", "").c_str());
    return;
  }
  const auto times = numbers(result["times"]);
  std::printf("  %-28s median %6.1f ms  p95 %6.1f ms  max %6.1f ms  over %zu (goal %s)\n", what, percentile(times, 0.5),
              percentile(times, 0.95), times.empty() ? 0 : *std::max_element(times.begin(), times.end()),
              times.size(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "page_media_bench needs a display: run it under scripts/desktop-env\n");
    return 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string source = MELVOK_SOURCE_DIR;
  const std::string measure = file_text(source + "/bench/page/media/measure.js");
  const json view = json::parse(file_text(source + "/tests/fixtures/page/chat_view.json"), nullptr, false);
  const json info = json::parse(file_text(source + "/tests/fixtures/page/group_info.json"), nullptr, false);
  const json contacts = json::parse(file_text(source + "/tests/fixtures/page/contacts.json"), nullptr, false);
  if (measure.empty() || !view.is_object() || !info.is_object() || !contacts.is_array()) {
    std::fprintf(stderr, "cannot read measure.js or the page fixtures under %s\n", source.c_str());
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
  const std::string group = world["chats"].value("group", chat);
  melvok_test::PrivateSession session;
  melvok_test::Host host(session, service);
  if (const std::string why = melvok_test::link_through_page(host, service, phone, "media_bench"); !why.empty()) {
    std::fprintf(stderr, "linking failed: %s\n", why.c_str());
    return 1;
  }
  page(host, measure + "\nreturn true;", "measure.js");
  const std::string n = std::to_string(runs);

  // Each request to the host has a time limit of its own: the photo runs go a few at a time.
  json photo = json::object();
  for (int done = 0; done < runs;) {
    const int now = std::min(3, runs - done);
    const json part = page(host, "return await window.melvokMediaBench.photo(" + std::to_string(now) + ");", "the photo");
    if (part.contains("missing")) {
      photo = part;
      break;
    }
    for (const auto& t : part["times"]) photo["times"].push_back(t);
    photo["shape"] = part["shape"];
    photo["bytes"] = part["bytes"];
    done += now;
  }
  const json luma = page(host, "return await window.melvokMediaBench.luma(" + n + ");", "the camera frame");
  page(host,
       "return await window.melvokMediaBench.photos(" + json(chat).dump() + ", " + view.dump() + ", " +
           std::to_string(kPhotos) + ");",
       "the chat of photos");
  const json scroll = page(host, "return await window.melvokMediaBench.scrollUp(" + std::to_string(kStep) + ");", "scrolling");
  const json members = page(host,
                            "return await window.melvokMediaBench.group(" + json(group).dump() + ", " +
                                info["group_info"].dump() + ", " + std::to_string(kMembers) + ", " + n + ");",
                            "the group page");
  const json people = page(host,
                           "return await window.melvokMediaBench.contacts(" + contacts.dump() + ", " +
                               std::to_string(kContacts) + ", " + n + ");",
                           "the contacts tab");
  const auto events = host.driver().page_events();

  std::printf("media in the page, WebKitGTK through the end-to-end host\n");
  line("12 MP photo to its JPEG", photo, "<= 400 ms");
  if (photo.contains("shape")) {
    std::printf("    %.1f MB JPEG of 4000 x 3000 in; out %s\n", photo.value("bytes", 0.0) / 1048576.0,
                photo["shape"].dump().c_str());
  }
  line("luma of a 720 px frame", luma, "<= 10 ms");
  if (luma.contains("shape")) {
    std::printf("    camera %s, grey %s\n", luma.value("camera", "").c_str(), luma["shape"].dump().c_str());
  }
  const auto frames = numbers(scroll["frames"]);
  std::printf("  %-28s median %6.1f ms  p95 %6.1f ms  max %6.1f ms  %zu frames of %d px, %d photos shown (goal p95 "
              "<= 16.7 ms)\n",
              "scrolling 200 photos", percentile(frames, 0.5), percentile(frames, 0.95),
              frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end()), frames.size(), kStep,
              scroll.value("loaded", 0));
  line("group page, 1,000 members", members, "<= 50 ms");
  line("contacts tab, 5,000", people, "<= 50 ms");
  if (!events.empty()) std::printf("  the page met: %s\n", events.dump().c_str());
  return 0;
}
