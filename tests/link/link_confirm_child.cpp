// A linking process for the crash test: completes linking of the data folder with a phone's
// payload, writing into the test desktop's keyring under the given context, and at the given
// writing step says "step N" on its standard output and waits there to be killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/link_flow.hpp"
#include "link_phone.hpp"
#include "messages/messenger.hpp"
#include "shell/keystore.hpp"

using namespace melvok_desktop;
using nlohmann::json;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER KEY_CONTEXT STEP\n", argv[0]);
    return 2;
  }
  const int stop = std::atoi(argv[3]);
  link::Phone phone;
  link::LinkPayload payload = phone.payload_for(json{{"conversations", json::array({{{"id", "c1"}, {"kind", "self"}}})}},
                                                json{{"id", "AAAAAAAAAAAAAAAAAAAAAA"}, {"key", std::string(43, 'A') + "="}});
  link::ConfirmParts parts{DataLayout(argv[1]), melvok_desktop::system_key_store(argv[2]), {}};
  parts.at_step = [stop](int step) {
    if (step != stop) return;
    std::printf("step %d\n", step);
    std::fflush(stdout);
    for (;;) pause();
  };
  messages::Messenger messenger;
  auto held = messages::messenger_lock(messenger);
  auto done = link::link_confirm_steps(held, parts, payload);
  if (!done) {
    std::fprintf(stderr, "link_confirm: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("linked\n");
  return 0;
}
