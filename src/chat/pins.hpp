#pragma once
// A chat's pinned messages: an ordered list of message ids, oldest pin first, at most 50. The
// chat record keeps it in `pinnedIds` (the ids joined by line feeds, "" for none) and in
// `pinnedMessageId` (the newest id, null for none), which older records carry alone.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

inline constexpr std::size_t kPinsKept = 50;

// The chat's pin list: `pinnedIds` split at line feeds (empty pieces skipped) when it is a
// string, else the single non-empty `pinnedMessageId`, else nothing. Nothing is created.
std::vector<std::string> pinned_ids_read(const History& history, std::string_view chat_id);

// The list without any occurrence of `id`, then with `id` at the end when `pin`, then only its
// last 50 entries.
std::vector<std::string> pinned_ids_update(const std::vector<std::string>& list, std::string_view id, bool pin);

// The pinned ids in the given order: the entries among the first 200 of `order` that are pinned
// (each once), then the pinned ids not taken in their own order, then only the last 50.
std::vector<std::string> pinned_ids_order(const std::vector<std::string>& pinned, const std::vector<std::string>& order);

// Writes the list into a known chat (`pinnedIds`, `pinnedMessageId`); an unknown chat is left be.
void pinned_ids_write(History& history, std::string_view chat_id, const std::vector<std::string>& list);

// The string elements of a JSON array in order (other elements skipped); empty for a non-array.
std::vector<std::string> string_list_read(const Json& array);

bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace melvok_desktop::chat
