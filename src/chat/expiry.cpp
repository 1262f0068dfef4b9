#include "chat/expiry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "chat/message_files.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"

namespace melvok_desktop::chat {

namespace {

ClearedAt clearings_of(const History& history) {
  ClearedAt cleared;
  const auto& chats = object_get(history, "conversations");
  if (!chats.is_array()) return cleared;
  for (const auto& record : chats) {
    const auto* id = text_at(record, "id");
    const auto at = int_at(record, "clearedAt");
    if (id != nullptr && at) cleared.emplace(*id, *at);  // the first record of an id counts
  }
  return cleared;
}

std::string ascii_lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::size_t messages_expire(History& history, std::int64_t now, const ReactionsPrune& reactions_prune) {
  if (!history.is_object()) return 0;
  const auto cleared = clearings_of(history);
  std::size_t removed = 0;
  std::vector<ExpiredText> expired;
  if (const auto it = history.find("messages"); it != history.end() && it->is_array()) {
    auto& messages = it->get_ref<nlohmann::json::array_t&>();
    const auto before = messages.size();
    std::erase_if(messages, [&](const nlohmann::json& m) { return !expiry_keep(now, cleared, expired, m); });
    removed = before - messages.size();
  }
  for (const auto& gone : expired) {
    if (gone.text.empty()) continue;
    auto* chat = history_chat(history, gone.chat_id);
    if (chat == nullptr) continue;
    const auto* last = text_at(*chat, "lastText");
    if (last != nullptr && *last == gone.text) (*chat)["lastText"] = "";
  }
  if (reactions_prune) reactions_prune(history);
  return removed;
}

std::unordered_set<std::string> files_in_use(const History& history) {
  std::unordered_set<std::string> ids;
  const auto& messages = object_get(history, "messages");
  if (!messages.is_array()) return ids;
  for (const auto& message : messages) {
    for (const auto& file : message_files(message)) {
      if (const auto* id = text_at(file, "id")) ids.insert(ascii_lower(*id));
    }
  }
  return ids;
}

void files_sweep(const DataLayout& layout, const std::unordered_set<std::string>& in_use) {
  // The folder itself is never followed through a link: a link planted in its place must not
  // lead the sweep into another folder.
  const int folder = ::open(layout.files().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return;
  }
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (utf8::valid(name) && in_use.contains(std::string(name))) continue;
    doomed.emplace_back(name);
  }
  // Deleting after the listing keeps the walk from missing entries. A name is unlinked as a
  // file: a folder refuses, and a link goes without what it points to.
  for (const auto& name : doomed) (void)::unlinkat(folder, name.c_str(), 0);
  ::closedir(listing);  // closes `folder` too
}

}  // namespace melvok_desktop::chat
