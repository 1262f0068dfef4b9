#pragma once
// A command from the page as the backend sees it, and the way to answer it. The bridge key
// has been checked before a request is built; neither gate nor dispatcher sees it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace melvok_desktop::shell {

struct CommandRequest {
  std::string name;                           // the command name, as sent
  std::string body;                           // the request body: a JSON object text, or raw bytes
  std::map<std::string, std::string> headers; // request headers, names in lower case
  std::string label;                          // label of the window whose page sent it
};

// The reply channel of one command. Answer once; any thread may answer. A reply dropped
// without an answer answers the error "no reply".
class Reply {
 public:
  using Sink = std::function<void(int status, std::string content_type, std::vector<std::uint8_t> body)>;
  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

  // A JSON text as the success value.
  void value(std::string json_text);
  // Raw bytes as the success value.
  void bytes(std::vector<std::uint8_t> data, std::string content_type = "application/octet-stream");
  // An error word or sentence (sent as a JSON string).
  void error(const std::string& text);
  bool answered() const { return !state_ || state_->done; }

 private:
  struct State {
    Sink sink;
    bool done = false;
  };
  void send(int status, std::string content_type, std::vector<std::uint8_t> body);
  std::unique_ptr<State> state_;
};

class App;
using CommandHandler = std::function<void(App& app, CommandRequest request, Reply reply)>;

}  // namespace melvok_desktop::shell
