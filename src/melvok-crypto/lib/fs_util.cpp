#include "melvok-crypto/lib/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace melvok_crypto::fs_util {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

CryptoStatus make_private_dirs(const std::filesystem::path& directory) {
  struct stat st {};
  if (directory.empty() || ::stat(directory.c_str(), &st) == 0) {
    if (!directory.empty() && !S_ISDIR(st.st_mode)) return crypto_fail(os_error(ENOTDIR));
    return {};
  }
  const auto parent = directory.parent_path();
  if (!parent.empty() && parent != directory) {
    if (auto s = make_private_dirs(parent); !s) return s;
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return crypto_fail(os_error(errno));
  return {};
}

std::filesystem::path part_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".part";
  return out;
}

CryptoStatus write_private_file(const std::filesystem::path& path, primitives::ByteView bytes) {
  const auto part = part_path(path);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return crypto_fail(os_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return crypto_fail(os_error(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return crypto_fail(os_error(e));
  }
  if (::close(fd) != 0) return crypto_fail(os_error(errno));
  if (::rename(part.c_str(), path.c_str()) != 0) return crypto_fail(os_error(errno));
  return {};
}

}  // namespace melvok_crypto::fs_util
