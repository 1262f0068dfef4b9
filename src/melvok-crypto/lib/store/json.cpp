#include "melvok-crypto/lib/store/json.hpp"

#include <charconv>
#include <cstring>

namespace melvok_crypto::json {

namespace {

constexpr int kMaxDepth = 128;

bool is_blank(std::uint8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(std::uint8_t c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(std::uint8_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the UTF-8 sequence that starts at text[i], or 0 when it is malformed.
std::size_t utf8_sequence(const std::uint8_t* text, std::size_t size, std::size_t i) noexcept {
  const std::uint8_t c = text[i];
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > size) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t cc = text[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

}  // namespace

bool valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence(p, text.size(), i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// ---- Writer ----

Writer::~Writer() {
  if (out_) primitives::secure_zero(out_.get(), capacity_);
}

void Writer::append(const char* data, std::size_t size) {
  if (size_ + size > capacity_) {
    std::size_t grown = capacity_ == 0 ? 4096 : capacity_ * 2;
    while (grown < size_ + size) grown *= 2;
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (size_ != 0) std::memcpy(bigger.get(), out_.get(), size_);
    if (out_) primitives::secure_zero(out_.get(), capacity_);
    out_ = std::move(bigger);
    capacity_ = grown;
  }
  std::memcpy(out_.get() + size_, data, size);
  size_ += size;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) raw(',');
    first_.back() = false;
  }
}

void Writer::open_container(char bracket) {
  before_value();
  raw(bracket);
  first_.push_back(true);
}

void Writer::close_container(char bracket) {
  raw(bracket);
  first_.pop_back();
}

void Writer::begin_object() { open_container('{'); }
void Writer::end_object() { close_container('}'); }
void Writer::begin_array() { open_container('['); }
void Writer::end_array() { close_container(']'); }

void Writer::key(std::string_view name) {
  if (!first_.back()) raw(',');
  first_.back() = false;
  quoted(name);
  raw(':');
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  quoted(text);
}

void Writer::quoted(std::string_view text) {
  // Most texts are plain ASCII without anything to escape: one scan, one copy.
  bool plain = true;
  for (char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    raw('"');
    raw(text);
    raw('"');
    return;
  }
  if (!valid_utf8(text)) ok_ = false;
  static constexpr char kHex[] = "0123456789abcdef";
  raw('"');
  std::size_t run = 0;  // start of the current stretch that needs no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    raw(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      case '\b': raw("\\b"); break;
      case '\f': raw("\\f"); break;
      case '\n': raw("\\n"); break;
      case '\r': raw("\\r"); break;
      case '\t': raw("\\t"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        raw(std::string_view(esc, sizeof esc));
      }
    }
  }
  raw(text.substr(run));
  raw('"');
}

void Writer::boolean(bool value) {
  before_value();
  raw(value ? "true" : "false");
}

void Writer::unsigned_number(std::uint64_t value) {
  before_value();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  raw(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void Writer::byte_array(ByteView bytes) {
  before_value();
  raw('[');
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) raw(',');
    auto end = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(bytes[i])).ptr;
    raw(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }
  // A small byte's digits sat in buf; wipe them, they may be key material.
  primitives::secure_zero(buf, sizeof buf);
  raw(']');
}

SecretBytes Writer::take() {
  SecretBytes out(size_);
  if (size_ != 0) std::memcpy(out.data(), out_.get(), size_);
  if (out_) primitives::secure_zero(out_.get(), capacity_);
  out_.reset();
  size_ = 0;
  capacity_ = 0;
  first_.clear();
  after_key_ = false;
  return out;
}

// ---- Reader ----

void Reader::advance() noexcept {
  if (text_[pos_] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  ++pos_;
}

void Reader::skip_blanks() noexcept {
  while (!at_end() && is_blank(peek())) advance();
}

std::string Reader::error(std::string_view message) const {
  std::string out(message);
  out += " at line ";
  out += std::to_string(line_);
  out += " column ";
  out += std::to_string(column_);
  return out;
}

std::string Reader::error_at_peek(std::string_view message) const {
  std::string out(message);
  out += " at line ";
  out += std::to_string(line_);
  out += " column ";
  out += std::to_string(column_ + 1);
  return out;
}

std::string Reader::missing_field(std::string_view name) const {
  return error("missing field `" + std::string(name) + "`");
}

std::string Reader::duplicate_field(std::string_view name) const {
  return error("duplicate field `" + std::string(name) + "`");
}

std::string Reader::invalid_type(const std::string& found, std::string_view what) const {
  return error("invalid type: " + found + ", expected " + std::string(what));
}

ReadStatus Reader::value_start() {
  skip_blanks();
  if (pending_colon_) {
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (peek() != ':') return std::unexpected(error_at_peek("expected `:`"));
    advance();
    skip_blanks();
    pending_colon_ = false;
  }
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  return {};
}

ReadStatus Reader::begin_container(std::uint8_t open, std::string_view what) {
  if (auto s = value_start(); !s) return s;
  if (peek() == open) {
    if (started_.size() >= kMaxDepth) return std::unexpected(error_at_peek("recursion limit exceeded"));
    advance();
    started_.push_back(false);
    return {};
  }
  auto found = describe_value();
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(invalid_type(*found, what));
}

ReadResult<bool> Reader::next_member(std::uint8_t close, std::string_view eof, std::string_view expected) {
  skip_blanks();
  if (at_end()) return std::unexpected(error(eof));
  if (peek() == close) {
    advance();
    started_.pop_back();
    return false;
  }
  if (started_.back()) {
    if (peek() != ',') return std::unexpected(error_at_peek(expected));
    advance();
    skip_blanks();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (peek() == close) return std::unexpected(error_at_peek("trailing comma"));
  }
  started_.back() = true;
  return true;
}

ReadStatus Reader::begin_object(std::string_view what) { return begin_container('{', what); }

ReadResult<bool> Reader::next_key(std::string& key) {
  auto more = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
  if (!more || !*more) return more;
  if (peek() != '"') return std::unexpected(error_at_peek("key must be a string"));
  advance();
  auto text = parse_string_body();
  if (!text) return std::unexpected(std::move(text.error()));
  key = std::move(*text);
  pending_colon_ = true;
  return true;
}

ReadStatus Reader::begin_array(std::string_view what) { return begin_container('[', what); }

ReadResult<bool> Reader::next_element() {
  return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
}

ReadResult<std::string> Reader::parse_string_body() {
  std::string out;
  while (true) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const std::uint8_t c = peek();
    if (c == '"') {
      advance();
      return out;
    }
    if (c == '\\') {
      advance();
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      const std::uint8_t e = peek();
      advance();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto read_hex4 = [this]() -> ReadResult<std::uint32_t> {
            std::uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (at_end()) return std::unexpected(error("EOF while parsing a string"));
              const int h = hex_value(peek());
              advance();
              if (h < 0) return std::unexpected(error("invalid escape"));
              v = (v << 4) | static_cast<std::uint32_t>(h);
            }
            return v;
          };
          auto first = read_hex4();
          if (!first) return std::unexpected(std::move(first.error()));
          std::uint32_t cp = *first;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(error("lone trailing surrogate in hex escape"));
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            advance();
            advance();
            auto second = read_hex4();
            if (!second) return std::unexpected(std::move(second.error()));
            if (*second < 0xDC00 || *second > 0xDFFF) {
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return std::unexpected(error("invalid escape"));
      }
      continue;
    }
    if (c < 0x20) {
      advance();
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    const std::size_t len = utf8_sequence(text_.data(), text_.size(), pos_);
    if (len == 0) {
      advance();
      return std::unexpected(error("invalid unicode code point"));
    }
    for (std::size_t k = 0; k < len; ++k) {
      out.push_back(static_cast<char>(peek()));
      advance();
    }
  }
}

ReadResult<Reader::Number> Reader::parse_number() {
  Number n;
  const std::size_t start = pos_;
  bool overflow = false;
  if (peek() == '-') {
    n.negative = true;
    advance();
  }
  if (at_end() || !is_digit(peek())) return std::unexpected(error("invalid number"));
  if (peek() == '0') {
    advance();
    if (!at_end() && is_digit(peek())) return std::unexpected(error("invalid number"));
  } else {
    while (!at_end() && is_digit(peek())) {
      const std::uint64_t d = peek() - '0';
      if (n.magnitude > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) n.magnitude = n.magnitude * 10 + d;
      advance();
    }
  }
  bool fraction = false;
  if (!at_end() && peek() == '.') {
    fraction = true;
    advance();
    if (at_end() || !is_digit(peek())) return std::unexpected(error("invalid number"));
    while (!at_end() && is_digit(peek())) advance();
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    fraction = true;
    advance();
    if (!at_end() && (peek() == '+' || peek() == '-')) advance();
    if (at_end() || !is_digit(peek())) return std::unexpected(error("invalid number"));
    while (!at_end() && is_digit(peek())) advance();
  }
  if (n.negative && n.magnitude > (std::uint64_t{1} << 63)) overflow = true;
  n.integer = !fraction && !overflow;
  n.token.assign(reinterpret_cast<const char*>(text_.data()) + start, pos_ - start);
  return n;
}

ReadStatus Reader::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (peek() != static_cast<std::uint8_t>(expected)) {
      advance();
      return std::unexpected(error("expected ident"));
    }
    advance();
  }
  return {};
}

ReadResult<std::string> Reader::describe_value() {
  const std::uint8_t c = peek();
  if (c == '"') {
    advance();
    auto text = parse_string_body();
    if (!text) return std::unexpected(std::move(text.error()));
    return "string \"" + *text + "\"";
  }
  if (c == '{') {
    if (auto s = skip_value_at_hand(static_cast<int>(started_.size())); !s) return std::unexpected(s.error());
    return std::string("map");
  }
  if (c == '[') {
    if (auto s = skip_value_at_hand(static_cast<int>(started_.size())); !s) return std::unexpected(s.error());
    return std::string("sequence");
  }
  if (c == 't' || c == 'f') {
    const bool value = c == 't';
    if (auto s = parse_literal(value ? "true" : "false"); !s) return std::unexpected(s.error());
    return std::string(value ? "boolean `true`" : "boolean `false`");
  }
  if (c == 'n') {
    if (auto s = parse_literal("null"); !s) return std::unexpected(s.error());
    return std::string("null");
  }
  if (c == '-' || is_digit(c)) {
    auto n = parse_number();
    if (!n) return std::unexpected(std::move(n.error()));
    return (n->integer ? "integer `" : "floating point `") + n->token + "`";
  }
  return std::unexpected(error_at_peek("expected value"));
}

ReadStatus Reader::skip_value_at_hand(int depth) {
  if (depth >= kMaxDepth) return std::unexpected(error_at_peek("recursion limit exceeded"));
  const std::uint8_t c = peek();
  if (c == '{') {
    advance();
    started_.push_back(false);
    std::string key;
    while (true) {
      auto more = next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (auto s = value_start(); !s) return s;
      if (auto s = skip_value_at_hand(depth + 1); !s) return s;
    }
  }
  if (c == '[') {
    advance();
    started_.push_back(false);
    while (true) {
      auto more = next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (auto s = value_start(); !s) return s;
      if (auto s = skip_value_at_hand(depth + 1); !s) return s;
    }
  }
  auto scalar = describe_value();
  if (!scalar) return std::unexpected(std::move(scalar.error()));
  return {};
}

ReadStatus Reader::skip_value() {
  if (auto s = value_start(); !s) return s;
  return skip_value_at_hand(static_cast<int>(started_.size()));
}

ReadResult<std::string> Reader::read_string(std::string_view what) {
  if (auto s = value_start(); !s) return std::unexpected(s.error());
  if (peek() == '"') {
    advance();
    return parse_string_body();
  }
  auto found = describe_value();
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(invalid_type(*found, what));
}

ReadResult<bool> Reader::read_bool() {
  if (auto s = value_start(); !s) return std::unexpected(s.error());
  if (peek() == 't') {
    if (auto s = parse_literal("true"); !s) return std::unexpected(s.error());
    return true;
  }
  if (peek() == 'f') {
    if (auto s = parse_literal("false"); !s) return std::unexpected(s.error());
    return false;
  }
  auto found = describe_value();
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(invalid_type(*found, "a boolean"));
}

ReadResult<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view what) {
  if (auto s = value_start(); !s) return std::unexpected(s.error());
  const std::uint8_t c = peek();
  if (c == '-' || is_digit(c)) {
    auto n = parse_number();
    if (!n) return std::unexpected(std::move(n.error()));
    if (!n->integer) return std::unexpected(invalid_type("floating point `" + n->token + "`", what));
    if ((n->negative && n->magnitude != 0) || n->magnitude > max) {
      return std::unexpected(error("invalid value: integer `" + n->token + "`, expected " + std::string(what)));
    }
    return n->magnitude;
  }
  auto found = describe_value();
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(invalid_type(*found, what));
}

ReadResult<std::size_t> Reader::read_word(std::span<const std::string_view> words) {
  auto text = read_string("variant identifier");
  if (!text) return std::unexpected(std::move(text.error()));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == *text) return i;
  }
  return std::unexpected(unknown_variant(*text, words));
}

std::string Reader::unknown_variant(std::string_view word, std::span<const std::string_view> words) const {
  std::string message = "unknown variant `" + std::string(word) + "`, expected ";
  if (words.size() == 1) {
    message += "`" + std::string(words[0]) + "`";
  } else if (words.size() == 2) {
    message += "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i != 0) message += ", ";
      message += "`" + std::string(words[i]) + "`";
    }
  }
  return error(message);
}

ReadResult<char> Reader::peek_value() {
  if (auto s = value_start(); !s) return std::unexpected(s.error());
  return static_cast<char>(peek());
}

ReadStatus Reader::read_null(std::string_view what) {
  if (auto s = value_start(); !s) return s;
  if (peek() == 'n') return parse_literal("null");
  auto found = describe_value();
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(invalid_type(*found, what));
}

std::string Reader::wrong_type(std::string_view what) {
  if (auto s = value_start(); !s) return s.error();
  auto found = describe_value();
  if (!found) return found.error();
  return invalid_type(*found, what);
}

ReadStatus Reader::finish() {
  skip_blanks();
  if (!at_end()) return std::unexpected(error_at_peek("trailing characters"));
  return {};
}

}  // namespace melvok_crypto::json
