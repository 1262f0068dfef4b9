// The account view's rows and words, the size of the data folder, the user-name rule and the
// reading of a scanned safety code: pure rules over given values.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/clock.hpp"
#include "people/account.hpp"
#include "people/identity.hpp"
#include "people/username.hpp"
#include "support/temp_dir.hpp"

namespace mp = melvok_desktop::people;
using nlohmann::json;

namespace {

// The tests treat this id as the own side and kSam as the other person. Both ids contain hex
// letters, so putting one in capitals gives a text that really differs.
const std::string kAda = "0b8c1d2e-0000-4000-8000-00000000a11a";
const std::string kSam = "0b8c1d2e-0000-4000-8000-00000000b22b";
// Sixty digits, "12345" twelve times over. The code tests rely on the length: dropping one digit
// makes 59, and index 59 is the last digit.
const std::string kDigits = "123451234512345123451234512345123451234512345123451234512345";

// Makes the missing parent folders first, as an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the size on disk is final
// before data_size reads it.
void write_bytes(const std::filesystem::path& path, std::size_t n) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

}  // namespace

// A row has the same five keys whatever the element holds. The name falls back from a text name to
// the platform, and to "device" when neither is text. An empty platform still counts as text, so
// it gives an empty name. A platform of 3 stays in its own column but cannot serve as the name,
// and "yes" is not a boolean, so current is false.
TEST(AccountRules, DeviceRows) {
  struct Case {
    const char* what;
    json element;
    json row;  // the whole row, in its key order
  };
  const std::string eighty(80, 'a');
  const std::string cyrillic = std::string(70, 'x') + "\xd0\x96";  // 71 characters, 72 bytes
  // The first case is used again after the loop for the key order, so it has to stay first.
  const Case cases[] = {
      {"all given", {{"id", "d1"}, {"name", "Ada's laptop"}, {"platform", "linux"}, {"current", true},
                     {"lastSeenAt", "2026-01-01T10:00:00Z"}},
       json::parse(R"({"id":"d1","name":"Ada's laptop","platform":"linux","current":true,"last_seen":"2026-01-01T10:00:00Z"})")},
      {"empty name takes the platform", {{"id", "d2"}, {"name", ""}, {"platform", "android"}},
       json::parse(R"({"id":"d2","name":"android","platform":"android","current":false,"last_seen":null})")},
      {"an empty platform gives an empty name", {{"name", 7}, {"platform", ""}},
       json::parse(R"({"id":null,"name":"","platform":"","current":false,"last_seen":null})")},
      {"neither is a device", {{"platform", 3}, {"current", "yes"}},
       json::parse(R"({"id":null,"name":"device","platform":3,"current":false,"last_seen":null})")},
      {"not an object", json(5), json::parse(R"({"id":null,"name":"device","platform":null,"current":false,"last_seen":null})")},
      {"cut to 64 characters", {{"name", eighty}},
       json{{"id", nullptr}, {"name", std::string(64, 'a')}, {"platform", nullptr}, {"current", false}, {"last_seen", nullptr}}},
  };
  // Going through dump and parse gives a plain json, whose objects compare without regard to key
  // order. This loop therefore checks values, and the text comparison after it checks the order.
  for (const Case& c : cases) EXPECT_EQ(json::parse(mp::device_row(c.element).dump()), c.row) << c.what;
  EXPECT_EQ(mp::device_row(cases[0].element).dump(), R"({"id":"d1","name":"Ada's laptop","platform":"linux","current":true,"last_seen":"2026-01-01T10:00:00Z"})")
      << "the keys in their order";
  // Characters, not bytes: a two-byte letter at position 64 is cut whole.
  const std::string long_name = std::string(63, 'x') + "\xd0\x96" + "yy";
  // The name is 63 + 1 + 2 = 66 characters. The first 64 take 65 bytes, so a cut at 64 bytes would
  // leave half of the two-byte letter and break the UTF-8.
  EXPECT_EQ(mp::device_row(json{{"name", long_name}})["name"], std::string(63, 'x') + "\xd0\x96");
  EXPECT_EQ(mp::device_row(json{{"name", cyrillic}})["name"], std::string(64, 'x'));
}

TEST(AccountRules, AccountViewTakesValuesAsGivenAndWordsOnlyWhenExact) {
  // Username is left out to show that a missing value becomes null. "Everyone" has a capital,
  // "friends" is not accepted for discovery and calls is a number, so these three turn into null
  // while the exact words pass. The text "yes" is not a boolean, so pin_set is null too.
  const json me = {{"id", kAda},
                   {"displayName", "Ada"},
                   {"nameTone", 3},
                   {"privacy",
                    {{"lastSeen", "contacts"}, {"photo", "Everyone"}, {"about", "nobody"}, {"calls", 1},
                     {"groups", "same"}, {"discovery", "friends"}}},
                   {"pinSet", "yes"}};
  const auto view = mp::account_view(me, json{{"not", "a list"}}, 1234);
  EXPECT_EQ(view["id"], kAda);
  EXPECT_EQ(view["name"], "Ada");
  EXPECT_TRUE(view["username"].is_null());
  EXPECT_EQ(view["tone"], 3);
  EXPECT_EQ(view["devices"], nlohmann::ordered_json::array()) << "an answer that is not a list gives no rows";
  // Comparing the dumped text pins the order of the six privacy keys, and shows that a refused
  // word keeps its key with null instead of dropping out.
  EXPECT_EQ(view["privacy"].dump(),
            R"({"lastSeen":"contacts","photo":null,"about":"nobody","calls":null,"groups":"same","discovery":null})");
  EXPECT_TRUE(view["pin_set"].is_null());
  EXPECT_EQ(view["kept_bytes"], 1234);
  // The view is an ordered json, so iterating gives the keys as they were inserted. The last two,
  // version and build, come from neither argument: the view adds them itself.
  std::vector<std::string> keys;
  for (auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "username", "tone", "devices", "privacy", "pin_set",
                                            "kept_bytes", "version", "build"}));
  // A real false must stay false. Null means that the record gave no usable answer, which is a
  // different thing from no PIN being set.
  EXPECT_EQ(mp::account_view(json{{"pinSet", false}}, json::array(), 0)["pin_set"], false);
}

TEST(AccountRules, DataSizeCountsFilesSixLevelsDownAndNoLinks) {
  melvok_test::TempDir dir;
  const auto root = dir.path();
  write_bytes(root / "a.bin", 10);
  write_bytes(root / "files" / "b.bin", 100);
  // Builds root/d1/d2/d3/d4/d5/d6, so a file placed in it sits exactly at the deepest level that
  // counts.
  std::filesystem::path deep = root;
  for (int level = 1; level <= 6; ++level) deep /= "d" + std::to_string(level);
  write_bytes(deep / "counted.bin", 1000);        // six folders below: counted
  write_bytes(deep / "d7" / "not.bin", 100000);   // seven folders below: not counted
  // This file lies beside the temporary folder, not in it, so its 50000 bytes could enter the sum
  // only by following link.bin.
  write_bytes(dir.path().parent_path() / (dir.path().filename().string() + "-big"), 50000);
  std::filesystem::create_symlink(dir.path().parent_path() / (dir.path().filename().string() + "-big"),
                                  root / "link.bin");
  // Following this link would count b.bin a second time and give 1210.
  std::filesystem::create_directory_symlink(root / "files", root / "files-link");
  // 10 + 100 + 1000 = 1110. The file sizes differ so much that a wrong sum shows which entry
  // slipped in: 51110 would mean the file link, 101110 the seventh level.
  EXPECT_EQ(mp::data_size(root, 0), 1110u);
  // A folder that does not exist has size 0 and is not an error.
  EXPECT_EQ(mp::data_size(root / "missing", 0), 0u);
  // The link's target is outside the temporary folder, so the test removes it by hand.
  std::filesystem::remove(dir.path().parent_path() / (dir.path().filename().string() + "-big"));
}

// A valid name starts with a small ASCII letter, goes on with small letters, digits or
// underscores, and has at most 32 characters. A single letter passes: a minimum length is not part
// of this rule, and username_check reports "short" separately.
TEST(AccountRules, UserNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"", false},          {"a", true},        {"abc_9", true},        {std::string(32, 'a'), true},
      {std::string(33, 'a'), false}, {"9abc", false}, {"_abc", false}, {"Abcd", false},
      {"ab.cd", false},     {"ab-cd", false},   {"ab cd", false},       {"\xc3\xa9tienne", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mp::username_valid(c.name), c.valid) << c.name;
}

// A code is the prefix, the id of the person who shows it, the id of the one who scans it, and the
// digits, joined by colons. No answer means the code matches. A text of the wrong form is
// "invalid", a well-formed code with other ids is "other", and the right ids with different digits
// are a "mismatch".
TEST(AccountRules, ScannedSafetyCodes) {
  const std::string good = mp::safety_code_text(kSam, kAda, kDigits);
  EXPECT_EQ(good, "melvok-sn1:" + kSam + ":" + kAda + ":" + kDigits);
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> answer;
  };
  // Replacing a digit keeps the length at 60, so this case can fail only for the letter, not for
  // the count.
  std::string one_letter = kDigits;
  one_letter[30] = 'a';
  // Changes the last digit from 5 to 9. The code keeps its valid form and ids, so the comparison
  // of the digits has to find the difference.
  std::string other_digits = kDigits;
  other_digits[59] = '9';
  std::string upper = kSam;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The white space case ends in a three-byte Unicode space, so trimming ASCII blanks alone would
  // not be enough. Ids compare exactly: the same id in capitals counts as another person.
  const Case cases[] = {
      {"the other side's code", good, std::nullopt},
      {"white space and line breaks around it", " \n\t" + good + "\r\n\xe2\x80\x83", std::nullopt},
      {"a fifth part", good + ":1", "invalid"},
      {"59 digits", "melvok-sn1:" + kSam + ":" + kAda + ":" + kDigits.substr(1), "invalid"},
      {"a letter among the digits", "melvok-sn1:" + kSam + ":" + kAda + ":" + one_letter, "invalid"},
      {"another prefix", "melvok-sn2:" + kSam + ":" + kAda + ":" + kDigits, "invalid"},
      {"no code at all", "https://example.org", "invalid"},
      {"own code (own id first)", mp::safety_code_text(kAda, kSam, kDigits), "other"},
      {"the person's id in capitals", mp::safety_code_text(upper, kAda, kDigits), "other"},
      {"other digits", mp::safety_code_text(kSam, kAda, other_digits), "mismatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(mp::safety_code_judge(c.text, kSam, kAda, kDigits), c.answer) << c.what;
}

TEST(AccountRules, VerifySyncDecisions) {
  EXPECT_EQ(mp::verify_sync_op(kSam, true, 5, kDigits, 5),
            (json{{"op", "verify"}, {"id", kSam}, {"t", 5}, {"at", 5}, {"sn", kDigits}}));
  // When the mark is taken back, "at" and "sn" are left out rather than sent as 0 and an empty
  // text. The 9 shows that "t" comes from the last argument; in the case before, both times are 5.
  EXPECT_EQ(mp::verify_sync_op(kSam, false, 0, "", 9), (json{{"op", "verify"}, {"id", kSam}, {"t", 9}}));
  const json history = {{"users", {{{"id", kSam}, {"verifiedAt", 42}}, {{"id", kAda}, {"verifiedAt", nullptr}}}}};
  EXPECT_EQ(mp::verified_at_of(history, kSam), 42);
  // A null stamp and a history without a users list both read as not verified, never as time 0.
  EXPECT_EQ(mp::verified_at_of(history, kAda), std::nullopt);
  EXPECT_EQ(mp::verified_at_of(json::object(), kAda), std::nullopt);
}

TEST(AccountRules, ProfileKeyAskWaitsAnHourOnTheProcessClock) {
  // The manual clock goes in before the gate is reset, so the hour is measured by a clock that the
  // test moves itself.
  auto manual = std::make_shared<melvok_desktop::ManualClock>();
  melvok_desktop::set_clock(manual);
  mp::test_hooks::own_key_ask_gate_reset();
  EXPECT_TRUE(mp::own_key_ask_gate_take()) << "the first ask of a run goes";
  // One millisecond short of 3'600'000. The refused try does not restart the wait, since a single
  // millisecond more opens the gate.
  manual->advance(3'599'999);
  EXPECT_FALSE(mp::own_key_ask_gate_take());
  manual->advance(1);
  EXPECT_TRUE(mp::own_key_ask_gate_take()) << "an hour later";
  // A successful take starts a new hour at once.
  EXPECT_FALSE(mp::own_key_ask_gate_take());
  // The gate and the clock are shared by the whole process, so both are put back for the tests
  // that run after this one.
  mp::test_hooks::own_key_ask_gate_reset();
  melvok_desktop::set_clock(nullptr);
}
