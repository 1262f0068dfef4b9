// melvok-sign: the signing side of the self-update.
//
//   melvok-sign keygen DIR NAME                     makes DIR/NAME.secret and DIR/NAME.public
//   melvok-sign manifest KEYFILE MANIFEST.json      prints the signed envelope
//   melvok-sign package KEYFILE BUILD VERSION FILE  prints the package signature (Base64)
//
// A secret key file holds one line: the Base64 of the 64-byte secret key. It is refused when
// its group or others may read it. Nothing here ever prints or copies a secret key.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/update_sign.hpp"

namespace {

namespace d = melvok_desktop::desktop;

// The largest envelope the program reads.
constexpr std::size_t kEnvelopeLimit = 65536;

int fail(const std::string& text) {
  std::cerr << "melvok-sign: " << text << "\n";
  return 1;
}

int usage() {
  std::cerr << "usage: melvok-sign keygen DIR NAME\n"
               "       melvok-sign manifest KEYFILE MANIFEST.json > envelope.json\n"
               "       melvok-sign package KEYFILE BUILD VERSION FILE.deb\n";
  return 2;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens `path` for reading with the further `flags`; -1 with the failure's text in `error`
// unless it is a regular file.
int regular_open(const std::string& path, int flags, struct stat& st, std::string& error) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (f.fd < 0) {
    error = errno_text(path);
    return -1;
  }
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return -1;
  }
  return std::exchange(f.fd, -1);
}

// Reads `fd` through `buffer` to its end or until `take`, handed each piece read, answers
// false; false with the failure's text in `error` when a read fails.
template <class Take>
bool pieces_read(int fd, char* buffer, std::size_t size, const std::string& path, std::string& error, Take take) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno_text(path);
      return false;
    }
    if (n == 0 || !take(static_cast<std::size_t>(n))) return true;
  }
}

// The whole of a regular file, or the failure's text in `error`; at most `limit` bytes.
std::optional<std::string> read_file(const std::string& path, std::size_t limit, std::string& error) {
  struct stat st {};
  Fd f(regular_open(path, 0, st, error));
  if (f.fd < 0) return std::nullopt;
  std::string out;
  char buffer[65536];
  bool over = false;
  const bool read = pieces_read(f.fd, buffer, sizeof buffer, path, error, [&](std::size_t n) {
    out.append(buffer, n);
    over = out.size() > limit;
    return !over;
  });
  if (!read) return std::nullopt;
  if (over) {
    error = path + ": larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  return out;
}

// The secret key's Base64 from a key file that only its owner may read.
std::optional<std::string> secret_read(const std::string& path, std::string& error) {
  struct stat st {};
  Fd f(regular_open(path, O_NOFOLLOW, st, error));
  if (f.fd < 0) return std::nullopt;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    error = path + ": readable by others than its owner (chmod 600 it)";
    return std::nullopt;
  }
  char buffer[256];
  std::string text;
  const bool read = pieces_read(f.fd, buffer, sizeof buffer, path, error, [&](std::size_t n) {
    text.append(buffer, n);
    return text.size() <= 200;
  });
  sodium_memzero(buffer, sizeof buffer);
  if (!read) {
    sodium_memzero(text.data(), text.size());
    return std::nullopt;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  auto bytes = d::base64_decode_strict(text);
  const bool ok = bytes && bytes->size() == crypto_sign_SECRETKEYBYTES;
  if (bytes) sodium_memzero(bytes->data(), bytes->size());
  if (!ok) {
    sodium_memzero(text.data(), text.size());
    error = path + ": not a secret key (one line of Base64, 64 bytes)";
    return std::nullopt;
  }
  return text;
}

bool plain_name(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int keygen(const std::string& dir, const std::string& name) {
  if (!plain_name(name)) return fail("the key name must be letters, digits, '-', '_' or '.'");
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(dir));
  auto pair = d::key_pair_make();
  if (!pair) return fail("no randomness for a key pair");
  const std::string secret_path = dir + "/" + name + ".secret";
  const std::string public_path = dir + "/" + name + ".public";
  // Never over an existing key: a lost secret half cannot be made again.
  Fd secret(::open(secret_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (secret.fd < 0) {
    sodium_memzero(pair->secret_base64.data(), pair->secret_base64.size());
    return fail(errno_text(secret_path));
  }
  const bool written = write_all(secret.fd, pair->secret_base64 + "\n") && ::fsync(secret.fd) == 0;
  sodium_memzero(pair->secret_base64.data(), pair->secret_base64.size());
  if (!written) {
    ::unlink(secret_path.c_str());
    return fail(errno_text(secret_path));
  }
  Fd pub(::open(public_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (pub.fd < 0 || !write_all(pub.fd, pair->public_base64 + "\n") || ::fsync(pub.fd) != 0) {
    const std::string why = errno_text(public_path);
    ::unlink(secret_path.c_str());
    if (pub.fd >= 0) ::unlink(public_path.c_str());
    return fail(why);
  }
  std::cout << pair->public_base64 << "\n";
  return 0;
}

int manifest(const std::string& key_file, const std::string& manifest_file) {
  std::string error;
  auto secret = secret_read(key_file, error);
  if (!secret) return fail(error);
  // The envelope's Base64 is a third longer than the manifest; the program reads no more
  // than the limit, so a larger manifest could never be taken.
  auto bytes = read_file(manifest_file, kEnvelopeLimit, error);
  if (!bytes) return fail(error);
  if (bytes->empty()) return fail(manifest_file + ": empty");
  auto signature = d::signature_make(*secret, d::manifest_signed_message(*bytes));
  sodium_memzero(secret->data(), secret->size());
  if (!signature) return fail("signing failed");
  const std::string envelope =
      "{\"manifest\":\"" + d::base64_encode(*bytes) + "\",\"sig\":\"" + d::base64_encode(*signature) + "\"}\n";
  if (envelope.size() > kEnvelopeLimit) {
    return fail("the envelope would exceed " + std::to_string(kEnvelopeLimit) + " bytes");
  }
  std::cout << envelope;
  return std::cout.flush() ? 0 : fail("could not write the envelope");
}

// The file's SHA-256 in lower-case hexadecimal.
std::optional<std::string> file_sha256(const std::string& path, std::string& error) {
  struct stat st {};
  Fd f(regular_open(path, 0, st, error));
  if (f.fd < 0) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  static char buffer[262144];
  const bool read = pieces_read(f.fd, buffer, sizeof buffer, path, error, [&](std::size_t n) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer), n);
    return true;
  });
  if (!read) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

int package(const std::string& key_file, const std::string& build_text, const std::string& version,
            const std::string& file) {
  const auto build = d::build_read(build_text);
  if (!build) return fail("BUILD must be a decimal build number");
  if (version.empty()) return fail("VERSION is empty");
  for (unsigned char c : version) {
    if (c < 0x21 || c == 0x7f) return fail("VERSION holds a space or a control character");
  }
  std::string error;
  auto secret = secret_read(key_file, error);
  if (!secret) return fail(error);
  auto sha = file_sha256(file, error);
  if (!sha) {
    sodium_memzero(secret->data(), secret->size());
    return fail(error);
  }
  auto signature = d::signature_make(*secret, d::package_signed_message(*build, version, *sha));
  sodium_memzero(secret->data(), secret->size());
  if (!signature) return fail("signing failed");
  std::cout << d::base64_encode(*signature) << "\n";
  return std::cout.flush() ? 0 : fail("could not write the signature");
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium did not start");
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 4) return keygen(argv[2], argv[3]);
  if (command == "manifest" && argc == 4) return manifest(argv[2], argv[3]);
  if (command == "package" && argc == 6) return package(argv[2], argv[3], argv[4], argv[5]);
  return usage();
}
