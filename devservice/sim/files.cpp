// The simulated devices' files: a file message's attachment, sealed into a real container
// and filed on the service's shelf for the chat, as the program's upload leaves it.
#include <openssl/evp.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

#include "../attachments.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "sim.hpp"

namespace melvok_devservice::sim {

namespace fs = std::filesystem;
namespace mc = melvok_crypto;
using nlohmann::json;

namespace {

// Turns a JSON file description into a stored attachment: it checks chat membership, decodes the
// Base64 data and passes the bytes through two working files, because attachment_seal is given
// paths. The sealed result is read back whole, damaged in one byte if asked, hashed and moved to
// the shelf. The JSON returned joins the shelf id with the key from the sealing and the digest
// taken here. shelf_use has to come first, since a null shelf_ refuses the request as bad_request.
constexpr std::size_t kNameMax = 200;

std::unexpected<std::string> failed(std::string text) { return std::unexpected(std::move(text)); }

std::string base64(const std::uint8_t* data, std::size_t size) {
  // The encoded length counts a closing zero: 3 bytes give 4 characters plus 1, so the string has
  // size 5 here and 4 after pop_back.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::optional<std::string> base64_read(const std::string& text) {
  // An upper bound for the decoded size: 8 characters reserve 8 / 4 * 3 + 3 = 9 bytes, though at
  // most 6 come out. The real length replaces it below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // The decoder stops at the first character outside the alphabet and can still report success, so
  // end must also have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<std::string> text_or(const json& file, const char* key, std::string fallback) {
  auto it = file.find(key);
  // A missing or null member takes the fallback, while one that is empty, too long or not text
  // gives nullopt, so the caller can refuse it.
  if (it == file.end() || it->is_null()) return fallback;
  if (!it->is_string() || it->get_ref<const std::string&>().empty() || it->get_ref<const std::string&>().size() > kNameMax) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Removes the working files whatever happens.
struct Scratch {
  fs::path plain;
  fs::path sealed;
  ~Scratch() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, and a file that was never made is
    // no error, so early returns may leave either path unused.
    fs::remove(plain, ec);
    fs::remove(sealed, ec);
  }
};

}  // namespace

void SimWorld::shelf_use(AttachmentShelf& shelf) { shelf_ = &shelf; }

Outcome<json> SimWorld::file_attachment_make(const std::string& device_id, const std::string& chat_in, const json& file) {
  if (shelf_ == nullptr || !file.is_object()) return failed("bad_request");
  std::string user;
  if (!with_device(device_id, [&](SimDevice& d) { user = d.user_id(); })) return failed("not_found");
  std::string chat = chat_in;
  if (chat == "self") {
    auto self = store_.self_conversation_of(user);
    if (!self) return failed("not_found");
    chat = *self;
  }
  auto conversation = store_.conversation(chat);
  if (!conversation || !conversation->has_member(user)) return failed("not_in_chat_yet");

  const auto data_text = file.find("data");
  if (data_text == file.end() || !data_text->is_string()) return failed("bad_request");
  auto data = base64_read(data_text->get<std::string>());
  auto name = text_or(file, "name", "file.bin");
  auto mime = text_or(file, "mime", "application/octet-stream");
  // The size limit applies to the decoded bytes, not to the longer Base64 text.
  if (!data || data->empty() || data->size() > kShelfFileMax || !name || !mime) return failed("bad_request");
  std::optional<std::uint64_t> broken;
  if (auto b = file.find("brokenChunk"); b != file.end() && !b->is_null()) {
    if (!b->is_number_unsigned()) return failed("bad_request");
    broken = b->get<std::uint64_t>();
  }

  std::error_code ec;
  const fs::path dir = state_dir_ / "sim" / "files";
  fs::create_directories(dir, ec);
  if (ec) return failed(ec.message());
  const std::string stem = Store::new_id();
  Scratch scratch{dir / stem, dir / (stem + ".sealed")};
  {
    // The inner scope closes the stream, and so flushes it, before attachment_seal opens the same
    // path.
    std::ofstream out(scratch.plain, std::ios::binary | std::ios::trunc);
    out.write(data->data(), static_cast<std::streamsize>(data->size()));
    if (!out) return failed("could not write " + scratch.plain.string());
  }
  auto sealed = mc::attachment_seal(scratch.plain, scratch.sealed);
  if (!sealed) return failed(mc::crypto_error_text(sealed.error()));
  std::string bytes;
  {
    std::ifstream in(scratch.sealed, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that did not open or was cut short yields fewer bytes than the sealing reported.
    if (bytes.size() != sealed->size) return failed("could not read " + scratch.sealed.string());
  }
  if (broken) {
    // One byte inside the chunk's sealed text, before the digest is taken: the digest the
    // message records matches the stored bytes and only opening the chunk fails.
    const std::uint64_t at = mc::kAttachmentHeaderSize + *broken * mc::kAttachmentSealedChunkSize + 7;
    if (at >= bytes.size()) return failed("bad_request");
    // Inverting all bits is certain to change the byte, for example 0x0F to 0xF0, where a fixed
    // value might equal what was there.
    bytes[at] = static_cast<char>(~static_cast<unsigned char>(bytes[at]));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1) return failed("no SHA-256");

  // bytes is moved away here, so the damage and the digest have to come earlier.
  auto id = shelf_->put(chat, std::move(bytes));
  if (!id) return failed("storage_full");
  // The size is that of the plain data, while sha256 covers the sealed bytes.
  return json{{"id", *id},
              {"key", base64(sealed->key.data(), sealed->key.size())},
              {"sha256", base64(digest, digest_length)},
              {"name", *name},
              {"mime", *mime},
              {"size", data->size()}};
}

}  // namespace melvok_devservice::sim
