#include "service/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace melvok_desktop::service {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long> write_counter{0};

std::string system_text(int error) { return std::generic_category().message(error); }

fs::path temporary_for(const fs::path& path, unsigned long serial) {
  char unique[48];
  std::snprintf(unique, sizeof unique, ".%lx-%lx.part", static_cast<unsigned long>(::getpid()), serial);
  fs::path stem = path.has_extension() ? path.stem() : path.filename();
  return path.parent_path() / (stem.string() + unique);
}

}  // namespace

fs::path file_write_temporary_path(const fs::path& path) { return temporary_for(path, write_counter.load()); }

Status file_write_atomic(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }

  // A name left behind by a killed process of the same id is skipped, never reused.
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temporary = temporary_for(path, write_counter.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return fail(system_text(errno));
  }
  if (fd < 0) return fail(system_text(EEXIST));

  auto give_up = [&](int error) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return fail(system_text(error));
  };

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return give_up(errno);
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return give_up(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
  return {};
}

}  // namespace melvok_desktop::service
