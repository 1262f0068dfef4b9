#include "shell/instance.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_write.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "shell/app.hpp"


namespace melvok_desktop::shell {
namespace {

constexpr std::size_t kArgLimit = 4096;
constexpr std::size_t kReadLimit = 4097;

void set_timeout(int fd, int option) {
  timeval tv{2, 0};
  (void)setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void instance_listen(App* app, int listener, HandedText on_text) {
  for (;;) {
    const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    set_timeout(conn, SO_RCVTIMEO);
    std::string bytes;
    bool good = true;
    char buffer[1024];
    for (;;) {
      const ssize_t n = read(conn, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        good = false;
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(n), kReadLimit - bytes.size())));
      if (bytes.size() >= kReadLimit) {
        good = false;
        break;
      }
    }
    if (good) {
      if (auto text = handed_text(bytes); text && !text->empty() && on_text) on_text(*text);
      main_window_show(*app);
    }
    close(conn);
  }
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd >= 0) ::close(fd);
}

Guard instance_guard_take(const DataLayout& layout, InstanceLock& lock) {
  if (make_private_folders(layout.root())) return Guard::unknown;
  const int fd = ::open(layout.running_lock().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Guard::unknown;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    (void)::fchmod(fd, 0600);
    lock.fd = fd;
    return Guard::held;
  }
  const bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return held ? Guard::other : Guard::unknown;
}

std::optional<std::string> scheme_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("melvok:")) {
      if (args[i].size() > kArgLimit) return std::nullopt;
      return args[i];
    }
  }
  return std::nullopt;
}

Result<std::filesystem::path> instance_socket_path(const DataLayout& layout) {
  const auto run = layout.run();
  if (auto ec = make_private_folders(run)) return fail(ec.message());
  if (chmod(run.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return layout.running_socket();
}

void instance_hand_over(const DataLayout& layout, const std::optional<std::string>& text) {
  auto path = instance_socket_path(layout);
  if (!path) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path->native().size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path->c_str(), path->native().size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  set_timeout(fd, SO_SNDTIMEO);
  if (text) {
    std::size_t sent = 0;
    while (sent < text->size()) {
      const ssize_t n = send(fd, text->data() + sent, text->size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fd);
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

bool instance_listener_start(App& app, const DataLayout& layout, HandedText on_text) {
  auto path = instance_socket_path(layout);
  if (!path) return false;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path->native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path->c_str(), path->native().size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return false;
  }
  (void)chmod(path->c_str(), 0600);
  App* handle = &app;
  thread_detached([handle, fd, on_text = std::move(on_text)] { instance_listen(handle, fd, on_text); });
  return true;
}

std::optional<std::string> handed_text(std::string_view bytes) {
  std::size_t i = 0;
  std::size_t first = std::string_view::npos;
  std::size_t last = 0;
  while (i < bytes.size()) {
    const std::size_t at = i;
    const auto c = utf8::next(bytes, i);
    if (!c) return std::nullopt;
    if (!utf8::white_space(*c)) {
      if (first == std::string_view::npos) first = at;
      last = i;
    }
  }
  if (first == std::string_view::npos) return std::string();
  return std::string(bytes.substr(first, last - first));
}

void main_window_show(App& app) {
  app.hidden_notice_given.store(false);
  auto job = [&app] {
    if (app.window("main") == nullptr) return;
    app.window_show("main");
    app.window_unminimize("main");
    app.window_focus("main");
  };
  if (app.on_main_thread()) {
    job();
  } else {
    app.post_to_main(job);
  }
}

void notice_action_handler(App& app, std::optional<std::string> token) {
  app.post_to_main([&app, token = std::move(token)] {
    main_window_show(app);
    GtkWindow* w = app.window("main");
    if (w == nullptr) return;
    if (token) gtk_window_set_startup_id(w, token->c_str());
    gtk_window_present(w);
  });
}

}  // namespace melvok_desktop::shell
