// melvok-speech on its own: the language codes it maps, the translation it picks for a
// guess, and the program answering real requests (recordings made here with espeak-ng and
// ffmpeg; English to Spanish with the installed Apertium pair).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech-helper/translate.hpp"
#include "support/speech_audio.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace ms = melvok_speech;
using nlohmann::json;

namespace {

// The helper's answer to one request: its output, which must be one line of JSON.
json ask(const json& request, const melvok_test::TempDir& dir) {
  // Request and answer travel through two files that become the helper's standard input and
  // output. The names are fixed, so calls sharing a folder must run one after another, each
  // overwriting the last pair.
  const fs::path in = dir.path() / "request";
  const fs::path out = dir.path() / "answer";
  // The temporary stream closes at the end of this statement, so the whole request is on disk
  // before the helper starts.
  std::ofstream(in) << request.dump();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // O_TRUNC clears the previous answer; without it the tail of a longer one would remain behind a
  // shorter one.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(MELVOK_SPEECH_HELPER), nullptr};
  pid_t pid = -1;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(posix_spawn(&pid, MELVOK_SPEECH_HELPER, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after the wait, when the helper has ended and its output is complete.
  std::ifstream read(out);
  std::string text((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.ends_with('\n')) << text;
  // The first line end must also be the last character, which rules out a second line; empty
  // output already fails the check before.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  // With exceptions off, text that is not JSON gives a discarded value instead of throwing.
  return json::parse(text, nullptr, false);
}

TEST(SpeechHelperCodes, PageCodesAndGuesserTagsMapToApertiumCodes) {
  // Whatever follows the first hyphen is dropped and case is ignored: "en--utf8" becomes "en" and
  // then "eng". Three-letter codes such as "ast" pass through. An unknown code, a digit, a wrong
  // length or nothing before the hyphen gives no code.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"es", "spa"},       {"pt-BR", "por"}, {"en--utf8", "eng"}, {"zh-CN-utf8", "zho"}, {"EN", "eng"},
      {"nb", "nob"},       {"sr", "hbs"},    {"ast--utf8", "ast"}, {"SPA", "spa"},       {"xx", std::nullopt},
      {"e1", std::nullopt}, {"", std::nullopt}, {"-utf8", std::nullopt}, {"engl", std::nullopt},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(ms::apertium_code(code), want) << code;
}

TEST(SpeechHelperCodes, TheTranslationFollowsTheGuessAndWhatIsInstalled) {
  melvok_test::TempDir modes;
  // Empty files are enough, because the plan goes by the names in the folder.
  std::ofstream(modes.path() / "eng-spa.mode") << "";
  std::ofstream(modes.path() / "en-eo.mode") << "";  // an older pair named by two-letter codes
  struct Case {
    std::vector<std::string> guesses;
    const char* to;
    const char* mode;
    const char* why;
  };
  // Guesses are tried in order: "sco" has no pair to Spanish here, so "eng" is used and gives
  // eng-spa. The region of the target is ignored, so "en-GB" counts as the same language as "eng".
  // Pairs have a direction, which is why eng-spa does not help from "spa" to "en". When no mode
  // fits, a pair that is known but absent gives "not_installed", and one that is not known gives
  // "unsupported".
  const Case cases[] = {
      {{"eng"}, "es", "eng-spa", ""},
      {{"sco", "eng"}, "es", "eng-spa", ""},  // a close second guess that can be translated
      {{"eng"}, "eo", "en-eo", ""},
      {{"eng"}, "en", "", "same"},
      {{"eng"}, "en-GB", "", "same"},
      {{}, "es", "", "language"},
      {{"eng"}, "ca", "", "not_installed"},   // Debian ships it; not installed here
      {{"spa"}, "en", "", "not_installed"},
      {{"deu"}, "ca", "", "unsupported"},     // no pair at all
      {{"eng"}, "xx", "", "unsupported"},
  };
  for (const Case& c : cases) {
    const auto plan = ms::translation_plan(c.guesses, c.to, modes.path());
    EXPECT_EQ(plan.mode, c.mode) << c.to;
    EXPECT_EQ(plan.why, c.why) << c.to;
  }
}

TEST(SpeechHelperProgram, TranslatesEnglishToSpanishAndKnowsTheSameLanguage) {
  melvok_test::TempDir dir;
  const std::string sentence = "The weather is very nice today and I want to go to the beach.";
  // Guesses come best first. This checks the guesser by itself, so a wrong guess shows up here and
  // not only as a failed translation.
  EXPECT_EQ(ms::language_guesses(sentence).at(0), "eng");
  const json es = ask({{"translate", sentence}, {"to", "es"}}, dir);
  ASSERT_EQ(es["ok"], true) << es.dump();
  const std::string text = es["text"];
  EXPECT_NE(text, sentence);
  // Looks for one word, the Spanish for beach, so the rest of the wording may change with the
  // language data.
  EXPECT_NE(text.find("playa"), std::string::npos) << text;

  // Each refusal is still a proper answer with ok false and a reason. Blank text is a valid
  // request whose language cannot be guessed, while a number in place of text, or a request
  // without the expected keys, is malformed.
  const std::pair<json, std::string> refusals[] = {
      {{{"translate", sentence}, {"to", "en"}}, "same"},
      {{{"translate", "   "}, {"to", "es"}}, "language"},
      {{{"translate", 5}, {"to", "es"}}, "bad_request"},
      {{{"nothing", true}}, "bad_request"},
  };
  for (const auto& [request, why] : refusals) {
    const json answer = ask(request, dir);
    EXPECT_EQ(answer["ok"], false) << request.dump();
    EXPECT_EQ(answer["why"], why) << request.dump();
  }
}

TEST(SpeechHelperProgram, HearsARecordingAndRefusesWhatItCannotHear) {
  melvok_test::TempDir dir;
  const fs::path wav = dir.path() / "d.wav";
  const fs::path voice = dir.path() / "d.m4a";
  const fs::path silence = dir.path() / "s.m4a";
  ASSERT_TRUE(melvok_test::speech_record("one two three four five", wav, voice));
  // Two seconds of silence in a valid AAC file: it decodes, but there is nothing to recognise.
  ASSERT_EQ(melvok_test::program_run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "anullsrc=r=44100:cl=stereo", "-t", "2", "-c:a", "aac", silence.string()}),
            0);
  const fs::path junk = dir.path() / "junk.m4a";
  // Four bytes and then "ftyp" are how an MP4 family file begins, so this looks like audio at its
  // start, but only filler follows and decoding must fail.
  std::ofstream(junk) << std::string(4, '\0') << "ftypM4A " << std::string(200, 'z');

  // Null for language and punctuation must be accepted, like leaving the choice open.
  const json heard = ask({{"file", voice.string()}, {"texts", {"earlier"}}, {"language", nullptr}, {"punctuation", nullptr}}, dir);
  ASSERT_EQ(heard["ok"], true) << heard.dump();
  // Only asks for some text, because the exact words depend on the recogniser and the synthetic
  // voice.
  EXPECT_FALSE(heard["text"].get<std::string>().empty());

  // The silent file is sent with "en-US" so that it passes the language check and reaches the
  // recogniser; "en-GB" is refused even for a good recording. A missing file gets the same reason
  // as a broken one, while a relative path is turned down as a bad request.
  const std::pair<json, std::string> refusals[] = {
      {{{"file", voice.string()}, {"language", "de-DE"}}, "language"},
      {{{"file", voice.string()}, {"language", "en-GB"}}, "language"},
      {{{"file", silence.string()}, {"language", "en-US"}}, "nothing"},
      {{{"file", junk.string()}}, "undecodable"},
      {{{"file", (dir.path() / "absent.m4a").string()}}, "undecodable"},
      {{{"file", "relative.m4a"}}, "bad_request"},
  };
  for (const auto& [request, why] : refusals) {
    const json answer = ask(request, dir);
    EXPECT_EQ(answer["ok"], false) << request.dump();
    EXPECT_EQ(answer["why"], why) << request.dump();
  }
}

}  // namespace
