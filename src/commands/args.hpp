#pragma once
// Reading a command's managed states and named arguments from its request. Each item is read
// by its kind; the first state or argument that does not read ends the command with a text
// that names the item's key and the command.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::commands {

// Kinds of the items of a command's parameter list.
enum class ItemKind {
  state,         // a managed state, looked up by its type
  text,          // a string
  opt_text,      // a string; missing or null: absent
  boolean,       // true or false
  opt_boolean,   // true or false; missing or null: absent
  whole,         // an integer 0 to 2^64-1
  signed_whole,  // an integer -2^63 to 2^63-1
  opt_whole,     // as whole; missing or null: absent
  opt_small,     // an integer 0 to 255; missing or null: absent
  texts,         // an array of strings
  record,        // any JSON value but null, read by the command's body
  opt_record,    // as record; missing or null: absent
  opt_notice,    // the notice level word: "full", "name" or "none" (or {"<word>": null})
};

std::string_view item_kind_name(ItemKind kind);

// One item of a command's parameter list, as the table describes it.
struct ItemInfo {
  ItemKind kind;
  std::string_view key;
};

// The texts of the dispatcher's own refusals.
std::string unknown_command_text(std::string_view command);
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view complaint);
std::string state_error_text(std::string_view command, std::string_view key);

// Whether a request body stays within the nesting bound of every JSON the program reads from
// outside. A cheap scan without parsing, so a body too deep for the reader is refused before
// anything else of the command runs; a body that is not JSON at all passes here and fails
// when its first argument is read.
bool body_depth_ok(std::string_view body);
// ``invalid argument `args` of command `<name>`: nested deeper than 128 levels``
std::string depth_error_text(std::string_view command);

// Reads the items of one request in order. The arguments are parsed on the first argument
// read, so a command without arguments never looks at the request body.
class ItemReader {
 public:
  ItemReader(const shell::StateRegistry& states, std::string_view command, std::string_view body)
      : states_(states), command_(command), body_(body) {}

  template <class T>
  bool state(std::string_view key, std::shared_ptr<T>& out) {
    out = states_.try_state<T>();
    if (out) return true;
    error_ = state_error_text(command_, key);
    return false;
  }

  bool text(std::string_view key, std::string& out);
  bool opt_text(std::string_view key, std::optional<std::string>& out);
  bool boolean(std::string_view key, bool& out);
  bool opt_boolean(std::string_view key, std::optional<bool>& out);
  bool whole(std::string_view key, std::uint64_t& out);
  bool signed_whole(std::string_view key, std::int64_t& out);
  bool opt_whole(std::string_view key, std::optional<std::uint64_t>& out);
  bool opt_small(std::string_view key, std::optional<std::uint8_t>& out);
  bool texts(std::string_view key, std::vector<std::string>& out);
  bool record(std::string_view key, nlohmann::json& out);
  bool opt_record(std::string_view key, std::optional<nlohmann::json>& out);
  bool opt_notice(std::string_view key, std::optional<std::string>& out);

  const std::string& error() const { return error_; }

 private:
  // The member for `key`: null pointer when missing; false when the arguments are no object.
  bool member(std::string_view key, const nlohmann::json*& out);
  bool refuse(std::string_view key, std::string complaint);

  const shell::StateRegistry& states_;
  std::string_view command_;
  std::string_view body_;
  bool parsed_ = false;
  nlohmann::json args_;
  std::string error_;
};

// Compile-time key of an item (a text literal as a template argument).
template <std::size_t N>
struct Key {
  char value[N]{};
  constexpr Key(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) value[i] = text[i];
  }
  constexpr std::string_view view() const { return std::string_view(value, N - 1); }
};

namespace item {

template <class T, Key K>
struct State {
  using type = std::shared_ptr<T>;
  static constexpr ItemInfo info{ItemKind::state, K.view()};
  static bool read(ItemReader& r, type& out) { return r.state<T>(K.view(), out); }
};

#define MELVOK_ITEM_KIND(Name, kind_, Type, method)                               \
  template <Key K>                                                                \
  struct Name {                                                                   \
    using type = Type;                                                            \
    static constexpr ItemInfo info{ItemKind::kind_, K.view()};                    \
    static bool read(ItemReader& r, type& out) { return r.method(K.view(), out); } \
  };

MELVOK_ITEM_KIND(Text, text, std::string, text)
MELVOK_ITEM_KIND(OptText, opt_text, std::optional<std::string>, opt_text)
MELVOK_ITEM_KIND(Bool, boolean, bool, boolean)
MELVOK_ITEM_KIND(OptBool, opt_boolean, std::optional<bool>, opt_boolean)
MELVOK_ITEM_KIND(Whole, whole, std::uint64_t, whole)
MELVOK_ITEM_KIND(Signed, signed_whole, std::int64_t, signed_whole)
MELVOK_ITEM_KIND(OptWhole, opt_whole, std::optional<std::uint64_t>, opt_whole)
MELVOK_ITEM_KIND(OptSmall, opt_small, std::optional<std::uint8_t>, opt_small)
MELVOK_ITEM_KIND(Texts, texts, std::vector<std::string>, texts)
MELVOK_ITEM_KIND(Record, record, nlohmann::json, record)
MELVOK_ITEM_KIND(OptRecord, opt_record, std::optional<nlohmann::json>, opt_record)
MELVOK_ITEM_KIND(OptNotice, opt_notice, std::optional<std::string>, opt_notice)

#undef MELVOK_ITEM_KIND

}  // namespace item

template <class... Items>
inline constexpr std::array<ItemInfo, sizeof...(Items)> kItemInfos{Items::info...};

}  // namespace melvok_desktop::commands
