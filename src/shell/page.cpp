#include "shell/page.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

namespace melvok_desktop::shell {

std::span<const PageEntry> page_entries() { return {kPageEntries, kPageEntryCount}; }

const PageEntry* page_find(std::string_view path) {
  // Entries are sorted by their file path as the packer walked them; a linear probe on
  // a few hundred entries costs less than one unpack, so keep it simple and exact.
  for (const auto& e : page_entries()) {
    if (path == e.path) return &e;
  }
  return nullptr;
}

std::span<const std::uint8_t> page_packed(const PageEntry& entry) {
  return {kPageBlob + entry.offset, entry.packed};
}

std::optional<std::vector<std::uint8_t>> page_unpack(const PageEntry& entry) {
  std::vector<std::uint8_t> out(entry.size);
  std::size_t out_size = entry.size;
  const auto packed = page_packed(entry);
  // Room for one byte more so an entry that unpacks longer than recorded is caught.
  out.resize(entry.size + 1);
  out_size = out.size();
  if (BrotliDecoderDecompress(packed.size(), packed.data(), &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != entry.size) {
    return std::nullopt;
  }
  out.resize(entry.size);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "wav") return "audio/wav";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace melvok_desktop::shell
