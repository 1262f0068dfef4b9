/*
 * Turns published test vectors into values the tests can compare, and turns results back into hex
 * so that a failed comparison prints readable text. Text from a vector file goes through lines(),
 * which records() and raw_value() build on, and value_of() then looks up one field in the list
 * that records() returns. Failures surface as exceptions, so a broken vector stops the test at
 * once; records() is the exception and passes over lines it cannot read.
 */
#pragma once
// Small helpers for the primitive tests: hex, vector files (JSON, "name = hex" records, gzip).
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <concepts>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "support/vectors.hpp"

namespace melvok_crypto::primitives::test {

inline Bytes hex(std::string_view text) {
  auto b = from_hex(text);
  if (!b) throw std::invalid_argument("bad hex in a test vector");
  return *b;
}

// The constraint to exactly json keeps strings and literals from converting to json implicitly and
// competing with the overloads below. get_ref throws if the JSON value is not a string.
template <class J>
  requires std::same_as<J, nlohmann::json>
Bytes hex(const J& j) {
  return hex(std::string_view(j.template get_ref<const std::string&>()));
}
inline Bytes hex(const char* text) { return hex(std::string_view(text)); }
inline Bytes hex(const std::string& text) { return hex(std::string_view(text)); }

inline std::string hexs(ByteView b) { return to_hex(b); }

inline nlohmann::json load_json(const std::string& relative) {
  return nlohmann::json::parse(melvok_test::read_vector_file(relative));
}

inline std::string gunzip(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a zlib
  // one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Truncated input also ends here: with no input left inflate cannot progress and returns
    // Z_BUF_ERROR, so the loop cannot spin.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("gzip data is corrupt");
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// "name = hex" lines into (name, bytes) in file order; lines whose value is not hex are left out.
inline std::vector<std::pair<std::string, Bytes>> records(const std::string& text) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& line : lines(text)) {
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    // The 3 skips " = ". In "seed = 0a" the separator is at 4, so the value starts at 7.
    if (auto b = from_hex(line.substr(eq + 3))) out.emplace_back(line.substr(0, eq), std::move(*b));
  }
  return out;
}

// The raw text of "name = value" (the first such line).
inline std::string raw_value(const std::string& text, const std::string& name) {
  for (const auto& line : lines(text)) {
    if (line.rfind(name + " = ", 0) == 0) return line.substr(name.size() + 3);
  }
  throw std::runtime_error("record missing: " + name);
}

// "{1, 2, 3}" into numbers (anything after the closing brace is ignored).
inline std::vector<int> number_list(const std::string& text) {
  std::vector<int> out;
  std::string digits;
  for (char c : text.substr(0, text.find('}'))) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (!digits.empty()) {
      out.push_back(std::stoi(digits));
      digits.clear();
    }
  }
  // The cut at the brace leaves "{1, 2, 3", so the last number has no character after it and is
  // still pending here.
  if (!digits.empty()) out.push_back(std::stoi(digits));
  return out;
}

inline Bytes value_of(const std::vector<std::pair<std::string, Bytes>>& recs, const std::string& name) {
  for (const auto& [n, v] : recs) {
    if (n == name) return v;
  }
  throw std::runtime_error("record missing: " + name);
}

// The reference points into the Result passed in. With a temporary it ends with the full
// expression, so callers that keep the value copy it.
template <class T>
const T& ok(const Result<T>& r) {
  if (!r) throw std::runtime_error("unexpected failure: " + std::string(error_name(r.error())));
  return *r;
}

}  // namespace melvok_crypto::primitives::test
