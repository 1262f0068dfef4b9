/*
 * Builds one escaped line per event and appends it to the log under an exclusive file lock. The
 * line is made before the file is opened, so the lock is held only for the checks, a possible move
 * and the write. After taking the lock the writer makes sure the path still names the file it
 * opened; if not, or after moving a full file away, it starts again from the open.
 */
#include "messages/diag_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/clock.hpp"
#include "base/utf8.hpp"

namespace melvok_desktop::messages {

namespace {


void escape_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

std::string rfc3339_ms(std::int64_t wall_ms) {
  std::int64_t seconds = wall_ms / 1000;
  std::int64_t ms = wall_ms % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes second -1 and
  // 999 ms, written as 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm {};
  ::gmtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

// A write may take only part of the bytes, so the rest is offered again until none is left; an
// interrupted call is repeated.
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace


std::string diag_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto c = utf8::next(text, i);
    if (!c) {
      escape_byte(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (*c == ' ' || *c == '=' || *c == '\\' || utf8::control(*c)) {
      // A control character can span several bytes, and each gets its own escape: U+0085 becomes
      // `\xC2\x85`.
      for (std::size_t k = start; k < i; ++k) escape_byte(out, static_cast<unsigned char>(text[k]));
      continue;
    }
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string diag_line(std::int64_t wall_ms, std::string_view event, const DiagFields& fields) {
  std::string line = rfc3339_ms(wall_ms);
  line.push_back(' ');
  line += diag_escape(event);
  for (const auto& [name, value] : fields) {
    line.push_back(' ');
    line += diag_escape(name);
    line.push_back('=');
    line += diag_escape(value);
  }
  line.push_back('\n');
  return line;
}

void diag_log_write(const DataLayout& layout, std::string_view event, const DiagFields& fields) {
  if (layout.empty()) return;
  const std::string line = diag_line(clock().wall_ms(), event, fields);
  const auto path = layout.diag_log();
  // A writer that finds the file moved away under it (another writer rotated it) starts over
  // on the new file; three tries are plenty.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        return;
      }
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) {
      ::close(fd);
      return;
    }
    // Both numbers are compared because an inode number is unique only within its device. Closing
    // the descriptor also lets go of the lock.
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
      ::close(fd);
      continue;
    }
    const auto size = static_cast<std::size_t>(held.st_size);
    // With 1,048,500 bytes held, a 100-byte line would pass 1,048,576 and moves the file. An empty
    // file takes a line of any length, since moving it would gain no room.
    if (size > 0 && size + line.size() > kDiagLogMax) {
      // Still holding the lock: no other writer appends to the file while it moves.
      const bool moved = ::rename(path.c_str(), layout.diag_log_old().c_str()) == 0;
      ::close(fd);
      if (!moved) return;
      continue;
    }
    write_all(fd, line);
    ::close(fd);
    return;
  }
}

}  // namespace melvok_desktop::messages
