#pragma once
// The push-to-talk tones, made at build time: short chirps (frequency sweeps with a soft second
// harmonic) shaped by an envelope, as 48 kHz 16-bit mono WAV files.
#include <cstdint>
#include <string>
#include <vector>

namespace melvok_sound {

inline constexpr unsigned kRate = 48000;

// One part of a tone: a sweep from `from_hz` to `to_hz` over `ms`, or silence when both are 0.
struct Piece {
  double from_hz = 0;
  double to_hz = 0;
  unsigned ms = 0;
};

// A tone: its file name and its pieces, played one after the other, each with its own
// envelope, the loudest sample at `peak` of full scale.
struct Tone {
  std::string name;
  std::vector<Piece> pieces;
  double peak = 0.5;
};

// The three tones of the walkie-talkie: "ptt_start.wav" (this end goes on air), "ptt_rx.wav"
// (somebody else does) and "ptt_end.wav" (a turn ends).
const std::vector<Tone>& tones();

// The samples of a tone.
std::vector<std::int16_t> render(const Tone& tone);

// A RIFF/WAVE file of 16-bit mono PCM samples at kRate.
std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples);

}  // namespace melvok_sound
