#pragma once
// Turning a body's result into the page's reply.
#include <optional>
#include <string>

#include "commands/context.hpp"

namespace melvok_desktop::commands {

// Answers with a value: its JSON text, or the JSON writer's failure as the error value.
void value_reply(shell::Reply& reply, const Json& value);
// Ends a command task: a ready JSON text, none (null), or an error text.
void command_reply(shell::Reply& reply, Result<std::optional<std::string>> result);
// Answers a body's result.
void answer_reply(shell::Reply& reply, const Answer& answer);

}  // namespace melvok_desktop::commands
