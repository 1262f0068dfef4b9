#pragma once
// Whether a typing sign may go out into a conversation: the policy that `typing_say` of the
// live layer asks through `Ports::typing`. The answers it combines belong to the sending
// code (send rights), the history (the kind of chat and its other person) and the privacy
// rule; each hook closes over the state it needs.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "live/ports.hpp"

namespace melvok_desktop::messages {

struct TypingHooks {
  // The refusal word when this account may not send into the conversation now.
  std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)> send_allowed_check;
  // Whether the conversation is a chat of two whose other person is not a contact; none when
  // the history could not be loaded.
  std::function<std::optional<bool>(const std::filesystem::path&, const std::string&)> stranger_chat;
  // The other person of a chat of two, none for any other chat.
  std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)> chat_peer;
  // Whether this account's signs may go out now (to that person) under the privacy rule.
  std::function<bool(const std::filesystem::path&, const std::optional<std::string>& peer)> stealth_allows;

  bool complete() const { return send_allowed_check && stranger_chat && chat_peer && stealth_allows; }
};

// A sign goes out when sending is allowed, the chat is not a chat of two with a stranger (a
// chat whose history could not be loaded is no such chat), and the privacy rule lets this
// account's signs go out to the chat's other person. The hooks are asked in that order and
// the first refusal ends the asking. Empty checks (so `typing_say` is not available) while
// any hook is missing.
live::TypingChecks typing_checks(TypingHooks hooks);

}  // namespace melvok_desktop::messages
