#pragma once
// Two rules of the chat list: a chat's summary follows the messages filed into it (a message in
// a chat without a record makes the record), and while the duress view is open only the chats
// the person listed for it appear.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// True while the duress view is open; false at start. Read and written without a lock.
extern std::atomic<bool> duress_active;

// Opening and closing of the duress view. `duress_enter` keeps `visible` (the chats the view
// shows, read from the history when the duress code opened the lock; empty when it could not be
// read) and only then raises `duress_active`; `duress_leave` lowers the flag and forgets the list.
// The list is not synced and cannot be changed while the view is open, so the copy stays true.
void duress_enter(std::vector<std::string> visible);
void duress_leave();
// Whether the open duress view hides the chat, from the kept list: no history load and no lock
// but the list's own, so any thread may ask, the sync round's under the history lock too. Ids
// compare byte for byte. False while the view is closed.
bool duress_hides(std::string_view chat_id);
// The kept list (empty while the view is closed).
std::vector<std::string> duress_shown();

// Brings the chat's summary up to a filed message: `lastText` and `lastAt` are set (callers
// that must not move the summary back compare first); a message from someone else makes a
// chat without `deskSeenAt` seen up to just before it; a newer message brings a hidden chat
// back. A chat without a record gets one (for a UUID chat id only), of the kind and with the
// peer its `joined` entry names, else a chat of two whose peer is the sender of a message
// from someone else.
void chat_summary_touch(History& history, std::string_view chat_id, std::string_view sender_user_id, bool own,
                        std::string_view text, std::int64_t created_at);

// The chat ids the duress view shows (the strings of `own.duress_visible`, in order).
std::vector<std::string> duress_visible_read(const History& history);

}  // namespace melvok_desktop::chat
