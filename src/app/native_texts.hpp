#pragma once
#include <string>
#include <string_view>

namespace melvok_desktop {

// The native text for `english` in the interface language `language`, or `english` itself.
// Templates keep "{0}" for the caller to fill.
std::string i18n_text(std::string_view language, std::string_view english);

// The native text for `english` in the language the page last chose.
std::string native_text(std::string_view english);

// "{0}" in `text` replaced by `value`.
std::string text_fill(std::string text, std::string_view value);

}  // namespace melvok_desktop
