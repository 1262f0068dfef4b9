/*
 * Turns an AppState into one compact JSON document and back. Writing goes straight down the state
 * into a single Writer, with the key pairs and maps handled by helpers in the records namespace.
 * Reading passes one Reader by reference through nested calls, so its position carries on from
 * value to value. Records go through read_record, which matches a key against a names table and
 * hands its index to a switch, so table order and case order must agree. Failures travel up as an
 * unexpected message and end the read at the first one.
 */
#include "melvok-crypto/lib/store/records.hpp"

#include <array>

namespace melvok_crypto {

namespace {

struct SchemeWord {
  std::uint16_t code;
  std::string_view word;
};

// Serves both directions: writing searches it by code, reading indexes it by the position of the
// matched word.
constexpr std::array<SchemeWord, 8> kSchemes{{
    {kSchemeEcdsaSecp256r1Sha256, "ECDSA_SECP256R1_SHA256"},
    {kSchemeEcdsaSecp384r1Sha384, "ECDSA_SECP384R1_SHA384"},
    {kSchemeEcdsaSecp521r1Sha512, "ECDSA_SECP521R1_SHA512"},
    {kSchemeEd25519, "ED25519"},
    {kSchemeEd448, "ED448"},
    {kSchemeMlDsa44, "MLDSA44"},
    {kSchemeMlDsa65, "MLDSA65"},
    {kSchemeMlDsa87, "MLDSA87"},
}};

// Must keep the order of kSchemes, because the index read_word returns here is used directly on
// that table. For example "ED448" matches at 4, and kSchemes[4] gives code 0x0808.
constexpr std::array<std::string_view, 8> kSchemeWords{
    kSchemes[0].word, kSchemes[1].word, kSchemes[2].word, kSchemes[3].word,
    kSchemes[4].word, kSchemes[5].word, kSchemes[6].word, kSchemes[7].word,
};
// The position of each word is the numeric value of its PinState, in both directions: "Verified"
// stands at 2 and PinState::Verified is 2. Reordering either side would silently change the
// meaning of stored pins.
constexpr std::array<std::string_view, 4> kPinStateWords{"Unknown", "Unverified", "Verified", "Changed"};
// Same rule as above, with the positions following EventKind.
constexpr std::array<std::string_view, 4> kEventKindWords{"KeyChanged", "NewDevice", "RulesChanged", "CommitRefused"};

using json::Reader;
using json::ReadStatus;
using json::Writer;

ReadStatus read_text(Reader& r, std::string& out) {
  auto text = r.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

ReadStatus read_bool(Reader& r, bool& out) {
  auto value = r.read_bool();
  if (!value) return std::unexpected(std::move(value.error()));
  out = *value;
  return {};
}

ReadStatus read_bytes(Reader& r, Bytes& out) {
  // read_byte_array appends, so bytes already in out would otherwise stay in front of the new
  // ones.
  out.clear();
  return r.read_byte_array(out);
}

// Private key bytes: collected in a wiping temporary, then copied into a buffer of exactly
// their length; every block that held them is wiped when it is released.
ReadStatus read_private(Reader& r, SecretBytes& out) {
  SecretBytes collected;
  if (auto s = r.read_byte_array(collected); !s) return s;
  // Reached only after the whole array was read, so a failure part way leaves out as it was.
  out = SecretBytes(collected.begin(), collected.end());
  return {};
}

// A JSON array into `out` (emptied first), each element read by read_item(r, element).
template <class T, class ReadItem>
ReadStatus read_list(Reader& r, std::vector<T>& out, ReadItem read_item) {
  // On failure the elements read before the bad one stay in out, so callers must discard it.
  out.clear();
  if (auto s = r.begin_array("a sequence"); !s) return s;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    // A new element for each round: some item readers append to it or fill its fields directly,
    // and rely on it starting empty.
    T item;
    if (auto s = read_item(r, item); !s) return s;
    out.push_back(std::move(item));
  }
}

// A JSON object keyed by user id into `out` (emptied first), each value read by
// read_value(r, value); a user given twice: the later wins.
template <class Map, class ReadValue>
ReadStatus read_user_map(Reader& r, Map& out, ReadValue read_value) {
  out.clear();
  if (auto s = r.begin_object("a map"); !s) return s;
  std::string user;
  while (true) {
    auto more = r.next_key(user);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    // Declared inside the loop so that nothing from the previous user carries over, such as a held
    // key when the next pin has none.
    typename Map::mapped_type value;
    if (auto s = read_value(r, value); !s) return s;
    // The key is copied, not moved, because next_key fills the same string again. Unlike a
    // repeated field in read_record, a repeated user is no error here.
    out.insert_or_assign(user, std::move(value));
  }
}

ReadStatus read_text_list(Reader& r, std::vector<std::string>& out) { return read_list(r, out, read_text); }

// Fills a local Pin and moves it to out only once the record is complete. "held" may be absent and
// then stays empty, so effective_key() gives uik_pub.
ReadStatus read_pin(Reader& r, Pin& out) {
  static constexpr std::array<std::string_view, 3> names{"uik_pub", "state", "held"};
  static constexpr std::array<bool, 3> required{true, true, false};
  Pin pin;
  auto s = records::read_record(r, "struct Pin", names, required, [&](std::size_t i) -> ReadStatus {
    switch (i) {
      case 0:
        return read_bytes(r, pin.uik_pub);
      case 1: {
        auto word = r.read_word(kPinStateWords);
        if (!word) return std::unexpected(std::move(word.error()));
        pin.state = static_cast<PinState>(*word);
        return {};
      }
      default:
        return read_bytes(r, pin.held);
    }
  });
  if (!s) return s;
  out = std::move(pin);
  return {};
}

// Writes into out field by field, so a failed read can leave it half filled. read_list drops the
// element in that case.
ReadStatus read_event(Reader& r, SecurityEvent& out) {
  static constexpr std::array<std::string_view, 4> names{"conversation_id", "user_id", "device_id", "kind"};
  static constexpr std::array<bool, 4> required{true, true, true, true};
  return records::read_record(r, "struct SecurityEvent", names, required, [&](std::size_t i) -> ReadStatus {
    switch (i) {
      case 0:
        return read_text(r, out.conversation_id);
      case 1:
        return read_text(r, out.user_id);
      case 2:
        return read_text(r, out.device_id);
      default: {
        auto word = r.read_word(kEventKindWords);
        if (!word) return std::unexpected(std::move(word.error()));
        out.kind = static_cast<EventKind>(*word);
        return {};
      }
    }
  });
}

ReadStatus read_events(Reader& r, std::vector<SecurityEvent>& out) { return read_list(r, out, read_event); }

ReadStatus read_byte_lists(Reader& r, std::vector<Bytes>& out) {
  // Needs no clear before appending, since read_list passes a newly made, empty item.
  return read_list(r, out, [](Reader& rd, Bytes& item) { return rd.read_byte_array(item); });
}

}  // namespace

// The returned view points into a string literal, so it stays valid for the whole run.
std::optional<std::string_view> signature_scheme_word(std::uint16_t scheme) noexcept {
  for (const auto& s : kSchemes) {
    if (s.code == scheme) return s.word;
  }
  return std::nullopt;
}

// The mask keeps the index within 0 to 3, which fits only while the table has exactly four words.
// A fifth state needs another bound as well as another word.
std::string_view pin_state_word(PinState state) noexcept { return kPinStateWords[static_cast<std::size_t>(state) & 3]; }

std::string_view event_kind_word(EventKind kind) noexcept {
  return kEventKindWords[static_cast<std::size_t>(kind) & 3];
}

namespace records {

bool scheme_writable(const SigningKeyPair& pair) noexcept {
  return signature_scheme_word(pair.signature_scheme).has_value();
}

// Does not stop for a scheme outside the table, so scheme_writable must be checked first, as
// app_state_to_json does.
void write_signing_key_pair(Writer& w, const SigningKeyPair& pair) {
  w.begin_object();
  w.key("private");
  w.byte_array(pair.private_key);
  w.key("public");
  w.byte_array(pair.public_key);
  w.key("signature_scheme");
  w.string(signature_scheme_word(pair.signature_scheme).value_or(""));
  w.end_object();
}

void write_pins(Writer& w, const PinMap& pins) {
  w.begin_object();
  for (const auto& [user, pin] : pins) {
    w.key(user);
    w.begin_object();
    w.key("uik_pub");
    w.byte_array(pin.uik_pub);
    w.key("state");
    w.string(pin_state_word(pin.state));
    // Written even when empty, as [], although read_pin also accepts a pin without it.
    w.key("held");
    w.byte_array(pin.held);
    w.end_object();
  }
  w.end_object();
}

void write_devices(Writer& w, const DeviceMap& devices) {
  w.begin_object();
  for (const auto& [user, set] : devices) {
    w.key(user);
    w.begin_array();
    for (const auto& device : set) w.string(device);
    w.end_array();
  }
  w.end_object();
}

// As in read_pin, out changes only when the whole record was read.
ReadStatus read_signing_key_pair(Reader& r, SigningKeyPair& out) {
  static constexpr std::array<std::string_view, 3> names{"private", "public", "signature_scheme"};
  static constexpr std::array<bool, 3> required{true, true, true};
  SigningKeyPair pair;
  auto s = read_record(r, "struct SigningKeyPair", names, required, [&](std::size_t i) -> ReadStatus {
    switch (i) {
      case 0:
        return read_private(r, pair.private_key);
      case 1:
        return read_bytes(r, pair.public_key);
      default: {
        auto word = r.read_word(kSchemeWords);
        if (!word) return std::unexpected(std::move(word.error()));
        pair.signature_scheme = kSchemes[*word].code;
        return {};
      }
    }
  });
  if (!s) return s;
  out = std::move(pair);
  return {};
}

ReadStatus read_pins(Reader& r, PinMap& out) { return read_user_map(r, out, read_pin); }

ReadStatus read_devices(Reader& r, DeviceMap& out) {
  return read_user_map(r, out, [](Reader& rd, DeviceSet& set) -> ReadStatus {
    std::vector<std::string> list;
    if (auto s = read_text_list(rd, list); !s) return s;
    // The set drops repeats and sorts: ["b","a","b"] becomes a, b, and is written back as
    // ["a","b"].
    set = DeviceSet(list.begin(), list.end());
    return {};
  });
}

}  // namespace records

std::expected<SecretBytes, std::string> app_state_to_json(const AppState& state) {
  // Checked before the Writer exists, because the key pair writer cannot report a failure itself.
  if (!records::scheme_writable(state.uik) || !records::scheme_writable(state.leaf)) {
    return std::unexpected(std::string("unknown signature scheme at line 1 column 0"));
  }
  Writer w;
  // The fixed member order, together with the sorted maps and sets, gives equal states the same
  // text. Reading accepts the members in any order.
  w.begin_object();
  w.key("user_id");
  w.string(state.user_id);
  w.key("device_id");
  w.string(state.device_id);
  w.key("uik");
  records::write_signing_key_pair(w, state.uik);
  w.key("leaf");
  records::write_signing_key_pair(w, state.leaf);
  w.key("conversations");
  w.begin_array();
  for (const auto& id : state.conversations) w.string(id);
  w.end_array();
  w.key("pins");
  records::write_pins(w, state.pins);
  w.key("devices");
  records::write_devices(w, state.devices);
  w.key("events");
  w.begin_array();
  for (const auto& e : state.events) {
    w.begin_object();
    w.key("conversation_id");
    w.string(e.conversation_id);
    w.key("user_id");
    w.string(e.user_id);
    w.key("device_id");
    w.string(e.device_id);
    w.key("kind");
    w.string(event_kind_word(e.kind));
    w.end_object();
  }
  w.end_array();
  w.key("strict");
  w.boolean(state.strict);
  w.key("welcomes");
  w.begin_array();
  for (const auto& digest : state.welcomes) w.byte_array(digest);
  w.end_array();
  w.end_object();
  // One check at the end is enough, since the Writer remembers an invalid text from any earlier
  // call, including map keys.
  if (!w.ok()) return std::unexpected(std::string("a text is not valid UTF-8 at line 1 column 0"));
  return w.take();
}

std::expected<AppState, std::string> app_state_from_json(ByteView text) {
  static constexpr std::array<std::string_view, 10> names{"user_id", "device_id", "uik",    "leaf",   "conversations",
                                                          "pins",    "devices",   "events", "strict", "welcomes"};
  // The last four fields may be absent and then keep their defaults: no devices, events or
  // welcomes, and strict false. The document {} fails on user_id, the first required name.
  static constexpr std::array<bool, 10> required{true, true, true, true, true, true, false, false, false, false};
  Reader r(text);
  AppState state;
  auto s = records::read_record(r, "struct AppState", names, required, [&](std::size_t i) -> ReadStatus {
    switch (i) {
      case 0:
        return read_text(r, state.user_id);
      case 1:
        return read_text(r, state.device_id);
      case 2:
        return records::read_signing_key_pair(r, state.uik);
      case 3:
        return records::read_signing_key_pair(r, state.leaf);
      case 4:
        return read_text_list(r, state.conversations);
      case 5:
        return records::read_pins(r, state.pins);
      case 6:
        return records::read_devices(r, state.devices);
      case 7:
        return read_events(r, state.events);
      case 8:
        return read_bool(r, state.strict);
      default:
        return read_byte_lists(r, state.welcomes);
    }
  });
  if (!s) return std::unexpected(std::move(s.error()));
  // read_record stops at the closing brace, so without this call a document followed by further
  // text would be accepted.
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  return state;
}

}  // namespace melvok_crypto
