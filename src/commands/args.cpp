/*
 * Reads a command's arguments out of its JSON body and words the complaint when one does not fit.
 * `ItemReader` parses the body once, when the first item is asked for; each typed reader then
 * finds its key through `member`, checks the JSON type and fills `out`. A reader that gives false
 * has left its text in `error_`, where a later refusal would overwrite it. The depth check is
 * separate and scans the raw text without parsing it.
 */
#include "commands/args.hpp"

#include <limits>

#include "service/strict_json.hpp"

namespace melvok_desktop::commands {
namespace {

using nlohmann::json;

// Strings, arrays and objects are named by type only, so their content does not end up in the
// error text; numbers and booleans are spelled out.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "the boolean true" : "the boolean false";
    case json::value_t::string:
      return "a string";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
    case json::value_t::number_float:
      return "the number " + v.dump();
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    // Reached by the JSON library's binary and discarded values.
    default:
      return "an unreadable value";
  }
}

// For a boolean wanted and 3 given, the text is "expected a boolean, found the number 3".
std::string expected(std::string_view what, const json& v) {
  return "expected " + std::string(what) + ", found " + found(v);
}

constexpr std::string_view kText = "a string";
constexpr std::string_view kBoolean = "a boolean";
constexpr std::string_view kWhole = "a whole number from 0 to 18446744073709551615";
constexpr std::string_view kSigned = "a whole number from -9223372036854775808 to 9223372036854775807";
constexpr std::string_view kSmall = "a whole number from 0 to 255";
constexpr std::string_view kTexts = "an array of strings";
constexpr std::string_view kRecord = "a JSON value";
constexpr std::string_view kNotice = "one of \"full\", \"name\" and \"none\"";

// The unsigned test comes first because `is_number_integer` is true for unsigned values as well,
// and reading one above the signed maximum as `int64_t` would make it negative. Floats are
// refused, even 3.0.
bool whole_of(const json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  return false;
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can point out a kind left
// unhandled. The last line answers for values outside the listed ones.
std::string_view item_kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::state: return "state";
    case ItemKind::text: return "text";
    case ItemKind::opt_text: return "optional text";
    case ItemKind::boolean: return "boolean";
    case ItemKind::opt_boolean: return "optional boolean";
    case ItemKind::whole: return "whole number";
    case ItemKind::signed_whole: return "signed whole number";
    case ItemKind::opt_whole: return "optional whole number";
    case ItemKind::opt_small: return "optional small number";
    case ItemKind::texts: return "list of texts";
    case ItemKind::record: return "record";
    case ItemKind::opt_record: return "optional record";
    case ItemKind::opt_notice: return "optional notice level";
  }
  return "unknown";
}

std::string unknown_command_text(std::string_view command) {
  return "unknown command `" + std::string(command) + "`";
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view complaint) {
  return "invalid argument `" + std::string(key) + "` of command `" + std::string(command) + "`: " +
         std::string(complaint);
}

// Counts open brackets in a flat loop, so deep nesting costs no call stack here. It does not judge
// whether the text is well formed: "[}" passes, since any closing bracket lowers the count.
// Exactly `kStrictJsonDepth` levels are accepted, and one more ends the scan at once.
bool body_depth_ok(std::string_view body) {
  std::size_t depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_text) {
      if (c == '\\') {
        // Skips the escaped character, so `\"` does not end the text, while the quote after `\\`
        // does. Without this, brackets inside a text could be counted.
        ++i;
      } else if (c == '"') {
        in_text = false;
      }
      continue;
    }
    if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      // Brackets inside quoted text never get here, so "[[[" as a string value adds no depth.
      if (++depth > service::kStrictJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The count stops at 0, because an unsigned value would wrap round on a stray closing
      // bracket.
      --depth;
    }
  }
  return true;
}

std::string depth_error_text(std::string_view command) {
  return argument_error_text(command, "args",
                             "nested deeper than " + std::to_string(service::kStrictJsonDepth) + " levels");
}

std::string state_error_text(std::string_view command, std::string_view key) {
  return "state `" + std::string(key) + "` of command `" + std::string(command) + "` is not available";
}

// Gives false so that a reader can store the complaint and leave in one `return`.
bool ItemReader::refuse(std::string_view key, std::string complaint) {
  error_ = argument_error_text(command_, key, complaint);
  return false;
}

// False means the arguments as a whole are unusable and the error is set. True with a null `out`
// means only that the key is missing, which the calling reader judges. The pointer leads into
// `args_`, so it holds only while that value is unchanged.
bool ItemReader::member(std::string_view key, const json*& out) {
  if (!parsed_) {
    // Set before the read, so a body that fails to parse is not parsed again for each further key.
    parsed_ = true;
    auto read = service::json_read_strict(body_);
    if (read) args_ = std::move(read->value);
  }
  out = nullptr;
  if (!args_.is_object()) return refuse(key, "the arguments are not a JSON object");
  auto it = args_.find(key);
  if (it != args_.end()) out = &*it;
  return true;
}

bool ItemReader::text(std::string_view key, std::string& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  // A missing key gets its own wording; a key set to null goes on to the type check and is
  // reported as "found null".
  if (v == nullptr) return refuse(key, "missing, expected " + std::string(kText));
  if (!v->is_string()) return refuse(key, expected(kText, *v));
  out = v->get<std::string>();
  return true;
}

bool ItemReader::opt_text(std::string_view key, std::optional<std::string>& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  // `out` is left untouched for a missing key or null, here and in the other optional readers, so
  // the caller must pass it in empty for "absent" to show.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return refuse(key, expected(kText, *v));
  out = v->get<std::string>();
  return true;
}

bool ItemReader::boolean(std::string_view key, bool& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr) return refuse(key, "missing, expected " + std::string(kBoolean));
  if (!v->is_boolean()) return refuse(key, expected(kBoolean, *v));
  out = v->get<bool>();
  return true;
}

bool ItemReader::opt_boolean(std::string_view key, std::optional<bool>& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_boolean()) return refuse(key, expected(kBoolean, *v));
  out = v->get<bool>();
  return true;
}

bool ItemReader::whole(std::string_view key, std::uint64_t& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr) return refuse(key, "missing, expected " + std::string(kWhole));
  if (!whole_of(*v, out)) return refuse(key, expected(kWhole, *v));
  return true;
}

bool ItemReader::signed_whole(std::string_view key, std::int64_t& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr) return refuse(key, "missing, expected " + std::string(kSigned));
  if (v->is_number_unsigned()) {
    // 9223372036854775807 is accepted; 9223372036854775808 fails here and drops to the refusal at
    // the end, because the signed branch is not tried for unsigned values.
    if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      return true;
    }
  } else if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
    return true;
  }
  return refuse(key, expected(kSigned, *v));
}

bool ItemReader::opt_whole(std::string_view key, std::optional<std::uint64_t>& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr || v->is_null()) return true;
  // Read into a local first, so a refused value leaves `out` as it was.
  std::uint64_t n = 0;
  if (!whole_of(*v, n)) return refuse(key, expected(kWhole, *v));
  out = n;
  return true;
}

bool ItemReader::opt_small(std::string_view key, std::optional<std::uint8_t>& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr || v->is_null()) return true;
  std::uint64_t n = 0;
  // The range is checked before the narrowing cast, which would turn 256 into 0.
  if (!whole_of(*v, n) || n > 255) return refuse(key, expected(kSmall, *v));
  out = static_cast<std::uint8_t>(n);
  return true;
}

bool ItemReader::texts(std::string_view key, std::vector<std::string>& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr) return refuse(key, "missing, expected " + std::string(kTexts));
  if (!v->is_array()) return refuse(key, expected(kTexts, *v));
  out.clear();
  out.reserve(v->size());
  std::size_t at = 0;
  for (const auto& e : *v) {
    if (!e.is_string()) {
      // Positions count from 0: for ["a", 7] the complaint ends "found the number 7 at position
      // 1". `out` then already holds "a", so it must not be used after a refusal.
      return refuse(key, "expected " + std::string(kTexts) + ", found " + found(e) + " at position " + std::to_string(at));
    }
    out.push_back(e.get<std::string>());
    ++at;
  }
  return true;
}

bool ItemReader::record(std::string_view key, nlohmann::json& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr) return refuse(key, "missing, expected " + std::string(kRecord));
  // Any JSON type passes except null, which counts as no record.
  if (v->is_null()) return refuse(key, expected(kRecord, *v));
  out = *v;
  return true;
}

bool ItemReader::opt_record(std::string_view key, std::optional<nlohmann::json>& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr || v->is_null()) return true;
  // A copy, so the value does not depend on the reader's parsed arguments.
  out = *v;
  return true;
}

bool ItemReader::opt_notice(std::string_view key, std::optional<std::string>& out) {
  const json* v = nullptr;
  if (!member(key, v)) return false;
  if (v == nullptr || v->is_null()) return true;
  auto word_ok = [](const std::string& w) { return w == "full" || w == "name" || w == "none"; };
  if (v->is_string()) {
    const auto& w = v->get_ref<const std::string&>();
    // An unknown word is quoted in full, unlike the strings `found` describes.
    if (!word_ok(w)) return refuse(key, "expected " + std::string(kNotice) + ", found \"" + w + "\"");
    out = w;
    return true;
  }
  // The word may also come as an object with that one member set to null.
  if (v->is_object() && v->size() == 1 && v->begin().value().is_null() && word_ok(v->begin().key())) {
    // {"name": null} gives "name"; {"name": 1} or an object with a second member ends in the
    // refusal below.
    out = v->begin().key();
    return true;
  }
  return refuse(key, expected(kNotice, *v));
}

}  // namespace melvok_desktop::commands
