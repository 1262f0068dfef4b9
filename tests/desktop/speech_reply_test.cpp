// What `voice_text` makes of the speech helper's reply, the recognition language it sends and
// the context texts it takes from the chat.
#include <string>

#include <gtest/gtest.h>

#include "desktop/speech.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

// Feeds one helper line at a time to the reply reader. The rows fix the order of checks: `ok` must
// be the boolean true, so the string "true" counts as a failure, and only then does `text` matter;
// a missing or unknown `why` falls back to speech_unavailable.
TEST(SpeechReply, VoiceRepliesGiveTheTranscriptOrTheirWord) {
  std::string long_words;
  // 9,000 letters of two bytes each make 18,000 bytes. The row expects the first 16,000 bytes,
  // which is 8,000 whole letters, so the cut never splits one.
  for (int i = 0; i < 9000; ++i) long_words += "é";
  struct Case {
    std::string line;
    std::string want;  // the transcript, or "!" and the error word
  };
  const Case cases[] = {
      {R"(  {"ok":true,"text":"  one two  "}  )", "one two"},
      {R"({"ok":true,"text":"one\u0007 two\nthree\r\u0085\u009f"})", "one two\nthree"},
      {R"({"ok":true,"text":")" + long_words + R"("})", long_words.substr(0, 16000)},
      {R"({"ok":true,"text":"   "})", "!no_speech"},
      {R"({"ok":true,"text":"\u0001 \u0002"})", "!no_speech"},
      {R"({"ok":true,"text":7})", "!no_speech"},
      {R"({"ok":"true","text":"x"})", "!speech_unavailable"},
      {R"({"ok":false,"why":"nothing"})", "!no_speech"},
      {R"({"ok":false,"why":"timed_out"})", "!speech_timed_out"},
      {R"({"ok":false,"why":"language"})", "!speech_language"},
      {R"({"ok":false,"why":"too_old"})", "!speech_too_old"},
      {R"({"ok":false,"why":"undecodable"})", "!speech_unavailable"},
      {R"({"ok":false,"why":3})", "!speech_unavailable"},
      {R"({"ok":false})", "!speech_unavailable"},
      {"", "!speech_unavailable"},
      {"[1]", "!speech_unavailable"},
  };
  for (const Case& c : cases) {
    const auto out = md::desktop::voice_reply_read(c.line);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(out) << c.line;
      EXPECT_EQ(out.error(), c.want.substr(1)) << c.line;
    } else {
      // A failed ASSERT leaves the whole test, so the dereference below is reached only with a
      // value. The streamed error() is evaluated only on failure, when there is an error to read.
      ASSERT_TRUE(out) << c.line << ": " << out.error();
      EXPECT_EQ(*out, c.want) << c.line;
    }
  }
}

// The same `why` can map differently here than for voice: "nothing" is no_speech there but
// speech_unavailable here, and "language" gets a word of its own.
TEST(SpeechReply, TranslationWhyWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"same", "translate_same"},         {"too_old", "speech_too_old"},
      {"language", "translate_language"}, {"unsupported", "translate_unsupported"},
      {"not_installed", "translate_not_installed"}, {"nothing", "speech_unavailable"},
  };
  for (const auto& [why, word] : cases) {
    // The error is read without testing the result first, so each row must be a reply that fails.
    EXPECT_EQ(md::desktop::translation_reply_read(json{{"ok", false}, {"why", why}}.dump()).error(), word) << why;
  }
}

TEST(SpeechReply, OnlyTheAcceptedCodesAreSentAsTheLanguage) {
  for (const char* code : {"en-US", "pt-BR", "zh-TW", "id-ID"}) {
    EXPECT_EQ(md::desktop::recognition_language(std::string(code)), code);
  }
  // The match is exact: case, a missing region and a trailing space each rule a code out, and an
  // empty string gives nullopt, not an empty code.
  for (const char* code : {"en-us", "en", "EN-US", "en-US ", "de-AT", ""}) {
    EXPECT_EQ(md::desktop::recognition_language(std::string(code)), std::nullopt) << code;
  }
  EXPECT_EQ(md::desktop::recognition_language(std::nullopt), std::nullopt);
}

TEST(SpeechReply, TheContextIsTheNewestFortyPlainTextsOldestFirst) {
  const std::string chat = "c1";
  json messages = json::array();
  // Fifty plain texts filed newest first, so the order comes from `createdAt` alone.
  for (int i = 50; i >= 1; --i) {
    // Times run from 1001 to 1050, all older than the entries added below.
    messages.push_back({{"id", "m" + std::to_string(i)}, {"conversationId", chat}, {"status", "sent"},
                        {"createdAt", 1000 + i}, {"text", "text " + std::to_string(i)}});
  }
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += "ж";
  // Every entry is newer than the fifty, so one wrongly let in would take a place among the forty
  // and shift the results. Only "l" qualifies: its null attachment counts as none.
  const json others[] = {
      {{"id", "a"}, {"conversationId", chat}, {"status", "received"}, {"createdAt", 2000}, {"text", "with a file"},
       {"attachment", {{"id", "x"}}}},
      {{"id", "s"}, {"conversationId", chat}, {"status", "received"}, {"createdAt", 2001}, {"text", "a sticker"},
       {"sticker", "pack/1"}},
      {{"id", "b"}, {"conversationId", chat}, {"status", "received"}, {"createdAt", 2002}, {"text", " \n "}},
      {{"id", "o"}, {"conversationId", "c2"}, {"status", "received"}, {"createdAt", 2003}, {"text", "other chat"}},
      {{"id", "d"}, {"conversationId", chat}, {"status", "deleted"}, {"createdAt", 2004}, {"text", "gone"}},
      {{"id", "n"}, {"conversationId", chat}, {"status", "received"}, {"createdAt", 2005}, {"text", 5}},
      {{"id", "l"}, {"conversationId", chat}, {"status", "received"}, {"createdAt", 2006}, {"text", long_text},
       {"attachment", nullptr}},
  };
  for (const json& o : others) messages.push_back(o);
  const auto context = md::desktop::voice_context(json{{"messages", messages}}, chat);
  ASSERT_EQ(context.size(), 40u);
  // Fifty plain texts and the long one make 51; keeping 40 drops the oldest eleven, so "text 12"
  // leads and "text 50" lands at index 38.
  EXPECT_EQ(context.front(), "text 12");
  EXPECT_EQ(context[38], "text 50");
  EXPECT_EQ(context.back(), long_text.substr(0, 800)) << "cut to 400 characters";

  // A `messages` that is no list, or is absent, gives an empty context.
  EXPECT_TRUE(md::desktop::voice_context(json{{"messages", "no list"}}, chat).empty());
  EXPECT_TRUE(md::desktop::voice_context(json::object(), chat).empty());
}

}  // namespace
