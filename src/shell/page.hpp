#pragma once
// The packed page: every file of ui/ compressed with brotli at build time, found by exact
// path and unpacked on request (never as a whole).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace melvok_desktop::shell {

struct PageEntry {
  const char* path;      // "/index.html"
  std::size_t offset;    // into the packed blob
  std::size_t packed;    // packed size
  std::size_t size;      // unpacked size
};

extern const PageEntry kPageEntries[];
extern const std::size_t kPageEntryCount;
extern const unsigned char* const kPageBlob;
extern const std::size_t kPageBlobSize;

// The policy the page runs under.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; worker-src 'self'; style-src 'self'; "
    "img-src 'self' data: blob: media: http://media.localhost; "
    "media-src 'self' data: blob: media: http://media.localhost; font-src 'self'; "
    "connect-src ipc: http://ipc.localhost; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::span<const PageEntry> page_entries();
const PageEntry* page_find(std::string_view path);
std::span<const std::uint8_t> page_packed(const PageEntry& entry);
// The file's exact bytes, or none when the packed bytes do not unpack to its size.
std::optional<std::vector<std::uint8_t>> page_unpack(const PageEntry& entry);
std::string_view content_type_for(std::string_view path);

}  // namespace melvok_desktop::shell
