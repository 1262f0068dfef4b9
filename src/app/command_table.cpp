// The 210 commands the program knows, each with its parameter list and running mode.
#include "app/command_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "app/commands_shell.hpp"
#include "app/waits.hpp"
#include "calls/calls.hpp"
#include "files/transfers.hpp"
#include "link/link_state.hpp"
#include "link_send/send_state.hpp"
#include "live/live.hpp"
#include "lock/lock.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::app {
namespace {

using namespace item;

// The managed states, under the keys by which errors name them.
using SLink = State<link::LinkState, "link">;
using SSend = State<link_send::SendState, "send">;
using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;
using SOffered = State<Offered, "offered">;
using SUnseen = State<Unseen, "unseen">;
using STransfers = State<files::Transfers, "transfers">;
using SPicks = State<Picks, "picks">;
using SDrops = State<Drops, "drops">;
using SOpened = State<OpenedLinks, "opened">;
using SPlaying = State<Playing, "playing">;
using SSeveral = State<Several, "several">;
using SNews = State<News, "news">;
using SLive = State<live::Live, "live">;
using SLock = State<lock::Lock, "lock">;

using Conversation = Text<"conversation">;
using Message = Text<"message">;
using User = Text<"user">;
using On = Bool<"on">;
using Index = Whole<"index">;
using ReplyTo = OptText<"reply">;
using Quote = OptText<"quote">;

// clang-format off
const Command kCommands[] = {
    // Application shell and command dispatch (60).
    {"app_build", task<&cmd_app_build>()},
    {"app_version", at_once<&cmd_app_version>()},
    {"auto_answer", at_once<&cmd_false>()},
    {"auto_confirm", at_once<&cmd_false>()},
    {"auto_send", task<&cmd_null>()},
    {"call_full", at_once<&cmd_call_full, OptBool<"on">>()},
    // The "callshare" window and the call window are made by the call windows' code.
    {"call_share_window", unbuilt_at_once<On>()},
    {"call_window_close", at_once<&cmd_call_window_close>()},
    {"call_window_layout", at_once<&cmd_call_window_layout, Bool<"card">>()},
    {"call_window_show", unbuilt_at_once<>()},
    {"calls_seen", at_once<&cmd_calls_seen>()},
    // A chat's own background is checked and kept by the wallpaper code.
    {"chat_ground_set", unbuilt_at_once<Conversation, OptText<"ground">, OptSmall<"groundBlur">, OptSmall<"groundDim">>()},
    {"clock", at_once<&cmd_clock>()},
    {"core_check", at_once<&cmd_core_check>()},
    {"drop_wait", task<&cmd_drop_wait, SDrops>()},
    {"emoji_panel", at_once<&cmd_emoji_panel>()},
    {"emoji_table", at_once<&cmd_emoji_table>()},
    {"ground_photo_drop", at_once<&cmd_ground_photo_drop, OptText<"conversation">>()},
    {"keystore_ready", task<&cmd_keystore_ready>()},
    {"lang_set", at_once<&cmd_lang_set, Text<"lang">>()},
    {"link_previews_set", at_once<&cmd_link_previews_set, On>()},
    {"lock_now", at_once<&cmd_lock_now, SLock>()},
    {"lock_view", at_once<&cmd_lock_view, SLock>()},
    {"look_set", at_once<&cmd_look_set, OptText<"style">, OptText<"look">, OptSmall<"textSize">, OptText<"ground">,
                         OptSmall<"groundBlur">, OptSmall<"groundDim">, OptBool<"groundMatch">>()},
    {"media_close", at_once<&cmd_media_close, SPlaying>()},
    {"open_link", at_once<&cmd_open_link, Text<"url">>()},
    {"opened_taken", at_once<&cmd_opened_taken, SOpened, Whole<"id">>()},
    {"opened_wait", task<&cmd_opened_wait, SOpened, SLock, Whole<"seen">>()},
    {"pick_drop", at_once<&cmd_pick_drop, SPicks>()},
    {"presence_watch", at_once<&cmd_presence_watch, SLive, Texts<"users">>()},
    {"radio_settings_set", at_once<&cmd_radio_settings_set, OptBool<"tones">, OptBool<"sound">, OptBool<"headset">,
                                   OptBool<"tap">>()},
    {"reconcile_progress", at_once<&cmd_reconcile_progress>()},
    {"screen_hide", at_once<&cmd_screen_hide, On>()},
    {"seen", at_once<&cmd_seen, SUnseen>()},
    {"session_left", at_once<&cmd_session_left, SLive>()},
    {"settings_get", at_once<&cmd_settings_get>()},
    {"settings_set", at_once<&cmd_settings_set, OptNotice<"notice">, OptBool<"readReceipts">>()},
    {"several_drop", at_once<&cmd_several_drop, SSeveral>()},
    {"spelling_set", at_once<&cmd_spelling_set, On>()},
    {"stay_get", at_once<&cmd_stay_get>()},
    {"stay_set", at_once<&cmd_stay_set, On>()},
    {"test_attach", at_once<&cmd_test_attach, SPicks, Text<"path">>()},
    {"test_do", at_once<&cmd_test_do>()},
    {"test_drop", at_once<&cmd_test_drop, SPicks, SDrops, Texts<"paths">>()},
    {"test_duress", at_once<&cmd_not_here_code, OptText<"code">>()},
    {"test_files_pick", at_once<&cmd_test_files_pick, SSeveral, Texts<"paths">>()},
    {"test_headset", at_once<&cmd_not_here>()},
    {"test_hide", at_once<&cmd_null>()},
    {"test_lock_away", at_once<&cmd_test_lock_away, SLock, Whole<"seconds">>()},
    {"test_opened", at_once<&cmd_test_opened, Text<"url">>()},
    {"test_run", at_once<&cmd_false>()},
    {"test_tray", at_once<&cmd_test_tray, Text<"what">>()},
    {"transfer_cancel", at_once<&cmd_transfer_cancel, STransfers, Text<"key">>()},
    {"transfer_state", at_once<&cmd_transfer_state, STransfers, Text<"key">>()},
    {"typing_set", at_once<&cmd_typing_set, On>()},
    {"ui_lang", at_once<&cmd_ui_lang, Text<"lang">>()},
    {"ui_report", at_once<&cmd_ui_report, Text<"text">>()},
    {"update_progress", at_once<&cmd_update_progress>()},
    {"voice_text_ready", at_once<&cmd_voice_text_ready>()},
    {"window_drag", at_once<&cmd_window_drag, Bool<"twice">>()},

    // Service connection and session (4).
    {"news_wait", task<&cmd_news_wait, SNews, SLive>()},
    {"session_check", task<&cmd_session_check>()},
    {"signs_wait", task<&cmd_signs_wait, Whole<"seen">>()},
    {"typing_say", task<&cmd_typing_say, SM, Conversation, Text<"state">>()},

    // Device linking, history hand-over and backup (13).
    {"backup_keep", unbuilt_task<>()},
    {"backup_keep_seen", unbuilt_task<Record<"step">>()},
    {"backup_keep_shown", unbuilt_task<OptSmall<"notice">>()},
    {"link_cancel", unbuilt_task<SLink>()},
    {"link_confirm", unbuilt_task<SM, SLink>()},
    {"link_describe", unbuilt_task<Text<"uri">>()},
    {"link_poll", unbuilt_task<SLink>()},
    {"link_ref_read", unbuilt_task<Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"link_send", unbuilt_task<SLock, SM, SSend, Text<"uri">, Text<"code">>()},
    {"link_send_cancel", unbuilt_task<SM, SSend>()},
    {"link_send_status", unbuilt_task<SSend>()},
    {"link_start", unbuilt_task<SLink>()},
    {"storage_state", unbuilt_task<>()},

    // Sending and message actions (12).
    {"chat_open", unbuilt_task<SM, Conversation>()},
    {"chat_schedule", unbuilt_task<SM, Conversation, Text<"text">, ReplyTo, Quote, Signed<"at">>()},
    {"chat_seen", unbuilt_task<SM, Conversation>()},
    {"chat_send", unbuilt_task<SM, Conversation, Text<"text">, ReplyTo, Quote, OptRecord<"link">, OptText<"fx">>()},
    {"chat_unschedule", unbuilt_task<SM, Conversation, Message>()},
    {"message_delete", unbuilt_task<SM, Conversation, Message, Bool<"everyone">>()},
    {"message_edit", unbuilt_task<SM, Conversation, Message, Text<"text">>()},
    {"message_forward", unbuilt_task<SM, Conversation, Texts<"messages">, Texts<"targets">>()},
    {"message_info", unbuilt_task<SM, Conversation, Message>()},
    {"message_pin", unbuilt_task<SM, Conversation, Message, Bool<"pin">>()},
    {"message_react", unbuilt_task<SM, Conversation, Message, Text<"emoji">>()},
    {"recorded_send", unbuilt_task<SM, STransfers, Conversation, Record<"recorded">, ReplyTo, Quote>()},

    // Conversations, folders and groups (25).
    {"block_set", unbuilt_task<User, On>()},
    {"blocked", unbuilt_task<User>()},
    {"chat_clear", unbuilt_task<SM, Conversation, Bool<"delete">>()},
    {"chat_mark", unbuilt_task<SM, Conversation, Text<"what">, On>()},
    {"chat_members", unbuilt_task<Conversation>()},
    {"chat_mute", unbuilt_task<SM, Conversation, OptWhole<"hours">>()},
    {"chat_timer", unbuilt_task<SM, Conversation, Signed<"seconds">>()},
    {"chats_refresh", unbuilt_task<SM, OptBool<"now">>()},
    {"folders_set", unbuilt_task<SM, Record<"folders">>()},
    {"group_add", unbuilt_task<SM, Conversation, Texts<"users">>()},
    {"group_admin", unbuilt_task<SM, Conversation, User, Bool<"admin">>()},
    {"group_close", unbuilt_task<SM, SCalls, Conversation>()},
    {"group_gone_remove", unbuilt_task<SM, Conversation>()},
    {"group_gone_report", unbuilt_task<SM, Conversation, Text<"reason">, Text<"details">>()},
    {"group_info", unbuilt_task<SM, Conversation>()},
    {"group_leave", unbuilt_task<SM, SCalls, Conversation>()},
    {"group_make", unbuilt_task<SM, Texts<"users">, OptText<"name">>()},
    {"group_of", unbuilt_task<SM, Texts<"users">>()},
    {"group_remove", unbuilt_task<SM, Conversation, User>()},
    {"group_rename", unbuilt_task<SM, Conversation, Text<"name">>()},
    {"home", unbuilt_task<>()},
    {"own_lists", unbuilt_task<SM>()},
    {"quick_set", unbuilt_task<SM, Texts<"quick">>()},
    {"request_accept", unbuilt_task<SM, Conversation>()},
    {"strict_set", unbuilt_task<SM, SCalls, On>()},

    // People, contacts and account (32).
    {"account", unbuilt_task<>()},
    {"avatar", unbuilt_task<Bool<"group">, Text<"id">, Bool<"fresh">>()},
    {"away_own", unbuilt_task<SM>()},
    {"away_set", unbuilt_task<SM, OptText<"words">, OptWhole<"until">, OptText<"hours">, OptWhole<"days">>()},
    {"chat_with", unbuilt_task<SM, User>()},
    {"contact_add", unbuilt_task<SM, User>()},
    {"contact_code", unbuilt_task<SM, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"contact_find", unbuilt_task<Text<"name">>()},
    {"contact_link", unbuilt_task<SM, Text<"text">>()},
    {"contact_mine", unbuilt_task<Bool<"reset">>()},
    {"contact_phone", unbuilt_task<SM, Text<"number">>()},
    {"contact_send", unbuilt_task<SM, Conversation, User>()},
    {"contacts", unbuilt_task<SM>()},
    {"contacts_refresh", unbuilt_task<SM>()},
    {"identity", unbuilt_task<SM, User>()},
    {"identity_accept", unbuilt_task<SM, SCalls, User>()},
    {"identity_scan", unbuilt_task<SM, SCalls, User, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"identity_scan_text", unbuilt_task<SM, SCalls, User, Text<"text">>()},
    {"identity_unverify", unbuilt_task<SM, SCalls, User>()},
    {"identity_verify", unbuilt_task<SM, SCalls, User>()},
    {"looks", unbuilt_task<Texts<"users">, OptBool<"fresh">>()},
    {"own_key_ask", unbuilt_task<SM>()},
    {"people", unbuilt_task<SM>()},
    {"person", unbuilt_task<SM, User>()},
    {"person_name", unbuilt_task<SM, User, Text<"name">>()},
    {"person_photo", unbuilt_task<User, Text<"photo">>()},
    {"person_photos", unbuilt_task<User>()},
    {"person_report", unbuilt_task<User, Text<"reason">, Text<"details">, OptText<"conversation">>()},
    {"sign_out", unbuilt_task<SM, SCalls>()},
    {"username_check", unbuilt_task<Text<"name">>()},
    {"username_set", unbuilt_task<Text<"name">>()},
    {"verified", unbuilt_task<SM>()},

    // Attachments and files (13).
    {"album_send", unbuilt_task<SM, STransfers, SSeveral, Conversation, Record<"items">, Text<"caption">, ReplyTo, Quote>()},
    {"copy_text", unbuilt_task<Text<"text">>()},
    {"file_drag_out", unbuilt_task<Conversation, Message, Index, Text<"thumb">>()},
    {"file_media", unbuilt_task<STransfers, Conversation, Message, Index>()},
    {"file_photo", unbuilt_task<STransfers, Conversation, Message, Index>()},
    {"file_pick", unbuilt_task<SPicks, OptBool<"media">>()},
    {"file_save", unbuilt_task<STransfers, Conversation, Message, Index>()},
    {"file_save_made", unbuilt_task<Text<"jpeg">, Conversation, Message, Index>()},
    {"file_send", unbuilt_task<SM, STransfers, SPicks, Conversation, OptText<"token">, Text<"caption">,
                               OptRecord<"photo">, ReplyTo, Quote, OptBool<"once">>()},
    {"files_pick", unbuilt_task<SSeveral>()},
    {"media_open", unbuilt_task<STransfers, SPlaying, Conversation, Message, Index>()},
    {"pick_picture", unbuilt_task<SPicks, Text<"token">>()},
    {"several_picture", unbuilt_task<SSeveral, Text<"token">>()},

    // Call sessions and media (7).
    {"radio_join", unbuilt_task<SM, SCalls, Conversation>()},
    {"radio_leave", unbuilt_task<SCalls>()},
    {"radio_limit", unbuilt_task<SM, SCalls, Whole<"seconds">>()},
    {"radio_press", unbuilt_task<SM, SCalls>()},
    {"radio_release", unbuilt_task<SCalls>()},
    {"radio_state", unbuilt_task<SCalls>()},
    {"radio_toggle", unbuilt_task<SM, SCalls>()},

    // Call control, windows and history (15).
    {"call_accept", unbuilt_task<SM, SCalls>()},
    {"call_camera", unbuilt_task<SCalls, On>()},
    {"call_device_set", unbuilt_task<SCalls, Text<"kind">, Text<"id">>()},
    {"call_devices", unbuilt_task<SCalls>()},
    {"call_end", unbuilt_task<SM, SCalls>()},
    // The camera picture travels as the raw request body with the headers x-w and x-h.
    {"call_frame", unbuilt_task<SCalls>()},
    {"call_look", unbuilt_task<SCalls, Conversation>()},
    {"call_mute", unbuilt_task<SCalls, On>()},
    {"call_ring_again", unbuilt_task<SM, SCalls>()},
    {"call_share", unbuilt_task<SCalls, On>()},
    {"call_start", unbuilt_task<SM, SCalls, Conversation, OptBool<"video">>()},
    {"call_state", unbuilt_task<SM, SCalls>()},
    {"calls_delete", unbuilt_task<SM, Texts<"ids">>()},
    {"calls_list", unbuilt_task<SM>()},
    {"forget", unbuilt_task<SM, SCalls>()},

    // Message extras (12).
    {"ground_packs", unbuilt_task<>()},
    {"ground_packs_wide", unbuilt_task<>()},
    {"ground_photo", unbuilt_task<OptText<"conversation">>()},
    {"ground_photo_pick", unbuilt_task<>()},
    {"ground_photo_set", unbuilt_task<Text<"jpeg">, OptText<"conversation">>()},
    {"ground_served", unbuilt_task<Text<"key">, Bool<"light">, OptBool<"wide">>()},
    {"link_look", unbuilt_task<SM, Conversation, Text<"text">>()},
    {"place_read", unbuilt_task<Text<"text">>()},
    {"place_send", unbuilt_task<SM, Conversation, Text<"text">, Text<"note">>()},
    {"sticker", unbuilt_task<Text<"id">>()},
    {"sticker_send", unbuilt_task<SM, Conversation, Text<"id">>()},
    {"sticker_sets", unbuilt_task<>()},

    // App lock and duress view (9). The lock's long wait is the shell's.
    {"duress_set", unbuilt_task<OptText<"code">>()},
    {"duress_view", unbuilt_task<SM>()},
    {"duress_visible_set", unbuilt_task<SM, Texts<"chats">>()},
    {"lock_code", unbuilt_task<SLock, Text<"code">, OptText<"current">>()},
    {"lock_forgot", unbuilt_task<SLock, SM, SCalls>()},
    {"lock_set", unbuilt_task<SLock, OptBool<"on">, OptWhole<"after">, OptText<"current">>()},
    {"lock_system", unbuilt_task<SLock>()},
    {"lock_try", unbuilt_task<Text<"code">>()},
    {"lock_wait", task<&cmd_lock_wait, Whole<"seen">>()},

    // Desktop integration and self-update (8).
    {"at_login_set", unbuilt_task<On>()},
    {"spelling_can", unbuilt_task<>()},
    {"spelling_check", unbuilt_task<Text<"text">>()},
    {"spelling_suggest", unbuilt_task<Text<"word">>()},
    {"translate_text", unbuilt_task<Text<"text">, Text<"to">>()},
    {"update_check", unbuilt_task<SOffered>()},
    {"update_install", unbuilt_task<SOffered, SCalls>()},
    {"voice_text", unbuilt_task<SM, STransfers, Conversation, Message, Index, OptText<"language">>()},
};
// clang-format on

bool name_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The table ordered by length, then bytes, for the exact lookup.
const std::vector<const Command*>& sorted() {
  static const std::vector<const Command*> order = [] {
    std::vector<const Command*> out;
    for (const auto& c : kCommands) out.push_back(&c);
    std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return name_less(a->name, b->name); });
    return out;
  }();
  return order;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* command_find(std::string_view name) {
  if (name.size() < 3 || name.size() > 18) return nullptr;
  const auto& order = sorted();
  auto it = std::lower_bound(order.begin(), order.end(), name,
                             [](const Command* c, std::string_view n) { return name_less(c->name, n); });
  if (it == order.end() || (*it)->name != name) return nullptr;
  return *it;
}

}  // namespace melvok_desktop::app
