#pragma once
// File names that come from senders, pickers and the page are never trusted: every name that is
// shown, stored or written to disk is first made safe here. Pure text work, no disk access.
#include <string>
#include <string_view>

namespace melvok_desktop::files {

// A name safe to show and to save under: only the part after the last "/" or "\" is kept;
// control characters, invisible ones (zero-width and direction marks, word joiners, the
// byte-order mark) and bytes that are not UTF-8 are dropped; " * : < > ? | become "_"; white
// space is trimmed at both ends, leading dots and trailing dots and blanks are removed; a name
// that other systems reserve for a device (CON, NUL, COM1, LPT¹, ...) gets a "_" in front; a
// name longer than 120 characters is cut, keeping a short extension. Never empty: "file" when
// nothing is left.
std::string file_name_safe(std::string_view name);

// The MIME type of a file by its name's extension (the text after the last ".", compared in
// ASCII lower case); "application/octet-stream" for every other name.
std::string_view mime_of_name(std::string_view name);

}  // namespace melvok_desktop::files
