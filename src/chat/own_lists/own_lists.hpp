#pragma once
// The account's own lists, which every device of the account shares: the chat folders (named
// sets of chats) and the quick replies (ready texts). Each device keeps its copy under the
// history's `own` object with a sync mark per list:
//
//   own.folders        array of {id, name, chats}, in the person's order (at most 10)
//   own.quick          array of texts (at most 20)
//   own.marks.folders  {t, owed, ask}
//   own.marks.quick    {t, owed, ask}
//
// A change is sent to the other devices as a "sync" message in the self chat; a device that
// receives one merges or replaces its copy by the list's stamp `t`. Stamps are Unix ms on the
// service's clock. Nothing here locks; the senders take the history lock through their
// `HoldFn` (sync_run.hpp), the receiving rule runs under the lock the message application holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "chat/history.hpp"
#include "chat/list_merges.hpp"
#include "chat/own_lists/sync_run.hpp"

namespace melvok_desktop::chat::own_lists {

using Json = nlohmann::json;

inline constexpr std::size_t kFoldersMax = 10;
inline constexpr std::size_t kFolderIdMax = 40;       // characters
inline constexpr std::size_t kFolderNameMax = 96;     // UTF-16 code units
inline constexpr std::size_t kFolderChatsMax = 500;
inline constexpr std::size_t kQuickMax = 20;
inline constexpr std::size_t kQuickTextMax = 4000;    // UTF-16 code units

enum class OwnList { folders, quick };

// The list's key under `own` and under `own.marks`, and its sync `op`: "folders" or "quick".
std::string_view list_word(OwnList list);

// One chat folder, and the merges of two versions of a list: those of the message
// application (list_merges.hpp), one set for both.
using chat::Folder;
using chat::folders_merge;
using chat::quick_merge;

// The sync state of one list on this device.
struct ListMark {
  std::int64_t t = 0;  // stamp of the version held here; 0: no stamped version
  bool owed = true;    // still to be sent to the other devices
  bool ask = true;     // never held a stamped version: send unstamped and ask for theirs
  bool operator==(const ListMark&) const = default;
};

// The list's mark. A missing (or mistyped) `own`, `marks` or mark object reads as
// {0, owed, ask}: a new device owes both lists and asks. In a mark object, a `t` that is not an
// integer from 0 up reads as 0, and `owed` and `ask` are set only by the JSON value true.
ListMark own_list_mark_read(const History& history, OwnList list);
// Makes `own` and `marks` objects when needed and replaces the list's mark whole.
void own_list_mark_write(History& history, OwnList list, const ListMark& mark);

// The longest prefix made of whole (extended) grapheme clusters that holds at most n UTF-16
// code units. Bytes that are not UTF-8 are dropped first.
std::string text_cut_graphemes(std::string_view text, std::size_t n);

// Quick replies from any JSON value: its string elements trimmed of white space, cut to 4000
// code units, without empty ones and repeats, the first 20.
std::vector<std::string> quick_replies_normalise(const Json& value);
// Folders from any JSON value: objects with a string `id` (1 to 40 characters, not repeated)
// and a string `name` (made one line, trimmed and cut to 96 code units, not empty); their
// `chats` the distinct UUID texts, the first 500; the first 10 such folders.
std::vector<Folder> folders_normalise(const Json& value);
Json folders_to_json(const std::vector<Folder>& folders);


// This device's normalised lists as the history holds them.
std::vector<Folder> own_folders(const History& history);
std::vector<std::string> own_quick(const History& history);

// The person changed a list on this device: stores the normalised list and marks it owed,
// stamped anew (the larger of the old `t` + 1 and now) unless the mark asks, when `t` stays.
// The caller then raises the own-lists flag, saves the history and runs `own_lists_sync`.
void own_list_edit(History& history, OwnList list, const Json& value);

// The body of one list as `own_lists_sync` sends it: {v: 1, type: "sync", sync: {op, id: "",
// t (0 while asking), ask: true only while asking, folders | list}}.
Json own_list_body(const History& history, OwnList list);

// Sends what is owed (see the .cpp for the steps): done, not done (no self chat this device is
// in, or a post failed: everything stays for the next pass) or the open, load or save error.
// Clears the flag when done.
Result<bool> own_lists_sync(SyncFlag& flag, const HoldFn& hold);

// Applies the list another device of the account sent (the `sync` payload of op "folders" or
// "quick"; the caller has checked that it comes from the own account, in the self chat, from a
// device other than this one). Returns whether the history changed. The caller saves it and
// raises the own-lists flag, so that a list this made owed leaves on the next pass.
bool own_list_receive(History& history, const Json& payload);

}  // namespace melvok_desktop::chat::own_lists
