// Recorded notes from the page's bytes to the message Ada opens: the note's record, the
// recording's checks, one send per chat at a time, and nothing left behind when the message
// could not go.
#include "files/upload_front.hpp"

#include "upload_chat.hpp"

namespace {

using namespace upload_chat;

// An ISO base media file as far as the check looks: "ftyp" at byte 4.
std::string recording(std::size_t n) { return std::string("\0\0\0\x18", 4) + "ftypM4A " + random_bytes(n); }

class RecordedNotes : public UploadChat {
 protected:
  md::Status send(const mf::Recorded& note, std::optional<std::string> reply = std::nullopt) {
    return mf::recorded_note_send(computer_->messenger(), computer_->layout(), computer_->keys(), transfers_, note,
                                  direct_, reply, std::nullopt);
  }
};

TEST_F(RecordedNotes, AVoiceNoteReachesThePeerAndOpensToTheRecording) {
  const std::string bytes = recording(5000);
  // The page's picture of a voice note is never sent.
  const mf::Recorded note{b64(bytes), b64(jpeg_bytes(20)), 42, false};
  ASSERT_EQ(send(note), md::Status());
  const auto got = ada_takes();
  ASSERT_EQ(got.size(), 1u);
  const json& file = got[0]["file"];
  EXPECT_EQ(got[0]["type"], "file");
  EXPECT_EQ(got[0]["text"], "voice.m4a");
  EXPECT_EQ(file["mime"], "audio/mp4");
  EXPECT_EQ(file["name"], "voice.m4a");
  EXPECT_EQ(file["codec"], "aac-lc");
  EXPECT_EQ(file["dur"], 42);
  EXPECT_EQ(file["size"], bytes.size());
  for (const char* absent : {"round", "w", "h", "thumb"}) EXPECT_FALSE(file.contains(absent)) << absent;
  EXPECT_EQ(file["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(ada_opens(file) == bytes);
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty()) << "neither the recording nor the container stays";
  std::lock_guard guard(transfers_->mutex);
  EXPECT_TRUE(transfers_->running.empty()) << "the send's key is given back";
}

TEST_F(RecordedNotes, AVideoNoteIsRoundAndKeepsOnlyAJpegPicture) {
  const std::string bytes = recording(8000);
  const std::string picture = b64(jpeg_bytes(30));
  struct Case {
    std::string name;
    std::optional<std::string> thumb;
    bool kept;
  };
  const std::vector<Case> cases{
      {"a JPEG", picture, true},
      {"not a JPEG", b64("\x89PNG\r\n\x1A\n" + random_bytes(10)), false},
      {"a JPEG over 16000 characters", b64(jpeg_bytes(11'998)), false},
      {"none", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(send({b64(bytes), c.thumb, 60, true}), md::Status());
    const auto got = ada_takes();
    ASSERT_EQ(got.size(), 1u);
    const json& file = got[0]["file"];
    EXPECT_EQ(file["mime"], "video/mp4");
    EXPECT_EQ(file["name"], "video.mp4");
    EXPECT_EQ(file["codec"], "avc-aac");
    EXPECT_EQ(file["round"], true);
    EXPECT_EQ(file["w"], 480);
    EXPECT_EQ(file["h"], 480);
    EXPECT_EQ(file["dur"], 60);
    EXPECT_EQ(file.contains("thumb"), c.kept);
    if (c.kept) {
      EXPECT_EQ(file["thumb"], *c.thumb);
    }
  }
}

TEST_F(RecordedNotes, RecordingsThatDoNotFitAreRefusedBeforeAnyUpload) {
  struct Case {
    std::string name;
    mf::Recorded note;
    std::string error;
  };
  const std::string fine = b64(recording(100));
  const std::vector<Case> cases{
      {"the longest voice note", {fine, std::nullopt, 600, false}, ""},
      {"a voice note too long", {fine, std::nullopt, 601, false}, "not_a_recording"},
      {"a video note too long", {fine, std::nullopt, 61, true}, "not_a_recording"},
      {"no length", {fine, std::nullopt, 0, false}, "not_a_recording"},
      {"a WebM file", {b64("\x1A\x45\xDF\xA3" + random_bytes(100)), std::nullopt, 5, false}, "not_a_recording"},
      {"shorter than its header", {b64(std::string("\0\0\0\x18", 4) + "ftyp"), std::nullopt, 5, false},
       "not_a_recording"},
      {"not Base64", {"***", std::nullopt, 5, false}, "not_a_recording"},
      {"Base64 without its padding", {fine.substr(0, fine.find('=')), std::nullopt, 5, false}, "not_a_recording"},
      {"a voice note over 20 MiB", {b64(recording(20 * 1024 * 1024)), std::nullopt, 5, false}, "not_a_recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t asked = presigns();
    const md::Status sent = send(c.note);
    if (c.error.empty()) {
      EXPECT_EQ(sent, md::Status());
      EXPECT_EQ(presigns(), asked + 1);
    } else {
      EXPECT_EQ(sent.error(), c.error);
      EXPECT_EQ(presigns(), asked);
    }
  }
}

TEST_F(RecordedNotes, OneSendAChatAtATimeAndAFailedMessageLeavesNothing) {
  const mf::Recorded note{b64(recording(300)), std::nullopt, 3, false};
  {
    // Another send into this chat is running.
    auto held = mf::transfer_claim(transfers_, "send/" + direct_);
    ASSERT_TRUE(held);
    EXPECT_EQ(send(note).error(), "busy");
  }
  // The message cannot be built (the answered message is not in the chat): the uploaded copy
  // goes from the cache, nothing is left in tmp.
  const std::size_t asked = presigns();
  EXPECT_EQ(send(note, std::string("no-such-message")).error(), "gone");
  EXPECT_EQ(presigns(), asked + 1) << "the note was uploaded";
  EXPECT_TRUE(names_in(data_dir() / "files").empty());
  EXPECT_TRUE(names_in(data_dir() / "tmp").empty());
  EXPECT_TRUE(ada_takes().empty());
  // The key was given back: the next note goes.
  EXPECT_EQ(send(note), md::Status());
}

}  // namespace
