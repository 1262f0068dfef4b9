#pragma once
// What the speech helper's tests and benchmark make for it: programs run to their end, small
// shell scripts standing in for a helper, and recordings of spoken words (espeak-ng's voice,
// turned into AAC in MP4 by ffmpeg).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace melvok_test {

// Runs a program (found on PATH) by its arguments and waits for it: its exit status, or -1
// when it could not be started or did not exit normally.
inline int program_run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Writes an executable shell script whose body is the given text at `path`.
inline void script_write(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// Speaks `words` into `wav` with espeak-ng and turns that into AAC in MP4 at `m4a`; `options`
// are ffmpeg's further output options (bit rate, filters, length). Whether both succeeded.
inline bool speech_record(const std::string& words, const std::filesystem::path& wav,
                          const std::filesystem::path& m4a, const std::vector<std::string>& options = {}) {
  if (program_run({"espeak-ng", "-w", wav.string(), words}) != 0) return false;
  std::vector<std::string> ffmpeg{"ffmpeg", "-loglevel", "error", "-y", "-i", wav.string(), "-c:a", "aac"};
  ffmpeg.insert(ffmpeg.end(), options.begin(), options.end());
  ffmpeg.push_back(m4a.string());
  return program_run(ffmpeg) == 0;
}

}  // namespace melvok_test
