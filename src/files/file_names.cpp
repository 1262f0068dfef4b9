/*
 * Turns a name from outside into one that can be shown and saved, and guesses a MIME type from a
 * name's ending. `file_name_safe` works on decoded characters, not bytes, and its steps build on
 * each other: cut the folders, filter the characters, trim the ends, defuse device names, then
 * shorten. `mime_of_name` is independent of it and looks the extension up in a fixed table.
 * Nothing here keeps state.
 */
#include "files/file_names.hpp"

#include <array>
#include <cstddef>

#include "base/utf8.hpp"

namespace melvok_desktop::files {

namespace {

// Lengths are counted in characters, not in UTF-8 bytes.
constexpr std::size_t kNameMost = 120;
constexpr std::size_t kCutStem = 110;
constexpr std::size_t kExtensionMost = 10;

// Characters that draw nothing but can hide or reorder what a name seems to say.
bool invisible(char32_t c) {
  // With U+202E inside, "photo", that mark and "gpj.exe" would show as "photoexe.jpg"; without it
  // the real ending is visible.
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
         c == 0xFEFF;
}

// Characters that the common file systems of other desktops refuse in a name.
bool forbidden(char32_t c) {
  return c == U'"' || c == U'*' || c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'|';
}

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// Only `text` is raised to upper case, so `word` has to be given in capitals.
bool same_upper(std::u32string_view text, std::u32string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != word[i]) return false;
  }
  return true;
}

// Whether the name's part before its first "." (trailing white space removed) is a device
// name of other systems.
bool reserved(std::u32string_view name) {
  // Without a "." `find` gives npos and the whole name is the stem. "nul .txt" has the stem "nul"
  // and counts as reserved.
  std::u32string_view stem = name.substr(0, name.find(U'.'));
  while (!stem.empty() && utf8::white_space(stem.back())) stem.remove_suffix(1);
  for (std::u32string_view word : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"}) {
    if (same_upper(stem, word)) return true;
  }
  // The numbered devices have exactly one digit: "com1.txt" is reserved, "com10.txt" is not.
  if (stem.size() != 4) return false;
  if (!same_upper(stem.substr(0, 3), U"COM") && !same_upper(stem.substr(0, 3), U"LPT")) return false;
  const char32_t last = stem[3];
  return (last >= U'0' && last <= U'9') || last == U'¹' || last == U'²' || last == U'³';
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) utf8::append(out, c);
  return out;
}

}  // namespace

std::string file_name_safe(std::string_view name) {
  // Both separators count on every system, as the name may come from another one: "C:\pics\a.jpg"
  // gives "a.jpg". A name that ends in a separator leaves nothing and becomes "file".
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  if (name.empty()) return "file";

  std::u32string kept;
  kept.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // The loop header has no step: `next` moves `i` past a character it could read, and the
    // failing branch moves it one byte to try again from there.
    const auto c = utf8::next(name, i);
    if (!c) {
      ++i;  // a byte that is not UTF-8 cannot be shown or saved faithfully
      continue;
    }
    if (utf8::control(*c) || invisible(*c)) continue;
    kept.push_back(forbidden(*c) ? U'_' : *c);
  }

  // Trimming comes after the filter, so dropped characters cannot shield a blank or a dot at the
  // ends. "  ..notes. . " becomes "..notes. .", then "notes. .", then "notes".
  std::size_t begin = 0, end = kept.size();
  while (begin < end && utf8::white_space(kept[begin])) ++begin;
  while (end > begin && utf8::white_space(kept[end - 1])) --end;
  while (begin < end && kept[begin] == U'.') ++begin;
  while (end > begin && (kept[end - 1] == U'.' || kept[end - 1] == U' ')) --end;
  if (begin == end) return "file";
  std::u32string safe = kept.substr(begin, end - begin);

  // Has to follow the trimming, which can lay a device name bare: ".nul.txt" becomes "nul.txt" and
  // then "_nul.txt".
  if (reserved(safe)) safe.insert(safe.begin(), U'_');

  if (safe.size() > kNameMost) {
    const std::size_t dot = safe.rfind(U'.');
    // A 200-character stem with ".jpeg" keeps 110 characters and the ending, 115 in all. An ending
    // of more than 10 characters is treated as plain text and cut with the rest.
    if (dot != std::u32string::npos && dot > 0 && safe.size() - dot - 1 <= kExtensionMost) {
      safe = safe.substr(0, std::min(dot, kCutStem)) + safe.substr(dot);
    } else {
      safe.resize(kNameMost);
    }
  }
  return encode(safe);
}

namespace {

struct Extension {
  std::string_view ext;
  std::string_view mime;
};

// Entries are in lower case and without the dot, since the look-up compares them with a lowered
// extension. The views point at literals, so the returned type stays valid for good.
constexpr std::array kExtensions{
    Extension{"jpg", "image/jpeg"},
    Extension{"jpeg", "image/jpeg"},
    Extension{"png", "image/png"},
    Extension{"gif", "image/gif"},
    Extension{"webp", "image/webp"},
    Extension{"heic", "image/heic"},
    Extension{"heif", "image/heif"},
    Extension{"mp4", "video/mp4"},
    Extension{"m4v", "video/mp4"},
    Extension{"mov", "video/quicktime"},
    Extension{"webm", "video/webm"},
    Extension{"mp3", "audio/mpeg"},
    Extension{"m4a", "audio/mp4"},
    Extension{"wav", "audio/wav"},
    Extension{"ogg", "audio/ogg"},
    Extension{"oga", "audio/ogg"},
    Extension{"pdf", "application/pdf"},
    Extension{"txt", "text/plain"},
    Extension{"log", "text/plain"},
    Extension{"md", "text/plain"},
    Extension{"csv", "text/csv"},
    Extension{"json", "application/json"},
    Extension{"zip", "application/zip"},
    Extension{"doc", "application/msword"},
    Extension{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    Extension{"xls", "application/vnd.ms-excel"},
    Extension{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    Extension{"ppt", "application/vnd.ms-powerpoint"},
    Extension{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

}  // namespace

std::string_view mime_of_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // "notes" and "notes." have no extension. Only the last one counts: "a.tar.gz" is looked up as
  // "gz", which the table lacks.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& e : kExtensions) {
    if (e.ext == ext) return e.mime;
  }
  return "application/octet-stream";
}

}  // namespace melvok_desktop::files
