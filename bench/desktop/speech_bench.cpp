// The speech helper's time over the length of the audio it transcribes: a 30 s recording of
// spoken English made with espeak-ng, turned into AAC in MP4 by ffmpeg, run through the
// program's own helper runner five times; the median is printed (goal: at most 0.5).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/speech_run.hpp"
#include "support/speech_audio.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 30.0;
constexpr int kRuns = 5;

}  // namespace

int main() {
  char pattern[] = "/tmp/melvok-speech-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path wav = dir / "talk.wav";
  const fs::path m4a = dir / "talk.m4a";
  std::string words;
  const char* digits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "zero"};
  for (int i = 0; i < 12; ++i) {
    for (const char* d : digits) words += std::string(d) + " ";
    words += "and the weather is fine today. ";
  }
  // Cut or padded with silence to exactly 30 s.
  if (!melvok_test::speech_record(words, wav, m4a, {"-af", "apad", "-t", "30", "-b:a", "64k"})) {
    std::fprintf(stderr, "desktop_speech: espeak-ng or ffmpeg failed\n");
    fs::remove_all(dir);
    return 1;
  }

  const melvok_desktop::desktop::SpeechHelper helper{.program = fs::path(MELVOK_SPEECH_HELPER)};
  const nlohmann::json request{{"file", m4a.string()}, {"texts", nlohmann::json::array()}, {"language", "en-US"},
                               {"punctuation", nullptr}};
  std::vector<double> ratios;
  std::string reply;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto out = melvok_desktop::desktop::speech_helper_run(request, helper);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!out) {
      std::fprintf(stderr, "desktop_speech: %s\n", out.error().c_str());
      fs::remove_all(dir);
      return 1;
    }
    reply = *out;
    ratios.push_back(took.count() / kSeconds);
  }
  fs::remove_all(dir);
  std::sort(ratios.begin(), ratios.end());
  std::printf("melvok-speech time over audio length on a 30 s recording: median %.3f, min %.3f, max %.3f "
              "(goal <= 0.5; %d runs)\n",
              ratios[ratios.size() / 2], ratios.front(), ratios.back(), kRuns);
  std::printf("reply: %.120s\n", reply.c_str());
  return ratios[ratios.size() / 2] <= 0.5 ? 0 : 2;
}
