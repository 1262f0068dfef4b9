// The command names of the protocol the page speaks, in byte order. The program's table of
// rows must hold exactly these, each once; start-up checks it.
#include "app/command_table.hpp"

namespace melvok_desktop::app {

namespace {
constexpr std::string_view kNames[] = {
    "account", "album_send", "app_build", "app_version", "at_login_set", "auto_answer",
    "auto_confirm", "auto_send", "avatar", "away_own", "away_set", "backup_keep",
    "backup_keep_seen", "backup_keep_shown", "block_set", "blocked", "call_accept", "call_camera",
    "call_device_set", "call_devices", "call_end", "call_frame", "call_full", "call_look",
    "call_mute", "call_ring_again", "call_share", "call_share_window", "call_start", "call_state",
    "call_window_close", "call_window_layout", "call_window_show", "calls_delete", "calls_list",
    "calls_seen", "chat_clear", "chat_ground_set", "chat_mark", "chat_members", "chat_mute",
    "chat_open", "chat_schedule", "chat_seen", "chat_send", "chat_timer", "chat_unschedule",
    "chat_with", "chats_refresh", "clock", "contact_add", "contact_code", "contact_find",
    "contact_link", "contact_mine", "contact_phone", "contact_send", "contacts", "contacts_refresh",
    "copy_text", "core_check", "drop_wait", "duress_set", "duress_view", "duress_visible_set",
    "emoji_panel", "emoji_table", "file_drag_out", "file_media", "file_photo", "file_pick",
    "file_save", "file_save_made", "file_send", "files_pick", "folders_set", "forget",
    "ground_packs", "ground_packs_wide", "ground_photo", "ground_photo_drop", "ground_photo_pick",
    "ground_photo_set", "ground_served", "group_add", "group_admin", "group_close",
    "group_gone_remove", "group_gone_report", "group_info", "group_leave", "group_make", "group_of",
    "group_remove", "group_rename", "home", "identity", "identity_accept", "identity_scan",
    "identity_scan_text", "identity_unverify", "identity_verify", "keystore_ready", "lang_set",
    "link_cancel", "link_confirm", "link_describe", "link_look", "link_poll", "link_previews_set",
    "link_ref_read", "link_send", "link_send_cancel", "link_send_status", "link_start", "lock_code",
    "lock_forgot", "lock_now", "lock_set", "lock_system", "lock_try", "lock_view", "lock_wait",
    "look_set", "looks", "media_close", "media_open", "message_delete", "message_edit",
    "message_forward", "message_info", "message_pin", "message_react", "news_wait", "open_link",
    "opened_taken", "opened_wait", "own_key_ask", "own_lists", "people", "person", "person_name",
    "person_photo", "person_photos", "person_report", "pick_drop", "pick_picture", "place_read",
    "place_send", "presence_watch", "quick_set", "radio_join", "radio_leave", "radio_limit",
    "radio_press", "radio_release", "radio_settings_set", "radio_state", "radio_toggle",
    "reconcile_progress", "recorded_send", "request_accept", "screen_hide", "seen", "session_check",
    "session_left", "settings_get", "settings_set", "several_drop", "several_picture", "sign_out",
    "signs_wait", "spelling_can", "spelling_check", "spelling_set", "spelling_suggest", "stay_get",
    "stay_set", "sticker", "sticker_send", "sticker_sets", "storage_state", "strict_set",
    "test_attach", "test_do", "test_drop", "test_duress", "test_files_pick", "test_headset",
    "test_hide", "test_lock_away", "test_opened", "test_run", "test_tray", "transfer_cancel",
    "transfer_state", "translate_text", "typing_say", "typing_set", "ui_lang", "ui_report",
    "update_check", "update_install", "update_progress", "username_check", "username_set",
    "verified", "voice_text", "voice_text_ready", "window_drag",
};
}  // namespace

std::span<const std::string_view> protocol_names() { return kNames; }

}  // namespace melvok_desktop::app
