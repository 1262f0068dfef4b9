// melvok-speech: reads one request (a JSON object) from its standard input up to its end and
// writes the answer as one line of JSON on its standard output (request.hpp).
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "speech-helper/request.hpp"

namespace {

// Most bytes of a request read; a longer one is not a request of the program.
constexpr std::size_t kRequestMost = std::size_t{4} << 20;

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a closed reader shows as a failed write
  std::string input;
  char buffer[65536];
  bool too_long = false;
  for (;;) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input.size() + static_cast<std::size_t>(got) > kRequestMost) {
      too_long = true;
      break;
    }
    input.append(buffer, static_cast<std::size_t>(got));
  }
  const nlohmann::json answer =
      too_long ? nlohmann::json{{"ok", false}, {"why", "bad_request"}} : melvok_speech::request_answer(input);
  const std::string line = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}
