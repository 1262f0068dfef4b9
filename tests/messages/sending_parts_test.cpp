// The pieces of the send path that need no service: the link of a text, the `replyTo` of a
// reply, the readers of message records, the text checks and the time text of a scheduled
// post.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "messages/sending/link_find.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sending/reply_ref.hpp"
#include "messages/sending/text_send.hpp"

using namespace melvok_desktop::messages;
using nlohmann::json;

namespace {

// The tests use one chat id and one sender id throughout. `record()` fills both in, so a reply
// reference is expected to name `kAda` and a lookup under any other chat id must fail.
const std::string kChat = "4a1f2e3d-0000-4000-8000-0000000000c1";
const std::string kAda = "0b8c1d2e-0000-4000-8000-00000000a11a";
// Every time in the reply tests is set relative to this one. A record is made 1 s before it and
// the chat was cleared 5 s before it, so a plain record is visible by 4 s.
constexpr std::int64_t kNow = 1'700'000'100'000;

// `link` is the whole expected answer, including a scheme that was added. `std::nullopt` means
// that the text has no link.
struct LinkCase {
  std::string text;
  std::optional<std::string> link;
};

TEST(LinkFind, Table) {
  // A no-break space is two bytes in UTF-8 and no ASCII space, yet it has to end a link just as a
  // space does.
  const std::string nbsp = "\u00A0";
  // The rows pin where a link ends: closing marks and sentence punctuation fall off, but a bracket
  // opened inside the link stays, as in `Foo_(bar)`. A letter directly before the scheme, even a
  // non-ASCII one, prevents a match. The last two rows are the length limit: the scheme takes 8
  // characters, so 8 + 1992 = 2000 passes, while 2001 gives no link at all instead of a shortened
  // one.
  const LinkCase cases[] = {
      {"see https://example.com/a.", "https://example.com/a"},
      {"(https://example.com/wiki/Foo_(bar))", "https://example.com/wiki/Foo_(bar)"},
      {"(see https://example.com/x)", "https://example.com/x"},
      {"https://example.com/x]", "https://example.com/x"},
      {"WWW.Example.com/path", "https://WWW.Example.com/path"},
      {"go to www.example.com!", "https://www.example.com"},
      {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
      {"https://example.com" + nbsp + "next", "https://example.com"},
      {"\u00E9https://example.com", std::nullopt},
      {"caf\u00E9 https://example.com", "https://example.com"},
      {"https:///path", std::nullopt},
      {"https://", std::nullopt},
      {"<https://example.com/q?a=1>", "https://example.com/q?a=1"},
      {"\"https://example.com/said\"", "https://example.com/said"},
      {"\u00ABhttps://example.com/fr\u00BB", "https://example.com/fr"},
      {"https://example.com/end\u2026", "https://example.com/end"},
      {"https://example.com/it\u2019s\u201D", "https://example.com/it\u2019s"},
      {"no link here", std::nullopt},
      {"first http://a.example then https://b.example", "http://a.example"},
      {"https://" + std::string(1992, 'a'), "https://" + std::string(1992, 'a')},
      {"https://" + std::string(1993, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    // The message shows 60 bytes of the text at most, since two rows are about 2000 bytes long.
    EXPECT_EQ(link_find(c.text), c.link) << c.text.substr(0, 60);
  }
}

// The length is a double so that rows can pass negative and huge values. Callers `dump()` the
// object, because a record holds its attachment as JSON text and not as a nested object.
json voice(double seconds) {
  return json{{"id", "a1"}, {"key", "k"}, {"name", "voice.m4a"}, {"mime", "audio/mp4"}, {"dur", seconds}};
}

// The defaults describe a visible incoming message. `extra` is applied last and overwrites, so a
// row such as `{"status", "deleted"}` replaces "received" and leaves the other fields alone.
json record(const std::string& id, json extra = json::object()) {
  json r{{"id", id},         {"conversationId", kChat}, {"senderUserId", kAda}, {"senderDeviceId", "dev"},
         {"text", ""},       {"createdAt", kNow - 1000}, {"outgoing", false},   {"status", "received"}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// `extra` is laid over a default record, and `quote` is what the user marked in the answered
// message. When `gone` is set, `preview` is not looked at.
struct ReplyCase {
  std::string name;
  json extra;
  std::optional<std::string> quote;
  std::string preview;  // "" with `gone` set: the error
  bool gone = false;
};

TEST(ReplyRef, Table) {
  // Ten characters more than the 120 a preview may hold, so the cut shows.
  const std::string long_text(130, 'x');
  // The cut stops in front of the emoji and does not skip over it to take the `z`, so the expected
  // preview is the 119 `y` alone.
  const std::string astral = std::string(119, 'y') + "\xF0\x9F\x98\x80" + "z";  // 119 + 2 units: the emoji does not fit
  // A voice length is shown as minutes and seconds: 75 s gives 1:15, a negative value gives 0:00,
  // and 1e9 s is held to one day, 86,400 s / 60 = 1440:00. The found quote has a trailing space
  // that the text lacks and still matches, because its ends are trimmed; an unmatched quote falls
  // back to the start of the text. In the last rows, `expiresAt` equal to the current time already
  // counts as expired.
  const ReplyCase cases[] = {
      {"voice 75 s", {{"attachment", voice(75).dump()}}, std::nullopt, "\xF0\x9F\x8E\xA4 1:15"},
      {"voice 9 s", {{"attachment", voice(9).dump()}}, std::nullopt, "\xF0\x9F\x8E\xA4 0:09"},
      {"voice negative", {{"attachment", voice(-4).dump()}}, std::nullopt, "\xF0\x9F\x8E\xA4 0:00"},
      {"voice over a day", {{"attachment", voice(1e9).dump()}}, std::nullopt, "\xF0\x9F\x8E\xA4 1440:00"},
      {"view once", {{"attachment", json{{"mime", "image/jpeg"}, {"once", true}}.dump()}}, std::nullopt,
       "\xF0\x9F\x93\xB7 View-once photo"},
      {"photo", {{"attachment", json{{"mime", "image/png"}}.dump()}}, std::nullopt, "\xF0\x9F\x93\xB7 Photo"},
      {"round video", {{"attachment", json{{"mime", "video/mp4"}, {"round", true}}.dump()}}, std::nullopt,
       "\xF0\x9F\x8E\xA5 Video message"},
      {"video", {{"attachment", json{{"mime", "video/mp4"}}.dump()}}, std::nullopt, "\xF0\x9F\x8E\xA5 Video"},
      {"image as file", {{"attachment", json{{"mime", "image/png"}, {"file", true}, {"name", "a.png"}}.dump()}},
       std::nullopt, "\xF0\x9F\x93\x8E a.png"},
      {"unparsable attachment", {{"attachment", "{"}, {"text", "words"}}, std::nullopt, "words"},
      {"contact", {{"contact", json{{"name", "Bo"}}.dump()}}, std::nullopt, "Bo"},
      {"place", {{"geo", "52.5,13.4"}}, std::nullopt, "\xF0\x9F\x93\x8D Location"},
      {"place with text", {{"geo", "52.5,13.4"}, {"text", "here"}}, std::nullopt, "here"},
      {"crlf", {{"text", "a\r\nb"}}, std::nullopt, "a\nb"},
      {"quote found", {{"text", "one two\r\nthree"}}, std::string(" two\r\nthree "), "two\nthree"},
      {"quote missing", {{"text", long_text}}, std::string("nope"), std::string(120, 'x')},
      {"markup stays text", {{"text", "<b>&amp;</b>"}}, std::nullopt, "<b>&amp;</b>"},
      {"astral cut", {{"text", astral}}, std::nullopt, std::string(119, 'y')},
      {"deleted", {{"status", "deleted"}}, std::nullopt, "", true},
      {"notice", {{"status", "timer"}}, std::nullopt, "", true},
      {"hidden", {{"hiddenInChat", true}}, std::nullopt, "", true},
      {"expired", {{"expiresAt", kNow}}, std::nullopt, "", true},
      {"before clearing", {{"createdAt", kNow - 10'000}}, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    // The unrelated record comes first, so taking the first message instead of searching by id
    // would fail the table.
    const json history{{"conversations", {{{"id", kChat}, {"clearedAt", kNow - 5000}}}},
                       {"messages", {record("other"), record("m1", c.extra)}}};
    auto ref = reply_ref_build(history, kChat, "m1", c.quote, kNow);
    if (c.gone) {
      ASSERT_FALSE(ref) << c.name;
      EXPECT_EQ(ref.error(), "gone") << c.name;
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so `ref.error()` is not read
    // from a successful result.
    ASSERT_TRUE(ref) << c.name << ": " << ref.error();
    EXPECT_EQ(*ref, (json{{"id", "m1"}, {"preview", c.preview}, {"sender", kAda}})) << c.name;
  }
}

TEST(ReplyRef, MissingOrOtherChatIsGone) {
  const json history{{"messages", {record("m1")}}};
  EXPECT_EQ(reply_ref_build(history, kChat, "m2", std::nullopt, kNow).error(), "gone");
  // The id exists here, but its record belongs to `kChat`. An id alone is therefore not enough to
  // answer a message.
  EXPECT_EQ(reply_ref_build(history, "5a1f2e3d-0000-4000-8000-0000000000c2", "m1", std::nullopt, kNow).error(), "gone");
  // Only the first record with the id counts.
  const json twice{{"messages", {record("m1", {{"hiddenInChat", true}}), record("m1")}}};
  EXPECT_EQ(reply_ref_build(twice, kChat, "m1", std::nullopt, kNow).error(), "gone");
}

// `word` is the one answer expected for the attachment: how it may be shown, or "save" when it is
// only offered as a file.
struct InfoCase {
  json attachment;
  std::string word;
};

TEST(RecordReaders, AttachmentInfoTable) {
  // Limits are inclusive: 20,971,520 bytes is still a photo and one byte more is "save". The same
  // edge is tested at 268,435,456 for a video and 26,214,400 for a round one or a voice note. A
  // video needs a positive size, while a photo passes with a size that is no whole number. `once`
  // wins over the type, and the type is compared with its case, so "IMAGE/PNG" is no photo.
  const InfoCase cases[] = {
      {{{"mime", "image/jpeg"}, {"size", 20'971'520}}, "photo"},
      {{{"mime", "image/jpeg"}, {"size", 20'971'521}}, "save"},
      {{{"mime", "image/jpeg"}, {"size", 1.5}}, "photo"},
      {{{"mime", "IMAGE/PNG"}}, "save"},
      {{{"mime", "image/gif"}, {"size", 10}}, "photo"},
      {{{"mime", "image/png"}, {"file", true}}, "save"},
      {{{"mime", "video/mp4"}}, "save"},
      {{{"mime", "video/mp4"}, {"size", 0}}, "save"},
      {{{"mime", "video/mp4"}, {"size", 268'435'456}}, "video"},
      {{{"mime", "video/mp4"}, {"size", 268'435'457}}, "save"},
      {{{"mime", "video/mp4"}, {"round", true}, {"size", 26'214'400}}, "note"},
      {{{"mime", "video/mp4"}, {"round", true}, {"size", 26'214'401}, {"file", true}}, "save"},
      {{{"mime", "audio/mp4"}, {"dur", 3}}, "voice"},
      {{{"mime", "audio/mp4"}}, "save"},
      {{{"mime", "audio/mp4"}, {"dur", 3}, {"size", 26'214'401}}, "save"},
      {{{"mime", "image/png"}, {"once", true}}, "phone"},
      {{{"mime", "a/b"}, {"once", true}}, "phone"},
      {{{"mime", "a/b"}}, "save"},
      {json::object(), "save"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_info(c.attachment), c.word) << c.attachment.dump();
  const json list = json::array({{{"mime", "image/gif"}}, {{"mime", "image/png"}}, {{"mime", "video/mp4"}, {"size", 5}},
                                 {{"mime", "audio/mp4"}, {"dur", 1}}});
  // Two of the four entries count, so the length of the list would be a wrong answer here.
  EXPECT_EQ(media_count(list), 2u);
}

TEST(RecordReaders, ShownAndSentTime) {
  // The second argument is the time the chat was cleared and the third is the current time. A
  // record must be newer than the clearing, so 5 against 5 is hidden, and an `expiresAt` of zero
  // or less means that it does not expire.
  EXPECT_TRUE(message_shown(json{{"createdAt", 10}, {"expiresAt", 0}}, 5, 100));
  EXPECT_TRUE(message_shown(json{{"createdAt", 10}, {"expiresAt", -3}}, 5, 100));
  EXPECT_TRUE(message_shown(json{{"createdAt", 10}, {"expiresAt", 50.0}}, 5, 100)) << "a float never expires";
  EXPECT_FALSE(message_shown(json{{"createdAt", 10}, {"expiresAt", 100}}, 5, 100));
  EXPECT_FALSE(message_shown(json{{"createdAt", 5}}, 5, 100));
  EXPECT_FALSE(message_shown(json{{"createdAt", "10"}}, 5, 100)) << "a text counts as 0";

  struct Case {
    json record;
    std::int64_t want;
  };
  // The answer is the smaller of `createdAt` and the time in the second part of the id: ...000
  // against ...500 gives ...000. A part that is negative, not a number or too large for 64 bits is
  // ignored, so "d:-5:5" with 7 gives 7 and not -5.
  const Case cases[] = {
      {{{"id", "d:1700000000000:5"}, {"createdAt", 1'700'000'000'500}}, 1'700'000'000'000},
      {{{"id", "d:1700000000000:5"}, {"createdAt", 1'600'000'000'000}}, 1'600'000'000'000},
      {{{"id", "d:1700000000000"}, {"createdAt", 1'700'000'000'500}}, 1'700'000'000'000},
      {{{"id", "d:+1700000000000:5"}, {"createdAt", 1'700'000'000'500}}, 1'700'000'000'000},
      {{{"id", "d:-5:5"}, {"createdAt", 7}}, 7},
      {{{"id", "d:-:5"}, {"createdAt", 7}}, 7},
      {{{"id", "d:12x:5"}, {"createdAt", 7}}, 7},
      {{{"id", "d:99999999999999999999:5"}, {"createdAt", 7}}, 7},
      {{{"id", "nocolon"}, {"createdAt", 7}}, 7},
      {{{"id", "d:9223372036854775807"}, {"createdAt", std::numeric_limits<std::int64_t>::max()}},
       std::numeric_limits<std::int64_t>::max()},
      {{{"id", "d:1"}, {"createdAt", std::numeric_limits<std::int64_t>::min()}}, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(message_sent_time(c.record), c.want) << c.record.dump();
}

TEST(TextSend, ChecksAndPreviewKeeping) {
  EXPECT_EQ(send_text_check("  hi \n"), melvok_desktop::Result<std::string>("hi"));
  // The no-break space is trimmed like other white space, which leaves nothing.
  EXPECT_EQ(send_text_check(" \u00A0\n").error(), "nothing to send");
  EXPECT_TRUE(send_text_check(std::string(16'384, 'a')));
  // One character over the limit gets the same error as an empty text; it is not cut to fit.
  EXPECT_EQ(send_text_check(std::string(16'385, 'a')).error(), "nothing to send");

  const json page{{"url", "https://example.com/a"}, {"title", "A"}};
  // The page is kept when its address equals the link found in the text. The full stop is dropped
  // by that search, so the two are equal here.
  EXPECT_EQ(link_preview_keep(page, "look https://example.com/a."), (json{{"title", "A"}, {"url", "https://example.com/a"}}));
  EXPECT_FALSE(link_preview_keep(page, "look https://example.com/b"));
  EXPECT_FALSE(link_preview_keep(page, "no link at all"));
  EXPECT_FALSE(link_preview_keep(json{{"url", "https://example.com/a"}}, "https://example.com/a")) << "no title, no desc";
  EXPECT_FALSE(link_preview_keep(json{{"url", "ftp://example.com/a"}, {"title", "A"}}, "ftp://example.com/a"));
  EXPECT_FALSE(link_preview_keep(std::nullopt, "https://example.com/a"));

  EXPECT_EQ(send_effect(std::string("confetti")), std::optional<std::string>("confetti"));
  // An unknown effect is dropped without an error, so the message can still go out.
  EXPECT_EQ(send_effect(std::string("sparkles")), std::nullopt);
  EXPECT_EQ(send_effect(std::nullopt), std::nullopt);
}

// Times outside the range are clamped: a negative one becomes the epoch and the largest becomes
// the end of year 9999. The year therefore keeps four digits and the text its fixed length. The 7
// ms row checks the zero padding, and the third row is the leap day of a century year.
TEST(MessageSend, IsoTimeText) {
  EXPECT_EQ(iso_time_text(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_time_text(1'700'000'000'007), "2023-11-14T22:13:20.007Z");
  EXPECT_EQ(iso_time_text(951'782'400'000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(iso_time_text(-1), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_time_text(std::numeric_limits<std::int64_t>::max()), "9999-12-31T23:59:59.999Z");
}

}  // namespace
