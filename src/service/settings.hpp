#pragma once
// The person's choices on this computer, kept in "settings.json" in the data directory.
//
// The file is the only store: every reader loads it anew and every change is a load, a
// change and a save. Changes go through `settings_change`, which holds one process-wide
// settings lock across the whole load-change-save, so two changes made at the same moment
// never undo each other (a theme change can never silently turn the app lock off).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace melvok_desktop::service {

enum class NoticeLevel { full, name, none };

// A conversation's own chat background.
struct ChatGround {
  std::string key;
  std::optional<std::uint8_t> blur;
  std::optional<std::uint8_t> dim;
  bool operator==(const ChatGround&) const = default;
};

struct Settings {
  NoticeLevel notice = NoticeLevel::name;
  bool read_receipts = false;
  std::int64_t calls_seen_at = 0;
  bool lock_on = false;
  std::uint64_t lock_after = 0;
  bool no_link_previews = false;
  bool no_spelling = false;
  bool no_typing = false;
  bool no_stay = false;
  bool stay_told = false;
  bool screen_hidden = false;
  bool no_radio_tones = false;
  bool no_radio_sound = false;
  bool no_radio_headset = false;
  bool radio_tap = false;
  std::string style;
  std::optional<std::uint8_t> text_size;
  std::string look;
  std::string ground;
  std::optional<std::uint8_t> ground_blur;
  std::optional<std::uint8_t> ground_dim;
  std::map<std::string, ChatGround> ground_chats;  // ordered by the ids' bytes
  bool ground_match = false;
  std::string lang;
  std::string call_mic;
  std::string call_speaker;

  bool operator==(const Settings&) const = default;
};

inline constexpr const char* kSettingsFile = "settings.json";

std::string_view notice_level_word(NoticeLevel level);
std::optional<NoticeLevel> notice_level_from(std::string_view word);

// The file's form: one compact JSON object with the 26 keys in their fixed order.
std::string settings_to_json(const Settings& settings);

// Reads the file's form (or the array of the 26 values); unusable text is an error.
Result<Settings> settings_from_json(std::string_view text);

// The record in the data directory's file; the defaults when there is none or it is unusable.
Settings settings_load(const std::filesystem::path& data_dir);

// Replaces the file with `settings` (the folder is made when missing); the error is the
// system's text. Takes the settings lock.
Status settings_save(const std::filesystem::path& data_dir, const Settings& settings);

// Loads, lets `change` edit the record and saves it, all under the settings lock. `change`
// answers whether it changed anything; nothing is written when it did not.
Status settings_change(const std::filesystem::path& data_dir, const std::function<bool(Settings&)>& change);

// Forgets one conversation's own background, or every conversation's (no id); writes the
// file only when something was removed.
Status ground_forget(const std::filesystem::path& data_dir, const std::optional<std::string>& conversation_id);

}  // namespace melvok_desktop::service
