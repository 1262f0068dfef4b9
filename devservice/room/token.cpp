/*
 * Signs and checks room tokens under a secret kept in a folder. Signing joins the encoded header
 * and claims with a dot and appends the encoded HMAC of that text. Checking splits at the dots,
 * recomputes the HMAC over the text as received, and reads the claims only after it matches. Both
 * directions share one strict base64url codec. Failing to store the secret, draw random bytes or
 * compute an HMAC throws, while a refused token comes back as a word.
 */
#include "token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace melvok_devservice::room {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for anything outside the alphabet, '=' included, so padded text does not decode.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string hmac_sha256(const std::string& key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out.data(), &n) == nullptr) {
    throw std::runtime_error("room token: HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::optional<json> json_part(std::string_view text) {
  auto bytes = base64url_decode(text);
  if (!bytes) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // next test.
  json value = json::parse(*bytes, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// A claim that is missing, not a string or empty counts as absent.
std::optional<std::string> text_claim(const json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Writes a neighbouring file, syncs it and then renames it over the path, so a reader finds the
// old content or all of the new, never a part.
void secret_write(const fs::path& path, const std::string& bytes) {
  const fs::path part = path.string() + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("room: cannot write " + part.string());
  ::fchmod(fd, 0600);
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(part.c_str(), path.c_str()) != 0) throw std::runtime_error("room: cannot write " + path.string());
}

}  // namespace

std::string room_secret_load(const fs::path& dir) {
  const fs::path path = dir / "room.secret";
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Any other size falls through to a new secret, and tokens signed under the old one then
      // fail their check.
      if (bytes.size() == kSecretBytes) {
        ::chmod(path.c_str(), 0600);
        return bytes;
      }
    }
  }
  std::string bytes(kSecretBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("room: no random bytes");
  }
  secret_write(path, bytes);
  return bytes;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to the exact length without padding: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  unsigned value = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // At most 4 bits wait from earlier bytes, so 12 are in use and the mask drops only bits
    // already written.
    value = ((value << 8) | b) & 0xffffu;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(value >> bits) & 63];
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right: the byte 0xff gives 63 and then
  // 48, "_w".
  if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character beyond a group of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const int s = sextet(c);
    if (s < 0) return std::nullopt;
    value = ((value << 6) | static_cast<unsigned>(s)) & 0xffffu;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  // Left-over bits must be zero: each byte string has one text.
  if (bits > 0 && (value & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string token_sign(const std::string& secret, const json& claims) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string signing_input = header + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

// The order of checks matters: "expired" and "wrong_room" are told only for a token whose
// signature matched, and an expired token for another room is "expired".
TokenCheck token_check(const std::string& secret, std::string_view token, std::int64_t now_s,
                       const std::optional<std::string>& wanted_room) {
  const std::string bad = "bad_token";
  const auto first = token.find('.');
  if (first == std::string_view::npos) return bad;
  const auto second = token.find('.', first + 1);
  // Exactly two dots are allowed.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return bad;
  const std::string_view header_text = token.substr(0, first);
  const std::string_view claims_text = token.substr(first + 1, second - first - 1);
  const std::string_view signature_text = token.substr(second + 1);

  // The header decides how the token is checked, so it is read first and must name HS256
  // exactly: "none", other algorithms and a missing `alg` are refused.
  auto header = json_part(header_text);
  if (!header) return bad;
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || *alg != "HS256") return bad;

  auto signature = base64url_decode(signature_text);
  // Covers header, dot and claims as they arrived; writing the JSON out again could change the
  // bytes.
  const std::string expected = hmac_sha256(secret, token.substr(0, second));
  // Sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both sides.
  if (!signature || signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return bad;
  }

  auto claims = json_part(claims_text);
  if (!claims) return bad;
  auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number_integer()) return bad;
  Pass pass;
  pass.exp = exp->get<std::int64_t>();
  auto sub = text_claim(*claims, "sub");
  auto room = text_claim(*claims, "room");
  if (!sub || !room) return bad;
  auto grants = claims->find("grants");
  // Only the boolean true grants joining; comparing as json lets a 1 or "true" be refused without
  // a type exception.
  if (grants == claims->end() || !grants->is_object() || grants->value("join", json(false)) != json(true)) return bad;
  // The second of `exp` itself is too late: exp 100 is refused at 100 and taken at 99.
  if (pass.exp <= now_s) return std::string("expired");
  if (wanted_room && *wanted_room != *room) return std::string("wrong_room");
  pass.identity = std::move(*sub);
  pass.room = std::move(*room);
  return pass;
}

}  // namespace melvok_devservice::room
