// A body nested past the reader's bound is refused before anything of the command runs, for
// built and unbuilt commands alike, and the dispatcher keeps answering.
#include <gtest/gtest.h>

#include <string>

#include "commands/args.hpp"
#include "support/command_harness.hpp"

namespace melvok_desktop::testing {
namespace {

std::string nested(std::size_t depth, const std::string& key) {
  return "{\"" + key + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(BodyDepth, ScanCountsOnlyBracketsOutsideTexts) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {"{}", true},
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
      {"{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}", true},  // 128 with the object
      {nested(128, "a"), false},
      {"{\"t\":\"" + std::string(5000, '[') + "\"}", true},           // brackets inside a text
      {"{\"t\":\"\\\"" + std::string(5000, '{') + "\"}", true},        // after an escaped quote
      {std::string(200, ']') + "{}", true},                            // closers alone never go deeper
      {"not json at all [[[", true},                                   // refused later, when read
  };
  for (const auto& c : cases) EXPECT_EQ(commands::body_depth_ok(c.body), c.ok) << c.body.substr(0, 40);
}

TEST(BodyDepth, DeepBodiesAreRefusedForEveryKindOfCommand) {
  Harness h;
  TempData data;
  const std::string deep = nested(100'000, "step");
  // Task with a record, built at-once command with a state, built task, command without arguments.
  for (const std::string name : {"backup_keep_seen", "settings_set", "opened_wait", "app_version", "lock_view"}) {
    const auto out = h.call(name, deep);
    EXPECT_EQ(out.error(),
              "invalid argument `args` of command `" + name + "`: nested deeper than 128 levels")
        << name;
  }
  // The program keeps answering.
  EXPECT_TRUE(h.call("app_version").ok());
  EXPECT_EQ(h.call("backup_keep_seen", R"({"step": [[1]]})").error(), "bad_step");
}

TEST(BodyDepth, RawBodiesAreNotReadAsJson) {
  Harness h;
  // The camera picture is bytes; brackets in it are no nesting.
  const auto out = h.call("call_frame", std::string(1000, '['));
  EXPECT_TRUE(out.ok()) << out.body;
  EXPECT_EQ(out.value(), false);
}

}  // namespace
}  // namespace melvok_desktop::testing
