// `file_send` from a pick made in the `Picks` state: a file as a file, a page-made photo as a
// photo, the refusals before and after the upload, and the pick's life.
#include "files/file_send.hpp"

#include "files/upload_front.hpp"
#include "upload_chat.hpp"

namespace {

using namespace upload_chat;

// Drives `file_send_prepare` the way a page would: a test puts a file into the shared `Picks`
// state, sends with that pick's token or a page-made photo, then reads what Ada received. `pick`
// has to come before a send that uses a token, because the token is matched against the current
// pick. `presigns()` is compared before and after a send to tell a refusal made before the upload
// from one made after it. A successful send uses the pick up, while the refusals checked here
// leave it in place.
class FileSend : public UploadChat {
 protected:
  // Makes `path` the current pick under a new token.
  std::string pick(const std::filesystem::path& path) {
    // The state is shared with the code under test, so it is changed only under its mutex.
    // `emplace` discards the previous pick, and the rising counter gives each pick a token that no
    // earlier one had.
    std::lock_guard guard(picks_->mutex);
    picks_->current.emplace();
    picks_->current->token = "tok-" + std::to_string(++picked_);
    picks_->current->path = path.string();
    return picks_->current->token;
  }
  bool picked() {
    std::lock_guard guard(picks_->mutex);
    return picks_->current.has_value();
  }

  // `args` is taken by value, so filling in the conversation leaves the caller's copy alone and a
  // test can send the same arguments again.
  md::Status send(mf::FileSendArgs args) {
    args.conversation = direct_;
    return mf::file_send_prepare(computer_->messenger(), computer_->layout(), computer_->keys(), transfers_, picks_,
                                 args);
  }

  // Always includes a preview, so a photo that arrives without one shows that the send left it
  // out.
  static mf::PhotoMade photo(const std::string& jpeg, std::uint64_t w = 640, std::uint64_t h = 480) {
    return mf::PhotoMade{b64(jpeg), b64(jpeg_bytes(40)), w, h};
  }

  std::shared_ptr<mf::Picks> picks_ = std::make_shared<mf::Picks>();
  int picked_ = 0;
};

TEST_F(FileSend, APickedFileGoesAsAFileAndThePickIsDropped) {
  struct Case {
    std::string name;
    std::string mime;
    bool file_flag;
  };
  // A video or picture sent from a pick is marked with `file`, while a type that is neither goes
  // without the mark.
  const std::vector<Case> cases{
      {"clip.mp4", "video/mp4", true},
      {"Photo.JPG", "image/jpeg", true},
      {"notes.txt", "text/plain", false},
      {"archive.tar.gz", "application/octet-stream", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = random_bytes(2000);
    mf::FileSendArgs args;
    args.token = pick(source(bytes, c.name));
    args.caption = "  here it is ";
    // A default-made `Status` stands for success, and comparing with it prints the error text when
    // the send fails.
    ASSERT_EQ(send(args), md::Status());
    const auto got = ada_takes();
    ASSERT_EQ(got.size(), 1u);
    // The blanks around the caption are trimmed before it is sent.
    EXPECT_EQ(got[0]["text"], "here it is");
    const json& file = got[0]["file"];
    EXPECT_EQ(file["name"], c.name);
    EXPECT_EQ(file["mime"], c.mime);
    EXPECT_EQ(file.contains("file"), c.file_flag);
    if (c.file_flag) {
      EXPECT_EQ(file["file"], true);
    }
    EXPECT_EQ(file["size"], bytes.size());
    for (const char* absent : {"w", "h", "thumb", "once"}) EXPECT_FALSE(file.contains(absent)) << absent;
    EXPECT_TRUE(ada_opens(file) == bytes);
    EXPECT_FALSE(picked());
  }
}

TEST_F(FileSend, APageMadePhotoGoesAsAJpegNamedAfterThePick) {
  struct Case {
    std::string picked;  // "" for a picture the page made alone
    bool once;
    std::string name;
  };
  // Only the last extension is replaced, so "holiday.photo.png" gives "holiday.photo.jpg". A name
  // without one gets ".jpg" added, and a photo without a pick is called "photo.jpg".
  const std::vector<Case> cases{
      {"holiday.photo.png", false, "holiday.photo.jpg"},
      {"README", false, "README.jpg"},
      {"", false, "photo.jpg"},
      {"cat.heic", true, "cat.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = jpeg_bytes(3000);
    mf::FileSendArgs args;
    // The picked file holds random bytes and no picture, so it can lend the photo nothing but its
    // name.
    if (!c.picked.empty()) args.token = pick(source(random_bytes(100), c.picked));
    args.photo = photo(jpeg, 800, 600);
    args.once = c.once;
    ASSERT_EQ(send(args), md::Status());
    const auto got = ada_takes();
    ASSERT_EQ(got.size(), 1u);
    const json& file = got[0]["file"];
    EXPECT_EQ(file["mime"], "image/jpeg");
    EXPECT_EQ(file["name"], c.name);
    EXPECT_EQ(file["w"], 800);
    EXPECT_EQ(file["h"], 600);
    EXPECT_EQ(file["size"], jpeg.size());
    EXPECT_FALSE(file.contains("file"));
    // A view-once photo carries no preview, even when the page sent one.
    EXPECT_EQ(file.contains("once"), c.once);
    EXPECT_EQ(file.contains("thumb"), !c.once);
    EXPECT_TRUE(ada_opens(file) == jpeg) << "the page's JPEG goes, never the picked file";
  }
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
}

TEST_F(FileSend, RefusalsBeforeTheUploadSendNothing) {
  const auto path = source(random_bytes(500), "pic.png");
  struct Case {
    std::string name;
    bool token;
    std::optional<std::string> wrong_token;
    std::optional<mf::PhotoMade> photo;
    bool once;
    std::string error;
  };
  const std::string png = "\x89PNG\r\n\x1A\n" + random_bytes(100);
  // The two token cases differ only in the photo: a wrong token is refused even when the photo
  // could go by itself. The later cases use a valid token, so the photo or the view-once flag is
  // what gets refused.
  const std::vector<Case> cases{
      {"neither a token nor a photo", false, std::nullopt, std::nullopt, false, "no_such_file"},
      {"another pick's token", false, std::string("tok-other"), std::nullopt, false, "no_such_file"},
      {"another pick's token with a photo", false, std::string("tok-other"), photo(jpeg_bytes(50)), false,
       "no_such_file"},
      {"view once without a photo", true, std::nullopt, std::nullopt, true, "not_a_picture"},
      {"a PNG photo", true, std::nullopt, photo(png), false, "not_a_picture"},
      {"a photo 4097 wide", true, std::nullopt, photo(jpeg_bytes(50), 4097, 10), false, "not_a_picture"},
      {"a photo 0 high", true, std::nullopt, photo(jpeg_bytes(50), 10, 0), false, "not_a_picture"},
      {"a photo that is not Base64", true, std::nullopt, mf::PhotoMade{"%%%", std::nullopt, 5, 5}, false,
       "not_a_picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a valid current pick, even those that do not name it, so "no_such_file" comes
    // from the arguments and not from an empty state.
    const std::string token = pick(path);
    mf::FileSendArgs args;
    if (c.token) args.token = token;
    if (c.wrong_token) args.token = c.wrong_token;
    args.photo = c.photo;
    args.once = c.once;
    const std::size_t asked = presigns();
    EXPECT_EQ(send(args).error(), c.error);
    // An unchanged count shows that the refusal came before any upload was asked for.
    EXPECT_EQ(presigns(), asked);
    EXPECT_TRUE(picked()) << "the pick stays for another try";
  }
  // A send into this chat is already running.
  auto held = mf::transfer_claim(transfers_, "send/" + direct_);
  // The claim lasts as long as `held` does, so it must stay in scope until after the send. The
  // pick and token are good, which leaves the claim on this chat as the only reason to refuse.
  mf::FileSendArgs args;
  args.token = pick(path);
  EXPECT_EQ(send(args).error(), "busy");
  EXPECT_TRUE(ada_takes().empty());
}

// Kept as the product does it: the caption is measured by the message send, after the upload.
TEST_F(FileSend, ACaptionTooLongIsRefusedAfterTheUploadAndTheCopyGoes) {
  mf::FileSendArgs args;
  const std::string token = pick(source(random_bytes(700), "doc.pdf"));
  args.token = token;
  // One character over the limit; the 16,384 sent further down are the most that pass.
  args.caption = std::string(16'385, 'x');
  const std::size_t asked = presigns();
  EXPECT_EQ(send(args).error(), "nothing to send");
  EXPECT_EQ(presigns(), asked + 1) << "the file was uploaded first";
  // The upload had already happened, so these checks show that the failed send removed its own
  // local copy.
  EXPECT_TRUE(names_in(data_dir() / "files").empty());
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
  EXPECT_TRUE(picked());
  // The same pick goes once the caption fits.
  args.caption = std::string(16'384, 'x');
  EXPECT_EQ(send(args), md::Status());
  EXPECT_FALSE(picked());
  // The old token names nothing any more.
  EXPECT_EQ(send(args).error(), "no_such_file");
}

// An absent `h` and a negative `w` get the same wording, each naming its own field. Unknown keys
// such as `extra` are ignored, and a missing `thumb` is allowed and stays empty.
TEST(PhotoMade, TheCommandReadsThePhotoLikeTheBridge) {
  EXPECT_EQ(mf::photo_made_read("file_send", "photo", json{{"jpeg", "x"}, {"w", 1}}).error(),
            "invalid argument `photo` of command `file_send`: `h` must be a whole number");
  EXPECT_EQ(mf::photo_made_read("file_send", "photo", json{{"jpeg", "x"}, {"w", -1}, {"h", 1}}).error(),
            "invalid argument `photo` of command `file_send`: `w` must be a whole number");
  auto read = mf::photo_made_read("file_send", "photo", json{{"jpeg", "x"}, {"w", 2}, {"h", 3}, {"extra", true}});
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->thumb);
}

TEST(FileKinds, MimeOfName) {
  // Only the part after the last dot counts, in either letter case, so "archive.tar.gz" is judged
  // by "gz". A dot in a directory name does not count: "dir.png/file" has no extension and falls
  // back to the general type.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Photo.JPG", "image/jpeg"},           {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"}, {"notes.", "application/octet-stream"},
      {"clip.M4V", "video/mp4"},             {"a.mov", "video/quicktime"},
      {"x.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"dir.png/file", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(mf::mime_of_name(name), mime) << name;
}

}  // namespace
