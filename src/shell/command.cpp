#include "shell/command.hpp"

#include <nlohmann/json.hpp>

namespace melvok_desktop::shell {

Reply::Reply(Sink sink) : state_(std::make_unique<State>(State{std::move(sink), false})) {}

Reply::~Reply() {
  if (state_ && !state_->done) error("no reply");
}

void Reply::send(int status, std::string content_type, std::vector<std::uint8_t> body) {
  if (!state_ || state_->done) return;
  state_->done = true;
  if (state_->sink) state_->sink(status, std::move(content_type), std::move(body));
}

void Reply::value(std::string json_text) {
  send(200, "application/json", std::vector<std::uint8_t>(json_text.begin(), json_text.end()));
}

void Reply::bytes(std::vector<std::uint8_t> data, std::string content_type) {
  send(200, std::move(content_type), std::move(data));
}

void Reply::error(const std::string& text) {
  const std::string body = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  send(400, "application/json", std::vector<std::uint8_t>(body.begin(), body.end()));
}

}  // namespace melvok_desktop::shell
