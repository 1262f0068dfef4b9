#pragma once
// Combining two versions of the account's own lists, the quick replies and the chat folders.
// A merge never loses an entry of its first list and never lets a list grow past its limits:
// at most 20 quick replies, at most 10 folders added, at most 500 chats in a folder reached by
// adding. Ids, names and texts are compared byte for byte.
#include <cstddef>
#include <string>
#include <vector>

namespace melvok_desktop::chat {

inline constexpr std::size_t kQuickMergedMax = 20;
inline constexpr std::size_t kFoldersMergedMax = 10;
inline constexpr std::size_t kFolderChatsMergedMax = 500;

// One chat folder of the own lists.
struct Folder {
  std::string id;
  std::string name;
  std::vector<std::string> chats;  // chat ids, in the folder's order
  bool operator==(const Folder&) const = default;
};

// a's replies in order, then b's replies that equal none of a's, in b's order; at most 20.
std::vector<std::string> quick_merge(const std::vector<std::string>& a, const std::vector<std::string>& b);

// a, then for each folder of b in order: skipped when the result has a folder with its id; else
// its chats added (in its order, those not held yet, while the folder holds fewer than 500) to
// the result's folder of the same name; else appended while the result holds fewer than 10.
std::vector<Folder> folders_merge(const std::vector<Folder>& a, const std::vector<Folder>& b);

// Same length and, position by position, equal id, name and chats.
bool folders_equal(const std::vector<Folder>& a, const std::vector<Folder>& b);

// A deep copy.
std::vector<Folder> folders_clone(const std::vector<Folder>& a);

}  // namespace melvok_desktop::chat
