#include "service/strict_json.hpp"

#include <algorithm>

namespace melvok_desktop::service {

using nlohmann::json;

bool StrictJson::duplicates_at(const json::json_pointer& where) const {
  return std::find(duplicate_keys_in.begin(), duplicate_keys_in.end(), where) != duplicate_keys_in.end();
}

namespace {

class Builder {
 public:
  json root;
  std::vector<json::json_pointer> duplicates;
  std::string error;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    Frame& top = frames_.back();
    if (top.node->contains(k) && std::find(duplicates.begin(), duplicates.end(), top.where) == duplicates.end()) {
      duplicates.push_back(top.where);
    }
    top.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail_with(e.what()); }

 private:
  struct Frame {
    json* node;
    json::json_pointer where;
    std::string key;
  };
  std::vector<Frame> frames_;

  bool fail_with(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  // Places a value where the document stands now; gives the value and its place.
  std::pair<json*, json::json_pointer> place(json&& v) {
    if (frames_.empty()) {
      root = std::move(v);
      return {&root, json::json_pointer()};
    }
    Frame& top = frames_.back();
    if (top.node->is_array()) {
      top.node->push_back(std::move(v));
      return {&top.node->back(), top.where / (top.node->size() - 1)};
    }
    json& slot = (*top.node)[top.key];
    slot = std::move(v);
    return {&slot, top.where / top.key};
  }

  bool put(json v) {
    place(std::move(v));
    return true;
  }

  bool open(json container) {
    if (frames_.size() >= kStrictJsonDepth) return fail_with("the document is nested too deeply");
    auto [node, where] = place(std::move(container));
    frames_.push_back({node, std::move(where), {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }
};

}  // namespace

Result<StrictJson> json_read_strict(std::string_view text) {
  Builder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(builder.error.empty() ? std::string("not JSON") : builder.error);
  return StrictJson{std::move(builder.root), std::move(builder.duplicates)};
}

}  // namespace melvok_desktop::service
