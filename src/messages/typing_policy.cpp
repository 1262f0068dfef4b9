/*
 * Folds the four hooks into one closure that owns them and answers yes or no.
 */
#include "messages/typing_policy.hpp"

namespace melvok_desktop::messages {

live::TypingChecks typing_checks(TypingHooks hooks) {
  // Tested up front because calling an empty std::function throws.
  if (!hooks.complete()) return {};
  live::TypingChecks checks;
  checks.allows = [hooks = std::move(hooks)](const std::filesystem::path& dir, const std::string& conversation) {
    if (hooks.send_allowed_check(dir, conversation)) return false;
    if (hooks.stranger_chat(dir, conversation).value_or(false)) return false;
    const auto peer = hooks.chat_peer(dir, conversation);
    return hooks.stealth_allows(dir, peer);
  };
  return checks;
}

}  // namespace melvok_desktop::messages
