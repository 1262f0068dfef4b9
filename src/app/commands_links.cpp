// Picks, transfers, handed-over links and web links.
#include "app/commands_shell.hpp"
#include "files/transfers.hpp"

namespace melvok_desktop::app {
namespace {

constexpr std::size_t kMaxWebAddress = 2000;

// Decodes one UTF-8 character at `i`; false for a malformed sequence.
bool next_char(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((b0 & 0xe0) == 0xc0) {
    extra = 1;
    c = b0 & 0x1f;
    least = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    extra = 2;
    c = b0 & 0x0f;
    least = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    extra = 3;
    c = b0 & 0x07;
    least = 0x10000;
  } else {
    return false;
  }
  if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xc0) != 0x80) return false;
    c = (c << 6) | (b & 0x3f);
  }
  if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
  out = c;
  i += static_cast<std::size_t>(extra) + 1;
  return true;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool refused_char(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  if (white_space(c)) return true;
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`';
}

}  // namespace

bool web_address_ok(std::string_view url) {
  if (url.size() > kMaxWebAddress) return false;
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;
  for (std::size_t i = 0; i < url.size();) {
    char32_t c = 0;
    if (!next_char(url, i, c) || refused_char(c)) return false;
  }
  return true;
}

Answer cmd_pick_drop(Ctx&, Sp<Picks> picks) {
  std::lock_guard guard(picks->mutex);
  picks->current.reset();
  return Json(nullptr);
}

Answer cmd_transfer_state(Ctx&, Sp<files::Transfers> transfers, std::string key) {
  std::shared_ptr<files::TransferProgress> progress;
  {
    std::lock_guard guard(transfers->mutex);
    auto it = transfers->running.find(key);
    if (it == transfers->running.end()) return Json(nullptr);
    progress = it->second;
  }
  if (!progress) return Json(nullptr);
  Json out = Json::array();
  out.push_back(progress->done.load());
  out.push_back(progress->total.load());
  return out;
}

Answer cmd_transfer_cancel(Ctx&, Sp<files::Transfers> transfers, std::string key) {
  std::lock_guard guard(transfers->mutex);
  auto it = transfers->running.find(key);
  if (it != transfers->running.end() && it->second) it->second->cancel.store(true);
  return Json(nullptr);
}

Answer cmd_opened_taken(Ctx&, Sp<OpenedLinks> opened, std::uint64_t id) {
  std::lock_guard guard(opened->mutex);
  if (opened->id == id) opened->pending.reset();
  return Json(nullptr);
}

Answer cmd_open_link(Ctx& cx, std::string url) {
  if (!web_address_ok(url)) return fail("not_a_web_address");
  // The browser is started directly, with the address as its one argument: no shell sees it.
  if (!cx.sv.start_program || !cx.sv.start_program({"xdg-open", url})) return fail("could_not_open");
  return Json(nullptr);
}

}  // namespace melvok_desktop::app
