// The person's own background photos: one for all chats and one per chat, each sealed with
// the storage key under a label of its own, so that one chat's photo never opens as
// another's.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_write.hpp"
#include "files/image_mime.hpp"
#include "ground/ground.hpp"
#include "messages/base64.hpp"
#include "messages/sealed_store.hpp"

namespace melvok_desktop::ground {
namespace {

namespace fs = std::filesystem;

// Looks only at the three opening bytes FF D8 FF; the rest is not decoded. The length test must
// come first, as it guards the indexing.
bool starts_jpeg(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += messages::base64_text({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return out;
}

}  // namespace

// Lower-cased like the file name of `ground_dir`: a photo stored under an upper-case id must get
// the same label when it is read under the lower-case one, or it would not open.
std::string ground_photo_label(const std::optional<std::string>& conversation) {
  if (!conversation) return std::string(messages::kLabelWallpaper);
  return std::string(messages::kLabelWallpaper) + ":" + lower(*conversation);
}

Status ground_photo_store(const Result<DataLayout>& layout, const service::KeyStore& keys, std::string_view jpeg_base64,
                          const std::optional<std::string>& conversation) {
  // Measured on the text, so that an oversized one is refused before it is decoded.
  if (jpeg_base64.size() > kPhotoTextMax) return fail("too_large");
  auto bytes = messages::base64_strict(std::string(jpeg_base64));
  if (!bytes) return fail("not_a_picture");
  auto key = messages::storage_key_read(keys);
  if (!key) {
    // An unlinked program gets a word of its own; other key failures pass on their text.
    if (key.error() == messages::kNotLinked) return fail("no_account");
    return fail(key.error());
  }
  if (!layout) return fail(layout.error());
  const std::string_view plain(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The text bound alone is not exact: 5,592,412 characters without padding decode to 4,194,309
  // bytes, five more than `kPhotoMax`.
  if (plain.size() > kPhotoMax) return fail("too_large");
  if (!starts_jpeg(plain)) return fail("not_a_picture");
  auto path = ground_dir(*layout, conversation);
  if (!path) return fail("no_such_chat");
  // The label is tied to the sealed bytes, so a chat's file copied over another's does not open
  // there.
  auto sealed = messages::store_seal(*key, ground_photo_label(conversation), plain);
  if (!sealed) return fail(sealed.error());
  if (auto ec = atomic_write(*path, *sealed)) return fail("could not write the background photo: " + ec.message());
  return {};
}

Result<std::optional<std::string>> ground_photo_read(const Result<DataLayout>& layout, const service::KeyStore& keys,
                                                     const std::optional<std::string>& conversation) {
  // The key comes before the data folder, so without an account the answer is "no photo" whatever
  // state the folder is in.
  auto key = messages::storage_key_read(keys);
  if (!key) {
    // No key, or one that is not a key at all: no photo opens.
    if (key.error() == messages::kNotLinked || key.error() == messages::kStorageKeyNot32) return std::nullopt;
    return fail(key.error());
  }
  if (!layout) return fail(layout.error());
  auto path = ground_dir(*layout, conversation);
  if (!path) return std::nullopt;
  auto sealed = file_read(*path);
  if (!sealed) return std::nullopt;
  auto plain = messages::store_open(*key, ground_photo_label(conversation), *sealed);
  // A file that does not open, for instance one sealed under an earlier key, reads like a missing
  // one.
  if (!plain) return std::nullopt;
  return data_url("image/jpeg", *plain);
}

Result<std::string> ground_pick_read(const fs::path& path) {
  std::error_code ec;
  // The size is asked first so that a huge file is not loaded; it is tested again after reading
  // because the file may have grown in between.
  const auto size = fs::file_size(path, ec);
  if (ec) return fail("could_not_read_file");
  if (size > kPickMax) return fail("too_large");
  auto bytes = file_read(path);
  if (!bytes) return fail("could_not_read_file");
  if (bytes->size() > kPickMax) return fail("too_large");
  const auto mime =
      files::image_mime_sniff({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  // The type comes from the bytes, so a renamed file is judged by its content and its data URL
  // names the real type.
  if (!mime || (*mime != "image/jpeg" && *mime != "image/png" && *mime != "image/webp")) return fail("not_a_picture");
  return data_url(*mime, *bytes);
}

}  // namespace melvok_desktop::ground
