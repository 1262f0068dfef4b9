// The argument kinds: what each accepts, what it refuses, and how absence reads.
#include <gtest/gtest.h>

#include "commands/args.hpp"

namespace melvok_desktop::commands {
namespace {

// Nothing is ever added to this registry. The reader's constructor asks for one, and no row of the
// table below uses the `state` kind, so one empty registry serves all three tests.
const shell::StateRegistry none_;

// One row of the table. `read` is compared when the row is accepted and ignored when it is
// refused, so refused rows leave it empty.
struct Case {
  ItemKind kind;
  const char* args;  // the arguments object
  bool accepted;
  const char* read;  // what was read, as JSON ("absent" for an absent optional)
};

// Picks the reader method that belongs to `kind` and hands its verdict back through `ok`. The key
// is fixed, so the arguments of a row must name their member `k`. The returned text counts only
// when `ok` is true.
std::string read_as_json(ItemReader& r, ItemKind kind, bool& ok) {
  const std::string key = "k";
  // Printing through JSON puts quotes round a text, so a text that happens to be "absent" can't be
  // mistaken for the bare word that marks a missing optional.
  auto show = [](const auto& v) { return nlohmann::json(v).dump(); };
  switch (kind) {
    case ItemKind::text: { std::string v; ok = r.text(key, v); return show(v); }
    case ItemKind::opt_text: { std::optional<std::string> v; ok = r.opt_text(key, v); return v ? show(*v) : "absent"; }
    case ItemKind::boolean: { bool v = false; ok = r.boolean(key, v); return show(v); }
    case ItemKind::opt_boolean: { std::optional<bool> v; ok = r.opt_boolean(key, v); return v ? show(*v) : "absent"; }
    case ItemKind::whole: { std::uint64_t v = 0; ok = r.whole(key, v); return show(v); }
    case ItemKind::signed_whole: { std::int64_t v = 0; ok = r.signed_whole(key, v); return show(v); }
    case ItemKind::opt_whole: { std::optional<std::uint64_t> v; ok = r.opt_whole(key, v); return v ? show(*v) : "absent"; }
    // The JSON library takes a std::uint8_t as a number, so 255 prints as `255` and not as a
    // character.
    case ItemKind::opt_small: { std::optional<std::uint8_t> v; ok = r.opt_small(key, v); return v ? show(*v) : "absent"; }
    case ItemKind::texts: { std::vector<std::string> v; ok = r.texts(key, v); return show(v); }
    case ItemKind::record: { nlohmann::json v; ok = r.record(key, v); return v.dump(); }
    case ItemKind::opt_record: { std::optional<nlohmann::json> v; ok = r.opt_record(key, v); return v ? v->dump() : "absent"; }
    case ItemKind::opt_notice: { std::optional<std::string> v; ok = r.opt_notice(key, v); return v ? show(*v) : "absent"; }
    // No value is read for a state: this kind leaves the switch and is reported as refused. With
    // no `default`, compilers that warn about unhandled enumerators can point at a kind added
    // later.
    case ItemKind::state: break;
  }
  ok = false;
  return {};
}

TEST(ArgumentKinds, AcceptAndRefuseAsTheProtocolSays) {
  // Many rows sit on the edges of the number types: 18446744073709551615 is 2^64 - 1 and fits
  // `whole`, one more does not; 255 fits `opt_small`, 256 does not. `2.0` is refused although its
  // value is whole. Null reads as absence for optional kinds but is a refusal for `text`, `texts`
  // and `record`.
  const Case cases[] = {
      {ItemKind::text, R"({"k":"a"})", true, R"("a")"},
      {ItemKind::text, R"({"k":""})", true, R"("")"},
      {ItemKind::text, R"({})", false, ""},
      {ItemKind::text, R"({"k":null})", false, ""},
      {ItemKind::text, R"({"k":1})", false, ""},
      {ItemKind::opt_text, R"({})", true, "absent"},
      {ItemKind::opt_text, R"({"k":null})", true, "absent"},
      {ItemKind::opt_text, R"({"k":false})", false, ""},
      {ItemKind::boolean, R"({"k":true})", true, "true"},
      {ItemKind::boolean, R"({"k":0})", false, ""},
      {ItemKind::boolean, R"({"k":"true"})", false, ""},
      {ItemKind::opt_boolean, R"({"k":null})", true, "absent"},
      {ItemKind::opt_boolean, R"({"k":1})", false, ""},
      {ItemKind::whole, R"({"k":0})", true, "0"},
      {ItemKind::whole, R"({"k":18446744073709551615})", true, "18446744073709551615"},
      {ItemKind::whole, R"({"k":18446744073709551616})", false, ""},
      {ItemKind::whole, R"({"k":-1})", false, ""},
      {ItemKind::whole, R"({"k":1.5})", false, ""},
      {ItemKind::whole, R"({"k":2.0})", false, ""},
      {ItemKind::whole, R"({"k":"3"})", false, ""},
      {ItemKind::signed_whole, R"({"k":-9223372036854775808})", true, "-9223372036854775808"},
      {ItemKind::signed_whole, R"({"k":9223372036854775807})", true, "9223372036854775807"},
      {ItemKind::signed_whole, R"({"k":9223372036854775808})", false, ""},
      {ItemKind::signed_whole, R"({"k":-0.5})", false, ""},
      {ItemKind::opt_whole, R"({})", true, "absent"},
      {ItemKind::opt_whole, R"({"k":-2})", false, ""},
      {ItemKind::opt_small, R"({"k":255})", true, "255"},
      {ItemKind::opt_small, R"({"k":0})", true, "0"},
      {ItemKind::opt_small, R"({"k":256})", false, ""},
      {ItemKind::opt_small, R"({"k":null})", true, "absent"},
      {ItemKind::texts, R"({"k":[]})", true, "[]"},
      {ItemKind::texts, R"({"k":["a","b"]})", true, R"(["a","b"])"},
      {ItemKind::texts, R"({"k":["a",null]})", false, ""},
      {ItemKind::texts, R"({"k":null})", false, ""},
      {ItemKind::record, R"({"k":{"a":1}})", true, R"({"a":1})"},
      {ItemKind::record, R"({"k":[1]})", true, "[1]"},
      {ItemKind::record, R"({"k":null})", false, ""},
      {ItemKind::opt_record, R"({"k":null})", true, "absent"},
      {ItemKind::opt_record, R"({"k":3})", true, "3"},
      {ItemKind::opt_notice, R"({"k":"none"})", true, R"("none")"},
      {ItemKind::opt_notice, R"({"k":{"name":null}})", true, R"("name")"},
      {ItemKind::opt_notice, R"({"k":"Full"})", false, ""},
      {ItemKind::opt_notice, R"({"k":{"full":null,"name":null}})", false, ""},
      {ItemKind::opt_notice, R"({"k":{"full":1}})", false, ""},
      {ItemKind::opt_notice, R"({"k":{}})", false, ""},
      {ItemKind::opt_notice, R"({"k":null})", true, "absent"},
  };
  for (const auto& c : cases) {
    // A new reader for each row, so an error left by one row can't satisfy the check of the next.
    ItemReader r(none_, "cmd", c.args);
    bool ok = false;
    const std::string got = read_as_json(r, c.kind, ok);
    EXPECT_EQ(ok, c.accepted) << item_kind_name(c.kind) << " " << c.args;
    if (c.accepted) {
      EXPECT_EQ(got, c.read) << item_kind_name(c.kind) << " " << c.args;
    } else {
      // Searching from position 0 backwards can match only at the start, so the result is 0 when
      // the message begins with this prefix and npos otherwise. The rest of the message differs by
      // row and is left open here.
      EXPECT_EQ(r.error().rfind("invalid argument `k` of command `cmd`: ", 0), 0u) << r.error();
    }
  }
}

// The table checks how a refusal begins; this pins down one whole message, with the offending
// value 7 in it.
TEST(ArgumentKinds, RefusalTellsWhatWasFoundAndWanted) {
  ItemReader r(none_, "lang_set", R"({"lang":7})");
  std::string v;
  ASSERT_FALSE(r.text("lang", v));
  EXPECT_EQ(r.error(), "invalid argument `lang` of command `lang_set`: expected a string, found the number 7");
}

TEST(ArgumentKinds, ExtraMembersAndOrderDoNotMatter) {
  // `b` stands before `a` in the text but is read after it, and `z` and `extra` are never asked
  // for.
  ItemReader r(none_, "cmd", R"({"z":1,"b":true,"a":"x","extra":[null]})");
  std::string a;
  bool b = false;
  EXPECT_TRUE(r.text("a", a));
  EXPECT_TRUE(r.boolean("b", b));
  EXPECT_EQ(a, "x");
  EXPECT_TRUE(b);
}

}  // namespace
}  // namespace melvok_desktop::commands
