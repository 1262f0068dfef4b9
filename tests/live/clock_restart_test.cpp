// The service clock's offset from the line's greeting survives a restart: the file that the
// live line writes is what the start-up reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "live/clock_file.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/frames.hpp"
#include "live/line.hpp"
#include "live/support.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::live;
using nlohmann::json;

namespace {

TEST(LiveClockRestart, TheGreetingsOffsetIsReadBackAtTheNextStart) {
  // The service and its account are set up at the real pace (a scaled request limit may be
  // too short for them under a sanitizer on a busy machine).
  melvok_test::TempDir dir;
  melvok_test::DevService service;
  service.use();
  const json device = service.account();
  melvok_test::FakeKeyStore store;
  store.put(md::kEntrySession, md::service::session_to_json({device["userId"], device["deviceId"], device["accessToken"],
                                                              device["refreshToken"]}));
  service.control("POST", "/_test/live/config", {{"helloSkewMs", -90'000}});
  md::set_clock(std::make_shared<melvok_test::ScaledClock>(40));
  md::set_service_clock_offset(0);
  md::set_clock_saved_at(0);
  test_hooks::clock_flags_reset();
  md::set_clock_dir(dir.path());
  md::Runtime rt(2);

  auto run_line = [&] {
    auto live = std::make_shared<Live>();
    LineConfig config;
    config.data_dir = dir.path();
    config.keys = store.keys();
    config.runtime = &rt;
    auto line = live_supervisor_start(std::move(config), live);
    EXPECT_TRUE(melvok_test::wait_until([&] { return live->line_up.load(); }));
    line->stop();
  };
  auto file = [&] {
    std::ifstream in(dir.path() / "server_clock");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };

  run_line();
  const std::int64_t measured = md::service_clock_offset();
  EXPECT_NEAR(static_cast<double>(measured), -90'000.0, 250.0);
  const std::string first = file();
  ASSERT_FALSE(first.empty());

  // The next start: the offset comes back from the file, before any greeting.
  md::set_service_clock_offset(0);
  md::set_clock_saved_at(0);
  test_hooks::clock_flags_reset();
  const std::int64_t restored = md::live::server_clock_offset(first, md::SystemClock().wall_ms());
  EXPECT_EQ(restored, measured);
  md::set_service_clock_offset(restored);
  EXPECT_NEAR(static_cast<double>(md::now_ms() - md::SystemClock().wall_ms()), -90'000.0, 250.0);

  // Its first greeting writes the file again (nothing was written in this run yet).
  run_line();
  EXPECT_NEAR(static_cast<double>(md::service_clock_offset()), -90'000.0, 250.0);
  EXPECT_NE(file(), first);

  md::service::test_hooks::set_api_base("");
  md::service::test_hooks::set_extra_ca_file("");
  md::set_clock_dir(std::nullopt);
  md::set_service_clock_offset(0);
  md::set_clock(nullptr);
}

}  // namespace
