// link_bench [--benchmark_...]: figures for linking this computer and for handing the history
// over to a new own device, with a History of 10,000 messages in 50 chats.
//
//   BM_LinkPollAndConfirm  what this computer does with a phone's sealed payload: open it with
//                          the request's keys, inflate and read it (as `link_poll` does), then
//                          complete linking with `link_confirm_steps` into a fresh data folder
//                          and an in-memory key store: new storage key, crypto store with the
//                          phone's identity, key packages (their upload succeeds at once, no
//                          network), the history sealed to disk, the session.
//                          Goal: at most 300 ms.
//   BM_LinkOpenInflate     the first half alone: open, inflate and read.
//   BM_LinkConfirmSteps    the second half alone: `link_confirm_steps` of a read payload.
//   BM_HandoverSend        the hand-over from this computer to a new device of the account,
//                          against the development service on loopback: the hand-over text of
//                          the History, DEFLATE, sealed to the new device's request, and the
//                          POST of its answer until the service's 204. Goal: at most 500 ms.
//
// Everything that is not the measured work (the phone's crypto store and payload, the data
// folder, key store and messenger of each run, the new device's link request) is made
// outside the timing. Times are wall-clock: the work writes files and waits on the service.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "chat/classify.hpp"
#include "link/link_flow.hpp"
#include "link/link_text.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"
#include "support/temp_dir.hpp"
#include "link/link_phone.hpp"
#include "../sample_text.hpp"

namespace {

namespace link = melvok_desktop::link;
namespace chat = melvok_desktop::chat;
namespace messages = melvok_desktop::messages;
namespace service = melvok_desktop::service;
using melvok_desktop::DataLayout;
using melvok_desktop::Status;
using nlohmann::json;

constexpr unsigned kChats = 50;
constexpr unsigned kMessages = 10'000;
constexpr std::int64_t kT0 = 1'700'000'000'000;

using bench_sample::text_n;
using bench_sample::uuid_n;

// A History as the program keeps it: 50 chats (the self chat and direct chats), 10,000 text
// messages spread over them, a third of them sent from `me` on `my_device`.
chat::History history_make(const std::string& me, const std::string& my_device) {
  json conversations = json::array();
  for (unsigned c = 0; c < kChats; ++c) {
    conversations.push_back({{"id", uuid_n(1000 + c, 0xc)},
                             {"kind", c == 0 ? "self" : "direct"},
                             {"peerUserId", c == 0 ? me : uuid_n(100 + c, 0xa)},
                             {"lastText", text_n(c)},
                             {"lastAt", kT0 + c},
                             {"unread", 0},
                             {"deskSeenAt", kT0}});
  }
  json list = json::array();
  for (unsigned m = 0; m < kMessages; ++m) {
    const unsigned c = m % kChats;
    const bool mine = m % 3 == 0;
    const std::string device = mine ? my_device : uuid_n(500 + c, 0xd);
    const std::string text = text_n(m);
    const std::int64_t at = kT0 + std::int64_t{m} * 1000;
    list.push_back({{"id", chat::message_key(device, at, text)},
                    {"conversationId", uuid_n(1000 + c, 0xc)},
                    {"senderUserId", mine ? me : uuid_n(100 + c, 0xa)},
                    {"senderDeviceId", device},
                    {"text", text},
                    {"createdAt", at},
                    {"outgoing", mine},
                    {"status", mine ? "read" : "received"}});
  }
  return json{{"conversations", conversations}, {"messages", list}, {"reactions", json::array()}};
}

template <class T>
T need(melvok_desktop::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
  return std::move(*result);
}
template <class T>
T need(melvok_crypto::CryptoResult<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + melvok_crypto::crypto_error_text(result.error()));
  return std::move(*result);
}

// The phone's side, made once: its crypto store, and the payload it seals to this
// computer's request, with the request's keys.
struct PhoneSide {
  link::Phone phone;
  melvok_crypto::LinkKeys keys = need(melvok_crypto::link_keys_make(), "link keys");
  link::Bytes context = link::link_context_link(link::kDevice);
  link::Bytes sealed;
  std::size_t plain_size = 0;
  std::size_t packed_size = 0;

  PhoneSide() {
    link::LinkPayload p;
    p.session = {link::kUser, link::kDevice, "access-token-1", "refresh-token-1"};
    p.identity = need(melvok_crypto::identity_export(phone.crypto), "identity export");
    p.history = history_make(link::kUser, link::kDevice);
    p.phone_name = "Phone";
    p.phone_platform = "android";
    const link::SecretBytes text = link::link_payload_text(p);
    plain_size = text.size();
    const link::SecretBytes packed = need(link::payload_deflate(text), "deflate");
    packed_size = packed.size();
    sealed = need(melvok_crypto::link_payload_seal(keys.public_key, context, keys.secret, packed), "seal");
  }

  link::LinkPayload open() const {
    auto opened = need(melvok_crypto::link_payload_open(keys.private_key, context, keys.public_key, keys.secret, sealed),
                       "open");
    auto plain = need(link::payload_inflate(opened), "inflate");
    return need(link::link_payload_read(plain), "read");
  }
};

const PhoneSide& phone_side() {
  static const PhoneSide side;
  return side;
}

// What one completion of linking writes into: a fresh data folder, key store and messenger.
struct Computer {
  melvok_test::TempDir data;
  melvok_test::FakeKeyStore store;
  messages::Messenger messenger;
  link::ConfirmParts parts;

  // The time spent in each writing step of the completion (by the step number it is told at
  // its start; 1 what comes before the first step), in milliseconds.
  std::map<int, double> step_ms;
  int step = 1;
  std::chrono::steady_clock::time_point step_at;

  Computer() {
    service::KeyStore keys = store.keys();
    keys.get_bytes = keys.get;
    keys.set_bytes = keys.set;
    parts = link::ConfirmParts{DataLayout(data.path()), keys,
                               [](const service::Session&, const std::vector<link::Bytes>& packages) -> Status {
                                 if (packages.size() != 6) return melvok_desktop::fail("not six key packages");
                                 return {};
                               }};
    parts.at_step = [this](int n) {
      const auto now = std::chrono::steady_clock::now();
      step_ms[step] += std::chrono::duration<double, std::milli>(now - step_at).count();
      step = n;
      step_at = now;
    };
  }

  // Completes linking; false (with the reason in `why`) when it did not.
  bool confirm(const link::LinkPayload& payload, std::string& why) {
    step = 1;
    step_at = std::chrono::steady_clock::now();
    auto held = messages::messenger_lock(messenger);
    auto done = link::link_confirm_steps(held, parts, payload);
    if (!done) {
      why = done.error();
      return false;
    }
    if (!held.crypto()) {
      why = "no crypto handle kept";
      return false;
    }
    step_ms[step] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - step_at).count();
    return true;
  }
};

void counters(benchmark::State& state, const PhoneSide& side) {
  state.counters["plain_bytes"] = static_cast<double>(side.plain_size);
  state.counters["packed_bytes"] = static_cast<double>(side.packed_size);
  state.counters["sealed_bytes"] = static_cast<double>(side.sealed.size());
}

void BM_LinkPollAndConfirm(benchmark::State& state) {
  const PhoneSide& side = phone_side();
  for (auto _ : state) {
    state.PauseTiming();
    auto computer = std::make_unique<Computer>();
    std::string why;
    state.ResumeTiming();

    bool ok = false;
    {
      auto opened = melvok_crypto::link_payload_open(side.keys.private_key, side.context, side.keys.public_key,
                                                     side.keys.secret, side.sealed);
      if (!opened) {
        why = melvok_crypto::crypto_error_text(opened.error());
      } else if (auto plain = link::payload_inflate(*opened); !plain) {
        why = plain.error();
      } else if (auto payload = link::link_payload_read(*plain); !payload) {
        why = payload.error();
      } else {
        ok = computer->confirm(*payload, why);
      }
    }

    state.PauseTiming();
    computer.reset();
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  counters(state, side);
}
BENCHMARK(BM_LinkPollAndConfirm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_LinkOpenInflate(benchmark::State& state) {
  const PhoneSide& side = phone_side();
  for (auto _ : state) {
    auto opened = melvok_crypto::link_payload_open(side.keys.private_key, side.context, side.keys.public_key,
                                                   side.keys.secret, side.sealed);
    if (!opened) {
      state.SkipWithError(melvok_crypto::crypto_error_text(opened.error()).c_str());
      return;
    }
    auto plain = link::payload_inflate(*opened);
    if (!plain) {
      state.SkipWithError(plain.error().c_str());
      return;
    }
    auto payload = link::link_payload_read(*plain);
    if (!payload) {
      state.SkipWithError(payload.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(payload);
    // The payload's wiping destructor is part of the poll's work.
  }
  counters(state, side);
}
BENCHMARK(BM_LinkOpenInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LinkConfirmSteps(benchmark::State& state) {
  const PhoneSide& side = phone_side();
  std::map<int, double> step_ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto computer = std::make_unique<Computer>();
    auto payload = std::make_unique<link::LinkPayload>(side.open());
    std::string why;
    state.ResumeTiming();

    const bool ok = computer->confirm(*payload, why);

    state.PauseTiming();
    for (const auto& [n, ms] : computer->step_ms) step_ms[n] += ms;
    payload.reset();
    computer.reset();
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  // Milliseconds a run spends in each step: 2 the storage key, 3 the leftovers' removal, 4 the
  // crypto store, 5 the identity, 6 the key packages, 7 the history, 8 the vault key, 9 the
  // session, 10 the handle kept (1 the checks before them).
  for (const auto& [n, ms] : step_ms) {
    state.counters["s" + std::to_string(n) + "_ms"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  }
}
BENCHMARK(BM_LinkConfirmSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The development service with one account of two devices: this computer (the account's
// first device, which hands over) and the new device that waits for the history.
struct HandoverSide {
  melvok_test::DevService service;
  json first;
  json second;
  chat::History history;

  HandoverSide() {
    service.use();
    first = service.account();
    second = service.control("POST", "/_test/devices",
                             {{"userId", first["userId"]}, {"name", "New phone"}, {"platform", "android"}});
    history = history_make(first["userId"], first["deviceId"]);
  }
  ~HandoverSide() {
    service::test_hooks::set_api_base("");
    service::test_hooks::set_extra_ca_file("");
  }

  // A "handover" request of the new device, as it makes one when it starts: its id.
  std::string request(const melvok_crypto::LinkKeys& keys) const {
    link::LinkCall call;
    call.method = "POST";
    call.path = "/link/requests";
    call.bearer = second["accessToken"].get<std::string>();
    call.body = service::api_json_text(json{{"publicKey", link::base64_text(keys.public_key)},
                                            {"name", "New phone"},
                                            {"platform", "android"},
                                            {"purpose", "handover"}});
    auto answer = need(link::link_call(call), "link request");
    if (answer.status != 201) throw std::runtime_error("link request: status " + std::to_string(answer.status));
    auto body = need(service::api_answer(answer), "link request");
    return body.at("id").get<std::string>();
  }
};

HandoverSide& handover_side() {
  static HandoverSide side;
  return side;
}

void BM_HandoverSend(benchmark::State& state) {
  HandoverSide& side = handover_side();
  const std::string user = side.first["userId"];
  const std::string token = side.first["accessToken"];
  std::size_t sealed_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto keys = need(melvok_crypto::link_keys_make(), "link keys");
    const std::string id = side.request(keys);
    std::string why;
    state.ResumeTiming();

    {
      link::SecretBytes text = link::handover_payload_text(user, side.history);
      auto packed = link::payload_deflate(text);
      text.clear();
      if (!packed) {
        why = packed.error();
      } else {
        auto sealed = melvok_crypto::link_payload_seal(keys.public_key, link::link_context_handover(id), keys.secret,
                                                       *packed);
        packed->clear();
        if (!sealed) {
          why = melvok_crypto::crypto_error_text(sealed.error());
        } else {
          sealed_bytes = sealed->size();
          link::LinkCall call;
          call.method = "POST";
          call.path = "/link/requests/" + id + "/answer";
          call.bearer = token;
          call.body = std::string(sealed->begin(), sealed->end());
          call.content_type = "application/octet-stream";
          auto answer = link::link_call(call);
          if (!answer) {
            why = answer.error();
          } else if (answer->status != 204) {
            why = "the service answered " + std::to_string(answer->status);
          }
        }
      }
    }

    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  state.counters["sealed_bytes"] = static_cast<double>(sealed_bytes);
}
BENCHMARK(BM_HandoverSend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
