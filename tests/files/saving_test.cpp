// Saving into Downloads: the made names of photos and videos, the numbered names that never
// replace a file, the file manager's address, the Downloads folder lookup, and the two saves
// against the development service's file store (a cut download, "busy", the marked-up copy).
#include "files/saving.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "files/get_support.hpp"
#include "support/env_set.hpp"

namespace {

using namespace get_test;
using md::files::made_file_name;

using melvok_test::EnvSet;

// Milliseconds since 1970 for a UTC date and time. For example, 2 January 1970 at 00:00:00 gives
// 86,400,000.
std::int64_t utc_ms(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  const auto day = date::sys_days{date::year{y} / mo / d};
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             (day + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s)).time_since_epoch())
      .count();
}

TEST(MadeFileName, FormatsTimeOrdinalSuffixAndExtension) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // The extra 999 ms show that the name drops the fraction: the expected second stays 05 and is
  // not rounded up to 06.
  const std::int64_t at = utc_ms(2026, 12, 14, 14, 4, 5) + 999;  // 15:04:05.999 in Berlin
  struct Case {
    std::int64_t ms;
    std::string mime;
    // Counted from zero and left out of the name when zero. Otherwise the name shows it plus one,
    // so 1 gives " 2" and 2 gives " 3", ahead of the suffix.
    std::uint32_t ordinal;
    std::string suffix;
    // Null means UTC: the same moment reads 14.04.05 without a zone and 15.04.05 in Berlin.
    const date::time_zone* zone;
    std::string want;
  };
  // A video type not given its own ending, such as video/webm, gets .mp4. "Video/MP4" and a bare
  // "video" get .jpg, so the match is case-sensitive and needs the slash. The time -1 ms rounds
  // down to the last second of 1969, not up to 1970. The large value falls on 30 December 9999 at
  // 22:00:01 UTC and is already out of range, which gives the 1970 name.
  const std::vector<Case> cases = {
      {at, "image/jpeg", 0, "", berlin, "Melvok 2026-12-14 15.04.05.jpg"},
      {at, "image/jpeg", 1, "", berlin, "Melvok 2026-12-14 15.04.05 2.jpg"},
      {at, "image/jpeg", 0, "marked", berlin, "Melvok 2026-12-14 15.04.05 marked.jpg"},
      {at, "image/jpeg", 2, "marked", nullptr, "Melvok 2026-12-14 14.04.05 3 marked.jpg"},
      {at, "image/png", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.png"},
      {at, "image/gif", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.gif"},
      {at, "image/webp", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.webp"},
      {at, "image/heif", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.heic"},
      {at, "video/mp4", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.mp4"},
      {at, "video/quicktime", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.mov"},
      {at, "video/webm", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.mp4"},
      {at, "Video/MP4", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.jpg"},
      {at, "video", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.jpg"},
      {at, "application/pdf", 0, "", nullptr, "Melvok 2026-12-14 14.04.05.jpg"},
      {-1, "image/png", 0, "", nullptr, "Melvok 1969-12-31 23.59.59.png"},
      {253'402'207'201'000, "image/png", 0, "", nullptr, "Melvok 1970-01-01 00.00.00.png"},
      // Summer time in Berlin: two hours ahead.
      {utc_ms(2026, 7, 1, 10, 0, 0), "image/png", 0, "", berlin, "Melvok 2026-07-01 12.00.00.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(made_file_name(c.ms, c.mime, c.ordinal, c.suffix, c.zone), c.want) << c.ms;
}

TEST(SaveNames, NumberedNamesNeverReplaceAFile) {
  melvok_test::TempDir dir;
  // Neither of the two folder levels exists yet, so the first save must also make the parents.
  const fs::path folder = dir.path() / "Downloads" / "deeper";
  struct Case {
    std::string name, first, second;
  };
  // The number goes before the last dot only, hence "archive.tar (2).gz". A dot at the very start
  // does not begin an extension, so ".profile" is numbered at its end.
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf", "report (2).pdf"},
      {"notes", "notes", "notes (2)"},
      {".profile", ".profile", ".profile (2)"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar (2).gz"},
  };
  for (const Case& c : cases) {
    auto first = md::files::save_to_downloads(c.name, folder, "one");
    auto second = md::files::save_to_downloads(c.name, folder, "two");
    ASSERT_TRUE(first && second) << c.name;
    EXPECT_EQ(first->filename(), c.first);
    EXPECT_EQ(second->filename(), c.second);
    EXPECT_EQ(read_all(*first), "one");
    EXPECT_EQ(read_all(*second), "two");
  }
  // umask can be read only by setting it, so it is set to 0 for a moment and put back on the next
  // line.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A saved file gets the ordinary rights of a new file and not private ones: with a mask of 022
  // this is 0644.
  EXPECT_EQ(mode_of(folder / "notes"), 0666u & ~mask);

  std::ofstream(folder / "x.jpg") << "kept";
  // Together with x.jpg this takes all 999 names the save may try. The count taken next shows that
  // the refused save leaves no extra file behind.
  for (int i = 2; i <= 999; ++i) std::ofstream(folder / ("x (" + std::to_string(i) + ").jpg")) << "kept";
  const std::size_t before = names_in(folder).size();
  EXPECT_EQ(md::files::save_to_downloads("x.jpg", folder, "new").error(), "could_not_save");
  EXPECT_EQ(names_in(folder).size(), before);
  EXPECT_EQ(read_all(folder / "x.jpg"), "kept");

  // A folder that cannot be made.
  std::ofstream(dir.path() / "plain") << "a file";
  // The parent is a regular file, so no folder can be made below it, and the error differs from
  // the one for a name that cannot be found.
  EXPECT_EQ(md::files::save_to_downloads("a", dir.path() / "plain" / "sub", "x").error(), "no_downloads_folder");
}

// Escaping works on bytes, so "é" becomes its two UTF-8 bytes, %C3%A9. The apostrophe and brackets
// must be escaped too, because the address is later placed inside ['...'] in the call to the file
// manager. Slashes, letters, digits and - _ . ~ stay as they are.
TEST(FileUri, EscapesEveryOtherByte) {
  EXPECT_EQ(md::files::file_uri("/home/ann/Downloads/été 1.jpg"), "file:///home/ann/Downloads/%C3%A9t%C3%A9%201.jpg");
  EXPECT_EQ(md::files::file_uri("/d/it's ['x'].txt"), "file:///d/it%27s%20%5B%27x%27%5D.txt");
  EXPECT_EQ(md::files::file_uri("/a-b_c.d~e"), "file:///a-b_c.d~e");
}

TEST(DownloadsDir, TheUserFolderElseDownloadsInHome) {
  melvok_test::TempDir home;
  const EnvSet home_set("HOME", home.path().string());
  // With this variable unset the lookup falls back to .config under HOME. That folder does not
  // exist yet, so the first answer is the default one.
  const EnvSet config_set("XDG_CONFIG_HOME", std::nullopt);
  auto plain = md::files::downloads_dir();
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, home.path() / "Downloads");
  EXPECT_TRUE(fs::is_directory(*plain)) << "made when missing";

  fs::create_directories(home.path() / ".config");
  // The entry sits behind a comment, another folder's line and two leading spaces, so the lookup
  // has to find it by its key. It must also expand $HOME and keep the space in the name.
  std::ofstream(home.path() / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n";
  EXPECT_EQ(md::files::downloads_dir().value(), home.path() / "Fetched files");

  melvok_test::TempDir config;
  // The file under HOME is still there with its own entry, so the next answer shows that
  // XDG_CONFIG_HOME takes its place.
  const EnvSet config_other("XDG_CONFIG_HOME", config.path().string());
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n";
  EXPECT_EQ(md::files::downloads_dir().value(), fs::path("/srv/downloads"));
}

TEST(Reveal, FallsBackToTheFolderWhenTheFileManagerFails) {
  melvok_test::TempDir bin, seen;
  for (const int status : {0, 1}) {
    const fs::path gdbus = bin.path() / "gdbus";
    // Stands in for the real gdbus: it writes each argument on a line of its own and ends with the
    // status under test.
    std::ofstream(gdbus) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (seen.path() / "args").string() << "'\nexit "
                         << status << "\n";
    ::chmod(gdbus.c_str(), 0755);
    const EnvSet path("PATH", bin.path().string());
    std::vector<std::vector<std::string>> spawned;
    // The callback takes the place of starting a program, so the fallback command is recorded and
    // nothing opens.
    md::files::reveal_in_file_manager("/home/ann/it's.txt", [&](const std::vector<std::string>& argv) {
      spawned.push_back(argv);
      return true;
    });
    // The blank line at the end is a last, empty argument: ShowItems takes the list of addresses
    // and then a startup id. The apostrophe in the file's name arrives as %27, so it cannot close
    // the quoted string early.
    EXPECT_EQ(read_all(seen.path() / "args"),
              "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
              "--method\norg.freedesktop.FileManager1.ShowItems\n['file:///home/ann/it%27s.txt']\n\n");
    if (status == 0) {
      EXPECT_TRUE(spawned.empty());
    } else {
      // The fallback opens the folder that holds the file, not the file itself, which xdg-open
      // would launch in its own program.
      EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"xdg-open", "/home/ann"}}));
    }
  }
}

class Saving : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    transfers_ = std::make_shared<md::files::Transfers>();
    context_.messenger = &messenger_;
    context_.layout = layout_;
    context_.keys = keys_;
    // The "Downloads" folder inside the temporary one is not made here, so the first save has to
    // create it.
    context_.downloads = [this]() -> md::Result<fs::path> { return downloads_.path() / "Downloads"; };
    context_.reveal = [this](const fs::path& p) { revealed_.push_back(p); };
  }

  std::vector<std::string> downloaded() { return names_in(downloads_.path() / "Downloads"); }

  std::shared_ptr<md::files::Transfers> transfers_;
  melvok_test::TempDir downloads_;
  md::files::SaveContext context_;
  std::vector<fs::path> revealed_;
};

const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + bytes_of(4000);
// The file carries the QuickTime brand "qt  ", while the test below sends it as video/mp4. The
// literal is split because "\x14f" would be read as one longer escape.
const std::string kQt = std::string("\0\0\0\x14" "ftypqt  ", 12) + bytes_of(2000);

TEST_F(Saving, SavesUnderItsOwnOrAMadeName) {
  // The sender's name carries a path; only its last part may be used, or the save would land
  // outside Downloads.
  const Sent pdf = send_file(bytes_of(5000), "../report.pdf", "application/pdf");
  const Sent photo1 = send_file(kJpeg, "IMG_1.jpg", "image/jpeg");
  // One more byte makes this photo differ from the first, so the later content check shows that
  // index 1 saved the second one.
  const Sent photo2 = send_file(kJpeg + "2", "IMG_2.jpg", "image/jpeg");
  const Sent video = send_file(kQt, "clip.mp4", "video/mp4");
  history_store({message("doc", {pdf.record}), message("album", {photo1.record, photo2.record}),
                 message("film", {video.record}, 1'790'000'001'000)});

  const auto first = md::files::file_save(context_, transfers_, chat_, "doc", 0);
  // Saving the same attachment twice in a row also shows that the first save gave up its claim;
  // otherwise this one would answer "busy".
  const auto again = md::files::file_save(context_, transfers_, chat_, "doc", 0);
  ASSERT_TRUE(first && again) << (first ? again.error() : first.error());
  EXPECT_EQ(first->name, "report.pdf");
  EXPECT_EQ(again->name, "report (2).pdf");
  EXPECT_TRUE(first->marked);
  EXPECT_EQ(md::files::saved_file_json(*first).dump(), R"({"name":"report.pdf","marked":true})");

  const auto zone = md::files::local_zone();
  const std::int64_t sent_at = 1'790'000'000'000;
  const auto a = md::files::file_save(context_, transfers_, chat_, "album", 0);
  const auto b = md::files::file_save(context_, transfers_, chat_, "album", 1);
  const auto v = md::files::file_save(context_, transfers_, chat_, "film", 0);
  ASSERT_TRUE(a && b && v);
  // Photos lose the sender's "IMG_1.jpg" and are named after the time the message was sent. The
  // index within the album serves as the ordinal, so the second photo's name carries a 2.
  EXPECT_EQ(a->name, made_file_name(sent_at, "image/jpeg", 0, "", zone));
  EXPECT_EQ(b->name, made_file_name(sent_at, "image/jpeg", 1, "", zone));
  EXPECT_EQ(v->name.substr(v->name.size() - 4), ".mov") << "the brand qt makes it QuickTime: " << v->name;

  const fs::path folder = downloads_.path() / "Downloads";
  EXPECT_TRUE(read_all(folder / "report.pdf") == bytes_of(5000));
  EXPECT_TRUE(read_all(folder / b->name) == kJpeg + "2");
  // Two saves of the document, two photos and one video: each successful save reveals its file
  // once.
  EXPECT_EQ(revealed_.size(), 5u);
  EXPECT_EQ(revealed_.front(), folder / "report.pdf");
  EXPECT_TRUE(names_in(tmp_dir()).empty());
  EXPECT_TRUE(transfers_->running.empty());
}

// The download cut at 40 %: nothing in files, tmp or Downloads; asked again it completes.
TEST_F(Saving, ACutDownloadLeavesNothingAndTheNextTryCompletes) {
  const std::string plain = bytes_of(2'000'000, 5);
  const Sent sent = send_file(plain, "big.bin", "application/octet-stream");
  history_store({message("m", {sent.record})});
  // The cut is counted on the sealed bytes the store sends, not on the plain file, whose size is
  // different.
  service_.script({{"path", "/store/" + sent.id}, {"cutAfter", sent.sealed.size() * 2 / 5}});
  const auto cut = md::files::file_save(context_, transfers_, chat_, "m", 0);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().rfind("the download stopped: ", 0), 0u) << cut.error();
  EXPECT_TRUE(names_in(files_dir()).empty());
  EXPECT_TRUE(names_in(tmp_dir()).empty());
  EXPECT_TRUE(downloaded().empty());
  EXPECT_TRUE(revealed_.empty());

  // Nothing is reset in between: the scripted cut applied to one request only, so this try gets
  // the whole file.
  const auto saved = md::files::file_save(context_, transfers_, chat_, "m", 0);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(sha256_of(read_all(downloads_.path() / "Downloads" / saved->name)), sha256_of(plain));
  EXPECT_TRUE(names_in(tmp_dir()).empty());
}

TEST_F(Saving, RefusalsBeforeAnythingIsWritten) {
  const Sent sent = send_file(kJpeg, "p.jpg", "image/jpeg");
  history_store({message("m", {sent.record})});
  auto held = md::files::transfer_claim(transfers_, "m/0");
  ASSERT_TRUE(held);
  EXPECT_EQ(md::files::file_save(context_, transfers_, chat_, "m", 0).error(), "busy");
  // The claim covers "m/0" alone, so index 1 is not busy and the save goes on to find that no such
  // attachment exists.
  EXPECT_EQ(md::files::file_save(context_, transfers_, chat_, "m", 1).error(), "gone");
  context_.downloads = []() -> md::Result<fs::path> { return md::fail("no_downloads_folder"); };
  // Downloads cannot be found at this point, yet the answer is "gone": the message is looked up
  // before the folder.
  EXPECT_EQ(md::files::file_save(context_, transfers_, chat_, "other", 0).error(), "gone");
  // Overwriting the result destroys the guard and so releases the claim. Without this the next
  // save would still answer "busy" and never reach the folder lookup.
  held = md::Result<md::files::TransferGuard>(md::fail("let go"));
  EXPECT_EQ(md::files::file_save(context_, transfers_, chat_, "m", 0).error(), "no_downloads_folder");
  EXPECT_TRUE(names_in(tmp_dir()).empty());
  EXPECT_TRUE(downloaded().empty());
}

TEST_F(Saving, TheMarkedUpCopy) {
  const Sent sent = send_file(kJpeg, "p.jpg", "image/jpeg");
  // The same record twice gives the message two photos, at indexes 0 and 1, so index 2 is the
  // first one missing.
  history_store({message("m", {sent.record, sent.record})});
  const std::int64_t sent_at = 1'790'000'000'000;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + bytes_of(100);
  std::string unpadded = b64(kJpeg + "x");
  unpadded.pop_back();
  struct Case {
    const char* what;
    std::string jpeg;
    std::uint64_t index;
    std::string want;  // the name, or the word
  };
  // The order matters: the second case expects " (2)" because the first has already taken the
  // name. The oversized picture starts with a JPEG signature, so only its size can refuse it: 3 +
  // kMadePictureMostBytes - 2 is one byte over the limit.
  const std::vector<Case> cases = {
      {"a JPEG", b64(kJpeg), 0, made_file_name(sent_at, "image/jpeg", 0, "marked", md::files::local_zone())},
      {"again: numbered", b64(kJpeg), 0, made_file_name(sent_at, "image/jpeg", 0, "marked (2)", md::files::local_zone())},
      {"the second photo", b64(kJpeg), 1, made_file_name(sent_at, "image/jpeg", 1, "marked", md::files::local_zone())},
      {"a PNG", b64(png), 0, "not_a_picture"},
      {"not Base64", "@@@@", 0, "not_a_picture"},
      {"Base64 without its padding", unpadded, 0, "not_a_picture"},
      {"over 20 MiB", b64(std::string("\xff\xd8\xff", 3) + std::string(md::files::kMadePictureMostBytes - 2, 'j')), 0,
       "not_a_picture"},
      {"no such photo", b64(kJpeg), 2, "gone"},
  };
  for (const Case& c : cases) {
    const auto saved = md::files::file_save_made(context_, c.jpeg, chat_, "m", c.index);
    EXPECT_EQ(saved ? saved->name : saved.error(), c.want) << c.what;
  }
  EXPECT_TRUE(read_all(downloads_.path() / "Downloads" / cases[0].want) == kJpeg);
  // One file for each of the three accepted pictures, so none of the refused ones wrote anything.
  EXPECT_EQ(downloaded().size(), 3u);
}

}  // namespace
