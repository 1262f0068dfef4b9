// Writes the walkie-talkie's tones into a folder: melvok-sound <folder>.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "chirps.hpp"

// Renders each tone in memory, writes it under a temporary name and renames it into place,
// stopping with status 1 at the first write seen to fail; tones already renamed stay.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: melvok-sound <folder>\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& tone : melvok_sound::tones()) {
    const auto bytes = melvok_sound::wav_bytes(melvok_sound::render(tone));
    // Same folder as the target, so the rename stays within one filesystem: ptt_rx.wav is first
    // ptt_rx.wav.part.
    const auto part = dir / (tone.name + ".part");
    {
      // The inner block closes the stream, flushing its buffer, before the rename below.
      std::ofstream out(part, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::cerr << "melvok-sound: cannot write " << part << "\n";
        return 1;
      }
    }
    std::filesystem::rename(part, dir / tone.name);
  }
  return 0;
}
