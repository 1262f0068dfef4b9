#include "shell/bridge.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/threads.hpp"

namespace melvok_desktop::shell {
namespace {

constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The page-side half of the bridge. `invoke` posts the command to the ipc scheme with the
// key; `listen` keeps handlers for the events the backend sends with `__melvokEvent`.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__MELVOK__) return;
  const key = @KEY@;
  const os = @OS@;
  const listeners = new Map();
  function decode(response) {
    const type = response.headers.get('content-type') || '';
    if (type.startsWith('application/json')) return response.text().then((t) => (t === '' ? null : JSON.parse(t)));
    if (type.startsWith('text/')) return response.text();
    return response.arrayBuffer();
  }
  function invoke(name, args, options) {
    const headers = { 'content-type': 'application/json', '@KEYHEADER@': key };
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      headers['content-type'] = 'application/octet-stream';
      body = args;
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
    }
    if (options && options.headers) Object.assign(headers, options.headers);
    return fetch('@IPC@://localhost/' + encodeURIComponent(name), { method: 'POST', headers, body }).then(
      (response) => decode(response).then((value) => (response.ok ? value : Promise.reject(value))),
      () => Promise.reject('bridge_failed'));
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  }
  Object.defineProperty(window, '__melvokEvent', {
    value: function (event, payload) {
      const set = listeners.get(event);
      if (set) for (const h of set) { try { h({ event, payload }); } catch (e) { /* a handler's fault stays in the page */ } }
    },
    writable: false, configurable: false,
  });
  Object.defineProperty(window, '__MELVOK__', {
    value: Object.freeze({ invoke, listen, os }),
    writable: false, configurable: false,
  });
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    for (int d = 4; d >= 0; --d) {
      group[d] = kZ85[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string bridge_key_draw() {
  std::array<std::uint8_t, 16> raw{};
  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("could not draw the bridge key");
    }
    got += static_cast<std::size_t>(n);
  }
  return z85_encode(raw);
}

std::string bridge_script(std::string_view key) {
  std::string s(kScript);
  // The key is Z85: no character of it needs escaping inside single quotes except the
  // quote-free alphabet above, which holds no "'" or "\\".
  replace_all(s, "@KEY@", "'" + std::string(key) + "'");
  replace_all(s, "@OS@", "\"linux\"");
  replace_all(s, "@KEYHEADER@", kKeyHeader);
  replace_all(s, "@IPC@", kIpcScheme);
  return s;
}

bool key_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace melvok_desktop::shell
