// The rows written straight to text against the rows built as JSON values: the same bytes for
// every key, form and kind of string, the same failure for a text that is not UTF-8; and the
// reading of a record's keys in one walk, whatever other keys lie between them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messages/sending/rows.hpp"

namespace mm = melvok_desktop::messages;
using nlohmann::json;
using Row = mm::Row;

namespace {

std::string text_of(const mm::MessageRow& row) {
  std::string out;
  mm::row_text_append(out, row);
  return out;
}

// Every key of a row set away from its default, each text taken from `s`.
mm::MessageRow full_row(const std::string& s, const std::vector<mm::RowReaction>& reactions) {
  mm::MessageRow row;
  row.id = s + "id";
  row.kind = "file";
  row.text = s;
  row.outgoing = true;
  row.at = -1'700'000'000'000;
  row.scheduled_for = 9'223'372'036'854'775'807;
  row.name = s;
  row.sender = s + "sender";
  row.tone = -3;
  row.sticker = s;
  row.place = mm::RowPlace{s, s + "how", s + "link"};
  row.edited = true;
  row.forwarded = true;
  row.quote = s;
  row.quote_id = s;
  row.can_edit = true;
  row.can_unsend = true;
  row.reactions = &reactions;
  row.status = s;
  row.files = {mm::RowFile{s, s, 12, 30, "photo", s, 640, 480},
               mm::RowFile{"File", "a.txt", 0, 0, "save", std::nullopt, 0, 0}};
  row.link_title = s;
  row.link = mm::RowLink{s, s, s, s, std::nullopt, true};
  row.expires_at = 0;
  row.transcript = s;
  row.call_people = 3;
  row.call_names = {s, "Ada", ""};
  row.pinned = true;
  row.fx = s;
  return row;
}

TEST(ChatRowsText, EveryKeyAndTextIsWrittenAsTheJsonValueDumps) {
  const std::vector<std::string> texts = {
      "",
      "plain words",
      "say \"hi\" \\ back /slash",
      std::string("\x01\x08\t\n\x0b\x0c\r\x1f", 8),
      "delete \x7f stays",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x91\x8d \xe2\x9d\xa4\xef\xb8\x8f",
      std::string("nul \0 inside", 12),
      "<b>markup</b> & 'quotes'",
  };
  for (const std::string& s : texts) {
    SCOPED_TRACE(::testing::PrintToString(s));
    const std::vector<mm::RowReaction> reactions = {
        mm::RowReaction{s, 2, true, s, 5, true, {{s, s, 1, 4, false}, {"", "", 0, 5, true}}},
        mm::RowReaction{"x", 1, false, "", 0, false, {}},
    };
    const mm::MessageRow full = full_row(s, reactions);
    EXPECT_EQ(text_of(full), mm::row_write(full).dump());

    mm::MessageRow bare;  // every key at its default: nulls, empty lists, no reactions
    bare.text = s;
    EXPECT_EQ(text_of(bare), mm::row_write(bare).dump());

    std::string listed;
    const std::vector<mm::MessageRow> rows = {full, bare};
    mm::rows_text_append(listed, rows);
    EXPECT_EQ(listed, Row::array({mm::row_write(full), mm::row_write(bare)}).dump());
  }
  std::string none = "[kept]";
  mm::rows_text_append(none, {});
  EXPECT_EQ(none, "[kept][]") << "appends, and an empty list is []";
}

TEST(ChatRowsText, ATextThatIsNotUtf8FailsAsTheDumpDoes) {
  const std::vector<std::string> bad = {"\xff", "ab\xc3", "\xed\xa0\x80 (a surrogate)", "\xc0\xaf (overlong)"};
  for (const std::string& s : bad) {
    SCOPED_TRACE(::testing::PrintToString(s));
    for (const bool in_name : {false, true}) {
      mm::MessageRow row;
      (in_name ? row.name : row.text) = s;
      std::string library_error;
      try {
        (void)mm::row_write(row).dump();
      } catch (const json::type_error& e) {
        library_error = e.what();
      }
      ASSERT_FALSE(library_error.empty());
      try {
        (void)text_of(row);
        ADD_FAILURE() << "written without an error";
      } catch (const json::type_error& e) {
        EXPECT_EQ(std::string(e.what()), library_error);
      }
    }
  }
}

// A record's own keys are found among any others, before, between and after them, and
// whatever their likeness to the ones the row reads.
TEST(ChatRowsText, ARecordsKeysAreReadAmongOthers) {
  const std::string chat = "c0000000-0000-4000-8000-000000000001";
  const std::string me = "a0000000-0000-4000-8000-00000000000a";
  json plain = {{"id", "m1"},
                {"conversationId", chat},
                {"senderUserId", me},
                {"createdAt", 1'700'000'000'000},
                {"status", "sent"},
                {"outgoing", true},
                {"text", "hello"},
                {"fx", "stars"},
                {"forwarded", true},
                {"editedAt", 5},
                {"transcript", "said aloud"}};
  json crowded = plain;
  for (const char* other : {"Text", "a", "attachments", "contac", "e", "f", "fxx", "fy", "i", "id0", "idx", "outgoin",
                            "status2", "tex", "texts", "tz", "zzz", "\xc3\xa9"}) {
    crowded[other] = "not read";
  }
  const json history = {{"conversations", {{{"id", chat}, {"kind", "direct"}}}}};
  std::vector<Row> rows;
  for (const json& record : {plain, crowded}) {
    json with_record = history;
    with_record["messages"] = json::array({record});
    auto built = mm::chat_rows_build(with_record, chat, 1'700'000'060'000, me);
    ASSERT_EQ(built.size(), 1u);
    rows.push_back(built.front());
  }
  EXPECT_EQ(rows[1].dump(), rows[0].dump());
  EXPECT_EQ(rows[0]["text"], "hello");
  EXPECT_EQ(rows[0]["fx"], "stars");
  EXPECT_EQ(rows[0]["forwarded"], true);
  EXPECT_EQ(rows[0]["edited"], true);
  EXPECT_EQ(rows[0]["transcript"], "said aloud");
  EXPECT_EQ(rows[0]["status"], "sent");
}

}  // namespace
