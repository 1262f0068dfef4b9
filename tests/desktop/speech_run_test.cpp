// The speech helper runner against small scripted helpers started as the real one is: what
// they read, which line of their output counts, and the ways a helper can misbehave (hang,
// write more than is kept, never read its request, be missing).
#include "desktop/speech_run.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/speech.hpp"
#include "support/files.hpp"
#include "support/speech_audio.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using md::desktop::SpeechHelper;
using md::desktop::speech_helper_run;
using nlohmann::json;
using namespace std::chrono_literals;

using melvok_test::file_read;

namespace {

class SpeechRun : public ::testing::Test {
 protected:
  // A helper whose body is the given shell text.
  SpeechHelper script(const std::string& name, const std::string& body, std::chrono::milliseconds limit = 30s) {
    const fs::path path = dir_.path() / name;
    melvok_test::script_write(path, body);
    return SpeechHelper{.program = path, .limit = limit};
  }
  fs::path file(const std::string& name) const { return dir_.path() / name; }

  melvok_test::TempDir dir_;
};

TEST_F(SpeechRun, TheRequestArrivesWholeAndOnlyTheLastLineCounts) {
  const json request{{"translate", "héllo \"there\""}, {"to", "es"}};
  const std::string seen = file("seen").string();
  struct Case {
    const char* what;
    std::string printed;  // printf's format
    std::string want;
  };
  const Case cases[] = {
      {"progress lines first", R"(working\n50%%\n{"ok":true,"text":"hola"}\n)", R"({"ok":true,"text":"hola"})"},
      {"CR LF line ends", R"(a\r\n{"ok":false}\r\n)", R"({"ok":false})"},
      {"no line end at the close", R"(a\nlast)", "last"},
      {"an empty last line", R"(a\n\n)", ""},
      {"no output", "", ""},
      {"not UTF-8", R"(\377\n{"ok":true}\n)", ""},
  };
  for (const Case& c : cases) {
    const auto helper = script("h", "cat > '" + seen + "'\nprintf '" + c.printed + "'\nexit 3");
    const auto out = speech_helper_run(request, helper);
    ASSERT_TRUE(out) << c.what << ": " << out.error();
    EXPECT_EQ(*out, c.want) << c.what;
    EXPECT_EQ(file_read(seen), request.dump()) << c.what << ": compact JSON, no line end";
  }
}

TEST_F(SpeechRun, AHangingHelperIsKilledAtTheLimitAndReaped) {
  const fs::path pid_file = file("pid");
  const auto helper = script("h", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60", 400ms);
  const auto started = std::chrono::steady_clock::now();
  const auto out = speech_helper_run(json{{"translate", "x"}, {"to", "es"}}, helper);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "speech_timed_out");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  const std::string pid = file_read(pid_file);
  ASSERT_FALSE(pid.empty());
  // Reaped: no process (not even a finished one waiting to be collected) under that id.
  const std::string proc = "/proc/" + pid.substr(0, pid.find('\n'));
  EXPECT_FALSE(fs::exists(proc)) << proc << " is still there";
}

TEST_F(SpeechRun, OutputPastTheKeptBytesIsDrainedWhileTheHelperRuns) {
  // A megabyte before its answer: without draining, the helper would stall on the full pipe
  // until the limit.
  const auto helper = script("h", "head -c 1048576 /dev/zero | tr '\\0' x\nprintf '\\n{\"ok\":true}\\n'");
  const auto out = speech_helper_run(json{{"translate", "x"}, {"to", "es"}}, helper);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string(md::desktop::kSpeechOutputKept, 'x')) << "only the first 65,536 bytes are read";
}

TEST_F(SpeechRun, AHelperThatNeverReadsItsLongRequestStillAnswers) {
  const std::string big(600'000, 'a');
  const auto helper = script("h", "sleep 0.3\necho '{\"ok\":true,\"text\":\"done\"}'");
  const auto out = speech_helper_run(json{{"translate", big}, {"to", "es"}}, helper);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, R"({"ok":true,"text":"done"})");
}

TEST_F(SpeechRun, AMissingOrUnstartableHelperIsUnavailable) {
  std::ofstream(file("plain")) << "#!/bin/sh\necho hi\n";  // not executable
  const SpeechHelper helpers[] = {
      {.program = std::nullopt},
      {.program = file("absent")},
      {.program = file("plain")},
  };
  for (const SpeechHelper& h : helpers) {
    const auto out = speech_helper_run(json::object(), h);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "speech_unavailable");
  }
}

TEST_F(SpeechRun, TranslationsThroughAScriptedHelper) {
  const fs::path seen = file("seen");
  const fs::path started = file("started");
  const std::string record = "touch '" + started.string() + "'\ncat > '" + seen.string() + "'\n";

  // Blank texts start no helper.
  const auto helper = script("h", record + "echo '{\"ok\":true,\"text\":\"x\"}'");
  for (const char* blank : {"", "   ", "\t\n \xE2\x80\x83"}) {
    const auto out = md::desktop::translate_text(blank, "es", helper);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "translate_language");
  }
  EXPECT_FALSE(fs::exists(started));

  // A long text goes as its first 4,000 characters, untrimmed, with the target as given.
  std::string long_text = "  ";
  for (int i = 0; i < 10'000; ++i) long_text += "ü";
  ASSERT_TRUE(md::desktop::translate_text(long_text, "pt-BR", helper));
  const json sent = json::parse(file_read(seen));
  EXPECT_EQ(sent["translate"], long_text.substr(0, 2 + 3998 * 2));
  EXPECT_EQ(sent["to"], "pt-BR");

  struct Case {
    std::string reply;
    std::string want;  // the answer, or "!" and the error word
  };
  const Case cases[] = {
      {R"({"ok":true,"text":"  hola  "})", "hola"},
      {R"({"ok":true,"text":"  "})", "!speech_unavailable"},
      {R"({"ok":true})", "!speech_unavailable"},
      {R"({"ok":false,"why":"same"})", "!translate_same"},
      {R"({"ok":false,"why":"not_installed"})", "!translate_not_installed"},
      {"garbage", "!speech_unavailable"},
  };
  for (const Case& c : cases) {
    const auto h = script("r", "cat > /dev/null\necho '" + c.reply + "'");
    const auto out = md::desktop::translate_text("hello", "es", h);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(out) << c.reply;
      EXPECT_EQ(out.error(), c.want.substr(1)) << c.reply;
    } else {
      ASSERT_TRUE(out) << c.reply << ": " << out.error();
      EXPECT_EQ(*out, c.want);
    }
  }
}

}  // namespace
