#pragma once
// The HTTPS listener of the development service: one coroutine per connection reads requests
// (keep-alive), logs and scripts them through the control interface, and answers from the
// router. A WebSocket upgrade to "/ws" is handed to the live line's hub. Requests to the file
// store ("/store/...") stream their bodies through the store, with the scripts' cuts and pace.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "control.hpp"
#include "file_store.hpp"
#include "http.hpp"
#include "live.hpp"

namespace melvok_devservice {

class Server {
 public:
  Server(boost::asio::io_context& io, boost::asio::ssl::context& tls, const Router& router, Control& control,
         LiveHub& hub, FileStore& files, const boost::asio::ip::tcp::endpoint& where);
  unsigned short port() const;
  void start();

 private:
  boost::asio::io_context& io_;
  boost::asio::ssl::context& tls_;
  const Router& router_;
  Control& control_;
  LiveHub& hub_;
  FileStore& files_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace melvok_devservice
