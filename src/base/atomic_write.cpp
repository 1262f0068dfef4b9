#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace melvok_desktop {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long> write_counter{0};

// Drawn once per process: two processes that happen to share a process id (one killed, its
// id reused) still never make the same name.
unsigned long process_salt() {
  static const unsigned long salt = [] {
    std::random_device device;
    return (static_cast<unsigned long>(device()) << 32) ^ device();
  }();
  return salt;
}

fs::path temporary_for(const fs::path& path, unsigned long serial) {
  char unique[64];
  std::snprintf(unique, sizeof unique, ".%lx-%lx-%lx.part", static_cast<unsigned long>(::getpid()),
                process_salt() & 0xffffffffUL, serial);
  const fs::path stem = path.has_extension() ? path.stem() : path.filename();
  return path.parent_path() / (stem.string() + unique);
}

std::error_code last_error(int error) { return {error, std::generic_category()}; }

std::error_code sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error(errno);
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  return error == 0 ? std::error_code{} : last_error(error);
}

}  // namespace

std::error_code make_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // A link to a folder is taken as the folder it names (a data folder may be linked).
    if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return last_error(ENOTDIR);
  }
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto ec = make_private_folders(parent)) return ec;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) return last_error(errno);
    return {};
  }
  // mkdir's mode is masked by the umask; the folder is private whatever it is.
  if (::chmod(folder.c_str(), 0700) != 0) return last_error(errno);
  return {};
}

fs::path atomic_write_temporary_path(const fs::path& path) { return temporary_for(path, write_counter.load()); }

std::error_code atomic_write(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path();
  if (auto ec = make_private_folders(folder)) return ec;

  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temporary = temporary_for(path, write_counter.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return last_error(errno);
  }
  if (fd < 0) return last_error(EEXIST);

  auto give_up = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return last_error(error);
  };

  // The mode asked of open() is masked by the umask too.
  if (::fchmod(fd, 0600) != 0) return give_up(errno);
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
  // The rename itself lives in the folder: without this a power loss may bring back the old
  // name, or neither.
  return sync_folder(folder);
}

std::size_t atomic_write_sweep(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (entry.extension() != ".part") continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace melvok_desktop
