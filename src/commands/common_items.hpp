#pragma once
// Argument items that many features' rows share, and the small value types their bodies take.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"

namespace melvok_desktop::commands {

template <class T>
using Sp = std::shared_ptr<T>;
using MaybeText = std::optional<std::string>;
using MaybeBool = std::optional<bool>;
using MaybeSmall = std::optional<std::uint8_t>;
using TextList = std::vector<std::string>;

namespace item {

using Conversation = Text<"conversation">;
using Message = Text<"message">;
using User = Text<"user">;
using On = Bool<"on">;
using Index = Whole<"index">;
using ReplyTo = OptText<"reply">;
using Quote = OptText<"quote">;

}  // namespace item

}  // namespace melvok_desktop::commands
