#pragma once
// Checks a command's answers against the replies file the page reads (tests/fixtures/page/
// replies-*.json): every answer must be listed, as the test says it is, and every listed
// answer must happen. A listed text ending in * stands for every text that begins with what
// comes before it; failures of the service connection are listed once under "transport".
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace melvok_desktop::testing {

// One answer: success (its JSON text) or failure (its text).
struct ReplyAnswer {
  bool ok;
  std::string text;
};

template <class T>
ReplyAnswer answer_of(const Result<T>& r) {
  if (!r) return {false, r.error()};
  return {true, nlohmann::ordered_json(*r).dump()};
}
inline ReplyAnswer answer_of(const Result<bool>& r) {
  if (!r) return {false, r.error()};
  return {true, *r ? "true" : "false"};
}
inline ReplyAnswer answer_of(const Result<std::optional<std::int64_t>>& r) {
  if (!r) return {false, r.error()};
  return {true, *r ? std::to_string(**r) : "null"};
}
inline ReplyAnswer answer_of(const Result<std::optional<std::string>>& r) {
  if (!r) return {false, r.error()};
  return {true, *r ? nlohmann::json(**r).dump() : "null"};
}
inline ReplyAnswer answer_of(const Status& s) { return s ? ReplyAnswer{true, "null"} : ReplyAnswer{false, s.error()}; }

inline bool reply_matches(const std::string& entry, const std::string& text) {
  if (!entry.empty() && entry.back() == '*') return text.rfind(entry.substr(0, entry.size() - 1), 0) == 0;
  return text == entry;
}

// `answers` are one command's (answer, the entry the test wants it to match: a listed text, or
// "transport:" and a transport text); `listed` is the command's object in `file`.
inline void replies_check(const nlohmann::json& file, const nlohmann::json& listed,
                          const std::vector<std::pair<ReplyAnswer, std::string>>& answers) {
  std::set<std::string> seen;
  for (const auto& [answer, want] : answers) {
    std::string entry;
    for (const nlohmann::json& e : listed.at(answer.ok ? "success" : "errors")) {
      if (reply_matches(e, answer.text)) entry = e;
    }
    if (entry.empty() && !answer.ok) {
      for (const nlohmann::json& e : file.at("transport")) {
        if (reply_matches(e, answer.text)) entry = "transport:" + e.get<std::string>();
      }
    }
    EXPECT_FALSE(entry.empty()) << "answered \"" << answer.text << "\", which the file does not list";
    EXPECT_EQ(entry, want) << "answered \"" << answer.text << "\"";
    seen.insert((answer.ok ? "ok:" : "") + entry);
  }
  for (const nlohmann::json& e : listed.at("success")) EXPECT_TRUE(seen.contains("ok:" + e.get<std::string>())) << e;
  for (const nlohmann::json& e : listed.at("errors")) {
    EXPECT_TRUE(seen.contains(e.get<std::string>())) << "never answered " << e;
  }
}

}  // namespace melvok_desktop::testing
