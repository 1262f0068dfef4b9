// The typing signs' policy: which answers of the sending code, the history and the privacy
// rule let a sign go out, in which order they are asked, and that a missing hook leaves
// `typing_say` without checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "messages/typing_policy.hpp"

namespace md = melvok_desktop;
using md::messages::TypingHooks;
using md::messages::typing_checks;

namespace {

const std::filesystem::path kDir = "/data";
const std::string kConv = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";

struct Answers {
  std::optional<std::string> refusal;    // send_allowed_check
  std::optional<bool> stranger;          // stranger_chat
  std::optional<std::string> peer;       // chat_peer
  bool stealth = true;                   // stealth_allows
};

struct Asked {
  std::vector<std::string> hooks;
  std::optional<std::string> peer_seen;  // what stealth_allows was given
};

TypingHooks hooks_of(const Answers& a, Asked& asked) {
  TypingHooks h;
  h.send_allowed_check = [&asked, a](const std::filesystem::path& dir, const std::string& c) {
    EXPECT_EQ(dir, kDir);
    EXPECT_EQ(c, kConv);
    asked.hooks.push_back("send");
    return a.refusal;
  };
  h.stranger_chat = [&asked, a](const std::filesystem::path&, const std::string&) {
    asked.hooks.push_back("stranger");
    return a.stranger;
  };
  h.chat_peer = [&asked, a](const std::filesystem::path&, const std::string&) {
    asked.hooks.push_back("peer");
    return a.peer;
  };
  h.stealth_allows = [&asked, a](const std::filesystem::path&, const std::optional<std::string>& peer) {
    asked.hooks.push_back("stealth");
    asked.peer_seen = peer;
    return a.stealth;
  };
  return h;
}

using Hooks = std::vector<std::string>;

TEST(TypingPolicy, EachRefusalStopsTheSignAndTheAskingInOrder) {
  const Hooks all{"send", "stranger", "peer", "stealth"};
  struct Case {
    const char* what;
    Answers answers;
    bool allows;
    Hooks asked;
  } cases[] = {
      {"all allow, chat of two", {std::nullopt, false, "peer", true}, true, all},
      {"all allow, group", {std::nullopt, false, std::nullopt, true}, true, all},
      {"history not loaded is no stranger chat", {std::nullopt, std::nullopt, "peer", true}, true, all},
      {"send refused", {"chat_closed", false, "peer", true}, false, {"send"}},
      {"stranger chat", {std::nullopt, true, "peer", true}, false, {"send", "stranger"}},
      {"privacy rule refuses", {std::nullopt, false, "peer", false}, false, all},
  };
  for (const auto& c : cases) {
    Asked asked;
    const auto checks = typing_checks(hooks_of(c.answers, asked));
    ASSERT_TRUE(checks.complete()) << c.what;
    EXPECT_EQ(checks.allows(kDir, kConv), c.allows) << c.what;
    EXPECT_EQ(asked.hooks, c.asked) << c.what;
    if (c.asked.size() == all.size()) {
      EXPECT_EQ(asked.peer_seen, c.answers.peer) << c.what;
    }
  }
}

TEST(TypingPolicy, AMissingHookLeavesNoChecks) {
  Asked asked;
  for (int missing = 0; missing < 4; ++missing) {
    auto h = hooks_of({}, asked);
    if (missing == 0) h.send_allowed_check = nullptr;
    if (missing == 1) h.stranger_chat = nullptr;
    if (missing == 2) h.chat_peer = nullptr;
    if (missing == 3) h.stealth_allows = nullptr;
    EXPECT_FALSE(typing_checks(std::move(h)).complete()) << missing;
  }
  EXPECT_TRUE(asked.hooks.empty());
}

}  // namespace
