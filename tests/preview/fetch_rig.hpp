#pragma once
// What the fetch tests share: a resolver of made-up names (literal addresses answer
// themselves), the production address policy, a policy that admits only the test server, and
// the socket guard every fetch test runs with: a connection to anything but a loopback address
// fails the test before it is made.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "preview/fetch.hpp"
#include "support/loopback_http.hpp"

namespace melvok_test {

namespace pv = melvok_desktop::preview;

inline pv::IpAddress ip(const std::string& text) { return boost::asio::ip::make_address(text); }

// Names answer from a table; a name may have a list of answers used in turn (the last one
// stays), so an answer can change between the check and the connection.
class FakeNames {
 public:
  void set_turns(const std::string& name, std::vector<std::vector<std::string>> answers) {
    std::lock_guard guard(mutex_);
    auto& list = names_[name];
    list.clear();
    for (const auto& answer : answers) {
      std::vector<pv::IpAddress> one;
      for (const auto& a : answer) one.push_back(ip(a));
      list.push_back(std::move(one));
    }
  }
  void set(const std::string& name, std::vector<std::string> answer) { set_turns(name, {std::move(answer)}); }
  std::size_t asked(const std::string& name) const {
    std::lock_guard guard(mutex_);
    const auto it = asked_.find(name);
    return it == asked_.end() ? 0 : it->second;
  }

  pv::Resolver resolver() {
    return [this](const std::string& host, std::uint16_t) -> std::optional<std::vector<pv::IpAddress>> {
      boost::system::error_code ec;
      const auto literal = boost::asio::ip::make_address(host, ec);
      if (!ec) return std::vector{literal};
      std::lock_guard guard(mutex_);
      ++asked_[host];
      auto it = names_.find(host);
      if (it == names_.end() || it->second.empty()) return std::nullopt;
      std::vector<pv::IpAddress> answer = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      return answer;
    };
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::vector<pv::IpAddress>>> names_;
  std::map<std::string, std::size_t> asked_;
};

inline bool public_policy(const pv::IpAddress& a, std::uint16_t) { return pv::public_address_check(a); }

// Admits only the given server's address and port.
inline pv::AddressPolicy only_server(const LoopbackHttp& server) {
  const pv::IpAddress address = ip(server.address());
  const std::uint16_t port = server.port();
  return [address, port](const pv::IpAddress& a, std::uint16_t p) { return a == address && p == port; };
}

// Fails the test before any connection to an address that is not a loopback one.
inline bool loopback_only_guard(const pv::IpAddress& a, std::uint16_t port) {
  const bool loopback = a.is_loopback() || (a.is_v6() && a.to_v6().is_v4_mapped() &&
                                            boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).is_loopback());
  if (!loopback) ADD_FAILURE() << "a connection to " << a.to_string() << ":" << port << " was about to be made";
  return loopback;
}

}  // namespace melvok_test
