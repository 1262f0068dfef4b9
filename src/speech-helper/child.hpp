#pragma once
// Running another program for the helper: started directly from its argument list (no shell
// sees any of it), the input written to its standard input while its standard output is
// read, its standard error discarded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvok_speech {

// The program's standard output when it exited with status 0 and wrote at most `most` bytes;
// none when it could not start, failed, was ended by a signal or wrote more.
std::optional<std::string> program_output(const std::vector<std::string>& argv, std::string_view input,
                                          std::size_t most);

}  // namespace melvok_speech
