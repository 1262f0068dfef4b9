#pragma once
// Turning a recording into what the recogniser hears: the first audio stream of the file,
// decoded and resampled to 16 kHz, one channel, signed 16-bit samples, handed on in pieces as
// they come.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace melvok_speech {

inline constexpr int kSpeechRate = 16000;

// Receives the next run of samples; gives false to stop the decoding early.
using SampleSink = std::function<bool(const std::int16_t* samples, std::size_t count)>;

// Decodes the file at `path`; false when it cannot be opened, holds no audio stream that a
// decoder here can read, or its decoding fails before any sample came.
bool audio_decode(const std::string& path, const SampleSink& sink);

}  // namespace melvok_speech
