// Albums from several picks made in the `Several` state: two photos as one message, a photo
// and a video, the count and caption bounds, and the clean-up when an item or the message
// fails.
#include "files/albums.hpp"

#include "upload_chat.hpp"

namespace {

using namespace upload_chat;

// Sends albums through album_prepare and checks both ends: the message that ada_takes returns, and
// what is left in the sender's picks, files and tmp folders. A test first registers a pick, puts
// its token into an AlbumItem, then calls send. The picks live in a `Several` that the fixture
// shares with the code under test, and the count of presigns shows how far a failing send got.
class Albums : public UploadChat {
 protected:
  // Adds a several pick of `path`; its token.
  std::string several(const std::filesystem::path& path) {
    // album_prepare gets this same object, so its list is read and changed under its mutex.
    std::lock_guard guard(several_->mutex);
    several_->items.emplace_back();
    // The number is the list's length after the append: the first pick is item-1, and an emptied
    // list starts at item-1 again.
    several_->items.back().token = "item-" + std::to_string(several_->items.size());
    several_->items.back().path = path.string();
    return several_->items.back().token;
  }
  std::size_t several_count() {
    std::lock_guard guard(several_->mutex);
    return several_->items.size();
  }

  // Sends into the chat `direct_`. The Status carries the error word that the tests compare.
  md::Status send(const std::vector<mf::AlbumItem>& items, const std::string& caption = "",
                  std::optional<std::string> reply = std::nullopt) {
    return mf::album_prepare(computer_->messenger(), computer_->layout(), computer_->keys(), transfers_, several_,
                             direct_, items, caption, reply, std::nullopt);
  }

  // The picked file holds 64 random bytes while the JPEG travels in `photo`. A received file equal
  // to `jpeg` therefore proves that the made picture was sent and not the pick.
  mf::AlbumItem photo_item(const std::string& picked_name, const std::string& jpeg, std::uint64_t w = 1024,
                           std::uint64_t h = 768) {
    mf::AlbumItem item;
    item.token = several(source(random_bytes(64), picked_name));
    item.photo = mf::PhotoMade{b64(jpeg), b64(jpeg_bytes(20)), w, h};
    return item;
  }

  std::shared_ptr<mf::Several> several_ = std::make_shared<mf::Several>();
};

TEST_F(Albums, TwoPhotosGoAsOneMessageAndThePicksAreForgotten) {
  const std::string first = jpeg_bytes(4000);
  const std::string second = jpeg_bytes(6000);
  const std::vector<mf::AlbumItem> items{photo_item("IMG 001.png", first), photo_item("beach", second, 300, 200)};
  // A caption of spaces alone arrives as an empty text.
  ASSERT_EQ(send(items, "   "), md::Status());
  const auto got = ada_takes();
  ASSERT_EQ(got.size(), 1u);
  const json& body = got[0];
  EXPECT_EQ(body["v"], 1);
  EXPECT_EQ(body["type"], "file");
  EXPECT_EQ(body["text"], "");
  ASSERT_EQ(body["files"].size(), 2u);
  // `file` repeats the first entry of `files`.
  EXPECT_EQ(body["file"], body["files"][0]);
  // The photo is sent as a JPEG, so its name changes to match: .png becomes .jpg, and a name
  // without an ending gains one.
  EXPECT_EQ(body["files"][0]["name"], "IMG 001.jpg");
  EXPECT_EQ(body["files"][1]["name"], "beach.jpg");
  EXPECT_EQ(body["files"][1]["w"], 300);
  EXPECT_EQ(body["files"][1]["h"], 200);
  for (const json& f : body["files"]) {
    EXPECT_EQ(f["mime"], "image/jpeg");
    EXPECT_TRUE(f.contains("thumb"));
  }
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of raw bytes.
  EXPECT_TRUE(ada_opens(body["files"][0]) == first);
  EXPECT_TRUE(ada_opens(body["files"][1]) == second);
  EXPECT_EQ(several_count(), 0u);
  EXPECT_EQ(names_in(data_dir() / "files").size(), 2u) << "the sender keeps both cached copies";
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
}

// The first case carries every fact. In the second the width is 0, so the height of 1080 is left
// out along with it, and 0 seconds leaves out `dur`. The .MOV goes through without a thumb, so the
// missing thumb is not what refuses the .webm.
TEST_F(Albums, AVideoIsSealedFromThePickedFileWithTheFactsThatFit) {
  struct Case {
    std::string name;
    mf::VideoMade video;
    std::string error;
    bool sized;
    bool timed;
  };
  // Made one by one: GCC 12 at -O2 takes an optional inside a braced table for uninitialised.
  const auto made = [](std::optional<std::string> thumb, std::uint64_t w, std::uint64_t h, std::uint64_t seconds) {
    mf::VideoMade video;
    video.thumb = std::move(thumb);
    video.w = w;
    video.h = h;
    video.seconds = seconds;
    return video;
  };
  std::vector<Case> cases;
  cases.push_back({"clip.mp4", made(b64(jpeg_bytes(10)), 1920, 1080, 12), "", true, true});
  cases.push_back({"clip.MOV", made(std::nullopt, 0, 1080, 0), "", false, false});
  cases.push_back({"clip.webm", made(std::nullopt, 10, 10, 1), "not_a_picture", false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = random_bytes(9000);
    mf::AlbumItem item;
    item.token = several(source(bytes, c.name));
    item.video = c.video;
    const md::Status sent = send({item});
    if (!c.error.empty()) {
      EXPECT_EQ(sent.error(), c.error);
      continue;
    }
    ASSERT_EQ(sent, md::Status());
    const auto got = ada_takes();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].contains("files")) << "one item: `file` alone";
    const json& file = got[0]["file"];
    EXPECT_EQ(file["name"], c.name);
    EXPECT_EQ(file.contains("w"), c.sized);
    EXPECT_EQ(file.contains("h"), c.sized);
    EXPECT_EQ(file.contains("dur"), c.timed);
    EXPECT_EQ(file.contains("thumb"), c.video.thumb.has_value());
    // Unlike a photo, a video arrives with the very bytes of the picked file.
    EXPECT_TRUE(ada_opens(file) == bytes);
  }
}

// The blocks share one fixture, so picks pile up from block to block. Upload counts are therefore
// compared with a value taken just before the send, and the checks at the end hold for all the
// blocks together.
TEST_F(Albums, BoundsAndFailuresLeaveThePicksAndNoCachedCopies) {
  const std::string jpeg = jpeg_bytes(500);
  {
    SCOPED_TRACE("no items and eleven items");
    EXPECT_EQ(send({}).error(), "nothing to send");
    std::vector<mf::AlbumItem> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back(photo_item("p.jpg", jpeg));
    const std::size_t asked = presigns();
    EXPECT_EQ(send(eleven).error(), "nothing to send");
    EXPECT_EQ(presigns(), asked) << "before anything is uploaded";
  }
  {
    SCOPED_TRACE("the second item's pick was dropped");
    mf::AlbumItem gone = photo_item("b.jpg", jpeg);
    // The pick made by photo_item stays in the list, but the item now names a token that is not
    // there.
    gone.token = "item-dropped";
    const std::size_t asked = presigns();
    EXPECT_EQ(send({photo_item("a.jpg", jpeg), gone}).error(), "no_such_file");
    // Items are handled in order: the first is already uploaded when the second one's token fails,
    // which is why there is a cached copy to remove.
    EXPECT_EQ(presigns(), asked + 1) << "the first item was uploaded";
    EXPECT_TRUE(names_in(data_dir() / "files").empty()) << "and its cached copy removed";
  }
  {
    SCOPED_TRACE("a photo with a side out of bounds, an item with neither");
    EXPECT_EQ(send({photo_item("a.jpg", jpeg, 5000, 10)}).error(), "not_a_picture");
    mf::AlbumItem neither;
    // The token is good, so the refusal comes from having neither a photo nor a video.
    neither.token = several(source("x", "x.jpg"));
    EXPECT_EQ(send({neither}).error(), "not_a_picture");
  }
  {
    SCOPED_TRACE("a reply to a message that is gone");
    const std::size_t asked = presigns();
    EXPECT_EQ(send({photo_item("a.jpg", jpeg), photo_item("b.jpg", jpeg)}, "", std::string("no-such")).error(), "gone");
    // The reply is looked up after both items are uploaded, so this failure has two cached copies
    // to clean up.
    EXPECT_EQ(presigns(), asked + 2);
    EXPECT_TRUE(names_in(data_dir() / "files").empty());
  }
  {
    SCOPED_TRACE("a caption too long");
    EXPECT_EQ(send({photo_item("a.jpg", jpeg)}, std::string(16'385, 'c')).error(), "nothing to send");
    EXPECT_TRUE(names_in(data_dir() / "files").empty());
  }
  {
    SCOPED_TRACE("another send into the chat");
    // `held` stays in scope during the send; the claim is made under "send/" and the chat's id,
    // the name an album send to that chat needs as well.
    auto held = mf::transfer_claim(transfers_, "send/" + direct_);
    EXPECT_EQ(send({photo_item("a.jpg", jpeg)}).error(), "busy");
  }
  EXPECT_GT(several_count(), 0u) << "a failed album keeps its picks";
  EXPECT_TRUE(ada_takes().empty());
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
}

// A null `video` counts as absent, just like a missing one, and a null `thumb` is accepted.
// Refused are an object in place of the list, a token that is a number, and a width of 1.5.
TEST(AlbumItems, TheListIsReadLikeTheBridgeReadsArguments) {
  auto read = mf::album_items_read(
      "album_send", "items",
      json::array({{{"token", "a"}, {"photo", {{"jpeg", "x"}, {"w", 1}, {"h", 2}}}, {"video", nullptr}},
                   {{"token", "b"}, {"video", {{"thumb", nullptr}, {"w", 0}, {"h", 0}, {"seconds", 0}}}}}));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_TRUE((*read)[0].photo && !(*read)[0].video);
  EXPECT_TRUE(!(*read)[1].photo && (*read)[1].video);
  EXPECT_FALSE(mf::album_items_read("album_send", "items", json::object()));
  EXPECT_FALSE(mf::album_items_read("album_send", "items", json::array({{{"token", 1}}})));
  EXPECT_FALSE(mf::album_items_read("album_send", "items",
                                    json::array({{{"token", "a"}, {"video", {{"w", 1.5}, {"h", 1}, {"seconds", 1}}}}})));
}

}  // namespace
