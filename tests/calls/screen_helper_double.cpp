// A stand-in for the screen helper in tests: writes the messages its script names on its
// standard output, in the helper's format, then ends. The script comes from the environment
// (MELVOK_TEST_SCREEN), steps separated by ';':
//   "PICK w h", "NONE", "STOP code", "FRAM w h" (an NV12 picture whose bytes all hold the
//   picture's number), "TAG xxxx a b" (any header), "SLEEP ms", "WAIT" (until the standard
//   input closes).
// Its process id is added to the file MELVOK_TEST_SCREEN_PIDS when that is set.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(1, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool header(const std::string& tag, std::uint32_t a, std::uint32_t b) {
  std::uint8_t h[12] = {};
  for (int i = 0; i < 4 && i < static_cast<int>(tag.size()); ++i) h[i] = static_cast<std::uint8_t>(tag[i]);
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<std::uint8_t>(a >> (8 * i));
    h[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  return write_all(h, sizeof h);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  if (const char* pids = std::getenv("MELVOK_TEST_SCREEN_PIDS")) {
    if (FILE* f = std::fopen(pids, "a")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  const char* script = std::getenv("MELVOK_TEST_SCREEN");
  std::stringstream steps(script ? script : "");
  std::string step;
  int pictures = 0;
  while (std::getline(steps, step, ';')) {
    std::istringstream in(step);
    std::string word;
    in >> word;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    if (word == "PICK" || word == "FRAM") {
      in >> a >> b;
      if (!header(word, a, b)) return 1;
      if (word == "FRAM") {
        std::vector<std::uint8_t> payload(std::size_t{a} * b * 3 / 2, static_cast<std::uint8_t>(++pictures));
        if (!write_all(payload.data(), payload.size())) return 1;
      }
    } else if (word == "NONE") {
      if (!header("NONE", 0, 0)) return 1;
    } else if (word == "STOP") {
      in >> a;
      if (!header("STOP", a, 0)) return 1;
    } else if (word == "TAG") {
      std::string tag;
      in >> tag >> a >> b;
      if (!header(tag, a, b)) return 1;
    } else if (word == "SLEEP") {
      in >> a;
      std::this_thread::sleep_for(std::chrono::milliseconds(a));
    } else if (word == "WAIT") {
      char c;
      while (::read(0, &c, 1) > 0) {
      }
    }
  }
  return 0;
}
