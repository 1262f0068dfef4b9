#include "live/clock_file.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/utf8.hpp"

namespace melvok_desktop::live {
namespace {

constexpr std::int64_t kWeekMs = 604'800'000;

// Splits at Unicode white space (runs count as one); bytes that are not UTF-8 stay in the
// pieces as they are.
std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto c = utf8::next(text, i);
    if (c && utf8::white_space(*c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (!c) ++i;
    current.append(text.substr(at, i - at));
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::optional<std::int64_t> decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  const auto* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace

std::int64_t server_clock_offset(std::string_view text, std::int64_t now_ms) {
  const auto pieces = split_white(text);
  if (pieces.size() != 2) return 0;
  const auto offset = decimal(pieces[0]);
  const auto saved = decimal(pieces[1]);
  if (!offset || !saved) return 0;
  if (*offset < -kWeekMs || *offset > kWeekMs) return 0;
  if (*saved > now_ms) return 0;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, *saved, &age) || age > kWeekMs) return 0;
  return *offset;
}

void clock_file_load(const DataLayout& layout) {
  std::int64_t offset = 0;
  if (std::ifstream in(layout.server_clock(), std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    offset = server_clock_offset(text.str(), SystemClock().wall_ms());
  }
  set_service_clock_offset(offset);
  set_clock_saved_at(0);
  set_clock_dir(layout.root());
}

}  // namespace melvok_desktop::live
