#pragma once
// Small file helpers of the library: operating-system errors as the library's storage errors,
// and the private temporary file that a streamed output is written to before it is renamed
// into place. Whole files are written with melvok_desktop::atomic_write (base/atomic_write.hpp).
#include <filesystem>
#include <string>
#include <system_error>

#include "melvok-crypto/lib/error.hpp"

namespace melvok_crypto::fs_util {

// strerror(errno) with its number: "Permission denied (os error 13)".
std::string os_error_text(int error_number);
inline CryptoError os_error(int error_number) { return CryptoError::storage(os_error_text(error_number)); }
// The same for an error code of the system's (generic or system category).
inline CryptoError os_error(const std::error_code& error) { return os_error(error.value()); }

// A new file beside destination, named as atomic_write names its own ("out.bin" goes
// through "out.<unique>.part"), so atomic_write_sweep removes it when a writer dies midway.
// Made with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600: a file or link already at the name is
// never opened, and the name is never used twice. Removed again when the object goes
// without keep() having been called.
class TemporaryFile {
 public:
  static CryptoResult<TemporaryFile> create_beside(const std::filesystem::path& destination);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // Closes the file; an errno, 0 on success.
  int close() noexcept;
  // Renames the closed file over destination; the object then owns nothing. An errno.
  int rename_to(const std::filesystem::path& destination) noexcept;

 private:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace melvok_crypto::fs_util
