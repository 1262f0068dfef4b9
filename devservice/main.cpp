// melvok-devservice: the local stand-in of the messaging service for development and tests.
//
//   melvok-devservice [--dir DIR] [--port N] [--threads N] [--sim] [--room-port N]
//                     [--room-silence-ms N] [--update-keys DIR]
//
// Serves HTTPS on 127.0.0.1 (port 8443 unless told; 0 picks a free one) with a test CA it
// makes in DIR (default ".devservice"): DIR/ca.pem is what clients trust. State lives in
// DIR/service.db. Once listening it writes the port to DIR/port and prints one line.
// With --sim it makes the demo world of simulated devices on the first start of DIR (see
// DIR/sim.json) and lets every simulated device step by itself.
// The room relay of calls listens on a loopback port of its own (a free one unless
// --room-port names it), written to DIR/room_port; it drops clients silent for
// --room-silence-ms (15000 unless told).
// With --update-keys it signs the desktop updates that are published with the private keys
// in DIR (see updates.hpp).
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api.hpp"
#include "vault.hpp"
#include "control.hpp"
#include "link.hpp"
#include "live.hpp"
#include "people.hpp"
#include "scheduled.hpp"
#include "room/routes.hpp"
#include "server.hpp"
#include "sim/sim.hpp"
#include "sim/sim_link.hpp"
#include "store.hpp"
#include "attachments.hpp"
#include "extras_stickers.hpp"
#include "extras_wallpapers.hpp"
#include "file_store.hpp"
#include "tls.hpp"
#include "updates.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace melvok_devservice;

namespace {

struct Options {
  fs::path dir = ".devservice";
  unsigned port = 8443;
  unsigned threads = 4;
  bool sim = false;
  unsigned room_port = 0;
  unsigned room_silence_ms = 15'000;
  std::optional<fs::path> update_keys;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "melvok-devservice: " << problem << "\nusage: melvok-devservice [--dir DIR] [--port N] [--threads N] [--sim] [--room-port N] [--room-silence-ms N] [--update-keys DIR]\n";
  std::exit(2);
}

unsigned number(const char* text, unsigned high) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > high) usage(std::string("not a usable number: ") + text);
  return static_cast<unsigned>(v);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sim") {
      o.sim = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value after " + arg);
    if (arg == "--dir") {
      o.dir = argv[++i];
    } else if (arg == "--port") {
      o.port = number(argv[++i], 65535);
    } else if (arg == "--room-port") {
      o.room_port = number(argv[++i], 65535);
    } else if (arg == "--room-silence-ms") {
      o.room_silence_ms = std::max(1u, number(argv[++i], 3'600'000));
    } else if (arg == "--update-keys") {
      o.update_keys = fs::path(argv[++i]);
    } else if (arg == "--threads") {
      o.threads = std::max(1u, number(argv[++i], 64));
    } else {
      usage("unknown option " + arg);
    }
  }
  return o;
}

void write_port_file(const fs::path& dir, unsigned short port) {
  const fs::path part = dir / "port.part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << port << "\n";
  }
  fs::rename(part, dir / "port");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  try {
    fs::create_directories(options.dir);
    ::chmod(options.dir.c_str(), 0700);
    fs::remove(options.dir / "port");
    fs::remove(options.dir / "room_port");

    const TlsFiles files = tls_prepare(options.dir);
    Store store(options.dir / "service.db");

    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                    asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    tls.use_certificate_chain_file(files.cert.string());
    tls.use_private_key_file(files.key.string(), asio::ssl::context::pem);

    Router router;
    Control control;
    control.add_routes(router, store);
    add_account_routes(router, store);
    PeopleStore people(options.dir / "service.db");
    add_people_routes(router, store, people);
    add_conversation_routes(router, store);
    add_envelope_routes(router, store);
    add_scheduled_routes(router, store);
    StickerShelf sticker_shelf; sticker_shelf.add_routes(router, store);
    add_attachment_limit_routes(router, store);
    AttachmentShelf shelf;
    shelf.add_routes(router, store);
    FileStore file_store(shelf, store);
    file_store.add_routes(router);
    LiveHub hub(store);
    hub.add_routes(router);
    add_group_routes(router, store, hub);
    store.on_queued([&hub](const std::vector<std::string>& devices) { hub.envelope_announce(devices); });
    ScheduledDelivery scheduled(store);
    add_typing_routes(router, store);
    VaultBook vaults;
    vaults.add_routes(router, store, hub);
    LinkBook links(store, hub);
    links.add_routes(router);
    sim::SimWorld sims(store, options.dir, options.sim);
    sims.shelf_use(shelf);
    sims.add_routes(router);
    sim::add_profile_routes(router, sims, people);
    add_rejoin_routes(router, store, [&sims](const std::string& chat, const std::string& device) { sims.rejoin_ask(chat, device); });
    sim::SimLinks sim_links(sims, links, vaults);
    sim_links.add_routes(router);
    WallpaperShelf wallpapers;
    wallpapers.add_routes(router, store);
    UpdateShelf updates(options.update_keys);
    updates.add_routes(router);
    if (options.sim) sim::demo_world_ensure(sims);
    room::RelayOptions room_options;
    room_options.port = static_cast<unsigned short>(options.room_port);
    room_options.silence = std::chrono::milliseconds(options.room_silence_ms);
    room::RoomRelay relay(tls, options.dir, room_options, [] { return Store::now_ms() / 1000; });
    add_room_routes(router, store, people, relay);
    relay.run();

    asio::io_context io(static_cast<int>(options.threads));
    Server server(io, tls, router, control, hub, file_store,
                  asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options.port)));
    file_store.origin_set("https://127.0.0.1:" + std::to_string(server.port()));
    server.start();

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });

    write_port_file(options.dir, server.port());
    std::cout << "melvok-devservice listening on https://127.0.0.1:" << server.port() << " (CA " << files.ca.string() << ")"
              << std::endl;

    std::vector<std::thread> workers;
    for (unsigned i = 1; i < options.threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : workers) t.join();
    fs::remove(options.dir / "port");
    fs::remove(options.dir / "room_port");
  } catch (const std::exception& e) {
    std::cerr << "melvok-devservice: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
