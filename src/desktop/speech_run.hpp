#pragma once
// Starting the speech helper `Helpers/melvok-speech` for one request and reading its answer.
// The helper reads one JSON request on its standard input and writes its answer as the last
// line of its standard output. It runs at most `limit`; while it runs its output is drained
// (the first 65,536 bytes kept, the rest read and dropped), so a helper that writes a lot can
// never stall on a full pipe and hold the caller until the limit.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace melvok_desktop::desktop {

inline constexpr std::chrono::milliseconds kSpeechHelperLimit{330'000};
inline constexpr std::chrono::milliseconds kSpeechHelperCheck{60};
inline constexpr std::size_t kSpeechOutputKept = 65'536;

// Which helper runs and for how long.
struct SpeechHelper {
  std::optional<std::filesystem::path> program;  // none: no helper installed
  std::chrono::milliseconds limit = kSpeechHelperLimit;
};

// The installed helper: Helpers/melvok-speech through the bundle path, 330 s.
SpeechHelper speech_helper_installed();

// Runs the helper with no arguments on the compact JSON text of `request` (standard error
// discarded) and gives the last line of its output without its line end ("" for output that
// holds no line or is not UTF-8). The exit status is not looked at. Errors:
// "speech_unavailable" (no helper, or it could not be started or watched) and
// "speech_timed_out" (killed and reaped after the limit).
Result<std::string> speech_helper_run(const nlohmann::json& request, const SpeechHelper& helper);

// The last line of a helper's output, without "\n" or "\r\n".
std::string last_line(std::string_view output);

}  // namespace melvok_desktop::desktop
