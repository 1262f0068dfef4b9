#include "melvok-crypto/lib/identity.hpp"

#include <array>

#include "melvok-crypto/primitives/hash.hpp"

namespace melvok_crypto {

std::string fingerprint(ByteView public_key) { return primitives::to_hex(primitives::sha256(public_key)); }

std::expected<SecretBytes, std::string> identity_export_to_json(const IdentityExport& document) {
  if (!records::scheme_writable(document.uik)) {
    return std::unexpected(std::string("unknown signature scheme at line 1 column 0"));
  }
  json::Writer w;
  w.begin_object();
  w.key("v");
  w.unsigned_number(document.v);
  w.key("user_id");
  w.string(document.user_id);
  w.key("uik");
  records::write_signing_key_pair(w, document.uik);
  w.key("pins");
  records::write_pins(w, document.pins);
  w.key("devices");
  records::write_devices(w, document.devices);
  w.key("strict");
  w.boolean(document.strict);
  w.end_object();
  if (!w.ok()) return std::unexpected(std::string("a text is not valid UTF-8 at line 1 column 0"));
  return w.take();
}

std::expected<IdentityExport, std::string> identity_export_from_json(ByteView text) {
  static constexpr std::array<std::string_view, 6> names{"v", "user_id", "uik", "pins", "devices", "strict"};
  static constexpr std::array<bool, 6> required{true, true, true, true, true, true};
  json::Reader r(text);
  IdentityExport doc;
  auto s = records::read_record(r, "struct IdentityExport", names, required, [&](std::size_t i) -> json::ReadStatus {
    switch (i) {
      case 0: {
        auto v = r.read_unsigned(255, "u8");
        if (!v) return std::unexpected(std::move(v.error()));
        doc.v = static_cast<std::uint8_t>(*v);
        return {};
      }
      case 1: {
        auto text = r.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        doc.user_id = std::move(*text);
        return {};
      }
      case 2:
        return records::read_signing_key_pair(r, doc.uik);
      case 3:
        return records::read_pins(r, doc.pins);
      case 4:
        return records::read_devices(r, doc.devices);
      default: {
        auto b = r.read_bool();
        if (!b) return std::unexpected(std::move(b.error()));
        doc.strict = *b;
        return {};
      }
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  return doc;
}

namespace {

CryptoResult<IdentityExport> read_checked(ByteView document) {
  auto doc = identity_export_from_json(document);
  if (!doc) return crypto_fail(CryptoError::malformed(std::move(doc.error())));
  if (doc->v != kIdentityExportVersion) return crypto_fail(CryptoError::malformed(texts::kIdentityExportVersion));
  return std::move(*doc);
}

}  // namespace

CryptoResult<SecretBytes> identity_export(const CryptoHandle& handle) {
  auto guard = state_lock(handle);
  const AppState& app = guard.app();
  IdentityExport doc;
  doc.user_id = app.user_id;
  doc.uik = app.uik;
  doc.pins = app.pins;
  doc.devices = app.devices;
  doc.strict = app.strict;
  auto text = identity_export_to_json(doc);
  if (!text) return crypto_fail(CryptoError::storage(std::move(text.error())));
  return std::move(*text);
}

CryptoResult<IdentityInspection> identity_inspect(ByteView document) {
  auto doc = read_checked(document);
  if (!doc) return crypto_fail(doc.error());
  return IdentityInspection{std::move(doc->user_id), fingerprint(doc->uik.public_key)};
}

CryptoStatus identity_import(const CryptoHandle& handle, ByteView document) {
  auto guard = state_lock(handle);
  auto doc = read_checked(document);
  if (!doc) return crypto_fail(doc.error());
  AppState& app = guard.app();
  if (doc->user_id != app.user_id) return crypto_fail(CryptoError::invalid_credential(texts::kIdentityOfAnotherAccount));
  if (!app.conversations.empty()) {
    return crypto_fail(CryptoError::storage(texts::kImportOnlyWithoutConversations));
  }
  primitives::secure_zero(app.uik.private_key);
  app.uik = std::move(doc->uik);
  app.pins = std::move(doc->pins);
  app.devices = std::move(doc->devices);
  app.strict = doc->strict;
  app.events.clear();
  return state_save(guard);
}

std::string identity_fingerprint(const CryptoHandle& handle) {
  auto guard = state_lock(handle);
  return fingerprint(guard.app().uik.public_key);
}

}  // namespace melvok_crypto
