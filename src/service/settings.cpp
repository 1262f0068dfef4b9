#include "service/settings.hpp"

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/atomic_write.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::service {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using Pointer = json::json_pointer;

namespace {

std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}

// ---- typed reads of single values ------------------------------------------------------

Status read_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return fail("not a boolean");
  out = v.get<bool>();
  return {};
}

Status read_text(const json& v, std::string& out) {
  if (!v.is_string()) return fail("not a text");
  out = v.get<std::string>();
  return {};
}

Status read_i64(const json& v, std::int64_t& out) {
  if (v.type() == json::value_t::number_integer) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.type() == json::value_t::number_unsigned) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail("out of range");
    out = static_cast<std::int64_t>(u);
    return {};
  }
  return fail("not an integer");
}

Status read_u64(const json& v, std::uint64_t& out) {
  if (v.type() == json::value_t::number_unsigned) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.type() == json::value_t::number_integer) return fail("out of range");
  return fail("not an integer");
}

Status read_u8_or_null(const json& v, std::optional<std::uint8_t>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::uint64_t u = 0;
  if (auto r = read_u64(v, u); !r) return r;
  if (u > 255) return fail("out of range");
  out = static_cast<std::uint8_t>(u);
  return {};
}

Status read_notice(const json& v, NoticeLevel& out) {
  if (!v.is_string()) return fail("not a text");
  auto level = notice_level_from(v.get_ref<const std::string&>());
  if (!level) return fail("not a notice level");
  out = *level;
  return {};
}

Status read_chat_ground(const StrictJson& doc, const json& v, const Pointer& where, ChatGround& out) {
  out = ChatGround{};
  if (v.is_object()) {
    if (doc.duplicates_at(where)) return fail("a key is given twice");
    for (const auto& [k, item] : v.items()) {
      Status r;
      if (k == "key") {
        r = read_text(item, out.key);
      } else if (k == "blur") {
        r = read_u8_or_null(item, out.blur);
      } else if (k == "dim") {
        r = read_u8_or_null(item, out.dim);
      }
      if (!r) return r;
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > 3) return fail("too many values");
    if (v.size() > 0) {
      if (auto r = read_text(v[0], out.key); !r) return r;
    }
    if (v.size() > 1) {
      if (auto r = read_u8_or_null(v[1], out.blur); !r) return r;
    }
    if (v.size() > 2) {
      if (auto r = read_u8_or_null(v[2], out.dim); !r) return r;
    }
    return {};
  }
  return fail("not a background");
}

Status read_ground_chats(const StrictJson& doc, const json& v, const Pointer& where, std::map<std::string, ChatGround>& out) {
  if (!v.is_object()) return fail("not a map");
  out.clear();
  // A conversation id given twice keeps its last background, as maps are read.
  for (const auto& [id, item] : v.items()) {
    ChatGround ground;
    if (auto r = read_chat_ground(doc, item, where / id, ground); !r) return r;
    out[id] = std::move(ground);
  }
  return {};
}

// ---- the 26 keys, in the file's order ---------------------------------------------------

using Reader = Status (*)(const StrictJson&, const json&, const Pointer&, Settings&);

struct Field {
  const char* name;
  Reader read;
};

#define MELVOK_FIELD(field, reader)                                                   \
  Field {                                                                              \
    #field, [](const StrictJson&, const json& v, const Pointer&, Settings& s) -> Status { \
      return reader(v, s.field);                                                       \
    }                                                                                  \
  }

const Field kFields[] = {
    MELVOK_FIELD(notice, read_notice),
    MELVOK_FIELD(read_receipts, read_bool),
    MELVOK_FIELD(calls_seen_at, read_i64),
    MELVOK_FIELD(lock_on, read_bool),
    MELVOK_FIELD(lock_after, read_u64),
    MELVOK_FIELD(no_link_previews, read_bool),
    MELVOK_FIELD(no_spelling, read_bool),
    MELVOK_FIELD(no_typing, read_bool),
    MELVOK_FIELD(no_stay, read_bool),
    MELVOK_FIELD(stay_told, read_bool),
    MELVOK_FIELD(screen_hidden, read_bool),
    MELVOK_FIELD(no_radio_tones, read_bool),
    MELVOK_FIELD(no_radio_sound, read_bool),
    MELVOK_FIELD(no_radio_headset, read_bool),
    MELVOK_FIELD(radio_tap, read_bool),
    MELVOK_FIELD(style, read_text),
    MELVOK_FIELD(text_size, read_u8_or_null),
    MELVOK_FIELD(look, read_text),
    MELVOK_FIELD(ground, read_text),
    MELVOK_FIELD(ground_blur, read_u8_or_null),
    MELVOK_FIELD(ground_dim, read_u8_or_null),
    Field{"ground_chats",
          [](const StrictJson& doc, const json& v, const Pointer& where, Settings& s) -> Status {
            return read_ground_chats(doc, v, where, s.ground_chats);
          }},
    MELVOK_FIELD(ground_match, read_bool),
    MELVOK_FIELD(lang, read_text),
    MELVOK_FIELD(call_mic, read_text),
    MELVOK_FIELD(call_speaker, read_text),
};

#undef MELVOK_FIELD

constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];
static_assert(kFieldCount == 26);

ordered_json u8_or_null(const std::optional<std::uint8_t>& v) { return v ? ordered_json(static_cast<unsigned>(*v)) : ordered_json(nullptr); }

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail("cannot be read");
  return out.str();
}

Status save_unlocked(const fs::path& data_dir, const Settings& settings) {
  if (auto ec = atomic_write(data_dir / kSettingsFile, settings_to_json(settings))) return fail(ec.message());
  return {};
}

}  // namespace

std::string_view notice_level_word(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::full:
      return "full";
    case NoticeLevel::none:
      return "none";
    case NoticeLevel::name:
      break;
  }
  return "name";
}

std::optional<NoticeLevel> notice_level_from(std::string_view word) {
  if (word == "full") return NoticeLevel::full;
  if (word == "name") return NoticeLevel::name;
  if (word == "none") return NoticeLevel::none;
  return std::nullopt;
}

std::string settings_to_json(const Settings& s) {
  ordered_json chats = ordered_json::object();
  for (const auto& [id, g] : s.ground_chats) {
    ordered_json one = ordered_json::object();
    one["key"] = g.key;
    one["blur"] = u8_or_null(g.blur);
    one["dim"] = u8_or_null(g.dim);
    chats[id] = std::move(one);
  }
  ordered_json o = ordered_json::object();
  o["notice"] = std::string(notice_level_word(s.notice));
  o["read_receipts"] = s.read_receipts;
  o["calls_seen_at"] = s.calls_seen_at;
  o["lock_on"] = s.lock_on;
  o["lock_after"] = s.lock_after;
  o["no_link_previews"] = s.no_link_previews;
  o["no_spelling"] = s.no_spelling;
  o["no_typing"] = s.no_typing;
  o["no_stay"] = s.no_stay;
  o["stay_told"] = s.stay_told;
  o["screen_hidden"] = s.screen_hidden;
  o["no_radio_tones"] = s.no_radio_tones;
  o["no_radio_sound"] = s.no_radio_sound;
  o["no_radio_headset"] = s.no_radio_headset;
  o["radio_tap"] = s.radio_tap;
  o["style"] = s.style;
  o["text_size"] = u8_or_null(s.text_size);
  o["look"] = s.look;
  o["ground"] = s.ground;
  o["ground_blur"] = u8_or_null(s.ground_blur);
  o["ground_dim"] = u8_or_null(s.ground_dim);
  o["ground_chats"] = std::move(chats);
  o["ground_match"] = s.ground_match;
  o["lang"] = s.lang;
  o["call_mic"] = s.call_mic;
  o["call_speaker"] = s.call_speaker;
  return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<Settings> settings_from_json(std::string_view text) {
  auto doc = json_read_strict(text);
  if (!doc) return fail(doc.error());
  const json& v = doc->value;
  Settings s;
  if (v.is_object()) {
    const Pointer root;
    if (doc->duplicates_at(root)) return fail("a key is given twice");
    for (const auto& [k, item] : v.items()) {
      for (const Field& field : kFields) {
        if (k != field.name) continue;
        if (auto r = field.read(*doc, item, root / k, s); !r) return fail(k + ": " + r.error());
        break;
      }
    }
    return s;
  }
  if (v.is_array()) {
    if (v.size() > kFieldCount) return fail("too many values");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = kFields[i].read(*doc, v[i], Pointer() / i, s); !r) return fail(std::string(kFields[i].name) + ": " + r.error());
    }
    return s;
  }
  return fail("not a settings record");
}

Settings settings_load(const fs::path& data_dir) {
  auto text = read_file(data_dir / kSettingsFile);
  if (!text) return Settings{};
  auto settings = settings_from_json(*text);
  return settings ? std::move(*settings) : Settings{};
}

Status settings_save(const fs::path& data_dir, const Settings& settings) {
  std::lock_guard lock(settings_lock());
  return save_unlocked(data_dir, settings);
}

Status settings_change(const fs::path& data_dir, const std::function<bool(Settings&)>& change) {
  std::lock_guard lock(settings_lock());
  Settings settings = settings_load(data_dir);
  if (!change(settings)) return {};
  return save_unlocked(data_dir, settings);
}

Status ground_forget(const fs::path& data_dir, const std::optional<std::string>& conversation_id) {
  return settings_change(data_dir, [&](Settings& s) {
    if (conversation_id) return s.ground_chats.erase(*conversation_id) > 0;
    if (s.ground_chats.empty()) return false;
    s.ground_chats.clear();
    return true;
  });
}

}  // namespace melvok_desktop::service
