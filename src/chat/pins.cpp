/*
 * Handles a chat's pins as plain lists of ids, with the record touched only on reading and
 * writing. A caller reads the list, passes it through the update or order function, which return
 * new lists, and writes the result back. Position carries meaning: the last id is the newest pin,
 * so trimming takes from the front.
 */
#include "chat/pins.hpp"

#include <algorithm>
#include <unordered_set>

namespace melvok_desktop::chat {

namespace {

constexpr std::size_t kOrderLooked = 200;

// Drops the oldest entries: 53 ids with `n` 50 lose the first three.
void keep_last(std::vector<std::string>& list, std::size_t n) {
  if (list.size() > n) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - n));
}

}  // namespace

std::vector<std::string> pinned_ids_read(const History& history, std::string_view chat_id) {
  std::vector<std::string> out;
  const Json* chat = chat_record(history, chat_id);
  if (!chat) return out;
  // A `pinnedIds` string decides even when empty, so a chat whose pins were all removed does not
  // fall back to `pinnedMessageId`.
  if (const std::string* joined = text_at(*chat, "pinnedIds")) {
    std::string_view rest = *joined;
    while (true) {
      const auto cut = rest.find('\n');
      const auto piece = rest.substr(0, cut);
      if (!piece.empty()) out.emplace_back(piece);
      // Without a further line feed, `piece` was the whole remainder, so the loop ends after
      // taking it. "a\n\nb" gives a and b.
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    return out;
  }
  if (const std::string* newest = text_at(*chat, "pinnedMessageId"); newest && !newest->empty()) out.push_back(*newest);
  return out;
}

std::vector<std::string> pinned_ids_update(const std::vector<std::string>& list, std::string_view id, bool pin) {
  std::vector<std::string> out;
  out.reserve(list.size() + 1);
  // Removing the id first means pinning it again moves it to the end instead of repeating it.
  for (const auto& entry : list) {
    if (entry != id) out.push_back(entry);
  }
  if (pin) out.emplace_back(id);
  keep_last(out, kPinsKept);
  return out;
}

std::vector<std::string> pinned_ids_order(const std::vector<std::string>& pinned, const std::vector<std::string>& order) {
  // Both sets hold views into the argument lists, which stay unchanged during the call.
  const std::unordered_set<std::string_view> is_pinned(pinned.begin(), pinned.end());
  std::unordered_set<std::string_view> taken;
  std::vector<std::string> out;
  const std::size_t looked = std::min(order.size(), kOrderLooked);
  for (std::size_t i = 0; i < looked; ++i) {
    const std::string& entry = order[i];
    if (is_pinned.contains(entry) && taken.insert(entry).second) out.push_back(entry);
  }
  // Ids the given order left out are kept, not unpinned: pinned a, b, c with order c, x, a gives
  // c, a, b.
  for (const auto& entry : pinned) {
    if (taken.insert(entry).second) out.push_back(entry);
  }
  keep_last(out, kPinsKept);
  return out;
}

void pinned_ids_write(History& history, std::string_view chat_id, const std::vector<std::string>& list) {
  Json* chat = history_chat(history, chat_id);
  if (!chat) return;
  std::string joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += list[i];
  }
  (*chat)["pinnedIds"] = std::move(joined);
  (*chat)["pinnedMessageId"] = list.empty() ? Json(nullptr) : Json(list.back());
}

std::vector<std::string> string_list_read(const Json& array) {
  std::vector<std::string> out;
  for (const Json& v : records_of(array)) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

}  // namespace melvok_desktop::chat
