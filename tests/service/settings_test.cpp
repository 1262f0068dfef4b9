// The settings file: its written form, the strict reader's fall-backs, atomic replacement,
// and the settings lock that keeps concurrent changes from undoing one another.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "service/settings.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace melvok_desktop::service;
using melvok_test::TempDir;

namespace {

// The POSIX calls with the same names are written ::read and ::write further down, which selects
// the global functions over these helpers.
std::string read(const fs::path& p) { return melvok_test::file_read(p); }
void write(const fs::path& p, const std::string& text) { melvok_test::file_write(p, text); }
using melvok_test::part_files;

}  // namespace

// The literal pins the defaults as well as the form: unset numbers are written as null, not left
// out, and the notice level starts as "name". A field added, renamed or moved in the writer
// changes this text.
TEST(SettingsFile, FreshRecordHasTheFixedFormAndOrder) {
  const std::string text = settings_to_json(Settings{});
  EXPECT_EQ(text,
            "{\"notice\":\"name\",\"read_receipts\":false,\"calls_seen_at\":0,\"lock_on\":false,\"lock_after\":0,"
            "\"no_link_previews\":false,\"no_spelling\":false,\"no_typing\":false,\"no_stay\":false,\"stay_told\":false,"
            "\"screen_hidden\":false,\"no_radio_tones\":false,\"no_radio_sound\":false,\"no_radio_headset\":false,"
            "\"radio_tap\":false,\"style\":\"\",\"text_size\":null,\"look\":\"\",\"ground\":\"\",\"ground_blur\":null,"
            "\"ground_dim\":null,\"ground_chats\":{},\"ground_match\":false,\"lang\":\"\",\"call_mic\":\"\",\"call_speaker\":\"\"}");
}

// The values differ from the defaults, so a field that the writer or the reader forgets shows up
// as a difference. Several sit at an edge: a negative time, the largest unsigned 64-bit number,
// and 0 and 255 as the ends of 8 bits. The blur of 0 must come back as a set value, not as unset.
TEST(SettingsFile, EveryFieldSurvivesARoundTrip) {
  Settings s;
  s.notice = NoticeLevel::none;
  s.read_receipts = s.lock_on = s.no_link_previews = s.no_spelling = s.no_typing = s.no_stay = s.stay_told = true;
  s.screen_hidden = s.no_radio_tones = s.no_radio_sound = s.no_radio_headset = s.radio_tap = s.ground_match = true;
  s.calls_seen_at = -1'700'000'000'123;
  s.lock_after = 18'446'744'073'709'551'615ull;
  s.style = "dark";
  s.text_size = 17;
  s.look = "sea";
  s.ground = "dunes \"quoted\" \\ \u00e9\n";
  s.ground_blur = 0;
  s.ground_dim = 255;
  // "b" goes in before "a", so the order checked below cannot come from the order of insertion.
  s.ground_chats["b"] = ChatGround{"stars", 4, std::nullopt};
  s.ground_chats["a"] = ChatGround{"", std::nullopt, 9};
  s.lang = "de";
  s.call_mic = "mic-1";
  s.call_speaker = "spk-2";
  const std::string text = settings_to_json(s);
  auto back = settings_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // Conversation ids in ascending byte order.
  EXPECT_NE(text.find("\"ground_chats\":{\"a\":{\"key\":\"\",\"blur\":null,\"dim\":9},\"b\":{\"key\":\"stars\",\"blur\":4,\"dim\":null}}"),
            std::string::npos);
}

// Keys that are absent keep their defaults, and unknown ones are skipped whatever they contain. An
// array is read by position and may stop early: ["none",true,5] sets the notice level, the read
// receipts and the time of the calls, and leaves the rest alone.
TEST(SettingsFile, ReaderTakesPartialAndOtherForms) {
  struct Case {
    const char* text;
    std::function<bool(const Settings&)> check;
  } cases[] = {
      {R"({"notice":"full"})", [](const Settings& s) { return s.notice == NoticeLevel::full && s == [] { Settings d; d.notice = NoticeLevel::full; return d; }(); }},
      {R"({"lock_on":true,"unknown":{"deep":[1,2,{"x":null}]}})", [](const Settings& s) { return s.lock_on; }},
      {R"(  {"lang":"fr"}  )", [](const Settings& s) { return s.lang == "fr"; }},
      {R"(["none",true,5])", [](const Settings& s) { return s.notice == NoticeLevel::none && s.read_receipts && s.calls_seen_at == 5 && !s.lock_on; }},
      {R"({"ground_chats":{"c1":["k",1,2],"c2":{},"c3":{"key":"z","extra":1}}})",
       [](const Settings& s) {
         // A background takes the same liberties as the whole record: "c1" is given by position,
         // "c2" is empty and equals a default background, and "c3" carries an unknown key.
         return s.ground_chats.at("c1") == ChatGround{"k", 1, 2} && s.ground_chats.at("c2") == ChatGround{} &&
                s.ground_chats.at("c3").key == "z";
       }},
      {R"({"text_size":null,"ground_blur":255,"calls_seen_at":-5})", [](const Settings& s) { return !s.text_size && s.ground_blur == 255 && s.calls_seen_at == -5; }},
  };
  for (const auto& c : cases) {
    auto s = settings_from_json(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_TRUE(c.check(*s)) << c.text;
  }
}

// One bad member spoils the whole record. {"text_size":300,"lock_on":true} does not keep lock_on;
// everything falls back to the defaults, so no half-read state reaches the program.
TEST(SettingsFile, MalformedFilesGiveTheDefaults) {
  const char* cases[] = {
      "",                                              // empty
      "{\"notice\":\"full\"",                          // truncated
      "{\"notice\":\"full\",\"lock_on\":tr",           // truncated in a value
      "{\"lock_after\":1,\"lock_after\":2}",           // key given twice
      "{\"lock_on\":true,\"lock_on\":true}",           // twice, same value
      "{\"ground_chats\":{\"c\":{\"key\":\"a\",\"key\":\"b\"}},\"lock_on\":true}",  // twice inside a background
      "{\"text_size\":300,\"lock_on\":true}",          // out of range for 8 bits
      "{\"text_size\":-1}",
      "{\"text_size\":14.0}",                          // a fraction for an integer
      "{\"lock_after\":-1}",
      "{\"calls_seen_at\":9223372036854775808}",       // past the signed range
      "{\"calls_seen_at\":1e3}",
      "{\"notice\":\"all\",\"lock_on\":true}",         // not one of the three words
      "{\"notice\":null}",
      "{\"style\":null,\"lock_on\":true}",             // null for a text
      "{\"lock_on\":\"true\"}",                        // wrong type
      "{\"lock_on\":1}",
      "{\"ground_chats\":null}",
      "{\"ground_chats\":[]}",
      "{\"ground_chats\":{\"c\":\"k\"}}",              // member neither object nor array
      "{\"ground_chats\":{\"c\":[\"k\",1,2,3]}}",
      "{\"ground_chats\":{\"c\":{\"blur\":256}}}",
      "{\"lock_on\":true} x",                          // text after the object
      "{\"lock_on\":true}{}",
      "{\"lock_on\":true,}",
      "// comment\n{\"lock_on\":true}",
      "\"just a text\"",
      "[\"name\",false,0,true,0,false,false,false,false,false,false,false,false,false,false,\"\",null,\"\",\"\",null,null,{},false,\"\",\"\",\"\",\"extra\"]",
      "{\"lang\":\"\xff\"}",                           // not UTF-8
  };
  TempDir dir;
  for (const char* text : cases) {
    EXPECT_FALSE(settings_from_json(text)) << text;
    // The same text now goes through a real file. Loading reports no error but returns the
    // defaults, and it must not write them back, or the user's damaged file would be lost.
    write(dir.path() / kSettingsFile, text);
    EXPECT_EQ(settings_load(dir.path()), Settings{}) << text;
    EXPECT_EQ(read(dir.path() / kSettingsFile), text) << "the unusable file stays as it is";
  }
  std::string deep(200, '[');
  EXPECT_FALSE(settings_from_json(deep + std::string(200, ']')));
}

// Loading from a folder that does not exist is no error, and saving creates both missing levels.
// No partial file may remain beside the finished one.
TEST(SettingsFile, MissingFileGivesDefaultsAndSaveMakesFolders) {
  TempDir dir;
  const fs::path data = dir.path() / "a" / "b";
  EXPECT_EQ(settings_load(data), Settings{});
  EXPECT_EQ(settings_load(data).notice, NoticeLevel::name);
  Settings s;
  s.lang = "it";
  ASSERT_TRUE(settings_save(data, s));
  EXPECT_EQ(settings_load(data).lang, "it");
  EXPECT_TRUE(part_files(data).empty());
  struct stat st{};
  ASSERT_EQ(::stat((data / kSettingsFile).c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits: only the owner may read or write
  // the settings.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A change reads the record, alters it and writes it back whole. Known values such as the notice
// level survive that, while an unknown key has no place in Settings and is lost.
TEST(SettingsFile, UnknownKeyIsDroppedAtTheNextSave) {
  TempDir dir;
  write(dir.path() / kSettingsFile, R"({"notice":"none","future_key":[1]})");
  ASSERT_TRUE(settings_change(dir.path(), [](Settings& s) {
    s.no_stay = true;
    return true;
  }));
  const std::string text = read(dir.path() / kSettingsFile);
  EXPECT_EQ(text.find("future_key"), std::string::npos);
  EXPECT_EQ(settings_load(dir.path()).notice, NoticeLevel::none);
  EXPECT_TRUE(settings_load(dir.path()).no_stay);
}

// An id forgets the background of one conversation, and nullopt forgets them all. Both succeed
// when there is nothing to forget.
TEST(SettingsFile, GroundForgetWritesOnlyWhenSomethingGoes) {
  TempDir dir;
  // No file and nothing to forget: no file is made.
  ASSERT_TRUE(ground_forget(dir.path(), std::string("x")));
  ASSERT_TRUE(ground_forget(dir.path(), std::nullopt));
  EXPECT_FALSE(fs::exists(dir.path() / kSettingsFile));

  Settings s;
  s.ground_chats["a"] = ChatGround{"one", {}, {}};
  s.ground_chats["b"] = ChatGround{"two", {}, {}};
  ASSERT_TRUE(settings_save(dir.path(), s));
  const auto before = fs::last_write_time(dir.path() / kSettingsFile);
  // The inode is compared besides the time, because a replaced file normally gets a new inode even
  // when both writes fall within one tick of the file system's clock.
  struct stat st1{};
  ::stat((dir.path() / kSettingsFile).c_str(), &st1);
  ASSERT_TRUE(ground_forget(dir.path(), std::string("A")));  // exact byte match only
  struct stat st2{};
  ::stat((dir.path() / kSettingsFile).c_str(), &st2);
  EXPECT_EQ(st1.st_ino, st2.st_ino) << "the file was replaced";
  EXPECT_EQ(before, fs::last_write_time(dir.path() / kSettingsFile));

  ASSERT_TRUE(ground_forget(dir.path(), std::string("a")));
  EXPECT_EQ(settings_load(dir.path()).ground_chats.size(), 1u);
  ASSERT_TRUE(ground_forget(dir.path(), std::nullopt));
  EXPECT_TRUE(settings_load(dir.path()).ground_chats.empty());
}

// Each thread changes its own part of one shared record. If reading and writing back were not held
// under one lock, a thread could save an older copy of another's field, and that field could end
// below 1000.
TEST(SettingsLock, EightWritersKeepTheLastValueOfEachKey) {
  TempDir dir;
  constexpr int kRounds = 1000;
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    // w is captured by value because the loop goes on counting while the threads run. The
    // references stay valid, since the threads are joined before dir goes away.
    writers.emplace_back([&, w] {
      for (int n = 1; n <= kRounds; ++n) {
        auto r = settings_change(dir.path(), [&](Settings& s) {
          switch (w) {
            case 0: s.calls_seen_at = n; break;
            case 1: s.lock_after = static_cast<std::uint64_t>(n); break;
            case 2: s.style = std::to_string(n); break;
            case 3: s.look = std::to_string(n); break;
            case 4: s.ground = std::to_string(n); break;
            case 5: s.lang = std::to_string(n); break;
            case 6: s.call_mic = std::to_string(n); break;
            // This writer sets two fields in one change, which must arrive together. The last
            // round is 1000, an even number, so lock_on has to end as true.
            default: s.ground_chats["w7"] = ChatGround{std::to_string(n), {}, {}}; s.lock_on = (n % 2) == 0; break;
          }
          return true;
        });
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& t : writers) t.join();
  auto s = settings_from_json(read(dir.path() / kSettingsFile));
  ASSERT_TRUE(s) << "the file is whole";
  const std::string last = std::to_string(kRounds);
  EXPECT_EQ(s->calls_seen_at, kRounds);
  EXPECT_EQ(s->lock_after, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(s->style, last);
  EXPECT_EQ(s->look, last);
  EXPECT_EQ(s->ground, last);
  EXPECT_EQ(s->lang, last);
  EXPECT_EQ(s->call_mic, last);
  EXPECT_EQ(s->ground_chats.at("w7").key, last);
  EXPECT_TRUE(s->lock_on);
  EXPECT_TRUE(part_files(dir.path()).empty());
}

// SIGKILL cannot be caught, so the child gets no chance to tidy up. Whatever moment it hits, the
// file must hold one complete record, either the earlier or the later one.
TEST(SettingsLock, KillDuringWritesNeverTearsTheFile) {
  TempDir dir;
  // The fixed seed repeats the same waits in each run, though the exact point of each kill still
  // depends on scheduling.
  std::mt19937 random(7);
  int seen_whole = 0;
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this branch: its loop has no exit, so it cannot run on into the
    // parent's checks.
    if (child == 0) {
      ::close(ready[0]);
      // Write ever-changing large records as fast as possible until killed; say when the first
      // write is through, so the kill lands among later ones however slow this machine is.
      for (std::int64_t n = 1;; ++n) {
        (void)settings_change(dir.path(), [&](Settings& s) {
          // The counter is stored here and again in each background's key, so a file mixed from
          // two writes would give itself away by unequal numbers.
          s.calls_seen_at = n;
          s.ground_chats.clear();
          // The 1500 entries make the record large, so that a write takes long enough for a kill
          // to land inside it.
          for (int i = 0; i < 1500; ++i) s.ground_chats["conversation-" + std::to_string(i)] = ChatGround{std::to_string(n), 1, 2};
          return true;
        });
        if (n == 1) {
          (void)::write(ready[1], "r", 1);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    // The parent has closed its own writing end, so if the child died early this read would return
    // at once instead of waiting forever.
    char byte = 0;
    (void)::read(ready[0], &byte, 1);
    ::close(ready[0]);
    // The wait is between 0 and 39 milliseconds, which spreads the kills over different stages of
    // a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    ::kill(child, SIGKILL);
    // Waiting for the child ensures that the writer is gone before the file is read, and leaves no
    // zombie behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have ended by a signal; an ordinary exit would mean that it was not
    // interrupted at all.
    ASSERT_TRUE(WIFSIGNALED(status));
    const fs::path file = dir.path() / kSettingsFile;
    if (!fs::exists(file)) continue;
    auto s = settings_from_json(read(file));
    ASSERT_TRUE(s) << "round " << round << ": torn settings.json";
    ASSERT_EQ(s->ground_chats.size(), 1500u);
    // All entries must carry the number of the same write as calls_seen_at: if that is 12, each
    // key has to be "12".
    for (const auto& [id, g] : s->ground_chats) ASSERT_EQ(g.key, std::to_string(s->calls_seen_at)) << id;
    ++seen_whole;
  }
  // Rounds without a file are skipped above, so this keeps the test from passing without having
  // examined a single record.
  EXPECT_GT(seen_whole, 0);
}
