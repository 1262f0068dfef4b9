/*
 * Holds the account's quick replies and chat folders in the history and exchanges them with its
 * other devices. Each list has a mark of a stamp, an owed flag and an ask flag: own_list_edit
 * updates it, own_lists_sync posts owed lists to the self chat and settles their marks, and
 * own_list_receive uses it to ignore, replace or merge. A newer stamped list normally replaces the
 * held one, while an unstamped list is only merged in. Lists are normalised when read, edited or
 * received, so merges start from lists within the limits. Only the sync saves the history.
 */
#include "chat/own_lists/own_lists.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "base/utf8.hpp"
#include "chat/classify.hpp"
#include "chat/readers.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "chat/time.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat::own_lists {

namespace {

// The marks lie beside the lists in the own object, keyed by the same words as the lists.
constexpr std::string_view kMarks = "marks";

const Json& own_object(const History& history) { return object_get(history, history_key::own); }

Json& own_for_writing(History& history) { return history_object(history, history_key::own); }

// The line terminators a folder name is split at: LF, VT, FF, CR, NEL, LS and PS.
bool line_end(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    if (!utf8::next(text, i)) ++i;
  }
  return count;
}

std::string folder_name_tidy(std::string_view raw) {
  std::string joined;
  std::string piece;
  const auto flush = [&] {
    // Empty pieces add nothing, so a run of line ends gives one space: "a", CR, LF, LF, "b"
    // becomes "a b".
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t start = i;
    const auto c = utf8::next(raw, i);
    if (!c) {
      piece.push_back(raw[start]);  // kept as it is; the cut drops it
      ++i;
      continue;
    }
    if (line_end(*c)) {
      flush();
    } else {
      piece.append(raw.substr(start, i - start));
    }
  }
  // The last line has no terminator behind it and would be lost without this call.
  flush();
  return text_cut_graphemes(values::trim_white(joined), kFolderNameMax);
}

// The stored version of a list: changes the history only when it differs from what is held.
// Returns whether something changed.
bool list_store(History& history, OwnList list, Json value, const ListMark& mark) {
  const Json before_list = object_get(own_object(history), list_word(list));
  const ListMark before_mark = own_list_mark_read(history, list);
  // An absent mark reads the same as a stored one with default values, so its presence is checked
  // apart; otherwise the mark would not be written in that case.
  const bool mark_present = object_get(object_get(own_object(history), kMarks), list_word(list)).is_object();
  if (before_list == value && before_mark == mark && mark_present) return false;
  own_for_writing(history)[std::string(list_word(list))] = std::move(value);
  own_list_mark_write(history, list, mark);
  return true;
}

Json quick_to_json(const std::vector<std::string>& quick) { return Json(quick); }

bool folders_hold_id(const std::vector<Folder>& folders, std::string_view id) {
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == id; });
}

// The receiving rule over one kind of list (merge, store and the payload's member).
template <class Item>
bool receive_with(History& history, OwnList list, const std::vector<Item>& received, const std::vector<Item>& local,
                  std::int64_t t, bool asks,
                  std::vector<Item> (*merge)(const std::vector<Item>&, const std::vector<Item>&),
                  Json (*to_json)(const std::vector<Item>&)) {
  const ListMark mark = own_list_mark_read(history, list);
  if (t < 1) {
    // An unstamped list: the sender asks, or never held a stamp. Only ever grows this list.
    const auto merged = merge(local, received);
    if (asks) {
      // Tells whether an answer would bring the sender anything. Without a stamp here order does
      // not count: local {a, b} and received {b, a} merge to {b, a} from the sender's side, so
      // nothing is lacking. With a stamp, merged {a, b} differs from {b, a} and the list is owed.
      const bool sender_lacks = mark.t < 1 ? merge(received, local) != received : merged != received;
      if (merged == local) {
        // Nothing new came in, so the only possible change is to start owing the list; one that is
        // owed already needs no write.
        if (sender_lacks && !mark.owed) return list_store(history, list, to_json(merged), {mark.t, true, mark.ask});
        return false;
      }
      // Taking in entries is not an edit, so the stamp stays. A list that was owed before remains
      // owed even if this sender lacks nothing.
      return list_store(history, list, to_json(merged), {mark.t, sender_lacks || mark.owed, mark.ask});
    }
    if (merged == local) return false;
    // A sender that does not ask gets no answer; only an earlier debt is carried on.
    return list_store(history, list, to_json(merged), {mark.t, mark.owed, mark.ask});
  }
  if (mark.ask) {
    // Still asking: take the stamped list in, keep what only this device had, and send the
    // merged list unstamped.
    return list_store(history, list, to_json(merge(received, local)), {t, true, true});
  }
  if (mark.t >= t) return false;  // not newer: ties keep this device's list
  // A newer list replaces the held one whole and cancels any debt, since the local edit has lost.
  // With 100 held, a list stamped 100 is ignored and one stamped 101 gets here.
  return list_store(history, list, to_json(received), {t, false, false});
}

}  // namespace

// These words are the keys in the stored history and also the `op` of the messages, so changing
// one would cut off both saved lists and other devices.
std::string_view list_word(OwnList list) { return list == OwnList::folders ? "folders" : "quick"; }

ListMark own_list_mark_read(const History& history, OwnList list) {
  const Json& mark = object_get(object_get(own_object(history), kMarks), list_word(list));
  if (!mark.is_object()) return {};
  ListMark out;
  const auto t = int_at(mark, "t");
  // A stamp that is negative or no integer reads as 0, which receive_with treats as unstamped.
  out.t = t && *t >= 0 ? *t : 0;
  out.owed = flag_set(mark, "owed");
  out.ask = flag_set(mark, "ask");
  return out;
}

void own_list_mark_write(History& history, OwnList list, const ListMark& mark) {
  Json& own = own_for_writing(history);
  Json& marks = own[std::string(kMarks)];
  // A missing key has just been created as null by the line above; it becomes an object here, as
  // does a value of the wrong kind. The other list's mark is left alone.
  if (!marks.is_object()) marks = Json::object();
  marks[std::string(list_word(list))] = Json{{"ask", mark.ask}, {"owed", mark.owed}, {"t", mark.t}};
}

std::string text_cut_graphemes(std::string_view text, std::size_t n) {
  // Bytes that are not UTF-8 are dropped first, because ICU would turn them into replacement
  // characters that count towards the limit.
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (utf8::next(text, i)) {
      clean.append(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  const auto wide = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())));
  const auto units = static_cast<std::int32_t>(std::min<std::size_t>(n, static_cast<std::size_t>(INT32_MAX)));
  // The limit is in UTF-16 code units, so a character above U+FFFF counts as two.
  if (wide.length() <= units) return clean;
  std::int32_t kept = 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) {
    // Without the cluster rules, never split a surrogate pair at least.
    kept = units;
    if (kept > 0 && U16_IS_LEAD(wide.charAt(kept - 1))) --kept;
  } else {
    clusters->setText(wide);
    // Stops at the last cluster boundary within the limit. If the first cluster is already too
    // long the result is empty, and the normalising functions drop that entry.
    for (std::int32_t at = clusters->next(); at != icu::BreakIterator::DONE && at <= units; at = clusters->next()) kept = at;
  }
  std::string out;
  wide.tempSubString(0, kept).toUTF8String(out);
  return out;
}

std::vector<std::string> quick_replies_normalise(const Json& value) {
  std::vector<std::string> out;
  for (const Json& element : records_of(value)) {
    if (out.size() >= kQuickMax) break;
    if (!element.is_string()) continue;
    auto reply = text_cut_graphemes(values::trim_white(element.get_ref<const std::string&>()), kQuickTextMax);
    // Duplicates are looked for after trimming and cutting, so two long replies that differ only
    // behind the cut count as one.
    if (reply.empty() || std::find(out.begin(), out.end(), reply) != out.end()) continue;
    out.push_back(std::move(reply));
  }
  return out;
}

std::vector<Folder> folders_normalise(const Json& value) {
  std::vector<Folder> out;
  for (const Json& element : records_of(value)) {
    const auto* id = text_at(element, "id");
    const auto* name = text_at(element, "name");
    if (id == nullptr || name == nullptr) continue;
    Folder folder;
    folder.name = folder_name_tidy(*name);
    // The first folder with an id wins. The id's length is counted in scalar values and an
    // overlong id drops the folder, whereas an overlong name is only cut.
    if (id->empty() || out.size() >= kFoldersMax || scalar_count(*id) > kFolderIdMax || folder.name.empty() ||
        folders_hold_id(out, *id)) {
      continue;
    }
    folder.id = *id;
    // The views point at the texts being read, not into `folder.chats`, whose strings may move
    // when the vector grows.
    std::set<std::string_view> seen;
    for (const Json& chat : records_of(object_get(element, "chats"))) {
      if (folder.chats.size() >= kFolderChatsMax) break;
      if (!chat.is_string()) continue;
      const auto& text = chat.get_ref<const std::string&>();
      // A bad or repeated chat id costs only itself; the folder stays, even with no chats left.
      if (!live::uuid_check(text) || !seen.insert(text).second) continue;
      folder.chats.push_back(text);
    }
    out.push_back(std::move(folder));
  }
  return out;
}

Json folders_to_json(const std::vector<Folder>& folders) {
  Json out = Json::array();
  for (const auto& f : folders) out.push_back(Json{{"chats", f.chats}, {"id", f.id}, {"name", f.name}});
  return out;
}

std::vector<Folder> own_folders(const History& history) {
  // Stored lists pass the same rules as received ones, so an entry that breaks them is neither
  // merged nor sent.
  return folders_normalise(object_get(own_object(history), list_word(OwnList::folders)));
}

std::vector<std::string> own_quick(const History& history) {
  return quick_replies_normalise(object_get(own_object(history), list_word(OwnList::quick)));
}

void own_list_edit(History& history, OwnList list, const Json& value) {
  ListMark mark = own_list_mark_read(history, list);
  // While this device is asking, its list goes out unstamped and is merged by the others, so an
  // edit leaves the stamp alone. Otherwise the stamp must rise even if the clock is behind: 900
  // held and 850 now give 901.
  if (!mark.ask) {
    const std::int64_t next = mark.t == std::numeric_limits<std::int64_t>::max() ? mark.t : mark.t + 1;
    mark.t = std::max(next, now_ms());
  }
  mark.owed = true;
  Json stored = list == OwnList::folders ? folders_to_json(folders_normalise(value)) : quick_to_json(quick_replies_normalise(value));
  // Written without comparing, unlike in list_store: every edit is owed, even one that leaves the
  // list as it was.
  own_for_writing(history)[std::string(list_word(list))] = std::move(stored);
  own_list_mark_write(history, list, mark);
}

Json own_list_body(const History& history, OwnList list) {
  const ListMark mark = own_list_mark_read(history, list);
  // A `t` of 0 sends the receiver into the merging branch of receive_with, so an asking device
  // cannot overwrite a list held elsewhere.
  Json payload{{"id", ""}, {"op", list_word(list)}, {"t", mark.ask ? 0 : mark.t}};
  if (mark.ask) payload["ask"] = true;
  if (list == OwnList::folders) {
    payload["folders"] = folders_to_json(own_folders(history));
  } else {
    payload["list"] = quick_to_json(own_quick(history));
  }
  return Json{{"sync", std::move(payload)}, {"type", "sync"}, {"v", 1}};
}

Result<bool> own_lists_sync(SyncFlag& flag, const HoldFn& hold) {
  if (!flag.raised()) return true;
  auto run = hold([](SyncHeld& held) -> Result<bool> {
    const auto owed = [&](OwnList list) { return own_list_mark_read(held.history, list).owed; };
    if (!owed(OwnList::folders) && !owed(OwnList::quick)) return true;
    const auto self = self_chat_find(held.history);
    if (!self || !held.chat_known(*self)) return false;
    // Each list is posted, settled and saved by itself, so if the quick replies fail, the folders
    // sent before them are not sent again.
    for (const OwnList list : {OwnList::folders, OwnList::quick}) {
      const ListMark sent = own_list_mark_read(held.history, list);
      const Json body = own_list_body(held.history, list);
      if (!sent.owed) continue;
      if (!held.post(*self, body, "sync")) return false;
      // The lock is held across the post, so nothing should have moved the mark; should it
      // have (an edit while the list was on its way), the list stays owed with its new mark.
      if (own_list_mark_read(held.history, list) == sent) own_list_mark_write(held.history, list, {sent.t, false, false});
      if (auto saved = held.save(held.history); !saved) return std::unexpected(saved.error());
    }
    return true;
  });
  // After a failed post or an error the flag stays raised, so the next call tries again.
  if (run && *run) flag.clear();
  return run;
}

bool own_list_receive(History& history, const Json& payload) {
  const auto* op = text_at(payload, "op");
  if (op == nullptr || (*op != "folders" && *op != "quick")) return false;
  const auto given = int_at(payload, "t");
  // A missing or negative stamp becomes 0, the unstamped case, and the cap keeps a huge one from
  // blocking later edits.
  const std::int64_t t = std::min(given && *given >= 0 ? *given : 0, time_cap_ms());
  const bool asks = flag_set(payload, "ask");
  if (*op == "folders") {
    // Both lists have the same type, so a swap would compile: the received one goes first, the
    // local one second.
    return receive_with<Folder>(history, OwnList::folders, folders_normalise(object_get(payload, "folders")),
                                own_folders(history), t, asks, &folders_merge, &folders_to_json);
  }
  return receive_with<std::string>(history, OwnList::quick, quick_replies_normalise(object_get(payload, "list")),
                                   own_quick(history), t, asks, &quick_merge, &quick_to_json);
}

}  // namespace melvok_desktop::chat::own_lists
