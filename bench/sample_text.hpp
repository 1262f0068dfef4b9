#pragma once
// The made-up ids and texts the benchmarks fill their histories with: the same numbers give
// the same values in every benchmark, so their figures stay comparable.
#include <cstdio>
#include <string>

namespace bench_sample {

// A UUID-shaped text for the number `n` of the sort `kind` (people, devices, chats...).
inline std::string uuid_n(unsigned n, unsigned kind) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012x", n * 2654435761u, kind, n % 4096, (n * 7) % 4096,
                n * 40503u);
  return text;
}

// A short chat message of one to seven words for the number `n`.
inline std::string text_n(unsigned n) {
  static const char* const words[] = {"ok", "see", "you", "tomorrow", "at", "the", "station", "thanks!",
                                      "meeting", "moved", "to", "friday", "lunch?", "sounds", "good", "café"};
  std::string out;
  unsigned x = n * 2246822519u + 3266489917u;
  const unsigned count = 1 + x % 7;
  for (unsigned i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    if (i) out.push_back(' ');
    out += words[(x >> 16) % (sizeof words / sizeof *words)];
  }
  return out;
}

}  // namespace bench_sample
