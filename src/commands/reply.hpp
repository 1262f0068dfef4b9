#pragma once
// Turning a body's result into the page's reply.
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"

namespace melvok_desktop::commands {

// A value whose JSON text a body has already written (a large answer built straight as text):
// the reply sends the text as it is. It travels in the answer as a binary value of its own
// subtype and counts only as the whole answer, never inside another value.
Json prepared_json(std::string_view json_text);
// The text of a value made by `prepared_json`, or none for any other value.
std::optional<std::string> prepared_json_text(const Json& value);

// Answers with a value: its JSON text (a prepared one as it is), or the JSON writer's failure
// as the error value.
void value_reply(shell::Reply& reply, const Json& value);
// Ends a command task: a ready JSON text, none (null), or an error text.
void command_reply(shell::Reply& reply, Result<std::optional<std::string>> result);
// Answers a body's result.
void answer_reply(shell::Reply& reply, const Answer& answer);

}  // namespace melvok_desktop::commands
