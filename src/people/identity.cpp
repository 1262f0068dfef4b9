/*
 * Shows how far a person's key is confirmed and lets the user confirm it, by hand or by a scanned
 * QR code, take that back, or accept a changed key. The commands work under the messenger lock on
 * two stores: the pin in the crypto state, which decides the state shown, and the `verifiedAt`
 * stamp in the History, which gives the time. Confirming and taking back change the pin first,
 * then stamp and save the History, and last post the decision to the own chat. The commands that
 * change a pin recheck the calls once the lock is released.
 */
#include "people/identity.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/clock.hpp"
#include "calls/calls_port.hpp"
#include "chat/names.hpp"
#include "chat/people.hpp"
#include "chat/readers.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "messages/base64.hpp"
#include "messages/call_signals_handle.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"
#include "people/contacts.hpp"
#include "people/qr/qr.hpp"

namespace melvok_desktop::people {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace mc = melvok_crypto;

// Opens the code's text. safety_code_text writes it and safety_code_judge demands it, so a change
// here makes codes shown by a program with the former prefix "invalid".
constexpr std::string_view kCodePrefix = "melvok-sn1";
constexpr std::size_t kDigits = 60;

// The state lock is taken for this one read and released on return, so the caller gets a copy of
// the flag and not a hold on the state.
bool strict_of(const mc::CryptoHandle& crypto) {
  auto guard = mc::state_lock(crypto);
  return guard.app().strict;
}

// The text with Unicode white space (the White_Space property) cut from both ends; bytes that
// are not UTF-8 are not white space.
std::string_view white_trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c = 0;
    // U8_NEXT moves `next` past one character and makes `c` negative for bytes that are not UTF-8.
    // `begin` follows only after the character has proved to be white space, so the cut falls
    // between whole characters.
    U8_NEXT(s, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    // Reads backwards but never past `begin`, so a text of white space alone ends up empty.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part. Four
// parts therefore mean exactly three colons. The parts are views into `text` and must not outlive
// it.
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(':', start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The own chat when the crypto state knows it.
std::optional<std::string> self_chat_known(const chat::History& history, const mc::CryptoHandle& crypto) {
  auto chat_id = chat::conversation_find(history);
  if (!chat_id || !mc::conversation_known(crypto, *chat_id)) return std::nullopt;
  return chat_id;
}

// Nothing is posted while there is no own chat known to the crypto state, and a failed post is
// dropped: by then the pin and the History are already changed and the command still succeeds.
void decision_post(const DataLayout& layout, const service::KeyStore& keys, const chat::History& history,
                   const mc::CryptoHandle& crypto, const json& decision) {
  auto own_chat = self_chat_known(history, crypto);
  if (!own_chat) return;
  const json body = {{"v", 1}, {"type", "sync"}, {"sync", decision}};
  (void)messages::message_post({layout.root(), keys}, crypto, *own_chat, body, "sync");
}

// Does nothing without a calls port or a data folder, so callers need not check for either.
void calls_recheck(calls::CallsPort* calls, messages::Messenger& messenger, const Result<DataLayout>& layout,
                   const service::KeyStore& keys) {
  if (calls == nullptr || !layout) return;
  messages::blocked_chat_guard(*calls, messenger, *layout, keys);
}

}  // namespace

// With no default case, a compiler that warns about unhandled enum values can point out a state
// added later; until it is given a case it reads as "unknown".
std::string_view identity_state_word(mc::PinState state) {
  switch (state) {
    case mc::PinState::Unverified:
      return "unverified";
    case mc::PinState::Verified:
      return "verified";
    case mc::PinState::Changed:
      return "changed";
    case mc::PinState::Unknown:
      break;
  }
  return "unknown";
}

// The order of the two ids matters. When A shows a code to B the text is "melvok-sn1:A:B:" and the
// digits, and B's side calls safety_code_judge with A as `person` and B as `own_user`.
std::string safety_code_text(std::string_view shower, std::string_view scanner, std::string_view digits) {
  std::string text(kCodePrefix);
  text += ':';
  text += shower;
  text += ':';
  text += scanner;
  text += ':';
  text += digits;
  return text;
}

// None means that the code matches. The checks run from form to people to digits, so "mismatch" is
// said only of a well-formed code made by this person for this user, and a code meant for somebody
// else gives "other" whatever its digits are.
std::optional<std::string> safety_code_judge(std::string_view scanned, std::string_view person,
                                             std::string_view own_user, std::string_view digits) {
  const auto parts = split_colons(white_trimmed(scanned));
  // The count is tested first, because parts[3] exists only when there are four parts.
  const bool all_digits = parts.size() == 4 && std::all_of(parts[3].begin(), parts[3].end(),
                                                           [](char c) { return c >= '0' && c <= '9'; });
  if (parts.size() != 4 || parts[0] != kCodePrefix || parts[3].size() != kDigits || !all_digits) {
    return std::string("invalid");
  }
  if (parts[1] != person || parts[2] != own_user) return std::string("other");
  if (parts[3] != digits) return std::string("mismatch");
  return std::nullopt;
}

// Taking a confirmation back sends just `op`, `id` and `t`; the missing `at` and `sn` tell the two
// decisions apart, and the values passed for them are ignored.
json verify_sync_op(std::string_view user, bool verified, std::int64_t at, std::string_view sn, std::int64_t t) {
  json op = {{"op", "verify"}, {"id", std::string(user)}, {"t", t}};
  if (verified) {
    op["at"] = at;
    op["sn"] = std::string(sn);
  }
  return op;
}

// The first entry with the id decides: when its `verifiedAt` is missing or no integer, later
// entries with the same id are not looked at.
std::optional<std::int64_t> verified_at_of(const json& history, std::string_view user) {
  auto users = history.find("users");
  if (users == history.end() || !users->is_array()) return std::nullopt;
  for (const json& entry : *users) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || *id != user) continue;
    auto at = entry.find("verifiedAt");
    if (at == entry.end() || !at->is_number_integer()) return std::nullopt;
    // The JSON library can hold integers above the signed range. 9223372036854775808 would come
    // out negative when read as int64, so it counts as no time.
    if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return at->get<std::int64_t>();
  }
  return std::nullopt;
}

// A person without a safety number still gets a full reply, with `number` and `rows` null.
// Everything is read under one hold of the messenger lock, so the crypto state and the History are
// not taken from different moments of a command that holds it too.
Result<ojson> identity(messages::Messenger& messenger, const Result<DataLayout>& layout,
                       const service::KeyStore& keys, std::string_view user) {
  if (!layout) return fail(layout.error());
  if (!live::uuid_check(user)) return fail("no_such_person");
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, *layout, keys);
  if (!opened) return fail(opened.error());
  auto history = messages::history_load(*layout, keys, messenger.history);
  if (!history) return fail(history.error());
  const auto number = mc::safety_number_get(opened->crypto, user);
  ojson rows = nullptr;
  if (number) {
    // The own id comes first, since this side shows the code and `user` is the one to scan it.
    auto made = qr_rows(safety_code_text(opened->session.user_id, user, *number));
    if (!made) return fail(made.error());
    rows = *made;
  }
  std::string name = chat::user_name_by_id(*history, user);
  if (name.empty()) name = std::string(chat::kDefaultShownName);
  const auto at = verified_at_of(*history, user);
  ojson reply = ojson::object();
  reply["id"] = std::string(user);
  reply["name"] = std::move(name);
  reply["tone"] = chat::user_name_tone(*history, user);
  reply["state"] = std::string(identity_state_word(mc::pin_state_get(opened->crypto, user)));
  reply["strict"] = strict_of(opened->crypto);
  reply["number"] = number ? ojson(*number) : ojson(nullptr);
  reply["rows"] = std::move(rows);
  reply["verified_at"] = at ? ojson(*at) : ojson(nullptr);
  return reply;
}

Result<ojson> verified(messages::Messenger& messenger, const Result<DataLayout>& layout,
                       const service::KeyStore& keys) {
  if (!layout) return fail(layout.error());
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, *layout, keys);
  if (!opened) return fail(opened.error());
  auto history = messages::history_load(*layout, keys, messenger.history);
  if (!history) return fail(history.error());
  // The time is held beside the row because the row's `at` may be null; 0 stands in for it when
  // sorting.
  struct Kept {
    ojson row;
    std::int64_t at;
  };
  std::vector<Kept> kept;
  for (auto& [id, name] : people_list(*history, opened->session.user_id)) {
    if (mc::pin_state_get(opened->crypto, id) != mc::PinState::Verified) continue;
    const auto at = verified_at_of(*history, id);
    ojson row = ojson::object();
    row["id"] = id;
    row["name"] = name;
    row["tone"] = chat::user_name_tone(*history, id);
    row["at"] = at ? ojson(*at) : ojson(nullptr);
    kept.push_back(Kept{std::move(row), at.value_or(0)});
  }
  // Newest first, and equal times keep the name order of people_list. Times of 500, none and 900
  // come out as 900, 500, none.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.at > b.at; });
  ojson people = ojson::array();
  for (Kept& k : kept) people.push_back(std::move(k.row));
  ojson reply = ojson::object();
  reply["strict"] = strict_of(opened->crypto);
  reply["people"] = std::move(people);
  return reply;
}

// Shared by identity_verify, which passes no `scanned`, and identity_scan. A code that does not
// match is an answer, not an error: its word is returned like "ok", with the pin and the History
// untouched.
Result<std::string> identity_confirm(messages::Messenger& messenger, const Result<DataLayout>& layout,
                                     const service::KeyStore& keys, std::string_view user,
                                     const std::optional<std::string>& scanned) {
  if (!layout) return fail(layout.error());
  if (!live::uuid_check(user)) return fail("no_such_person");
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, *layout, keys);
  if (!opened) return fail(opened.error());
  const auto number = mc::safety_number_get(opened->crypto, user);
  if (!number) return fail("no_key_yet");
  if (scanned) {
    if (auto word = safety_code_judge(*scanned, user, opened->session.user_id, *number)) return *word;
  }
  // Comes before the stamp, so a pin that could not be set leaves no `verifiedAt` behind.
  if (auto done = mc::pin_verify(opened->crypto, user); !done) return fail(mc::crypto_error_text(done.error()));
  // One moment serves the stamp and the posted decision, so both carry the same time.
  const std::int64_t now = now_ms();
  auto history = messages::history_load(*layout, keys, messenger.history);
  if (!history) return fail(history.error());
  (void)chat::user_verify_stamp(*history, user, now, now);
  if (auto saved = messages::history_save(*layout, keys, *history, messenger.history); !saved) {
    return fail(saved.error());
  }
  // Posted only after the save, so a decision the History could not keep is not sent out.
  decision_post(*layout, keys, *history, opened->crypto, verify_sync_op(user, true, now, *number, now));
  return std::string("ok");
}

Result<std::string> identity_verify(messages::Messenger& messenger, calls::CallsPort* calls,
                                    const Result<DataLayout>& layout, const service::KeyStore& keys,
                                    std::string_view user) {
  auto answer = identity_confirm(messenger, layout, keys, user, std::nullopt);
  // Runs whatever the answer was; identity_confirm has released the lock by now.
  calls_recheck(calls, messenger, layout, keys);
  return answer;
}

// A picture that gives no text is answered with "nothing", and this is settled before the data
// folder is looked at, so an error about the folder appears only once a code was read.
Result<std::string> identity_scan(messages::Messenger& messenger, calls::CallsPort* calls,
                                  const Result<DataLayout>& layout, const service::KeyStore& keys,
                                  std::string_view user, std::uint64_t width, std::uint64_t height,
                                  const std::string& luma) {
  if (width > kQrPictureSideMax || height > kQrPictureSideMax || luma.size() > kQrPictureBase64Max) {
    return std::string("nothing");
  }
  // Both sides are at most 2048, so the product cannot overflow; Base64 with padding of
  // width × height bytes has exactly 4 × ⌈width × height / 3⌉ characters, so any other
  // length is refused before it is decoded.
  const std::uint64_t pixels = width * height;
  // A picture of 640 × 480 has 307200 pixels and needs 409600 characters; one of 2 × 2 has 4
  // pixels and needs 8, padding included.
  if (luma.size() != 4 * ((pixels + 2) / 3)) return std::string("nothing");
  auto bytes = messages::base64_strict(luma);
  if (!bytes) return std::string("nothing");
  auto text = qr_read_luma(width, height, *bytes);
  if (!text) return std::string("nothing");
  if (!layout) return fail(layout.error());
  auto answer = identity_confirm(messenger, layout, keys, user, *text);
  calls_recheck(calls, messenger, layout, keys);
  return answer;
}

Status identity_unverify(messages::Messenger& messenger, calls::CallsPort* calls, const Result<DataLayout>& layout,
                         const service::KeyStore& keys, std::string_view user) {
  if (!layout) return fail(layout.error());
  Status out;
  {
    auto held = messages::messenger_lock(messenger);
    // The work sits in a lambda so that its early returns leave only the lambda: the lock is then
    // released at the end of the block and the calls are rechecked on every one of these paths.
    out = [&]() -> Status {
      auto opened = messages::crypto_open(held, *layout, keys);
      if (!opened) return fail(opened.error());
      // A person who is not verified is left alone and the call succeeds, so repeating it writes
      // no new stamp and posts nothing.
      if (mc::pin_state_get(opened->crypto, user) != mc::PinState::Verified) return {};
      if (auto done = mc::pin_unverify(opened->crypto, user); !done) {
        return fail(mc::crypto_error_text(done.error()));
      }
      const std::int64_t now = now_ms();
      auto history = messages::history_load(*layout, keys, messenger.history);
      if (!history) return fail(history.error());
      (void)chat::user_verify_stamp(*history, user, std::nullopt, now);
      if (auto saved = messages::history_save(*layout, keys, *history, messenger.history); !saved) return saved;
      decision_post(*layout, keys, *history, opened->crypto, verify_sync_op(user, false, 0, "", now));
      return {};
    }();
  }
  calls_recheck(calls, messenger, layout, keys);
  return out;
}

// Acts on a changed key only. It uses the same pin call as identity_unverify, but leaves the
// History as it is and posts no decision to the own chat.
Status identity_accept(messages::Messenger& messenger, calls::CallsPort* calls, const Result<DataLayout>& layout,
                       const service::KeyStore& keys, std::string_view user) {
  if (!layout) return fail(layout.error());
  Status out;
  {
    auto held = messages::messenger_lock(messenger);
    out = [&]() -> Status {
      auto opened = messages::crypto_open(held, *layout, keys);
      if (!opened) return fail(opened.error());
      if (mc::pin_state_get(opened->crypto, user) != mc::PinState::Changed) return {};
      // Tested after the state, so with strict on a person whose key has not changed still gets
      // success and not "strict_on".
      if (strict_of(opened->crypto)) return fail("strict_on");
      if (auto done = mc::pin_unverify(opened->crypto, user); !done) {
        return fail(mc::crypto_error_text(done.error()));
      }
      return {};
    }();
  }
  calls_recheck(calls, messenger, layout, keys);
  return out;
}

}  // namespace melvok_desktop::people
