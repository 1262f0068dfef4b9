// The pieces of file messages: the body, the caption's limit, the note's still picture, the
// transfer's progress step and the removal of cached files.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "messages/sending/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::messages;
using nlohmann::json;

namespace {

// Checks the building blocks of a file message with small tables of cases, and the removal of
// cached files on a real temporary folder. The pictures are made here as standard Base64 with
// padding, from a real file start and filler bytes. The removal tests write files inside and
// around the files folder, call file_remove and then look at what is left on disk.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN counts the closing zero byte, which libsodium writes into the
  // buffer; it is no part of the text.
  out.pop_back();
  return out;
}

const std::string kJpegStart("\xFF\xD8\xFF\xE0", 4);
const std::string kPngStart("\x89PNG\r\n\x1A\n", 8);

// A JPEG start padded with `bytes` bytes in all, Base64 of it.
std::string jpeg_b64(std::size_t bytes) {
  std::string raw = kJpegStart;
  raw.resize(bytes, 'j');
  return b64(raw);
}

}  // namespace

TEST(FileBody, KeepsTheAttachmentAndTrimsTheCaption) {
  // Has nested values and a field named "extra" to show that the attachment passes through whole,
  // not field by field.
  const json attachment = {{"id", "2f0c4c2e-6a53-4d8c-9b55-3c1a0d6c7f10"},
                           {"key", "a2V5"},
                           {"mime", "audio/mp4"},
                           {"name", "voice.m4a"},
                           {"dur", 12},
                           {"extra", {{"nested", json::array({1, "two", nullptr})}}}};
  const json reply_to = {{"id", "m1"}, {"sender", "u1"}, {"preview", "hi"}};
  struct Case {
    const char* what;
    std::string caption;
    std::optional<json> reply;
    std::string text;
  };
  // The white space case includes a no-break space, which is two bytes in UTF-8, so trimming has
  // to know more than the ASCII blanks.
  const std::vector<Case> cases = {
      {"empty caption", "", std::nullopt, ""},
      {"white space only", " \t\n\u00A0", std::nullopt, ""},
      {"caption trimmed", "  look at this \n", std::nullopt, "look at this"},
      {"a reply", "re", reply_to, "re"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json body = file_body_build(c.caption, attachment, c.reply);
    json expected = {{"v", 1}, {"type", "file"}, {"text", c.text}, {"file", attachment}};
    // Without a reply the key is absent altogether; a null "replyTo" would fail the comparison.
    if (c.reply) expected["replyTo"] = *c.reply;
    EXPECT_EQ(body, expected);
    // The texts are compared as well because nlohmann treats 12 and 12.0 as equal, while their
    // dumps differ.
    EXPECT_EQ(body["file"].dump(), attachment.dump());
    // Keys in byte order, as every body the program writes.
    EXPECT_EQ(body.begin().key(), "file");
  }
}

TEST(FileBody, CaptionLimitCountsTrimmedBytes) {
  const std::string most(kCaptionMostBytes, 'a');
  struct Case {
    const char* what;
    std::string caption;
    bool taken;
  };
  // The limit is in bytes and applies after trimming. The last case has exactly kCaptionMostBytes
  // characters, but its final one takes two bytes, so it is one byte over.
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"exactly the limit", most, true},
      {"the limit with white space around", "  " + most + "\n", true},
      {"one byte over", most + "b", false},
      {"over by a two-byte character", std::string(kCaptionMostBytes - 1, 'a') + "\u00E9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = caption_take(c.caption);
    ASSERT_EQ(got.has_value(), c.taken);
    if (!c.taken) {
      // A caption that is too long gets this same error text; there is none of its own for the
      // length.
      EXPECT_EQ(got.error(), "nothing to send");
    }
  }
}

TEST(ThumbCheck, KeepsOnlyWantedJpegTextsWithinTheLimit) {
  const std::string jpeg = jpeg_b64(300);
  // 12,000 bytes make exactly 16,000 characters; 12,003 make 16,004.
  const std::string at_limit = jpeg_b64(12'000);
  const std::string over_limit = jpeg_b64(12'003);
  // Base64 turns 3 bytes into 4 characters: 12,000 / 3 * 4 is 16,000. The next size without
  // padding is 4 characters longer.
  ASSERT_EQ(at_limit.size(), kThumbMostChars);
  ASSERT_EQ(over_limit.size(), kThumbMostChars + 4);
  std::string unpadded = b64(kJpegStart + "x");  // 5 bytes: one "=" at the end
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.pop_back();
  struct Case {
    const char* what;
    std::optional<std::string> thumb;
    bool wanted;
    bool kept;
  };
  // The smallest picture kept is the three-byte JPEG start; two bytes are not enough to tell.
  // Missing padding, the other alphabet and a trailing line break each fail, so only the strict
  // standard form passes.
  const std::vector<Case> cases = {
      {"a JPEG", jpeg, true, true},
      {"a JPEG not wanted", jpeg, false, false},
      {"no thumb", std::nullopt, true, false},
      {"a PNG", b64(kPngStart + std::string(200, 'p')), true, false},
      {"16,000 characters", at_limit, true, true},
      {"over 16,000 characters", over_limit, true, false},
      {"over the limit, not even Base64", std::string(kThumbMostChars + 1, '!'), true, false},
      {"not Base64", "not a picture!", true, false},
      {"padding missing", unpadded, true, false},
      {"URL-safe alphabet", "_9j_", true, false},
      {"white space after it", jpeg + "\n", true, false},
      {"just the JPEG start", b64(std::string("\xFF\xD8\xFF", 3)), true, true},
      {"two bytes", b64(std::string("\xFF\xD8", 2)), true, false},
      {"empty", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = thumb_check(c.thumb, c.wanted);
    ASSERT_EQ(got.has_value(), c.kept);
    if (c.kept) {
      // The text comes back as it was given, not encoded anew.
      EXPECT_EQ(*got, *c.thumb);
    }
  }
}

class FileRemove : public ::testing::Test {
 protected:
  FileRemove() {
    std::filesystem::create_directories(files_);
    // The name begins with "files", so a check that only compares the start of the path text would
    // take this folder for the files folder.
    std::filesystem::create_directories(data_ / "files-other");
  }
  void write(const std::filesystem::path& p) { melvok_test::file_write(p, "sealed"); }

  // Must stay first: data_ and files_ are derived from it, and members are initialised in the
  // order they are declared.
  melvok_test::TempDir root_;
  std::filesystem::path data_ = root_.path() / "data";
  std::filesystem::path files_ = data_ / "files";
};

TEST_F(FileRemove, RemovesACachedFileByItsName) {
  const std::string id = "2f0c4c2e-6a53-4d8c-9b55-3c1a0d6c7f10";
  write(files_ / id);
  write(files_ / "other");
  file_remove(data_, id);
  EXPECT_FALSE(std::filesystem::exists(files_ / id));
  EXPECT_TRUE(std::filesystem::exists(files_ / "other"));
  // A missing file, or a data folder without a files folder, is no failure.
  file_remove(data_, id);
  file_remove(root_.path() / "nowhere", id);
}

TEST_F(FileRemove, RefusesNamesThatReachOutsideTheFilesFolder) {
  // Targets beside and above the files folder that a crafted name could point at.
  write(data_ / "history.sealed");
  write(data_ / "files-other" / "x");
  write(root_.path() / "outside");
  // Joining a folder with an absolute path by "/" gives the absolute path alone, so such a name
  // would leave the files folder without any "..".
  const std::filesystem::path absolute = root_.path() / "outside";
  struct Case {
    const char* what;
    std::string name;
  };
  // The length of 15 in the last case keeps the zero byte after the 14 visible characters; without
  // it the string would end before it.
  const std::vector<Case> cases = {
      {"parent folder", "../history.sealed"},
      {"two up", "../../outside"},
      {"absolute path", absolute.string()},
      {"a sibling folder", "../files-other/x"},
      {"backslash path", "..\\history.sealed"},
      {"dot", "."},
      {"dot dot", ".."},
      {"empty", ""},
      {"NUL inside", std::string("history.sealed\0", 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_remove(data_, c.name);
    EXPECT_TRUE(std::filesystem::exists(data_ / "history.sealed"));
    EXPECT_TRUE(std::filesystem::exists(data_ / "files-other" / "x"));
    EXPECT_TRUE(std::filesystem::exists(root_.path() / "outside"));
    // The empty name and "." stand for the files folder itself. It is empty in this test, so a
    // plain remove would succeed and take it away.
    EXPECT_TRUE(std::filesystem::exists(files_));
  }
}

TEST_F(FileRemove, LeavesOddNamesFoldersAndLinkTargetsAlone) {
  struct Case {
    const char* what;
    std::string name;
  };
  // Some literals are split in two because a hex escape takes in all the hex digits that follow,
  // and "b" is one.
  const std::vector<Case> cases = {
      {"hidden name", ".hidden"},
      {"control character", "a\x01" "b"},
      {"zero-width space", "a\u200Bb"},
      {"byte-order mark", "\uFEFFab"},
      {"not UTF-8", "a\xFF" "b"},
      {"longer than 255 bytes", std::string(256, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written only where the system takes the name (a file name of 256 bytes it does not).
    std::error_code error;
    melvok_test::file_write(files_ / c.name, "sealed");
    // The form with an error code does not throw for a name the system refuses. In that case made
    // is false, and the case only shows that file_remove copes with the name.
    const bool made = std::filesystem::exists(files_ / c.name, error);
    file_remove(data_, c.name);
    if (made) {
      EXPECT_TRUE(std::filesystem::exists(files_ / c.name));
    }
  }

  // A folder in the files folder is not removed, even an empty one.
  std::filesystem::create_directories(files_ / "folder");
  // std::filesystem::remove deletes an empty folder as readily as a file, so the kind of entry has
  // to be looked at first.
  file_remove(data_, "folder");
  EXPECT_TRUE(std::filesystem::is_directory(files_ / "folder"));

  // A link is removed itself; what it points at stays.
  write(root_.path() / "target");
  std::filesystem::create_symlink(root_.path() / "target", files_ / "link");
  file_remove(data_, "link");
  // symlink_status looks at the link itself, whereas exists would follow it and report on the
  // target.
  EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(files_ / "link")));
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "target"));
}
