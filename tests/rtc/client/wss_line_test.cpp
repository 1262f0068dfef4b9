// The wss line against a local WebSocket-over-TLS server of the test, with the development
// service's test CA: messages both ways, the certificate checks, the size limits, time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <thread>

#include "rtc/client/signal_channel.hpp"
#include "service/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"
#include "tls.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace melvok_desktop::rtc::client;
using namespace std::chrono_literals;

// echo returns each message in the type it came in. The two big modes first send one message a
// single byte over the limit for its type, then echo as well. silent accepts the TCP connection
// but never starts TLS.
enum class Mode { echo, big_text, big_binary, silent };

// One connection, served on its own thread.
class TlsServer {
 public:
  // Port 0 lets the system pick a free port, which port() reads back. The acceptor is already
  // listening before the thread starts, so a client may connect as soon as the constructor
  // returns.
  TlsServer(const melvok_devservice::TlsFiles& files, const char* address, Mode mode)
      : tls_(asio::ssl::context::tls_server), acceptor_(ioc_, tcp::endpoint(asio::ip::make_address(address), 0)), mode_(mode) {
    tls_.use_certificate_chain_file(files.cert.string());
    tls_.use_private_key_file(files.key.string(), asio::ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set before the poke so that serve() returns right after its accept instead of waiting
  // for a TLS handshake. Once a client is being served, the join waits for the blocking read to
  // end, which needs the client to close or drop its connection. The tests therefore declare the
  // line after the server, so that it is destroyed first.
  ~TlsServer() {
    stop_.store(true);
    if (!accepted_.load()) {
      // Unblocks the accept when no client came.
      boost::system::error_code ec;
      tcp::socket poke(ioc_);
      poke.connect(acceptor_.local_endpoint(), ec);
    }
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  bool saw_close() const { return saw_close_.load(); }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_.accept(socket, ec);
    accepted_.store(true);
    if (ec || stop_.load()) return;
    // Keeps the socket open without sending a byte, so the client's own time limit has to end the
    // attempt.
    if (mode_ == Mode::silent) {
      while (!stop_.load()) std::this_thread::sleep_for(10ms);
      return;
    }
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls_);
    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    ws.accept(ec);
    if (ec) return;
    // 4u << 20 is 4,194,304 bytes; a larger incoming message makes the read below fail and ends
    // the thread.
    ws.read_message_max(4u << 20);
    if (mode_ == Mode::big_text || mode_ == Mode::big_binary) {
      ws.text(mode_ == Mode::big_text);
      const std::string big(mode_ == Mode::big_text ? kTextLimit + 1 : kBinaryLimit + 1, 'x');
      ws.write(asio::buffer(big), ec);
    }
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec) {
        // Beast reports closed only after a WebSocket close handshake. A connection that is merely
        // dropped gives another error and leaves saw_close_ false.
        if (ec == websocket::error::closed) saw_close_.store(true);
        return;
      }
      // The reply takes the type of the message just read, which the client's check of the binary
      // flag relies on.
      ws.text(ws.got_text());
      ws.write(buffer.data(), ec);
      if (ec) return;
    }
  }

  // Must stay above acceptor_, since members are built in declaration order and the acceptor needs
  // the context. It is never run, because all socket calls here are synchronous.
  asio::io_context ioc_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  Mode mode_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> saw_close_{false};
  std::thread thread_;
};

class RoomWssLine : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = melvok_devservice::tls_prepare(dir_.path());
    melvok_desktop::service::test_hooks::set_extra_ca_file(files_.ca.string());
  }
  void TearDown() override { melvok_desktop::service::test_hooks::set_extra_ca_file(""); }
  std::string url(const char* host, const TlsServer& server) {
    return "wss://" + std::string(host) + ":" + std::to_string(server.port()) + "/rtc?room=call-1";
  }

  melvok_test::TempDir dir_;
  melvok_devservice::TlsFiles files_;
};

TEST_F(RoomWssLine, MessagesGoBothWaysAndCloseIsPolite) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    TlsServer server(files_, "127.0.0.1", Mode::echo);
    auto line = wss_connect(url(host, server));
    ASSERT_TRUE(line) << line.error();
    ASSERT_TRUE((*line)->send_text(R"({"type":"ping"})"));
    // The 0 and 255 bytes show that binary data arrives unchanged, neither cut at a zero nor
    // treated as text.
    const std::vector<std::uint8_t> media = {1, 4, 'T', 'R', '_', '1', 0, 255};
    ASSERT_TRUE((*line)->send_binary(media));
    auto first = (*line)->receive();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->binary);
    EXPECT_EQ(first->text, R"({"type":"ping"})");
    auto second = (*line)->receive();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->binary);
    EXPECT_EQ(second->bytes, media);
    EXPECT_EQ((*line)->end_reason(), "");

    // Over the limits: refused here, nothing sent.
    EXPECT_FALSE((*line)->send_text(std::string(kTextLimit + 1, 'x')));
    EXPECT_FALSE((*line)->send_binary(std::vector<std::uint8_t>(kBinaryLimit + 1)));

    (*line)->close();
    EXPECT_FALSE((*line)->receive());
    EXPECT_FALSE((*line)->send_text("{}"));
    // The server thread sets the flag in its own time after close(), so the test polls for it.
    EXPECT_TRUE(melvok_test::wait_until([&] { return server.saw_close(); }));
  }
}

TEST_F(RoomWssLine, CertificatesAreChecked) {
  {
    SCOPED_TRACE("a name the certificate does not hold");
    TlsServer server(files_, "127.0.0.2", Mode::echo);
    auto line = wss_connect(url("127.0.0.2", server));
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), "the room relay's certificate or TLS was refused");
  }
  {
    SCOPED_TRACE("a CA this program does not trust");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
    TlsServer server(files_, "127.0.0.1", Mode::echo);
    auto line = wss_connect(url("127.0.0.1", server));
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), "the room relay's certificate or TLS was refused");
  }
}

// The connection itself succeeds in both cases; the failure shows up at the first receive(), and
// end_reason() tells why. Text and binary are expected to give different reasons.
TEST_F(RoomWssLine, OversizedMessagesFromTheRelayEndTheLine) {
  struct Case {
    Mode mode;
    const char* reason;
  };
  for (const auto& c : {Case{Mode::big_text, "the room relay sent a message over the limit"},
                        Case{Mode::big_binary, "the room connection failed"}}) {
    SCOPED_TRACE(c.reason);
    TlsServer server(files_, "127.0.0.1", c.mode);
    auto line = wss_connect(url("127.0.0.1", server));
    ASSERT_TRUE(line) << line.error();
    EXPECT_FALSE((*line)->receive());
    EXPECT_EQ((*line)->end_reason(), c.reason);
  }
}

// The 300 ms limit replaces the default to keep the test short. The silent server polls stop_
// every 10 ms, so its destructor does not depend on the client hanging up.
TEST_F(RoomWssLine, ASilentServerTimesOut) {
  TlsServer server(files_, "127.0.0.1", Mode::silent);
  auto line = wss_connect(url("127.0.0.1", server), WssOptions{300ms});
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "the room relay did not answer in time");
}

}  // namespace
