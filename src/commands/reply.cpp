#include "commands/reply.hpp"

namespace melvok_desktop::commands {

void value_reply(shell::Reply& reply, const Json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    reply.error(e.what());
    return;
  }
  reply.value(std::move(text));
}

void command_reply(shell::Reply& reply, Result<std::optional<std::string>> result) {
  if (!result) {
    reply.error(result.error());
  } else if (!*result) {
    reply.value("null");
  } else {
    reply.value(std::move(**result));
  }
}

void answer_reply(shell::Reply& reply, const Answer& answer) {
  if (answer) {
    value_reply(reply, *answer);
  } else {
    reply.error(answer.error());
  }
}

}  // namespace melvok_desktop::commands
