#pragma once
// A device double for the senders into the self chat: the history as last saved, the chats
// its crypto state knows, and the bodies it posted. A run loads a copy of the saved history,
// as the real load does.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chat/own_lists/sync_run.hpp"

namespace melvok_test {

inline const std::string kSyncSelf = "5f1c2a7e-0000-4000-8000-000000000001";

struct SyncDevice {
  using History = melvok_desktop::chat::History;
  using json = nlohmann::json;

  History disk = json{{"conversations", json::array({json{{"id", kSyncSelf}, {"kind", "self"}}})}};
  std::set<std::string> groups{kSyncSelf};
  std::vector<json> posted;
  int saves = 0;
  // Runs before a post is taken, on the loaded history; a failure refuses the post.
  std::function<melvok_desktop::Status(History& loaded, const json& body)> on_post;
  melvok_desktop::chat::SyncFlag flag;

  melvok_desktop::chat::HoldFn hold() {
    return [this](const melvok_desktop::chat::SyncWork& work) -> melvok_desktop::Result<bool> {
      History loaded = disk;
      melvok_desktop::chat::SyncHeld held{
          loaded, [this](std::string_view chat) { return groups.contains(std::string(chat)); },
          [this, &loaded](std::string_view chat, const json& body, std::string_view kind) -> melvok_desktop::Status {
            EXPECT_EQ(chat, kSyncSelf);
            EXPECT_EQ(kind, "sync");
            if (on_post) {
              if (auto taken = on_post(loaded, body); !taken) return taken;
            }
            posted.push_back(body);
            return {};
          },
          [this](const History& h) -> melvok_desktop::Status {
            disk = h;
            ++saves;
            return {};
          }};
      return work(held);
    };
  }
};

}  // namespace melvok_test
