/*
 * Gives typed access to the loosely typed history, meeting a missing or mistyped value with a
 * fallback. Reads by key go through `object_get`, whose shared null stands for whatever is absent,
 * while writers first have the collection put into shape by `history_array` or `history_object`.
 * People are matched more strictly than other records, by ids of exactly 36 characters, and
 * `UserIndex` remembers their positions between calls. Pointers, references and spans handed out
 * lead into the history itself, so adding to or removing from the same array can leave them
 * dangling.
 */
#include "chat/records.hpp"

#include <limits>

#include "live/text.hpp"

namespace melvok_desktop::chat {

namespace {

// Lets `object_get` return a reference even when there is no value to refer to.
const Json kNull;

// The history as an object for writing: a document of another type holds no records.
Json& history_root(History& history) {
  if (!history.is_object()) history = Json::object();
  return history;
}

}  // namespace

std::optional<std::int64_t> int_value(const Json& value) {
  // The unsigned case must come first: the library also reports unsigned numbers as integers, and
  // reading one above 9223372036854775807 as signed would wrap it to a negative time.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> int_at(const Json& object, std::string_view key) { return int_value(object_get(object, key)); }

std::int64_t int_or(const Json& object, std::string_view key, std::int64_t fallback) {
  return int_at(object, key).value_or(fallback);
}

const std::string* text_at(const Json& object, std::string_view key) {
  const Json& v = object_get(object, key);
  return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  const std::string* t = text_at(object, key);
  return t ? *t : std::string(fallback);
}

bool flag_set(const Json& object, std::string_view key) {
  const Json& v = object_get(object, key);
  return v.is_boolean() && v.get<bool>();
}

const Json& object_get(const Json& object, std::string_view key) {
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::span<const Json> records_of(const Json& array) {
  if (!array.is_array()) return {};
  return std::span<const Json>(array.get_ref<const Json::array_t&>());
}

std::span<Json> records_of(Json& array) {
  if (!array.is_array()) return {};
  return std::span<Json>(array.get_ref<Json::array_t&>());
}

bool record_has_id(const Json& record, std::string_view id) {
  const std::string* own = text_at(record, "id");
  return own && *own == id;
}

Json& history_array(History& history, std::string_view key) {
  // Indexing inserts a null under a missing key, which the next line turns into an empty array. A
  // value of another type is lost here.
  Json& v = history_root(history)[key];
  if (!v.is_array()) v = Json::array();
  return v;
}

Json& history_object(History& history, std::string_view key) {
  Json& v = history_root(history)[key];
  if (!v.is_object()) v = Json::object();
  return v;
}

Json& conversations_array(History& history) { return history_array(history, history_key::conversations); }
Json& messages_array(History& history) { return history_array(history, history_key::messages); }
Json& reactions_array(History& history) { return history_array(history, history_key::reactions); }

// Even a lookup that finds nothing may change the history by making `conversations` an array;
// `chat_record` is the one for pure reading.
Json* history_chat(History& history, std::string_view chat_id) {
  auto run = records_of(conversations_array(history));
  return find_by_id(run, chat_id);
}

const Json* chat_record(const History& history, std::string_view chat_id) {
  auto run = records_of(object_get(history, history_key::conversations));
  return find_by_id(run, chat_id);
}

std::int64_t chat_cleared_at(const History& history, std::string_view chat_id) {
  const Json* chat = chat_record(history, chat_id);
  const auto at = chat ? int_at(*chat, "clearedAt") : std::nullopt;
  // With 0 as the default, messages stamped 0 or below would read as cleared in a chat that never
  // was.
  return at.value_or(std::numeric_limits<std::int64_t>::min());
}

bool message_exists(const History& history, std::string_view message_id) {
  auto run = records_of(object_get(history, history_key::messages));
  return find_by_id(run, message_id) != nullptr;
}

// The caller's span is moved, not the array. In a run a, b, a, the first call for a returns the
// first element and leaves b, a; the second returns the last and leaves an empty run; a third
// gives null.
const Json* find_by_id(std::span<const Json>& run, std::string_view id) {
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (record_has_id(run[i], id)) {
      const Json* found = &run[i];
      run = run.subspan(i + 1);
      return found;
    }
  }
  run = run.subspan(run.size());
  return nullptr;
}

Json* find_by_id(std::span<Json>& run, std::string_view id) {
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (record_has_id(run[i], id)) {
      Json* found = &run[i];
      run = run.subspan(i + 1);
      return found;
    }
  }
  run = run.subspan(run.size());
  return nullptr;
}

// The span is taken by value, so unlike with `find_by_id` the caller's run stays where it was.
IdPosition position_by_id(std::span<const Json> run, std::string_view id) {
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (record_has_id(run[i], id)) return {true, i};
  }
  return {false, run.size()};
}

std::size_t records_remove_id(Json& array, std::string_view id) {
  if (!array.is_array()) return 0;
  auto& items = array.get_ref<Json::array_t&>();
  const auto before = items.size();
  std::erase_if(items, [id](const Json& r) { return record_has_id(r, id); });
  return before - items.size();
}

namespace {

bool user_id_is(const Json& entry, std::string_view user_id) {
  const std::string* id = text_at(entry, "id");
  return id && id->size() == 36 && *id == user_id;
}

}  // namespace

Json* user_entry(History& history, std::string_view user_id, bool create) {
  if (user_id.size() != 36) return nullptr;
  if (history.is_object()) {
    const auto it = history.find(history_key::users);
    if (it != history.end()) {
      for (Json& entry : records_of(*it)) {
        if (user_id_is(entry, user_id)) return &entry;
      }
    }
  }
  // The UUID test guards only the adding: an existing entry with any other 36-character id has
  // already been found above.
  if (!create || !live::uuid_check(user_id)) return nullptr;
  Json& list = history_array(history, history_key::users);
  list.push_back(Json{{"id", std::string(user_id)}});
  // The append may move the whole array, so pointers to other entries obtained earlier must not be
  // used after it.
  return &list.back();
}

// Goes on from where the last call stopped, so a batch does not reread the entries already learnt.
// Elements without a fitting id are still counted, which keeps `learnt_` in step with array
// positions.
void UserIndex::learn(const Json& users) {
  const auto run = records_of(users);
  for (; learnt_ < run.size(); ++learnt_) {
    const Json& entry = run[learnt_];
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>().size() == 36) {
      // `try_emplace` keeps the first position when an id occurs twice, matching what a scan would
      // find.
      at_.try_emplace(id->get<std::string>(), learnt_);
    }
  }
}

Json* UserIndex::find(History& history, std::string_view user_id) {
  if (user_id.size() != 36 || !history.is_object()) return nullptr;
  const auto it = history.find(history_key::users);
  if (it == history.end()) return nullptr;
  Json& users = *it;
  auto run = records_of(users);
  // A different array, or one shorter than what was learnt, makes the stored positions
  // meaningless. The stored address is only compared, never read through.
  if (users_ != &users || learnt_ > run.size()) {
    users_ = &users;
    learnt_ = 0;
    at_.clear();
  }
  learn(users);
  const auto hit = at_.find(std::string(user_id));
  if (hit == at_.end()) return nullptr;
  // The position is checked against the entry itself. If a, b were learnt and the list is now b,
  // a, position 0 for a holds b, and learning anew gives 1.
  if (hit->second < run.size() && user_id_is(run[hit->second], user_id)) return &run[hit->second];
  // Something moved: learn the list anew.
  learnt_ = 0;
  at_.clear();
  learn(users);
  const auto again = at_.find(std::string(user_id));
  return again == at_.end() ? nullptr : &run[again->second];
}

Json* user_entry(History& history, std::string_view user_id, bool create, UserIndex* index) {
  if (index == nullptr) return user_entry(history, user_id, create);
  if (Json* found = index->find(history, user_id)) return found;
  if (!create || !live::uuid_check(user_id)) return nullptr;
  Json& list = history_array(history, history_key::users);
  // The index is not told of the new entry: its next `find` sees the longer list and learns it
  // then.
  list.push_back(Json{{"id", std::string(user_id)}});
  return &list.back();
}

const Json* user_entry(const History& history, std::string_view user_id) {
  if (user_id.size() != 36) return nullptr;
  for (const Json& entry : records_of(object_get(history, history_key::users))) {
    if (user_id_is(entry, user_id)) return &entry;
  }
  return nullptr;
}

void sync_stamp_set(History& history, std::string_view key, std::int64_t ms) {
  // The stored stamp is not compared, so an older time overwrites a newer one; a caller that wants
  // the newest to win has to test before calling.
  history_object(history, history_key::sync_stamps)[key] = ms;
}

}  // namespace melvok_desktop::chat
