#pragma once
// Reading what a recording is: the top-level boxes of an ISO base media (MP4) file and the
// kind of AAC its sound is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvok_test {

struct Mp4Box {
  std::string type;
  std::size_t at = 0;    // where the box starts
  std::size_t size = 0;  // its whole length
};

// The top-level boxes; none when a size runs past the end or is smaller than a box header (so
// a list that is given covers every byte).
std::optional<std::vector<Mp4Box>> mp4_top_boxes(const std::vector<std::uint8_t>& bytes);

// Whether the four letters of a box type appear anywhere in the file.
bool mp4_has_type(const std::vector<std::uint8_t>& bytes, std::string_view type);

// The audio object type the first "esds" box tells (2 is AAC-LC), after checking that its
// decoder config names MPEG-4 audio; none when there is no such box or it does not read.
std::optional<int> mp4_aac_object_type(const std::vector<std::uint8_t>& bytes);

}  // namespace melvok_test
