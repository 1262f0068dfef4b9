// Picks, drops and several picks: what the page learns of a chosen or dropped file, the bounds
// of the picture reads, and the drop news of the main window.
#include "files/pick_commands.hpp"
#include "files/picks.hpp"
#include "files/window_hook.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lock/lock.hpp"
#include "messages/base64.hpp"
#include "support/command_harness.hpp"
#include "support/replies.hpp"
#include "support/temp_dir.hpp"

namespace melvok_desktop::files {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

// The explicit length of 16 keeps the zero bytes inside the literal; without it the string would
// end at the first one.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01", 16);
const std::string kGif = "GIF89a\x01\0\x01\0\x80\0\0\0\0\0";
// The literal is split after \x18 because the "f" of "ftyp" is a hex digit and would otherwise be
// read as part of the escape.
const std::string kMp4 = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16);

// Replaces any earlier content. The temporary stream is closed at the end of its statement, so the
// bytes are in the file before the path is returned, and a call can stand directly inside a table
// of cases.
fs::path write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file of `size` bytes that starts with `head` (the rest is a hole, so it costs no disk).
fs::path write_sized(const fs::path& path, const std::string& head, std::uintmax_t size) {
  // The head goes in first and the resize then pads with zeros, so the size can pass a bound while
  // the first bytes still tell the kind. A size smaller than the head would cut it.
  write(path, head);
  fs::resize_file(path, size);
  return path;
}

// Checks the 8-4-4-4-12 shape in lower-case hex; the version and variant digits are not looked at.
bool is_uuid(const std::string& t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Refuses both a missing dash at one of the four places and a dash anywhere else.
    if (dash != (t[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(t[i]) == std::string_view::npos) return false;
  }
  return true;
}

// Builds the expected answer from the bytes that the test wrote, so a command's reply can be
// compared whole.
std::string data_text(std::string_view mime, const std::string& bytes) {
  return "data:" + std::string(mime) + ";base64," +
         messages::base64_text(melvok_crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// gtest makes a new fixture object for each test, so every test starts with its own folder and
// file names can repeat between tests.
class PickFiles : public ::testing::Test {
 protected:
  melvok_test::TempDir dir;
  fs::path at(const std::string& name) const { return dir.path() / name; }
};

TEST_F(PickFiles, PickAddJudgesTheFileByItsMetadataAndFirstBytes) {
  fs::create_directory(at("folder"));
  write(at("empty.txt"), "");
  struct Case {
    fs::path path;
    std::string error;  // empty: picked
    bool picture = false;
    std::string name;
  };
  // The rows write their files while the table is built, so all of them exist before the first
  // pick. The pair edge.png and big.png fixes the bound: a file of exactly kPictureMax bytes is a
  // picture, one byte more is still picked but as a plain file.
  const std::vector<Case> cases = {
      {at("missing.png"), "no_such_file"},
      {at("folder"), "not_a_file"},
      {at("empty.txt"), "empty_file"},
      {write(at("a.png"), kPng + "rest"), "", true, "a.png"},
      {write(at("report.pdf"), kJpeg), "", true, "report.pdf"},       // the bytes decide, not the name
      {write(at("moving.gif"), kGif), "", false, "moving.gif"},        // a GIF is sent as a file
      {write(at("tiny.png"), kPng.substr(0, 5)), "", false, "tiny.png"},  // a cut header is no picture
      {write_sized(at("big.png"), kPng, kPictureMax + 1), "", false, "big.png"},
      {write_sized(at("edge.png"), kPng, kPictureMax), "", true, "edge.png"},
      {write(at(std::string("bad\xff\xfe.png")), kPng), "", true, "file"},  // not UTF-8: the empty name made safe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // A fresh Picks for each case, so a refused file can be seen to leave nothing behind from
    // itself or from the case before.
    Picks picks;
    auto picked = pick_add(picks, c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(picked);
      EXPECT_EQ(picked.error(), c.error);
      EXPECT_FALSE(picks.current) << "a refused file is not picked";
      continue;
    }
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_TRUE(is_uuid(picked->token)) << picked->token;
    EXPECT_EQ(picked->name, c.name);
    EXPECT_EQ(picked->size, fs::file_size(c.path));
    EXPECT_EQ(picked->picture, c.picture);
    ASSERT_TRUE(picks.current);
    // The path stays on this side, joined to the token; picked_json gives the page the token,
    // name, size and picture flag but no path.
    EXPECT_EQ(picks.current->path, c.path);
    EXPECT_EQ(picks.current->token, picked->token);
  }
}

// Declared ahead because the next test uses it and its body stands further down.
std::optional<fs::path> unreadable_file(const fs::path& dir);

TEST_F(PickFiles, AnUnreadableFileIsRefused) {
  const auto path = unreadable_file(dir.path());
  // Running as root can leave no such file, and then the case is skipped, not failed.
  if (!path) GTEST_SKIP() << "no file here that cannot be read";
  Picks picks;
  auto picked = pick_add(picks, *path);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), "could_not_read_file");
}

TEST_F(PickFiles, TheWriterKeepsThePagesKeyOrder) {
  // The comparison is on the text and not on parsed JSON, because parsed objects would compare
  // equal in any key order. The quotes in the name also show that it is escaped.
  EXPECT_EQ(picked_json(Picked{"t", "a \"b\".png", 12, true}).dump(),
            R"({"token":"t","name":"a \"b\".png","size":12,"picture":true})");
  EXPECT_EQ(drop_news_json(DropNews{"drop", Picked{"t", "n", 1, false}, 2, {}}).dump(),
            R"({"kind":"drop","picked":{"token":"t","name":"n","size":1,"picture":false},"more":2,"why":null})");
  // An absent pick and an empty reason are both written as null, so the page finds the same four
  // keys in each kind of news.
  EXPECT_EQ(drop_news_json(DropNews{"drop", {}, 0, "not_a_file"}).dump(),
            R"({"kind":"drop","picked":null,"more":0,"why":"not_a_file"})");
}

TEST_F(PickFiles, PickPictureAnswersTheCurrentPicksBytesWithinTheBound) {
  Harness h;
  // This is the state that the command reads, so a pick added here directly stands in for the
  // dialog's choice.
  auto picks = h.state<Picks>();
  const std::string png = kPng + "some picture bytes";
  const auto first = pick_add(*picks, write(at("a.png"), png));
  ASSERT_TRUE(first);
  auto answer = h.call("pick_picture", R"({"token":")" + first->token + R"("})");
  ASSERT_TRUE(answer.ok()) << answer.body;
  EXPECT_EQ(answer.value(), data_text("image/png", png));

  // A GIF is no picture for `picture`, but its bytes are still given as one.
  const auto gif = pick_add(*picks, write(at("b.gif"), kGif));
  ASSERT_TRUE(gif);
  EXPECT_EQ(h.call("pick_picture", R"({"token":")" + first->token + R"("})").error(), "no_such_file")
      << "a new pick replaces the old one";
  EXPECT_EQ(h.call("pick_picture", R"({"token":")" + gif->token + R"("})").value(), data_text("image/gif", kGif));

  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {write_sized(at("big.png"), kPng, 25'000'000), "too_large"},
      {write_sized(at("over.png"), kPng, kPictureMax + 1), "too_large"},
      {write(at("notes.txt"), "hello, not a picture"), "not_a_picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Picking succeeds for all three files; the refusal comes when the picture is asked for. Each
    // pick replaces the one before, so a token must be used before the next round.
    const auto picked = pick_add(*picks, c.path);
    ASSERT_TRUE(picked);
    EXPECT_EQ(h.call("pick_picture", R"({"token":")" + picked->token + R"("})").error(), c.error);
  }
  // The file went after it was picked.
  const auto gone = pick_add(*picks, write(at("gone.png"), kPng));
  ASSERT_TRUE(gone);
  // The bytes are read when the picture is asked for, not when the file is picked, so removing the
  // file in between must give a read error.
  fs::remove(at("gone.png"));
  EXPECT_EQ(h.call("pick_picture", R"({"token":")" + gone->token + R"("})").error(), "could_not_read_file");
  // The file is already gone, so the change from could_not_read_file to no_such_file shows that a
  // dropped token is refused before the disk is tried.
  h.call("pick_drop");
  EXPECT_EQ(h.call("pick_picture", R"({"token":")" + gone->token + R"("})").error(), "no_such_file");
}

TEST_F(PickFiles, APictureAtTheBoundIsGivenWholeAndOneByteMoreIsNot) {
  const fs::path edge = write_sized(at("edge.png"), kPng, kPictureMax);
  auto text = picture_data_text(edge);
  ASSERT_TRUE(text) << text.error();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(text->substr(0, prefix.size()), prefix);
  // Base64 writes four characters for each started group of three bytes, and adding 2 before the
  // division rounds up: 16 bytes give 18 / 3 = 6 groups, thus 24 characters. Equality proves that
  // the whole file was encoded.
  EXPECT_EQ(text->size() - prefix.size(), (kPictureMax + 2) / 3 * 4);
  // The same file grows by one zero byte and its head stays as it was, so the size alone turns the
  // answer into a refusal.
  fs::resize_file(edge, kPictureMax + 1);
  EXPECT_EQ(picture_data_text(edge).error(), "too_large");
}

TEST_F(PickFiles, SeveralListingLooksAtTheFirstTenAndJudgesEachByItsBytes) {
  fs::create_directory(at("folder"));
  struct Case {
    std::string name;
    std::string head;
    std::uintmax_t size;
    bool listed, picture, video;
  };
  // The order matters. The empty file and the folder are left out of the answer but still use up
  // two of the ten places, so eight rows come back and k.png is not reached. The two clip rows
  // with kMp4 are videos in either letter case, while clip.mp4 holds text and is no video despite
  // its name.
  const std::vector<Case> cases = {
      {"a.png", kPng, 100, true, true, false},
      {"b.jpg", kJpeg, 30 * 1024 * 1024, true, false, false},  // over 20 MiB: neither
      {"c.gif", kGif, 100, true, false, false},
      {"d.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), 100, true, false, false},
      {"e.webm", "\x1a\x45\xdf\xa3 webm video", 100, true, false, false},
      {"clip.m4v", kMp4, 100, true, false, true},
      {"CLIP.MOV", kMp4, 100, true, false, true},
      {"clip.mp4", "just some text in here", 100, true, false, false},
      {"empty.png", "", 0, false, false, false},
      {"folder", "", 0, false, false, false},
      {"k.png", kPng, 100, false, false, false},  // the eleventh and twelfth are not looked at
      {"l.png", kPng, 100, false, false, false},
  };
  std::vector<fs::path> chosen;
  for (const auto& c : cases) {
    // The folder already exists under that name and cannot be written as a file.
    if (c.name != "folder") write_sized(at(c.name), c.head, c.size);
    chosen.push_back(at(c.name));
  }
  auto listed = several_list(chosen);
  ASSERT_TRUE(listed) << listed.error();
  // Counts the listed cases only, so it follows the answer's rows while the loop walks the chosen
  // files; this also checks that the chosen order is kept.
  std::size_t row = 0;
  for (const auto& c : cases) {
    if (!c.listed) continue;
    SCOPED_TRACE(c.name);
    ASSERT_LT(row, listed->items.size());
    const auto& item = listed->items[row];
    const std::string token = item["token"];
    EXPECT_TRUE(is_uuid(token));
    EXPECT_EQ(item["name"], c.name);
    EXPECT_EQ(item["size"], c.size);
    EXPECT_EQ(item["picture"], c.picture);
    EXPECT_EQ(item["video"], c.video);
    // Only a video gets an address, built from its own token; the other rows carry null.
    EXPECT_EQ(item["url"], c.video ? commands::Json("media://localhost/pick/" + token) : commands::Json(nullptr));
    // The page's items and the entries kept here must run in step, because the token is what leads
    // from one to the other.
    EXPECT_EQ(listed->entries[row].token, token);
    EXPECT_EQ(listed->entries[row].path, at(c.name));
    ++row;
  }
  // The loop looked just at the expected rows; the two counts rule out any row beyond them.
  EXPECT_EQ(listed->items.size(), row);
  EXPECT_EQ(listed->entries.size(), row);
  // An object that sorts its keys would start with "name", so "token" in front shows that the
  // written order is kept.
  EXPECT_EQ(listed->items[0].dump().substr(0, 10), R"({"token":")") << "the page's key order";
}

TEST_F(PickFiles, SeveralPictureAnswersPicturesOnlyWithinTheBound) {
  Harness h;
  const std::string png = kPng + "pixels";
  // big.mp4 is both too large and no picture, so its answer below shows that the size is judged
  // before the kind.
  std::vector<fs::path> chosen = {write(at("a.png"), png), write_sized(at("v.mp4"), kMp4, 1000),
                                  write_sized(at("big.mp4"), kMp4, kPictureMax + 1), write(at("gone.png"), png)};
  auto listed = several_list(chosen);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->entries.size(), 4u);
  {
    // The entries are put into the state by hand, because files_pick needs a window that this
    // harness lacks. The guard is released with the block, before any command runs.
    auto several = h.state<Several>();
    std::lock_guard guard(several->mutex);
    several->items = listed->entries;
  }
  // Removed after the listing, since a missing file could not have given the token that the last
  // case needs.
  fs::remove(at("gone.png"));
  const auto ask = [&](std::size_t i) {
    return h.call("several_picture", R"({"token":")" + listed->entries[i].token + R"("})");
  };
  // Unlike single picks, the tokens of one listing are valid side by side, so they can be asked in
  // turn without being replaced.
  EXPECT_EQ(ask(0).value(), data_text("image/png", png));
  EXPECT_EQ(ask(1).error(), "not_a_picture");
  EXPECT_EQ(ask(2).error(), "too_large");
  EXPECT_EQ(ask(3).error(), "could_not_read_file");
  EXPECT_EQ(h.call("several_picture", R"({"token":"unknown"})").error(), "no_such_file");
  // The first token answered with a picture above; after the drop it must be as unknown as a
  // made-up one.
  h.call("several_drop");
  EXPECT_EQ(ask(0).error(), "no_such_file");
}

TEST_F(PickFiles, TheDialogCommandsNeedTheCallersOwnWindow) {
  Harness h;  // no shell: no window of its own
  EXPECT_EQ(h.call("file_pick", R"({"media":true})").error(), "the command did not come from a window of its own");
  EXPECT_EQ(h.call("files_pick").error(), "the command did not come from a window of its own");
}

// A missing or broken file makes parse throw, which fails the test and does not pass as an empty
// list.
nlohmann::json replies_file() {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-files.json");
  return nlohmann::json::parse(in);
}

// Brings an outcome into the form that replies_check takes: the body text on success, the error
// text otherwise.
testing::ReplyAnswer answer_of(const testing::Outcome& out) {
  return out.ok() ? testing::ReplyAnswer{true, out.body} : testing::ReplyAnswer{false, out.error()};
}

// A file that even root cannot open for reading (a write-only kernel setting), or one made
// unreadable for anyone else; none when neither can be had.
std::optional<fs::path> unreadable_file(const fs::path& dir) {
  // Permission bits do not stop root from reading, so taking them away would not help here and a
  // file that refuses reads by itself is needed.
  if (::geteuid() == 0) {
    const fs::path kernel = "/sys/bus/pci/rescan";
    std::error_code ec;
    // The size must be above zero, or the file would be refused as empty before a read is tried.
    // The failed open is confirmed on the spot, and the error_code forms give a plain false where
    // the path is missing.
    if (fs::is_regular_file(kernel, ec) && fs::file_size(kernel, ec) > 0 && !std::ifstream(kernel).is_open()) return kernel;
    return std::nullopt;
  }
  const fs::path path = write(dir / "unreadable.png", kPng);
  fs::permissions(path, fs::perms::none);
  return path;
}

TEST_F(PickFiles, TheRepliesFileListsEveryAnswerOfThePicks) {
  // Without such a file the could_not_read_file answer could not be produced, so the whole listing
  // could not be covered and the test is skipped.
  const auto unreadable = unreadable_file(dir.path());
  if (!unreadable) GTEST_SKIP() << "no file here that cannot be read";
  const auto file = replies_file();
  const auto& commands = file.at("commands");
  Harness h;
  using Seen = std::vector<std::pair<testing::ReplyAnswer, std::string>>;
  fs::create_directory(at("folder"));
  const fs::path png = write(at("a.png"), kPng + "px");
  const fs::path text = write(at("a.txt"), "words");
  const fs::path big = write_sized(at("big.png"), kPng, kPictureMax + 1);

  // The pick and what the dialog's choice gives (the dialog's own null is the desktop test's).
  Seen pick_seen{{answer_of(h.call("file_pick", R"({"media":false})")), "the command did not come from a window of its own"}};
  // Each path goes with the listed entry that its answer should meet. Tokens differ from pick to
  // pick, so the successful entry ends in a star right after the key.
  const std::vector<std::pair<fs::path, std::string>> picks_made = {
      {png, "{\"token\":*"},         {at("missing"), "no_such_file"},           {at("folder"), "not_a_file"},
      {write(at("empty"), ""), "empty_file"}, {*unreadable, "could_not_read_file"}};
  for (const auto& [path, entry] : picks_made) {
    // The files go straight to pick_add, as the command cannot open its dialog without a window;
    // picked_json then gives the text of a successful answer.
    auto picked = pick_add(*h.state<Picks>(), path);
    pick_seen.push_back({picked ? testing::ReplyAnswer{true, picked_json(*picked).dump()}
                                : testing::ReplyAnswer{false, picked.error()},
                         entry});
  }
  // A copy, so that taking out the null answer does not touch the loaded file, which is passed on
  // as well.
  auto file_pick_listed = commands.at("file_pick");
  auto& successes = file_pick_listed.at("success");
  successes.erase(std::remove(successes.begin(), successes.end(), "null"), successes.end());
  testing::replies_check(file, file_pick_listed, pick_seen);

  // The pictures of a pick and of several picks.
  const auto picture_of = [&](const std::string& name, const fs::path& path) {
    // Makes the path the current choice for the named command and returns its token. A pick that
    // fails gives "none", a token that no pick has, so the later command answers with an error
    // that the check can report.
    if (name == "pick_picture") {
      auto picked = pick_add(*h.state<Picks>(), path);
      return picked ? picked->token : std::string("none");
    }
    auto listed = several_list({path});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda must return a
    // token.
    EXPECT_TRUE(listed && listed->entries.size() == 1);
    std::lock_guard guard(h.state<Several>()->mutex);
    h.state<Several>()->items = listed->entries;
    return listed->entries.front().token;
  };
  for (const std::string name : {"pick_picture", "several_picture"}) {
    SCOPED_TRACE(name);
    Seen seen;
    for (const auto& [path, entry] : std::vector<std::pair<fs::path, std::string>>{
             {png, "\"data:image/*"}, {text, "not_a_picture"}, {big, "too_large"}}) {
      // The token is asked about at once, because the next round replaces the choice it belongs
      // to.
      const std::string token = picture_of(name, path);
      seen.push_back({answer_of(h.call(name, R"({"token":")" + token + R"("})")), entry});
    }
    const fs::path gone = write(at("gone.png"), kPng);
    const std::string token = picture_of(name, gone);
    // The file must be there for the token to be made and gone before the command reads it.
    fs::remove(gone);
    seen.push_back({answer_of(h.call(name, R"({"token":")" + token + R"("})")), "could_not_read_file"});
    seen.push_back({answer_of(h.call(name, R"({"token":"nobody"})")), "no_such_file"});
    testing::replies_check(file, commands.at(name), seen);
  }

  // The several-file dialog without a window of its own.
  auto files_pick_listed = commands.at("files_pick");
  files_pick_listed.at("success") = nlohmann::json::array();  // the dialog's answers are the desktop test's
  testing::replies_check(file, files_pick_listed,
                         {{answer_of(h.call("files_pick")), "the command did not come from a window of its own"}});

  // Each kind of drop news.
  auto drops = h.state<Drops>();
  // The dragged files lie outside this data folder, so none of them is taken for an own copy.
  const Result<DataLayout> layout = DataLayout(at("data"));
  using K = shell::WindowEventKind;
  const std::vector<std::pair<shell::WindowEvent, std::string>> events = {
      {{K::drag_over, {png.string()}}, R"({"kind":"over","picked":null,"more":0,"why":null})"},
      {{K::drop, {png.string(), text.string()}}, R"({"kind":"drop","picked":{"token":*)"},
      {{K::drop, {at("folder").string()}}, R"({"kind":"drop","picked":null,"more":0,"why":*)"},
      {{K::drag_left, {}}, R"({"kind":"left","picked":null,"more":0,"why":null})"}};
  Seen drop_seen;
  for (const auto& [event, entry] : events) {
    // The event is taken first, so its news is queued when drop_wait is called and each answer
    // belongs to the event of the same round.
    drag_event_take(*h.state<Picks>(), *drops, layout, event);
    drop_seen.push_back({answer_of(h.call("drop_wait")), entry});
  }
  testing::replies_check(file, commands.at("drop_wait"), drop_seen);
}

class DropNewsTest : public PickFiles {
 protected:
  fs::path dragout = at("data/dragout");
  Result<DataLayout> layout = DataLayout(at("data"));
  Picks picks;
  Drops drops;
  // The folders must exist before the tests write into them, since opening a file for writing does
  // not create its folder.
  DropNewsTest() {
    fs::create_directories(dragout);
    fs::create_directories(at("elsewhere"));
  }
  // Feeds one event in and returns the news it queued as JSON text. The queue is cleared
  // afterwards, so each call shows its own event alone, while picks carries over from call to
  // call.
  std::vector<std::string> take(shell::WindowEventKind kind, std::vector<std::string> paths) {
    drag_event_take(picks, drops, layout, shell::WindowEvent{kind, std::move(paths)});
    std::vector<std::string> out;
    for (const auto& news : drops.queue) out.push_back(drop_news_json(news).dump());
    drops.queue.clear();
    return out;
  }
};

TEST_F(DropNewsTest, EachDragEventQueuesTheNewsThePageShows) {
  using K = shell::WindowEventKind;
  const std::string a = write(at("elsewhere/a.txt"), "a").string();
  const std::string b = write(at("elsewhere/b.txt"), "b").string();
  const std::string c = write(at("elsewhere/c.txt"), "c").string();
  const std::string own = write(dragout / "copy.png", kPng).string();
  // The same copy named through a link to the data folder.
  fs::create_directory_symlink(at("data"), at("data-link"));
  // The text of this path does not start with the data folder's path, so recognising the copy
  // needs the link to be resolved.
  const std::string own_linked = (at("data-link") / "dragout" / "copy.png").string();
  const std::string over = R"({"kind":"over","picked":null,"more":0,"why":null})";
  const std::string left = R"({"kind":"left","picked":null,"more":0,"why":null})";

  EXPECT_EQ(take(K::drag_over, {a, b}), std::vector<std::string>{over});
  EXPECT_TRUE(take(K::drag_over, {own, own_linked}).empty()) << "only own copies: nothing";
  EXPECT_EQ(take(K::drag_left, {}), std::vector<std::string>{left});
  // A drop that leaves no file after the own copies are taken out is told as the drag having left,
  // not as a refusal.
  EXPECT_EQ(take(K::drop, {own}), std::vector<std::string>{left});
  EXPECT_FALSE(picks.current) << "an own copy is never picked";
  EXPECT_EQ(take(K::drop, {own_linked}), std::vector<std::string>{left});
  EXPECT_EQ(take(K::drop, {}), std::vector<std::string>{left});

  // The first of the three files becomes the pick and the other two are just counted, hence "more"
  // is 2 in a single piece of news.
  auto dropped = take(K::drop, {a, b, c});
  ASSERT_EQ(dropped.size(), 1u);
  ASSERT_TRUE(picks.current);
  EXPECT_EQ(picks.current->path, fs::path(a));
  EXPECT_EQ(dropped[0], R"({"kind":"drop","picked":{"token":")" + picks.current->token +
                            R"(","name":"a.txt","size":1,"picture":false},"more":2,"why":null})");

  // The own copy is taken out before the first file is chosen and the rest counted, so b is picked
  // and "more" is 0, not 1.
  dropped = take(K::drop, {own, b});
  ASSERT_TRUE(picks.current);
  EXPECT_EQ(picks.current->path, fs::path(b));
  EXPECT_NE(dropped[0].find(R"("more":0)"), std::string::npos) << dropped[0];

  // A folder passes the filter but is refused by the pick, so the page gets the reason.
  EXPECT_EQ(take(K::drop, {at("elsewhere").string()}),
            std::vector<std::string>{R"({"kind":"drop","picked":null,"more":0,"why":"not_a_file"})"});
  EXPECT_EQ(picks.current->path, fs::path(b)) << "a refused drop leaves the pick as it was";
}

TEST_F(DropNewsTest, WithoutADataFolderEveryPathIsKept) {
  const std::string own = write(dragout / "copy.png", kPng).string();
  // A failed layout gives no drag-out folder to compare with, so even the own copy passes through.
  const auto kept = dropped_paths_filter(Result<DataLayout>(fail("no home")), {own});
  EXPECT_EQ(kept, std::vector<fs::path>{fs::path(own)});
  // A folder named like the drag-out folder's start is not inside it.
  const std::string near = write(at("data/dragout-not"), "x").string();
  // Both paths begin with the same characters, so the filter must compare whole folder names and
  // not the start of the text.
  EXPECT_EQ(dropped_paths_filter(layout, {near, own}), std::vector<fs::path>{fs::path(near)});
}

}  // namespace
}  // namespace melvok_desktop::files
