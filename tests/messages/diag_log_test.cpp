// The diagnostic log: the line format with its escapes, the short ids, the move to diag.log.1
// and whole lines from many writers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/diag_log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::messages;

namespace {

// getline strips the newline and also returns a last piece that has none, so a line count from
// here does not show that the file ends in a newline.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(melvok_test::file_read(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(DiagShortId, FirstEightHexDigitsOrDashes) {
  // Each pair is an id and the short form expected. A dash counts towards the eight characters, so
  // "3f2a-9bc1-77de" stops at "3f2a-9bc". With fewer than eight usable characters the result is
  // simply shorter, and "notin", which has none, gives an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3f2a9bc1-77de-4a10-9b2c-0d1e2f3a4b5c", "3f2a9bc1"},
      {"3f2a-9bc1-77de", "3f2a-9bc"},
      {"ABCDEF0123", "ABCDEF01"},
      {"g:0a1b2c3d4e5f", "0a1b2c3d"},  // letters past f and ":" are skipped
      {"xyz12 34\n56", "123456"},
      {"", ""},
      {"notin", ""},
      {"\xc3\xa9" "12", "12"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(diag_short_id(id), want) << id;
}

TEST(DiagLine, TimeEventAndEscapedFields) {
  // The time is in milliseconds since 1970: 1'700'000'000 seconds give 22:13:20 and the remaining
  // 123 become the fraction. The colon in the chat value stays as it is, unlike a space or "=".
  EXPECT_EQ(diag_line(1'700'000'000'123, "send_refused", {{"chat", "notin:3f2a9bc1"}, {"why", "not_in_chat_yet"}}),
            "2023-11-14T22:13:20.123Z send_refused chat=notin:3f2a9bc1 why=not_in_chat_yet\n");
  EXPECT_EQ(diag_line(0, "outbox_dropped", {}), "1970-01-01T00:00:00.000Z outbox_dropped\n");
  // One millisecond before 1970 must round down to second -1 with 999 left over. Division that
  // truncates towards zero would give second 0 and a fraction of -1.
  EXPECT_EQ(diag_line(-1, "e", {}), "1969-12-31T23:59:59.999Z e\n");

  // Escaping works byte by byte: the valid two-byte control U+0085 becomes \xC2\x85, while a
  // printable é passes unchanged. The NUL case states its length of 5, because a string built from
  // the bare literal would end at "nul".
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"a b", "a\\x20b"},
      {"k=v", "k\\x3Dv"},
      {"back\\slash", "back\\x5Cslash"},
      {"line\nbreak\r\t", "line\\x0Abreak\\x0D\\x09"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xc2\x85", "c1\\x20\\xC2\\x85"},
      {"bad \xff", "bad\\x20\\xFF"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"409", "409"},
      {"", ""},
  };
  for (const auto& [raw, want] : escapes) EXPECT_EQ(diag_escape(raw), want) << raw;
  // A value cannot fake a field or a line of its own.
  EXPECT_EQ(diag_line(0, "envelope_refused", {{"why", "x\n1970-01-01T00:00:00.000Z fake chat=1"}}),
            "1970-01-01T00:00:00.000Z envelope_refused why=x\\x0A1970-01-01T00:00:00.000Z\\x20fake\\x20chat\\x3D1\n");
}

class DiagLog : public ::testing::Test {
 protected:
  // The layout is built from the directory's path, so dir has to be declared first; members are
  // initialised in declaration order.
  melvok_test::TempDir dir;
  md::DataLayout layout{dir.path()};
};

TEST_F(DiagLog, AppendsPrivateLines) {
  diag_log_write(layout, "rejoin_ask", {{"chat", "0a1b2c3d"}});
  diag_log_write(layout, "rejoin_failed", {{"chat", "0a1b2c3d"}, {"status", "503"}});
  const auto lines = lines_of(layout.diag_log());
  ASSERT_EQ(lines.size(), 2u);
  // The time is the real clock's, so only the rest of the line is compared. The stamp takes 24
  // characters, with "T" at index 10 and "Z" at index 23, and the text from index 24 begins with
  // the separating space.
  EXPECT_EQ(lines[0].substr(24), " rejoin_ask chat=0a1b2c3d");
  EXPECT_EQ(lines[1].substr(24), " rejoin_failed chat=0a1b2c3d status=503");
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][23], 'Z');
  struct stat st {};
  ASSERT_EQ(::stat(layout.diag_log().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagLog, MovesToTheOldGenerationBeforePassingOneMebibyte) {
  const std::string old_generation = "an older generation\n";
  // An older generation is put in place first, so that the checks can tell a file left alone from
  // one that was replaced.
  melvok_test::file_write(layout.diag_log_old(), old_generation);
  const std::string line = diag_line(0, "rejoin_skip", {{"chat", "0a1b2c3d"}});
  // The stamp has a fixed width, so a line made for time 0 is as long as the one written later
  // with the current time. Here that is 24 + 12 + 14 + 1 = 51 bytes, and filling the file up to
  // room leaves space for exactly one such line.
  const std::size_t room = kDiagLogMax - line.size();

  // Up to exactly 1 MiB the file grows.
  melvok_test::file_write(layout.diag_log(), std::string(room - 1, 'x') + "\n");
  diag_log_write(layout, "rejoin_skip", {{"chat", "0a1b2c3d"}});
  EXPECT_EQ(std::filesystem::file_size(layout.diag_log()), kDiagLogMax);
  EXPECT_EQ(melvok_test::file_read(layout.diag_log_old()), old_generation);

  // The next line would pass it: the file becomes diag.log.1, replacing the older one.
  diag_log_write(layout, "rejoin_ask", {{"chat", "0a1b2c3d"}});
  EXPECT_EQ(std::filesystem::file_size(layout.diag_log_old()), kDiagLogMax);
  const auto fresh = lines_of(layout.diag_log());
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].substr(24), " rejoin_ask chat=0a1b2c3d");
}

TEST_F(DiagLog, ManyWritersLeaveWholeLinesAcrossAMove) {
  // The filler leaves 19,999 bytes free. The 1,600 lines of 76 to 78 bytes need about 124,000, so
  // the move happens while the threads write, but the new file stays far below the limit and no
  // second move discards the first generation.
  melvok_test::file_write(layout.diag_log(), std::string(kDiagLogMax - 20'000, 'x') + "\n");
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        diag_log_write(layout, "envelope_refused",
                       {{"env", std::to_string(t)}, {"chat", std::to_string(i)}, {"why", "not decrypted"}});
      }
    });
  }
  for (auto& w : writers) w.join();

  std::set<std::string> seen;
  for (const auto& file : {layout.diag_log_old(), layout.diag_log()}) {
    for (const auto& line : lines_of(file)) {
      if (line.front() == 'x') continue;  // the filler moved with the first generation
      // From index 23 the 18 characters are "Z envelope_refused"; a line torn or mixed with
      // another would not have them there. The fields start at index 42, and env with chat is
      // unique to each write, so a failed insert means a line was written twice.
      ASSERT_EQ(line.substr(23, 18), "Z envelope_refused") << line;
      EXPECT_TRUE(seen.insert(line.substr(42)).second) << line;
    }
  }
  // A set ignores repeats, so the full 8 * 200 = 1,600 is reached only if no line was lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_LE(std::filesystem::file_size(layout.diag_log()), kDiagLogMax);
}

TEST(DiagLogNoFolder, NothingIsWrittenAnywhere) {
  // This layout has no folder. Joining the file name to an empty folder would give a relative
  // path, so the check looks for diag.log in the working directory.
  diag_log_write(md::DataLayout(), "send_refused", {{"why", "not_in_chat_yet"}});
  EXPECT_FALSE(std::filesystem::exists("diag.log"));
}

}  // namespace
