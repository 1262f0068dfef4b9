// The simulated devices' side of linking: the phone that scans a waiting computer's QR and
// seals the link payload to it, and the new device that waits for the history of a hand-over.
// The payload is written and read with the program's own link code, so both sides agree on
// every byte; what it holds (tokens, a private identity key) stays in wiping buffers.
#include <sodium.h>

#include <filesystem>

#include "link/link_text.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "sim_link.hpp"

namespace melvok_devservice::sim {

using nlohmann::json;
namespace mc = melvok_crypto;
namespace lk = melvok_desktop::link;
namespace fs = std::filesystem;

namespace {

// Plays both ends of linking behind test routes. scan checks a posted key against the QR's
// commitment, approves the request and stores a sealed payload as its answer, with an optional
// fault word that spoils one step on purpose. handover_make opens a request and keeps its keys in
// waiting_; handover_look polls that entry until an answer can be opened, then keeps the outcome
// for later calls. waiting_ holds one entry per device and is used under mutex_, taken inside the
// with_device callback.
constexpr std::size_t kBodyMax = 64 * 1024;
constexpr std::size_t kStorageKeyBytes = 32;

Response crypto_refusal(const mc::CryptoError& e) { return error_answer(500, mc::crypto_error_text(e)); }

// The identity export of a new account that exists nowhere else: a crypto store of its own in
// a scratch folder of the state directory, removed again once the document is out.
std::expected<mc::SecretBytes, std::string> other_identity(const fs::path& state_dir) {
  const fs::path dir = state_dir / "sim-scratch" / Store::new_id();
  // Starts as an error, so out holds a value only once an export has succeeded.
  std::expected<mc::SecretBytes, std::string> out = std::unexpected(std::string("no identity"));
  {
    // The inner scope destroys the store before its folder is deleted below; the export has been
    // moved into out by then.
    mc::SecretBytes key(kStorageKeyBytes);
    randombytes_buf(key.data(), key.size());
    mc::StoreOpenOptions options;
    options.user_id = Store::new_id();
    options.device_id = Store::new_id();
    auto crypto = mc::crypto_store_open(dir, key, options);
    if (!crypto) {
      out = std::unexpected(mc::crypto_error_text(crypto.error()));
    } else if (auto exported = mc::identity_export(*crypto)) {
      out = std::move(*exported);
    } else {
      out = std::unexpected(mc::crypto_error_text(exported.error()));
    }
  }
  std::error_code ignored;
  // A failed removal is ignored, as the export no longer depends on the folder.
  fs::remove_all(dir, ignored);
  return out;
}

// Returns nullopt both for an absent member and for one of the wrong type; only the latter sets
// bad. The flag is never cleared here, so a caller can read several members and test it once.
std::optional<std::string> text_member(const json& body, const char* key, bool* bad) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<json> object_body(const Call& call) {
  // The size is checked before any parsing. An empty body then counts as an empty object, so a
  // request whose members are all optional may be sent without one.
  if (call.request.body().size() > kBodyMax) return std::nullopt;
  if (call.request.body().empty()) return json::object();
  auto body = call.json_body();
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

}  // namespace

Response SimLinks::scan(const std::string& device_id, const std::string& qr, const std::string& fault) {
  auto uri = lk::link_uri_read(qr);
  if (!uri) return error_answer(400, "not_a_link");
  // This answer stands if the device is unknown or has no record in the store. Inside the
  // callback, each later exit sets its own answer before returning.
  Response answer = error_answer(404, "not_found");
  world_.with_device(device_id, [&](SimDevice& device) {
    auto scanner = world_.store().device(device.device_id());
    if (!scanner) return;
    // The request as the scanning account sees it; a waiting one becomes "scanned".
    auto got = link_request_get(links_, uri->id, *scanner);
    if (auto* refused = std::get_if<LinkRefusal>(&got)) {
      // A missing request is reported as link_gone, which keeps it apart from the not_found of a
      // missing device.
      answer = *refused == LinkRefusal::not_found ? error_answer(404, "link_gone") : link_refusal_answer(*refused);
      return;
    }
    const LinkView& view = std::get<LinkView>(got);
    if (view.purpose != "link") {
      answer = error_answer(409, "not_a_link");
      return;
    }
    // Fetching has already turned a waiting request into a scanned one, so another state means
    // that it has moved on and cannot be approved from here.
    if (view.state != LinkState::scanned) {
      answer = error_answer(409, "link_gone");
      return;
    }
    auto public_key = lk::base64_read(view.public_key);
    if (!public_key) {
      answer = error_answer(409, "link_refused");
      return;
    }
    auto digest = mc::link_hash(*public_key);
    if (!digest) {
      answer = crypto_refusal(digest.error());
      return;
    }
    // The public key comes from the request and the commitment from the QR. Their match shows that
    // the payload will be sealed to the key the QR stands for. It is tested before approval, so a
    // mismatch ends the scan before tokens are made.
    if (sodium_memcmp(digest->data(), uri->commitment.data(), 32) != 0) {
      answer = error_answer(409, "link_refused");
      return;
    }

    // Approval comes before the payload is built because it yields the new device's record and
    // tokens, which the session below carries.
    auto approved = link_request_approve(links_, uri->id, *scanner);
    if (auto* refused = std::get_if<LinkRefusal>(&approved)) {
      answer = link_refusal_answer(*refused);
      return;
    }
    LinkApproved& made = std::get<LinkApproved>(approved);

    lk::LinkPayload payload;
    payload.session = melvok_desktop::service::Session{made.device.user_id, made.device.id, made.tokens.access_token,
                                                       made.tokens.refresh_token};
    // This fault keeps the payload well formed but puts in the identity of an unrelated, freshly
    // made account.
    if (fault == "other_identity") {
      auto identity = other_identity(world_.state_dir());
      if (!identity) {
        answer = error_answer(500, identity.error());
        return;
      }
      payload.identity = std::move(*identity);
    } else {
      auto identity = mc::identity_export(device.crypto());
      if (!identity) {
        answer = crypto_refusal(identity.error());
        return;
      }
      payload.identity = std::move(*identity);
    }
    payload.vault = vaults_.vault_key_of(device.user_id());
    payload.history = device.history();
    payload.phone_name = scanner->name;
    payload.phone_platform = scanner->platform;

    const mc::SecretBytes text = lk::link_payload_text(payload);
    // The text is deflated before it is sealed, so a reader has to open first and inflate second,
    // as handover_look does.
    auto packed = lk::payload_deflate(text);
    if (!packed) {
      answer = error_answer(500, packed.error());
      return;
    }
    // A copy of the QR's secret, which the wrong_secret fault can overwrite. Sealing and digits
    // both use this copy, so under that fault both follow the random value.
    mc::SecretBytes secret(uri->secret.begin(), uri->secret.end());
    if (fault == "wrong_secret") randombytes_buf(secret.data(), secret.size());
    auto sealed = mc::link_payload_seal(*public_key, lk::link_context_link(uri->id), secret, *packed);
    if (!sealed) {
      answer = crypto_refusal(sealed.error());
      return;
    }
    // The digits are computed over the sealed bytes too, so this has to follow the sealing.
    // handover_look derives its own from the same three kinds of input.
    auto digits = lk::link_digits(secret, *public_key, *sealed);
    if (!digits) {
      answer = error_answer(500, digits.error());
      return;
    }

    if (fault == "late") {
      // With 5000 ms left the clock moves on by 5001, to one past expires_at, before the answer is
      // handed in. If the time has already run out, the clock stays put.
      const std::int64_t left = view.expires_at - Store::now_ms();
      if (left >= 0) Store::clock_advance(left + 1);
    }
    if (auto refused = link_request_answer(links_, uri->id, *scanner, std::string(sealed->begin(), sealed->end()))) {
      answer = link_refusal_answer(*refused);
      return;
    }
    // The change is made after the answer is stored, so the digits returned still belong to the
    // unchanged bytes.
    if (fault == "tamper" && !link_request_tamper(links_, uri->id)) {
      answer = error_answer(500, "the answer could not be changed");
      return;
    }
    answer = json_answer(200, json{{"digits", *digits}, {"requestId", uri->id}});
  });
  return answer;
}

// Makes fresh link keys, opens a request of purpose "handover" with the public one and returns the
// QR. The private key and the secret stay in waiting_ for handover_look. An omitted name or
// platform falls back to the device's own record.
Response SimLinks::handover_make(const std::string& device_id, const std::optional<std::string>& name,
                                 const std::optional<std::string>& platform) {
  Response answer = error_answer(404, "not_found");
  world_.with_device(device_id, [&](SimDevice& device) {
    auto self = world_.store().device(device.device_id());
    if (!self) return;
    auto keys = mc::link_keys_make();
    if (!keys) {
      answer = crypto_refusal(keys.error());
      return;
    }
    LinkAsk ask;
    ask.public_key = lk::base64_text(keys->public_key);
    ask.name = name.value_or(self->name);
    ask.platform = platform.value_or(self->platform);
    ask.purpose = "handover";
    auto made = link_request_create(links_, ask, *self);
    if (auto* refused = std::get_if<LinkRefusal>(&made)) {
      answer = link_refusal_answer(*refused);
      return;
    }
    const LinkCreated& created = std::get<LinkCreated>(made);
    auto commitment = mc::link_hash(keys->public_key);
    if (!commitment) {
      // Without a commitment there is no QR to show, so the request just created is withdrawn
      // instead of being left open.
      link_request_cancel(links_, created.id);
      answer = crypto_refusal(commitment.error());
      return;
    }
    // The QR text must be built before the secret is moved into waiting_ below.
    const std::string qr = lk::link_uri_make(created.id, keys->secret, *commitment);
    std::lock_guard lock(mutex_);
    if (auto old = waiting_.find(device.device_id()); old != waiting_.end()) {
      // The old request is cancelled before its entry is overwritten, since its id would be lost
      // after that.
      link_request_cancel(links_, old->second.request_id);
    }
    // An empty outcome marks the entry as not yet opened.
    waiting_[device.device_id()] =
        Waiting{created.id, std::move(keys->private_key), std::move(keys->public_key), std::move(keys->secret), std::nullopt};
    answer = json_answer(200, json{{"qr", qr}, {"requestId", created.id}});
  });
  return answer;
}

Response SimLinks::handover_look(const std::string& device_id) {
  Response answer = error_answer(404, "not_found");
  world_.with_device(device_id, [&](SimDevice& device) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(device.device_id());
    if (it == waiting_.end()) return;
    Waiting& w = it->second;
    // Once an answer has been processed its outcome is replayed, because the keys are wiped and it
    // could not be opened a second time.
    if (w.outcome) {
      answer = json_answer(200, *w.outcome);
      return;
    }
    auto state = link_request_state(links_, w.request_id);
    if (!state) {
      // This is not kept as the outcome, so the keys stay and a later call asks for the state
      // again.
      answer = json_answer(200, json{{"state", "expired"}});
      return;
    }
    if (*state != LinkState::answered) {
      answer = json_answer(200, json{{"state", link_state_word(*state)}});
      return;
    }
    auto sealed = link_request_payload(links_, w.request_id);
    if (std::holds_alternative<LinkRefusal>(sealed)) {
      answer = json_answer(200, json{{"state", "expired"}});
      return;
    }
    const std::string& bytes = std::get<std::string>(sealed);
    // A view into the string held by sealed, which therefore has to live until the digits are
    // computed.
    const mc::ByteView sealed_view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto refuse = [&](std::string why) { w.outcome = json{{"state", "refused"}, {"why", std::move(why)}}; };
    // Each step of this chain runs only if the one before succeeded: open, inflate, read, compare
    // the account, compute the digits. The first failure becomes the stored refusal, and the
    // history is released only when all have passed.
    auto plain = mc::link_payload_open(w.private_key, lk::link_context_handover(w.request_id), w.public_key, w.secret, sealed_view);
    if (!plain) {
      refuse(mc::crypto_error_text(plain.error()));
    } else if (auto text = lk::payload_inflate(*plain); !text) {
      refuse(text.error());
    } else if (auto read = lk::handover_payload_read(*text); !read) {
      refuse(read.error());
    } else if (read->user_id != device.user_id()) {
      refuse("the hand-over is of another account");
    } else if (auto digits = lk::link_digits(w.secret, w.public_key, sealed_view); !digits) {
      refuse(digits.error());
    } else {
      w.outcome = json{{"state", "opened"}, {"history", std::move(read->history)}, {"digits", *digits}};
    }
    // The keys have done their work: the answer is read once.
    mc::primitives::secure_zero(w.private_key.data(), w.private_key.size());
    mc::primitives::secure_zero(w.secret.data(), w.secret.size());
    // Each branch of the chain has set the outcome, so it can be dereferenced here, for a refusal
    // as well as for an opened payload.
    answer = json_answer(200, *w.outcome);
  });
  return answer;
}

void SimLinks::add_routes(Router& router) {
  router.add(http::verb::post, "/_test/sim/{device}/scan", [this](const Call& call) {
    auto body = object_body(call);
    if (!body) return error_answer(400, "bad_request");
    bool bad = false;
    auto qr = text_member(*body, "qr", &bad);
    auto fault = text_member(*body, "fault", &bad);
    if (bad || !qr) return error_answer(400, "bad_request");
    const std::string f = fault.value_or("");
    // An unknown fault word is refused, so a misspelt one cannot run as an ordinary scan. An
    // absent or empty one means no fault.
    if (!f.empty() && f != "wrong_secret" && f != "tamper" && f != "other_identity" && f != "late") {
      return error_answer(400, "bad_request");
    }
    return scan(call.params[0], *qr, f);
  });

  router.add(http::verb::post, "/_test/sim/{device}/handover", [this](const Call& call) {
    auto body = object_body(call);
    if (!body) return error_answer(400, "bad_request");
    bool bad = false;
    auto name = text_member(*body, "name", &bad);
    auto platform = text_member(*body, "platform", &bad);
    if (bad) return error_answer(400, "bad_request");
    return handover_make(call.params[0], name, platform);
  });

  // Meant for polling: the same GET reports the progress first and the stored outcome afterwards.
  router.add(http::verb::get, "/_test/sim/{device}/handover", [this](const Call& call) { return handover_look(call.params[0]); });
}

}  // namespace melvok_devservice::sim
