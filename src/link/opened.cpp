/*
 * Sorts a text handed in from outside into a contact link, a join link or nothing, and files the
 * result for the page. Classification needs no lock and changes nothing; only a recognised link
 * touches the shared state, under its mutex, and then wakes the waiters. One item is kept at a
 * time, so a newer link replaces one not yet taken.
 */
#include "link/opened.hpp"

#include "base/utf8.hpp"

#ifndef MELVOK_WEB_ORIGIN
// Paths are appended starting with "/", so a value set at build time must not end in a slash.
#define MELVOK_WEB_ORIGIN "https://melvok.app"
#endif

namespace melvok_desktop::link {
namespace {

bool token_good(std::string_view t) {
  if (t.size() < 16 || t.size() > 32) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> query_token(std::string_view query) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    // The first "t=" wins, even if its token is later refused: "a=1&t=x&t=y" gives "x". An empty
    // value is returned as an empty text, which `token_good` rejects by its length.
    if (part.starts_with("t=")) return std::string(part.substr(2));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string_view web_origin() { return MELVOK_WEB_ORIGIN; }

std::optional<OpenedItem> opened_link_classify(std::string_view text, std::string_view origin) {
  if (text.empty() || text.size() > 512) return std::nullopt;
  for (std::size_t i = 0; i < text.size();) {
    // `next` must move `i` forward, as the loop has no step of its own. Broken UTF-8, control
    // characters and white space refuse the whole text.
    const auto c = utf8::next(text, i);
    if (!c || utf8::control(*c) || utf8::white_space(*c)) return std::nullopt;
  }
  auto contact = [&](std::string_view token) -> std::optional<OpenedItem> {
    if (!token_good(token)) return std::nullopt;
    // The link is rebuilt from the checked token alone, so other query members are dropped and
    // both contact forms give the same address.
    return OpenedItem{OpenedItem::Kind::contact, std::string(origin) + "/c#" + std::string(token)};
  };
  for (std::string_view prefix : {"melvok://contact?", "melvok://contact/?"}) {
    if (text.starts_with(prefix)) {
      auto token = query_token(text.substr(prefix.size()));
      if (!token) return std::nullopt;
      return contact(*token);
    }
  }
  const std::string web_contact = std::string(origin) + "/c#";
  if (text.starts_with(web_contact)) return contact(text.substr(web_contact.size()));
  for (std::string_view prefix : {"melvok://join?", "melvok://join/?"}) {
    // A join link is recorded by its kind only, with an empty `link`; something must follow the
    // prefix, but it is not examined.
    if (text.starts_with(prefix) && text.size() > prefix.size()) return OpenedItem{OpenedItem::Kind::join, {}};
  }
  const std::string web_join = std::string(origin) + "/join#";
  if (text.starts_with(web_join) && text.size() > web_join.size()) return OpenedItem{OpenedItem::Kind::join, {}};
  return std::nullopt;
}

bool opened_link_put(OpenedLinks& links, std::string_view text) {
  auto item = opened_link_classify(text, web_origin());
  if (!item) return false;
  {
    std::lock_guard lock(links.mutex);
    // The id changes under the same lock as `pending`, so a reader holding the mutex sees a
    // matching pair, and filing the same link twice still gives a new id.
    ++links.id;
    links.pending = std::move(*item);
  }
  links.notifier.notify_all();
  return true;
}

}  // namespace melvok_desktop::link
