#include "app/instance.hpp"

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "shell/app.hpp"

#ifndef MELVOK_WEB_ORIGIN
#define MELVOK_WEB_ORIGIN "https://melvok.app"
#endif

namespace melvok_desktop {
namespace {

constexpr std::size_t kArgLimit = 4096;
constexpr std::size_t kReadLimit = 4097;

bool token_good(std::string_view t) {
  if (t.size() < 16 || t.size() > 32) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> query_token(std::string_view query) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.starts_with("t=")) return std::string(part.substr(2));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

void set_timeout(int fd, int option) {
  timeval tv{2, 0};
  (void)setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void instance_listen(shell::App* app, int listener) {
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
      if (auto text = handed_text(bytes); text && !text->empty()) opened_link_put(*app, *text);
      main_window_show(*app);
    }
    close(conn);
  }
}

}  // namespace

std::string_view web_origin() { return MELVOK_WEB_ORIGIN; }

std::optional<std::string> scheme_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("melvok:")) {
      if (args[i].size() > kArgLimit) return std::nullopt;
      return args[i];
    }
  }
  return std::nullopt;
}

Result<std::filesystem::path> instance_socket_path(const std::filesystem::path& dir) {
  const auto run = dir / "run";
  std::error_code ec;
  std::filesystem::create_directories(run, ec);
  if (ec) return fail(ec.message());
  if (chmod(run.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return run / "running.sock";
}

void instance_hand_over(const std::filesystem::path& dir, const std::optional<std::string>& text) {
  auto path = instance_socket_path(dir);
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

bool instance_listener_start(shell::App& app, const std::filesystem::path& dir) {
  auto path = instance_socket_path(dir);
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
  shell::App* handle = &app;
  thread_detached([handle, fd] { instance_listen(handle, fd); });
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

std::optional<OpenedItem> opened_link_classify(std::string_view text, std::string_view origin) {
  if (text.empty() || text.size() > 512) return std::nullopt;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = utf8::next(text, i);
    if (!c || utf8::control(*c) || utf8::white_space(*c)) return std::nullopt;
  }
  auto contact = [&](std::string_view token) -> std::optional<OpenedItem> {
    if (!token_good(token)) return std::nullopt;
    return OpenedItem{OpenedItem::Kind::contact, std::string(origin) + "/c#" + std::string(token)};
  };
  for (std::string_view prefix : {"melvok://contact?", "melvok://contact/?"}) {
    if (text.starts_with(prefix)) {
      auto token = query_token(text.substr(prefix.size()));
      if (!token) return std::nullopt;
      return contact(*token);
    }
  }
  const std::string web_contact = std::string(origin) + "/c#";
  if (text.starts_with(web_contact)) return contact(text.substr(web_contact.size()));
  for (std::string_view prefix : {"melvok://join?", "melvok://join/?"}) {
    if (text.starts_with(prefix) && text.size() > prefix.size()) return OpenedItem{OpenedItem::Kind::join, {}};
  }
  const std::string web_join = std::string(origin) + "/join#";
  if (text.starts_with(web_join) && text.size() > web_join.size()) return OpenedItem{OpenedItem::Kind::join, {}};
  return std::nullopt;
}

bool opened_link_put(OpenedLinks& links, std::string_view text) {
  auto item = opened_link_classify(text, web_origin());
  if (!item) return false;
  {
    std::lock_guard lock(links.mutex);
    ++links.id;
    links.pending = std::move(*item);
  }
  links.notifier.notify_all();
  return true;
}

void opened_link_put(shell::App& app, std::string_view text) { opened_link_put(*app.state<OpenedLinks>(), text); }

void main_window_show(shell::App& app) {
  hidden_notice_given.store(false);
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

void notice_action_handler(shell::App& app, std::optional<std::string> token) {
  app.post_to_main([&app, token = std::move(token)] {
    main_window_show(app);
    GtkWindow* w = app.window("main");
    if (w == nullptr) return;
    if (token) gtk_window_set_startup_id(w, token->c_str());
    gtk_window_present(w);
  });
}

}  // namespace melvok_desktop
