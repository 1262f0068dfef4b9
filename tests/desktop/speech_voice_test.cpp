// `voice_text` on a computer linked to Sam's simulated phone, for voice messages that Ada's
// simulated phone sends into their chat: the real helper hears a recording of spoken digits
// made here with espeak-ng and ffmpeg, and scripted helpers show what the command sends, when
// it refuses and that it leaves no plain copy behind.
#include "desktop/speech.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "chat/message_files.hpp"
#include "chat/records.hpp"
#include "files/transfers.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "support/files.hpp"
#include "support/instance_rig.hpp"
#include "support/speech_audio.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using md::desktop::SpeechHelper;
using nlohmann::json;
using namespace std::chrono_literals;

using melvok_test::file_read;

namespace {

// Fixture for the voice tests. Each test gets its own simulated service with Sam and Ada, one
// direct chat and one computer linked to Sam's device. Tests send through Ada's device, let the
// computer take the message in, then call the command straight on the computer's own state and
// read the result back from its stored history.
class VoiceText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the chat names Ada's userId, so both accounts must exist first, and the
    // computer is linked to Sam's device once the chat is there.
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    chat_ = rig_.sim(sam_["deviceId"], "chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    pc_ = &rig_.add_linked("pc", sam_["deviceId"]);
    rig_.sim(ada_["deviceId"], "step");
  }

  // Ada sends `bytes` as a voice message (a file message whose record carries a duration);
  // the computer takes it in. Its message id on the computer.
  std::string voice_send(const std::string& bytes, const std::string& mime = "audio/mp4") {
    // The recording is binary, so pointer and size are passed together; a zero byte inside it does
    // not cut it short.
    const std::string b64 = md::messages::base64_text({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // This first send only gets the file sealed and filed. It leaves a message without a duration,
    // so after the second send two messages share one attachment id, and message_with needs
    // `timed` to tell them apart.
    const json first = rig_.sim(ada_["deviceId"], "send", {{"chat", chat_}, {"file", {{"data", b64}, {"name", "voice.m4a"}, {"mime", mime}}}});
    // The sealed file as Ada's device filed it, sent again with its duration.
    const json history = rig_.service().control("GET", "/_test/sim/" + ada_["deviceId"].get<std::string>() + "/history");
    json file;
    for (const json& r : md::chat::records_of(md::chat::object_get(history, "messages"))) {
      // The simulated device files the attachment record as JSON text.
      const json& a = md::chat::object_get(r, "attachment");
      const json record = a.is_string() ? json::parse(a.get<std::string>()) : a;
      if (md::chat::text_or(record, "id") == first["attachmentId"]) file = record;
    }
    EXPECT_TRUE(file.is_object()) << history.dump();
    // A fixed duration, not measured from the recording. Its presence is what marks the file as a
    // voice message.
    file["dur"] = 3;
    rig_.sim(ada_["deviceId"], "send", {{"chat", chat_}, {"body", {{"v", 1}, {"type", "file"}, {"text", ""}, {"file", file}}}});
    md::testing::rounds(*pc_, 2);
    return message_with(first["attachmentId"], true);
  }

  // The id of the computer's message whose file is the attachment (the one with a duration
  // when `timed`).
  std::string message_with(const std::string& attachment, bool timed) {
    // The messenger's lock is held for as long as the history is read, as in the other places here
    // that load it.
    auto m = pc_->state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*m);
    auto h = md::messages::history_load(pc_->layout(), pc_->keys(), m->history);
    EXPECT_TRUE(h) << h.error();
    for (const json& r : md::chat::records_of(md::chat::object_get(*h, "messages"))) {
      for (const json& f : md::chat::message_files(r)) {
        // Both conditions are needed. With `timed` true, the message from the first send has the
        // right id but no "dur", so it is passed over and the second one is returned.
        if (md::chat::text_or(f, "id") == attachment && f.contains("dur") == timed) return md::chat::text_or(r, "id");
      }
    }
    // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with an empty
    // id.
    ADD_FAILURE() << "no message with " << attachment << " in " << h->dump();
    return {};
  }

  void text_send(const std::string& text) { rig_.sim(ada_["deviceId"], "send", {{"chat", chat_}, {"text", text}}); }

  // Runs the command's body directly, without the dispatcher, so a test can pass its own helper
  // program. The file index is fixed at 0 because the messages sent here carry a single file.
  md::Result<std::string> voice_text(const std::string& message, const SpeechHelper& helper,
                                     std::optional<std::string> language = std::nullopt) {
    return md::desktop::voice_text(*pc_->state<md::messages::Messenger>(), pc_->layout(), pc_->keys(),
                                   pc_->state<md::files::Transfers>(), chat_, message, 0, language, helper);
  }

  // The computer's stored record of the message.
  json record_of(const std::string& message) {
    auto m = pc_->state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*m);
    auto h = md::messages::history_load(pc_->layout(), pc_->keys(), m->history);
    EXPECT_TRUE(h) << h.error();
    for (const json& r : md::chat::records_of(md::chat::object_get(*h, "messages"))) {
      if (md::chat::record_has_id(r, message)) return r;
    }
    // A JSON null stands for "no such message". Reading ["transcript"] from it also gives null
    // instead of throwing, so a comparison with a transcript fails cleanly.
    return nullptr;
  }

  // Names in the computer's temporary folder, where the plain copy for the helper is put. With the
  // error code, a folder that does not exist gives an empty list, which the tests read as "no copy
  // left".
  std::vector<std::string> tmp_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pc_->layout().tmp(), ec)) out.push_back(e.path().filename());
    return out;
  }

  // Writes `body` as a program that stands in for the real helper. The path is the same on each
  // call, so a second script in one test would replace the first.
  SpeechHelper script(const std::string& body) {
    const fs::path path = dir_.path() / "helper";
    melvok_test::script_write(path, body);
    return SpeechHelper{.program = path};
  }

  // A short recording in AAC in MP4 made here, read whole.
  std::string recording(const std::string& words) {
    const fs::path wav = dir_.path() / "words.wav";
    const fs::path m4a = dir_.path() / "words.m4a";
    EXPECT_TRUE(melvok_test::speech_record(words, wav, m4a, {"-b:a", "64k"}));
    return file_read(m4a);
  }

  melvok_test::TempDir dir_;
  md::testing::Rig rig_;
  json sam_, ada_;
  std::string chat_;
  // Points at the instance that add_linked returned by reference; it is not owned through this
  // pointer.
  md::testing::Instance* pc_ = nullptr;
};

// Runs the real helper from end to end. The command must both return the transcript and store it
// in the message's record, and a later failure must leave the stored one as it was.
TEST_F(VoiceText, TheRealHelperTranscribesSpokenDigitsAndTheTranscriptIsStored) {
  const std::string message = voice_send(recording("one two three four five six seven eight nine"));
  const auto out = voice_text(message, SpeechHelper{.program = fs::path(MELVOK_SPEECH_HELPER)}, "en-US");
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->empty());  // what Debian's model hears in espeak-ng's voice is not judged here
  EXPECT_EQ(record_of(message)["transcript"], *out);
  EXPECT_TRUE(tmp_names().empty());

  // Another recognition language than the one model installed here.
  const auto german = voice_text(message, SpeechHelper{.program = fs::path(MELVOK_SPEECH_HELPER)}, "de-DE");
  ASSERT_FALSE(german);
  EXPECT_EQ(german.error(), "speech_language");
  EXPECT_EQ(record_of(message)["transcript"], *out) << "a failure keeps the earlier transcript";
}

TEST_F(VoiceText, TheRequestCarriesTheCopyTheContextAndOnlyAcceptedLanguages) {
  text_send("first words");
  text_send("second words");
  const std::string message = voice_send(recording("hello"));
  const fs::path seen = dir_.path() / "seen";
  const fs::path present = dir_.path() / "present";
  // The helper notes its request and whether the file it names is there while it runs.
  const auto helper = script("cat > '" + seen.string() + "'\n"
                             "f=$(sed 's/.*\"file\":\"\\([^\"]*\\)\".*/\\1/' '" + seen.string() + "')\n"
                             "test -f \"$f\" && touch '" + present.string() + "'\n"
                             "echo progress\necho '{\"ok\":true,\"text\":\" heard \\\\u0007it \"}'");
  // None of these three reaches the helper: "en-us" has a lower-case region, "en" has no region
  // and the last is absent. Each call still succeeds, and the request holds null for the language.
  for (const std::optional<std::string>& language : {std::optional<std::string>("en-us"), std::optional<std::string>("en"),
                                                    std::optional<std::string>()}) {
    // Removed before each round, so that the check for it below cannot be met by a file from the
    // round before. The request file needs no such step, since the script overwrites it.
    fs::remove(present);
    const auto out = voice_text(message, helper, language);
    ASSERT_TRUE(out) << out.error();
    // The script's reply has spaces at both ends and an escaped control character before "it"; all
    // three are dropped. It also prints a "progress" line first, so output ahead of the JSON
    // answer must not spoil the result.
    EXPECT_EQ(*out, "heard it");
    const json request = json::parse(file_read(seen));
    EXPECT_EQ(request["language"], nullptr) << language.value_or("none");
    // The chat's text messages go along as context, oldest first. The voice messages have an empty
    // text and add no entry.
    EXPECT_EQ(request["texts"], json({"first words", "second words"}));
    EXPECT_EQ(request["punctuation"], nullptr);
    const std::string file = request["file"];
    EXPECT_TRUE(file.ends_with(".m4a")) << file;
    EXPECT_EQ(fs::path(file).parent_path(), pc_->layout().tmp());
    EXPECT_TRUE(fs::exists(present));
    EXPECT_FALSE(fs::exists(file)) << "the copy is removed afterwards";
  }
  EXPECT_EQ(record_of(message)["transcript"], "heard it");
  EXPECT_TRUE(tmp_names().empty());
}

// Two different reasons lead to the same word: the first message has a duration but the wrong
// container, the second has no duration. The scripted helper would leave a `started` file, so its
// absence shows that the refusal came before the helper was run.
TEST_F(VoiceText, RefusalsBeforeTheHelperLeaveNoCopy) {
  const fs::path started = dir_.path() / "started";
  const auto helper = script("touch '" + started.string() + "'\necho '{\"ok\":true,\"text\":\"x\"}'");
  // Not an MP4-family file, and a file that is no voice message.
  const std::string no_ftyp = voice_send("OggS" + std::string(400, '\x01'), "audio/ogg");
  const json text_file = rig_.sim(ada_["deviceId"], "send",
                                  {{"chat", chat_}, {"file", {{"data", "aGVsbG8gdGhlcmU="}, {"name", "a.txt"}, {"mime", "text/plain"}}}});
  md::testing::rounds(*pc_, 2);
  const std::string first = message_with(text_file["attachmentId"], false);
  for (const std::string& message : {no_ftyp, first}) {
    const auto out = voice_text(message, helper);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "not_playable");
  }
  EXPECT_FALSE(fs::exists(started));
  EXPECT_TRUE(tmp_names().empty());

  // Through the dispatcher: the command's arguments reach the same body.
  const auto answered = pc_->call("voice_text", json{{"conversation", chat_}, {"message", first}, {"index", 0}, {"language", nullptr}}.dump());
  EXPECT_EQ(answered.error(), "not_playable");
  // An id that is not in the chat gives "gone", not "not_playable". The language is left out here
  // and was null in the call before; both forms are accepted.
  EXPECT_EQ(pc_->call("voice_text", json{{"conversation", chat_}, {"message", "nope"}, {"index", 0}}.dump()).error(), "gone");
}

// The helper holds still until the `go` file appears, which gives the test a fixed moment in the
// middle of a run to ask again and to delete the message.
TEST_F(VoiceText, AMessageGoneWhileTheHelperRanStoresNothingAndASecondRequestIsBusy) {
  const std::string message = voice_send(recording("hello"));
  const fs::path started = dir_.path() / "started";
  const fs::path go = dir_.path() / "go";
  const auto helper = script("cat > /dev/null\ntouch '" + started.string() + "'\n"
                             "while [ ! -f '" + go.string() + "' ]; do sleep 0.05; done\n"
                             "echo '{\"ok\":true,\"text\":\"late words\"}'");
  auto running = std::async(std::launch::async, [&] { return voice_text(message, helper); });
  // The second request may only be made once the helper is known to be running; otherwise it could
  // come first and would not be the one refused.
  ASSERT_TRUE(melvok_test::wait_until([&] { return fs::exists(started); }));

  const auto second = voice_text(message, helper);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "busy");

  {
    // The block gives the lock back before the helper is let go, because the first call still has
    // to look at the history before it can answer "gone".
    auto m = pc_->state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*m);
    auto h = md::messages::history_load(pc_->layout(), pc_->keys(), m->history);
    ASSERT_TRUE(h);
    json& list = (*h)["messages"];
    for (std::size_t i = 0; i < list.size(); ++i) {
      // erase moves the later items down by one, so the index steps back to look at the same place
      // again. At index 0 the unsigned value wraps round and the loop's ++i brings it back to 0.
      if (md::chat::record_has_id(list[i], message)) list.erase(i--);
    }
    ASSERT_TRUE(md::messages::history_save(pc_->layout(), pc_->keys(), *h, m->history));
  }
  std::ofstream(go) << "";
  const auto out = running.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "gone");
  // The late transcript must not bring the deleted message back as a new record.
  EXPECT_EQ(record_of(message), nullptr);
  EXPECT_TRUE(tmp_names().empty());
}

}  // namespace

namespace {

// The wording of a translation may vary, so only a changed sentence containing "playa" is asked
// for. Asking for the language the text is already in is an error of its own, not a copy of the
// input.
TEST(TranslateText, TheRealHelperAnswersSpanishAndKnowsEnglishIsEnglish) {
  const SpeechHelper helper{.program = fs::path(MELVOK_SPEECH_HELPER)};
  const std::string sentence = "The weather is very nice today and I want to go to the beach.";
  const auto es = md::desktop::translate_text(sentence, "es", helper);
  ASSERT_TRUE(es) << es.error();
  EXPECT_NE(*es, sentence);
  EXPECT_NE(es->find("playa"), std::string::npos) << *es;
  const auto same = md::desktop::translate_text(sentence, "en", helper);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "translate_same");
}

}  // namespace
