#pragma once
// The library's own JSON: a compact writer and a strict pull reader for its records.
//
// Writer: no blanks anywhere; strings escape only '"', '\\' and control characters; byte
// strings are arrays of decimal numbers. Its output is a SecretBytes buffer because the
// documents it writes carry private keys.
//
// Reader: one value per document, blanks allowed around tokens, nothing but blanks after
// the value. Every failure is one text: the message followed by " at line L column C"
// (line from 1; the column counts the bytes read on that line, so an error at the very
// start is column 0). Messages follow the common serde wording: "missing field `x`",
// "duplicate field `x`", "unknown variant `x`, expected one of `a`, `b`",
// "trailing characters", "EOF while parsing a value", "invalid type: string \"x\",
// expected a boolean", "invalid value: integer `256`, expected u8", ...
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_crypto::json {

using primitives::ByteView;
using primitives::Bytes;
using primitives::SecretBytes;

template <class T>
using ReadResult = std::expected<T, std::string>;
using ReadStatus = std::expected<void, std::string>;

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view text) noexcept;

class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void unsigned_number(std::uint64_t value);
  void byte_array(ByteView bytes);

  // False once a text that is not valid UTF-8 was given (the document would not read back).
  bool ok() const noexcept { return ok_; }
  // The document; the writer is empty afterwards.
  SecretBytes take();

 private:
  void before_value();
  // The opening and the closing bracket of an object or array.
  void open_container(char bracket);
  void close_container(char bracket);
  void quoted(std::string_view text);
  void raw(std::string_view text) { append(text.data(), text.size()); }
  void raw(char c) { append(&c, 1); }
  void append(const char* data, std::size_t size);

  // The document so far. Grown by hand so that every block it leaves behind is wiped.
  std::unique_ptr<char[]> out_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
  bool ok_ = true;
};

// A strict pull reader over one document.
class Reader {
 public:
  explicit Reader(ByteView text) noexcept : text_(text) {}
  explicit Reader(std::string_view text) noexcept : text_(primitives::as_bytes(text)) {}

  // Objects: begin_object consumes '{' (or fails with "invalid type: ..., expected <what>").
  // next_key reads the next member's key, false at the closing '}'. The member's value is
  // then read by exactly one of the value readers below (or skip_value).
  ReadStatus begin_object(std::string_view what);
  ReadResult<bool> next_key(std::string& key);

  // Arrays: begin_array consumes '['; next_element is true when one more element follows.
  ReadStatus begin_array(std::string_view what);
  ReadResult<bool> next_element();

  ReadResult<std::string> read_string(std::string_view what = "a string");
  ReadResult<bool> read_bool();
  // An integer from 0 to max; what names the expected type in messages ("u8").
  ReadResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view what);
  // A byte string: an array of integers 0 to 255, appended to out. out may be a SecretBytes.
  template <class Buffer>
  ReadStatus read_byte_array(Buffer& out);
  // One of the given words, matched exactly.
  ReadResult<std::size_t> read_word(std::span<const std::string_view> words);
  // Any value, whatever it holds.
  ReadStatus skip_value();
  // The first byte of the next value ('"', '{', '[', 't', 'n', a digit, ...), without
  // consuming it; for readers that accept one field in more than one form.
  ReadResult<char> peek_value();
  // The literal null; what names the expected type in the message ("unit").
  ReadStatus read_null(std::string_view what);
  // The "unknown variant" message for a word outside the list, at the current position.
  std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) const;
  // A value of the wrong kind where what was expected: reads the value and describes it.
  std::string wrong_type(std::string_view what);
  // Nothing but blanks may follow the value.
  ReadStatus finish();

  // Messages at the current position.
  std::string error(std::string_view message) const;
  std::string missing_field(std::string_view name) const;
  std::string duplicate_field(std::string_view name) const;
  // A message about the byte that comes next (its column counted from 1).
  std::string error_at_peek(std::string_view message) const;

 private:
  enum class Peek { End, Byte };
  void skip_blanks() noexcept;
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  std::uint8_t peek() const noexcept { return text_[pos_]; }
  void advance() noexcept;
  // Skips blanks and the ':' after a key, leaving the reader on the first byte of a value.
  ReadStatus value_start();
  // Consumes the opening bracket ('{' or '[') of the value at hand, or fails with "invalid
  // type: ..., expected <what>".
  ReadStatus begin_container(std::uint8_t open, std::string_view what);
  // Steps to the next member of the innermost open object or array: false (the container
  // closed) at `close`, else true past the ',' that follows an earlier member. `eof` and
  // `expected` are the messages for the end of the text and for any other byte.
  ReadResult<bool> next_member(std::uint8_t close, std::string_view eof, std::string_view expected);
  // Parses the value at hand and describes it for an "invalid type" message.
  ReadResult<std::string> describe_value();
  std::string invalid_type(const std::string& found, std::string_view what) const;
  ReadResult<std::string> parse_string_body();
  struct Number {
    bool integer = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
    std::string token;
  };
  ReadResult<Number> parse_number();
  ReadStatus parse_literal(std::string_view word);
  ReadStatus skip_value_at_hand(int depth);

  ByteView text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  bool pending_colon_ = false;
  // Per open container: whether an element or member was read yet.
  std::vector<bool> started_;
};

template <class Buffer>
ReadStatus Reader::read_byte_array(Buffer& out) {
  if (auto s = begin_array("a sequence"); !s) {
    return s;
  }
  while (true) {
    auto more = next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      return {};
    }
    auto byte = read_unsigned(255, "u8");
    if (!byte) {
      return std::unexpected(std::move(byte.error()));
    }
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
}

}  // namespace melvok_crypto::json
