#include "melvok-crypto/lib/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto::fs_util {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

CryptoResult<TemporaryFile> TemporaryFile::create_beside(const std::filesystem::path& destination) {
  const std::filesystem::path stem = destination.has_extension() ? destination.stem() : destination.filename();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint8_t unique[8];
    if (!primitives::os_random().fill(primitives::MutableByteView(unique, sizeof unique))) {
      return crypto_fail(CryptoError::storage("no randomness for a temporary file name"));
    }
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lx-%s.part", static_cast<unsigned long>(::getpid()),
                  primitives::to_hex(primitives::ByteView(unique, sizeof unique)).c_str());
    std::filesystem::path path = destination.parent_path() / (stem.string() + suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return crypto_fail(os_error(errno));
    }
    TemporaryFile file(fd, std::move(path));
    // The mode asked of open() is masked by the umask.
    if (::fchmod(fd, 0600) != 0) return crypto_fail(os_error(errno));
    return file;
  }
  return crypto_fail(os_error(EEXIST));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

int TemporaryFile::close() noexcept {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR ? 0 : errno;
}

int TemporaryFile::rename_to(const std::filesystem::path& destination) noexcept {
  if (::rename(path_.c_str(), destination.c_str()) != 0) return errno;
  path_.clear();
  return 0;
}

}  // namespace melvok_crypto::fs_util
