#include "service/strict_json.hpp"

#include <algorithm>
#include <optional>

namespace melvok_desktop::service {

using nlohmann::json;

bool StrictJson::duplicates_at(const json::json_pointer& where) const {
  return std::find(duplicate_keys_in.begin(), duplicate_keys_in.end(), where) != duplicate_keys_in.end();
}

namespace {

// Builds the document from the reader's events, one open container at a time (no recursion).
class Builder {
 public:
  json root;
  std::vector<json::json_pointer> duplicates;
  std::optional<JsonError> error;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { return fail_with(JsonFault::not_json, "binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    Frame& top = frames_.back();
    if (!top.duplicate_noted && top.node->contains(k)) {
      top.duplicate_noted = true;
      duplicates.push_back(place_of_top());
    }
    top.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail_with(JsonFault::not_json, e.what());
  }

 private:
  struct Frame {
    json* node;
    std::string token;  // how the container is reached from its parent (a key or an index)
    std::string key;    // the key whose value comes next (objects)
    bool duplicate_noted = false;
  };
  std::vector<Frame> frames_;

  bool fail_with(JsonFault fault, std::string text) {
    if (!error) error = JsonError{fault, std::move(text)};
    return false;
  }

  // The place of the innermost open container, made only when a duplicate is found.
  json::json_pointer place_of_top() const {
    json::json_pointer where;
    for (std::size_t i = 1; i < frames_.size(); ++i) where /= frames_[i].token;
    return where;
  }

  // Places a value where the document stands now; gives the value and the token of its place.
  std::pair<json*, std::string> place(json&& v, bool container) {
    if (frames_.empty()) {
      root = std::move(v);
      return {&root, {}};
    }
    Frame& top = frames_.back();
    if (top.node->is_array()) {
      top.node->push_back(std::move(v));
      return {&top.node->back(), container ? std::to_string(top.node->size() - 1) : std::string()};
    }
    json& slot = (*top.node)[top.key];
    slot = std::move(v);
    return {&slot, container ? top.key : std::string()};
  }

  bool put(json v) {
    place(std::move(v), false);
    return true;
  }

  bool open(json container) {
    if (frames_.size() >= kJsonDepthLimit) return fail_with(JsonFault::too_deep, std::string(kJsonTooDeep));
    auto [node, token] = place(std::move(container), true);
    frames_.push_back({node, std::move(token), {}, false});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }
};

}  // namespace

std::expected<StrictJson, JsonError> json_read(std::string_view text) {
  Builder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{JsonFault::not_json, e.what()});
  }
  if (!ok) return std::unexpected(builder.error.value_or(JsonError{JsonFault::not_json, "not JSON"}));
  return StrictJson{std::move(builder.root), std::move(builder.duplicates)};
}

Result<StrictJson> json_read_strict(std::string_view text) {
  auto doc = json_read(text);
  if (!doc) return fail(std::move(doc.error().text));
  return std::move(*doc);
}

std::expected<json, JsonError> json_read_value(std::string_view text) {
  auto doc = json_read(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->duplicate_keys_in.empty()) return std::unexpected(JsonError{JsonFault::duplicate_key, "a key is given twice"});
  return std::move(doc->value);
}

json json_read_or_discarded(std::string_view text) {
  auto value = json_read_value(text);
  return value ? std::move(*value) : json(json::value_t::discarded);
}

}  // namespace melvok_desktop::service
