#include "files/dragout.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "messages/base64.hpp"

namespace melvok_desktop::files {
namespace fs = std::filesystem;

namespace {

// The largest icon picture taken from the page, in bytes (one less than this bound).
constexpr std::size_t kIconBytesBound = 400'000;

// Sleeps the whole time on the monotonic clock, resuming after early wake-ups.
void sleep_whole(std::chrono::nanoseconds length) {
  if (length <= std::chrono::nanoseconds::zero()) return;
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

void* hold_thread(void* arg) {
  std::unique_ptr<DragoutHoldJob> job(static_cast<DragoutHoldJob*>(arg));
  dragout_hold(*job);
  return nullptr;
}

// A folder made with mode 0700 (not recursively); an existing folder is taken when
// `existing_ok` says so.
Status private_folder_make(const fs::path& path, bool existing_ok) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  const int error = errno;
  if (existing_ok && error == EEXIST) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) return {};
  }
  return fail("no_temp_folder: " + std::generic_category().message(error));
}

}  // namespace

void dragout_sweep(const DataLayout& layout) {
  std::error_code ec;
  fs::directory_iterator it(layout.dragout(), ec);
  if (ec) return;
  // The listing is taken whole first, so that removing entries cannot disturb it.
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    std::error_code status_ec;
    const auto status = fs::symlink_status(entry, status_ec);
    std::error_code rm;
    if (!status_ec && fs::is_directory(status)) {
      fs::remove_all(entry, rm);
    } else {
      fs::remove(entry, rm);  // a file or a link: the link itself goes, never what it names
    }
  }
}

void dragout_hold(const DragoutHoldJob& job) {
  sleep_whole(job.hold);
  for (int attempt = 1; attempt <= job.tries; ++attempt) {
    std::error_code ec;
    const auto status = fs::symlink_status(job.folder, ec);
    if (ec || !fs::exists(status)) return;  // gone already (a sweep took it, say)
    fs::remove_all(job.folder, ec);
    if (!ec) return;
    if (attempt < job.tries) sleep_whole(job.retry_delay);
  }
  const std::string line = std::string(kDragoutStillHeld) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void dragout_hold_spawn(fs::path folder, std::chrono::seconds hold) {
  auto job = std::make_unique<DragoutHoldJob>();
  job->folder = std::move(folder);
  job->hold = hold;
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, 2u << 20);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id{};
    if (pthread_create(&id, &attr, &hold_thread, job.get()) == 0) {
      job.release();  // the thread owns it now
      started = true;
      pthread_setname_np(id, "dragout-clean");
    }
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::error_code ec;
    fs::remove_all(job->folder, ec);
  }
}

void dragout_end(const fs::path& folder, bool failed) {
  dragout_hold_spawn(folder, failed ? std::chrono::seconds(0) : kDragoutDropHold);
}

bool dragout_name_ok(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

Result<fs::path> dragout_folder_make(const DataLayout& layout) {
  const fs::path dragout = layout.dragout();
  std::error_code ec;
  fs::create_directories(dragout.parent_path(), ec);
  if (ec) return fail("no_temp_folder: " + ec.message());
  if (auto made = private_folder_make(dragout, true); !made) return fail(std::move(made.error()));

  std::array<unsigned char, 16> raw{};
  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("the random source failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned char b : raw) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 0xf]);
  }
  const fs::path folder = dragout / name;
  if (auto made = private_folder_make(folder, false); !made) return fail(std::move(made.error()));
  return folder;
}

std::vector<std::uint8_t> dragout_icon_bytes(std::string_view thumb) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = thumb.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  thumb = thumb.substr(first, thumb.find_last_not_of(kSpace) - first + 1);
  // A text that cannot decode to fewer than the bound is not decoded at all.
  if (thumb.size() / 4 * 3 > kIconBytesBound + 2) return {};
  auto bytes = messages::base64_strict(std::string(thumb));
  if (!bytes || bytes->empty() || bytes->size() >= kIconBytesBound) return {};
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace melvok_desktop::files
