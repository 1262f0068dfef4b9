// The contact list's rules over a History, the searches' text rules (user names typed into
// the find line, phone numbers, contact links in pasted texts) and the filing of a
// conversation of two; no service.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/chat_list.hpp"
#include "chat/names.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"
#include "people/contact_links.hpp"
#include "people/contacts.hpp"
#include "people/discovery.hpp"
#include "people/person_records.hpp"

namespace {

namespace mp = melvok_desktop::people;
using nlohmann::json;

const std::string kOwn = "00000000-0000-4000-8000-000000000000";
const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
// Upper-case hex digits still make a valid id; byte order puts this one before the lower-case ids,
// which the sorting tests rely on.
const std::string kC = "CCCCCCCC-0000-4000-8000-000000000003";
const std::string kD = "dddddddd-0000-4000-8000-000000000004";
const std::string kChat = "eeeeeeee-0000-4000-8000-000000000005";

// Keeps the order of the list and drops the names, so that one comparison covers both who is
// listed and where.
std::vector<std::string> ids_of(const std::vector<std::pair<std::string, std::string>>& list) {
  std::vector<std::string> out;
  for (const auto& [id, name] : list) out.push_back(id);
  return out;
}

TEST(PeopleList, ListsNamedPeopleWithUuidIdsSortedByLowerCasedNameKeepingTies) {
  // Besides the good entries there is one id a character short, one with a letter that is not hex,
  // one with a digit where a dash belongs, one that is a number, and an entry that is no object.
  // Each is skipped without spoiling the rest.
  const json history = {{"users",
                         {{{"id", kOwn}, {"displayName", "Me"}},
                          {{"id", kA}, {"displayName", "bert"}},
                          {{"id", kB}, {"alias", ""}},                          // no name at all
                          {{"id", kC}, {"alias", ""}, {"username", "Bert"}},    // same name, other case
                          {{"id", kD}, {"displayName", "\xC3\x89mile"}},         // "Émile" after ASCII names
                          {{"id", "aaaaaaaa-0000-4000-8000-00000000000"}, {"displayName", "Short"}},
                          {{"id", "gaaaaaaa-0000-4000-8000-000000000001"}, {"displayName", "Letter g"}},
                          {{"id", "aaaaaaaa00000-4000-8000-000000000001"}, {"displayName", "No dash"}},
                          {{"id", 7}, {"displayName", "Number"}},
                          "not an object",
                          {{"id", "ffffffff-0000-4000-8000-000000000006"}, {"alias", " "}, {"displayName", "Zed"}}}}};
  const auto list = mp::people_list(history, kOwn);
  // The single space sorts before letters. "bert" and "Bert" are equal once lower-cased and keep
  // their History order, and the first byte of the accented name, C3, comes after all ASCII.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"ffffffff-0000-4000-8000-000000000006", kA, kC, kD}));
  EXPECT_EQ(list[0].second, " ") << "an alias of one space is a name";
  EXPECT_EQ(list[2].second, "Bert");
  // Without a session nobody is left out.
  EXPECT_EQ(mp::people_list(history, "").size(), 5u);
}

TEST(ContactRows, CarryUserNameToneChatAndAddedAndLeaveOutChatsTheDuressViewHides) {
  // Ada has a group before her direct conversation, and Bo has two direct records of which the
  // first has a numeric id. The contacts hold a number that must be ignored.
  json history = {{"users",
                   {{{"id", kA}, {"displayName", "Ada"}, {"username", "ada"}, {"nameTone", 7}},
                    {{"id", kB}, {"displayName", "Bo"}, {"username", ""}, {"nameTone", 3.5}}}},
                  {"contacts", {kB, 5}},
                  {"conversations",
                   {{{"id", "g1"}, {"kind", "group"}, {"peerUserId", kA}},
                    {{"id", kChat}, {"kind", "direct"}, {"peerUserId", kA}},
                    {{"id", 12}, {"kind", "direct"}, {"peerUserId", kB}},
                    {{"id", "later"}, {"kind", "direct"}, {"peerUserId", kB}}}}};
  const auto rows = mp::contact_rows_of(history, kOwn);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(mp::contact_json(rows[0]).dump(), R"({"id":")" + kA + R"(","name":"Ada","username":"ada","tone":7,"chat":")" +
                                                  kChat + R"(","added":false})")
      << "the row's keys in their order";
  // An empty user name counts as none, and a tone of 3.5 is no whole number and becomes 0.
  EXPECT_EQ(rows[1].username, std::nullopt);
  EXPECT_EQ(rows[1].tone, 0);
  EXPECT_EQ(rows[1].chat, std::nullopt) << "a direct record with a numeric id decides: none";
  EXPECT_TRUE(rows[1].added);
  // The search stops at the first direct record for the person; the usable record "later" behind
  // it is not reached.
  EXPECT_EQ(mp::chat_of_two(history, kB), std::nullopt);

  melvok_desktop::chat::duress_enter({"some-other-chat"});
  const auto hidden = mp::contact_rows_of(history, kOwn);
  melvok_desktop::chat::duress_leave();
  EXPECT_EQ(hidden[0].chat, std::nullopt);
  // The same History gives the chat again once the view is left, so hiding happens while reading
  // and changes nothing stored.
  EXPECT_EQ(mp::contact_rows_of(history, kOwn)[0].chat, kChat);
}

TEST(UserRow, NeedsAUuidIdAndTakesOnlyTonesOneToSeven) {
  // An object with a bad id and a value that is no object end in the same error, so the caller has
  // one case to handle.
  EXPECT_EQ(mp::user_row(json{{"id", "x"}}).error(), "the server's answer names nobody");
  EXPECT_EQ(mp::user_row(json::array()).error(), "the server's answer names nobody");
  struct Case {
    json tone;
    int want;
  };
  // Whole numbers from 1 to 7 are kept. The neighbours 0 and 8, a negative, a fraction and a digit
  // given as text all become 0 without failing the row.
  for (const Case& c : {Case{8, 0}, Case{0, 0}, Case{-1, 0}, Case{3.5, 0}, Case{7, 7}, Case{1, 1}, Case{"3", 0}}) {
    auto row = mp::user_row(json{{"id", kA}, {"displayName", "  "}, {"username", "ada"}, {"nameTone", c.tone}});
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->tone, c.want) << c.tone.dump();
    EXPECT_EQ(row->name, "ada") << "a blank shown name gives the user name";
  }
  auto bare = mp::user_row(json{{"id", kA}});
  ASSERT_TRUE(bare);
  // With neither a shown name nor a user name the row still gets a name, a fixed one, while
  // username stays null.
  EXPECT_EQ(mp::user_row_json(*bare).dump(), R"({"id":")" + kA + R"(","name":"Melvok user","username":null,"tone":0})");
}

// The last argument chooses between adding to the list (true) and replacing it (false). The
// returned flag tells whether the stored list differs afterwards.
TEST(ContactsSet, KeepsUuidIdsOnceSortedAndReportsOnlyChanges) {
  json history = {{"contacts", {kB, 3, "not-a-uuid"}}};
  // The repeated kA is stored once, "nope" is refused as no id, kB was there already, and the
  // stored 3 is dropped because it is no text.
  EXPECT_TRUE(mp::contacts_set(history, {kA, kA, "nope", kB}, true));
  EXPECT_EQ(history["contacts"], json({kA, kB, "not-a-uuid"})) << "kept entries are not tested, only sorted";
  EXPECT_FALSE(mp::contacts_set(history, {kA}, true));
  // Replacing throws out what was kept before, "not-a-uuid" included, and leaves just the two ids
  // given.
  EXPECT_TRUE(mp::contacts_set(history, {kC, kA}, false));
  EXPECT_EQ(history["contacts"], json({kC, kA})) << "byte order: upper case before lower case";
  EXPECT_TRUE(mp::contacts_set(history, {}, false));
  EXPECT_EQ(history["contacts"], json::array());
  // Emptying an empty list is no change, so the History need not be saved for it.
  EXPECT_FALSE(mp::contacts_set(history, {}, false));
}

TEST(StoredNames, AnAliasAloneIsNoStoredName) {
  const json history = {{"users",
                         {{{"id", kA}, {"displayName", ""}, {"username", "anna"}},
                          {{"id", kB}, {"alias", "Bobby"}},
                          {{"id", kB}, {"displayName", "Later"}}}}};
  // The empty displayName is passed over and the user name taken in its place.
  EXPECT_EQ(melvok_desktop::chat::stored_name_of(history, kA), "anna");
  EXPECT_EQ(melvok_desktop::chat::stored_name_of(history, kB), "") << "later entries of the id are not looked at";
  // kA has a stored name and "x" is no id, so both drop out. kC has no entry at all and counts as
  // unnamed. The order given is kept, and so is the repeated kB.
  EXPECT_EQ(mp::unnamed_contact_ids(history, {kA, kB, "x", kC, kB}), (std::vector<std::string>{kB, kC, kB}));
}

TEST(FindName, IsTrimmedUnprefixedLowerCasedOrRefused) {
  struct Case {
    std::string typed;
    std::optional<std::string> want;
  };
  // The first case has an em space in front, so trimming covers more than ASCII blanks. One or two
  // dots alone are refused but three pass, 32 characters are the longest name, and an at sign is
  // taken off only at the front.
  const std::vector<Case> cases = {
      {" \xE2\x80\x83@@Ada.Lovelace_1 \n", "ada.lovelace_1"},
      {"@", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"...", "..."},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(33, 'a'), std::nullopt},
      {"ada!", std::nullopt},
      {"a da", std::nullopt},
      {"\xC3\x89mile", std::nullopt},
      {"a@b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mp::find_name(c.typed), c.want) << c.typed;
}

TEST(ContactCard, CutsTheNameToAHundredCharacters) {
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";  // 150 characters, 300 bytes
  const json card = mp::contact_card(kA, name);
  // A hundred characters of two bytes each are 200 bytes. A cut counted in bytes would leave only
  // 50 characters, and at an odd length it would split one in two.
  const std::string cut = name.substr(0, 200);
  // The cut name appears twice in the card, as its text and inside the contact, and both must be
  // the short one.
  EXPECT_EQ(card, json({{"v", 1}, {"type", "contact"}, {"text", cut}, {"contact", {{"name", cut}, {"userId", kA}}}}));
}

TEST(PhoneKept, KeepsPlusAndDigitsAndRefusesWhatCannotBeANumber) {
  struct Case {
    std::string typed;
    std::string kept;
    std::string word;
  };
  // A leading 00 is read as a plus. After the plus come 8 to 15 digits, the first of them not 0.
  // Without a plus, six digits or more give "no_country" and five give "invalid"; a plus anywhere
  // but once at the front is invalid.
  const std::vector<Case> cases = {
      {"+49 (151) 123-45.678", "+4915112345678", ""},
      {"0049 151 12345678", "+4915112345678", ""},
      {"+49151123456 call me", "+49151123456", ""},
      {"0151 1234567", "", "no_country"},
      {"123456", "", "no_country"},
      {"12345", "", "invalid"},
      {"+1234567", "", "invalid"},
      {"+12345678", "+12345678", ""},
      {"+" + std::string(15, '9'), "+" + std::string(15, '9'), ""},
      {"+" + std::string(16, '9'), "", "invalid"},
      {"+0123456789", "", "invalid"},
      {"1+23456789", "", "invalid"},
      {"+", "", "invalid"},
      {"++12345678", "", "invalid"},
      {"no digits", "", "invalid"},
      {"\xD9\xA1\xD9\xA2\xD9\xA3", "", "invalid"},  // other digits are dropped
  };
  for (const Case& c : cases) {
    // Just one of the two fields is filled in each case: the kept number, or the word that says
    // why there is none.
    const mp::PhoneKept got = mp::phone_kept(c.typed);
    EXPECT_EQ(got.kept, c.kept) << c.typed;
    EXPECT_EQ(got.word, c.word) << c.typed;
  }
}

TEST(PhoneHash, IsTheSha256OfTheKeptTextInLowerCaseHex) {
  // sha256("abc") from FIPS 180-2, appendix B.1.
  EXPECT_EQ(mp::phone_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The plus form and the 00 form must end in the same text and so in the same hash; otherwise a
  // person would be found by one spelling and not by the other.
  EXPECT_EQ(mp::phone_hash(mp::phone_kept("+49 151 12345678").kept), mp::phone_hash(mp::phone_kept("004915112345678").kept));
}

TEST(ContactTokenFind, TakesAWholeTokenBetweenAcceptedNeighbours) {
  const std::string web = "https://melvok.app/c#";
  // Sixteen characters, with the underscore and the dash among them, are the shortest token the
  // cases accept.
  const std::string t16 = "abcdefghij_-0123";
  // Thirty-two characters are the longest; one more is refused as a whole and not cut down to a
  // valid token.
  const std::string t32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {web + t16, t16},
      {"see (" + web + t32 + ")", t32},
      {"<" + web + t16 + ">", t16},
      {"link:" + web + t16 + ", thanks", t16},
      {"\"" + web + t16 + "\".", t16},
      {"x" + web + t16, std::nullopt},
      {"HTTPS://melvok.app/c#" + t16, std::nullopt},
      {"https://MELVOK.app/c#" + t16, std::nullopt},
      {web + t16.substr(1), std::nullopt},
      {web + t32 + "6", std::nullopt},
      {web + t16 + "?", std::nullopt},
      {web + t16 + "&a=1", std::nullopt},
      {"melvok://contact?t=" + t16 + "&src=qr", t16},
      {"melvok://contact?t=" + t16, t16},
      {"x" + web + t16 + " then melvok://contact?t=" + t32, t32},
      {web + "short " + web + t16, std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mp::contact_token_find(c.text, web), c.want) << c.text;
}

TEST(ContactIdsRead, KeepsTheFirstFiveThousandUuidUserIdsInOrder) {
  json answer = json::array();
  // This entry and the bare text after it are not usable; they are skipped and do not count
  // towards the five thousand.
  answer.push_back({{"userId", "nope"}});
  answer.push_back(json(kA));
  for (int i = 0; i < 7000; ++i) {
    // An id has 36 characters, and the last place is for the terminating zero that snprintf
    // writes.
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
    answer.push_back({{"userId", id}, {"addedAt", "2026-01-01T00:00:00Z"}});
  }
  const auto ids = mp::contact_ids_read(answer);
  ASSERT_EQ(ids.size(), 5000u);
  EXPECT_EQ(ids.front(), "00000000-0000-4000-8000-000000000000");
  // Counting starts at 0, so the five-thousandth id is number 4999, which is 1387 in hex.
  EXPECT_EQ(ids.back(), "00001387-0000-4000-8000-000000000000");
  EXPECT_TRUE(mp::contact_ids_read(json::object()).empty());
}

TEST(ChatOfTwoFile, AddsTheRecordOrShowsTheOneWithTheIdAgain) {
  json history = json::object();
  // The time given becomes both lastAt and deskSeenAt, with unread at 0, so a new conversation
  // starts out as already seen.
  mp::chat_of_two_file(history, kChat, kA, "Ada", std::string("ada"), 1234);
  EXPECT_EQ(history["conversations"], json::parse(R"([{"id":")" + kChat + R"(","kind":"direct","peerUserId":")" + kA +
                                                  R"(","lastText":"","lastAt":1234,"unread":0,"deskSeenAt":1234}])"));
  EXPECT_EQ(history["users"], json::parse(R"([{"id":")" + kA + R"(","displayName":"Ada","username":"ada"}])"));

  // A record with this id exists, so no second one is added. hiddenAt is cleared to show it again
  // and the missing peer is filled in, while its kind stays as it was.
  json kept = {{"conversations", {{{"id", kChat}, {"kind", "group"}, {"hiddenAt", 99}}}}};
  mp::chat_of_two_file(kept, kChat, kA, "Ada", std::nullopt, 5);
  ASSERT_EQ(kept["conversations"].size(), 1u);
  EXPECT_EQ(kept["conversations"][0], json({{"id", kChat}, {"kind", "group"}, {"hiddenAt", nullptr}, {"peerUserId", kA}}));

  json other = {{"conversations", {{{"id", kChat}, {"peerUserId", kB}}}}};
  mp::chat_of_two_file(other, kChat, kA, "Ada", std::nullopt, 5);
  EXPECT_EQ(other["conversations"][0]["peerUserId"], kB) << "a peer already there stays";

  json untouched = json::object();
  // A conversation id that is no uuid stops the filing before anything is written; not even the
  // person's users entry appears.
  mp::chat_of_two_file(untouched, "not-a-uuid", kA, "Ada", std::nullopt, 5);
  EXPECT_EQ(untouched, json::object());
}

}  // namespace

// ---- The reply shapes the page reads, from a seeded History: compact texts byte for byte ----

namespace contract {

namespace md = melvok_desktop;

const std::string kAda = "0b8c1d2e-0000-4000-8000-00000000a11a";
const std::string kBen = "0b8c1d2e-0000-4000-8000-00000000b0b0";
const std::string kKim = "0b8c1d2e-0000-4000-8000-00000000c0c0";
const std::string kMe = "0b8c1d2e-0000-4000-8000-00000000eeee";
const std::string kDirect = "11111111-0000-4000-8000-000000000001";

// A seeded computer without a service. Members are built in the order they are declared, so dir
// comes before layout and store before keys, and all of them are ready when the constructor's body
// saves the History.
struct Device {
  Device() {
    // The storage key and the session go into the store first, because history_save works with the
    // keys made from it.
    store.put(md::kEntryStorageKey, std::string(64, 'c'));
    store.put(md::kEntrySession, md::service::session_to_json({kMe, "22222222-0000-4000-8000-000000000001", "a", "r"}));
    // The people differ in what they have: Ben an alias beside his own name, Ada a direct
    // conversation, Kim only a user name and no place among the contacts. kMe is the session's own
    // person.
    const json h = {{"users",
                     {{{"id", kMe}, {"displayName", "Me"}},
                      {{"id", kBen}, {"alias", "Ben <work>"}, {"displayName", "Benjamin"}, {"nameTone", 4}},
                      {{"id", kAda}, {"displayName", "Ada"}, {"username", "ada_l"}, {"nameTone", 2}},
                      {{"id", kKim}, {"username", "kim"}}}},
                    {"contacts", {kAda, kBen}},
                    {"conversations", {{{"id", kDirect}, {"kind", "direct"}, {"peerUserId", kAda}}}}};
    EXPECT_TRUE(md::messages::history_save(layout, keys, h, messenger.history));
  }
  melvok_test::TempDir dir;
  md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  md::service::KeyStore keys = store.keys();
  md::messages::Messenger messenger;
};

// Line ends at the end of the file are taken off because dump() writes none; everything else has
// to match byte for byte. A missing file gives an empty text, so the comparison fails as well.
std::string file_text(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  EXPECT_TRUE(in) << name << " is missing";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Holds the replies to stored files, so a change in a key, its order or a null shows up here.
// Whoever changes a reply on purpose has to change its file and the page that reads it too.
TEST(ContactReplies, ContractFiles) {
  Device d;
  auto people = mp::people_reply(d.messenger, d.layout, d.keys);
  ASSERT_TRUE(people) << people.error();
  EXPECT_EQ(people->dump(), file_text("people.json"));

  auto contacts = mp::contacts_reply(d.messenger, d.layout, d.keys);
  ASSERT_TRUE(contacts) << contacts.error();
  EXPECT_EQ(contacts->dump(), file_text("contacts.json"));

  // A person found by code, link or number whom this account knows under another name.
  auto row = mp::user_row(json{{"id", kBen}, {"displayName", "Ben"}, {"username", "ben_b"}, {"nameTone", 4}});
  ASSERT_TRUE(row);
  // This row is built from the given answer alone. person_found below also gets the messenger and
  // the layout, and so can take in what the seeded History knows about Ben.
  EXPECT_EQ(mp::user_row_json(*row).dump(), file_text("contact_find.json"));
  auto found = mp::person_found(d.messenger, d.layout, d.keys, *row);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->dump(), file_text("find_reply.json"));

  // The reply is made from a given token, so link and rows come out the same on every run and can
  // be compared with a file.
  auto mine = mp::contact_mine_reply("q9Xz-3Lm_Pw7RtYb2Nc8Vg");
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(mine->dump(), file_text("contact_mine.json"));
}

}  // namespace contract
