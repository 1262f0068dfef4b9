#pragma once
// Failures are values: a result or an error word/text the page turns into a sentence.
#include <expected>
#include <string>

namespace melvok_desktop {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace melvok_desktop
