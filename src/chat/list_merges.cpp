/*
 * Joins two versions of a list with the first one leading: its order, ids and names stand and the
 * second only adds what fits, so swapping the arguments can change the result.
 */
#include "chat/list_merges.hpp"

#include <algorithm>

namespace melvok_desktop::chat {

std::vector<std::string> quick_merge(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& q : a) {
    if (out.size() >= kQuickMergedMax) return out;
    out.push_back(q);
  }
  for (const std::string& q : b) {
    if (out.size() >= kQuickMergedMax) break;
    // Only a is searched, so b has to come without duplicates of its own.
    if (std::find(a.begin(), a.end(), q) == a.end()) out.push_back(q);
  }
  return out;
}

std::vector<Folder> folders_merge(const std::vector<Folder>& a, const std::vector<Folder>& b) {
  std::vector<Folder> out = a;
  for (const Folder& f : b) {
    auto same_id = std::find_if(out.begin(), out.end(), [&](const Folder& g) { return g.id == f.id; });
    if (same_id != out.end()) continue;
    // The search also covers folders added from b earlier in this loop, so two of b's folders with
    // one name join under the first one's id.
    auto same_name = std::find_if(out.begin(), out.end(), [&](const Folder& g) { return g.name == f.name; });
    if (same_name != out.end()) {
      std::vector<std::string>& chats = same_name->chats;
      for (const std::string& c : f.chats) {
        if (chats.size() >= kFolderChatsMergedMax) break;
        if (std::find(chats.begin(), chats.end(), c) == chats.end()) chats.push_back(c);
      }
      continue;
    }
    // A full result does not end the loop, since a later folder of b may still add chats by name.
    if (out.size() < kFoldersMergedMax) out.push_back(f);
  }
  return out;
}

bool folders_equal(const std::vector<Folder>& a, const std::vector<Folder>& b) { return a == b; }

std::vector<Folder> folders_clone(const std::vector<Folder>& a) { return a; }

}  // namespace melvok_desktop::chat
