#pragma once
// The franking of a message body before it is sealed: person-made messages (texts, files,
// places, contacts, edits) carry a fresh random key `fk` inside the sealed body, and beside
// the sealed message the service is given the tag, a keyed digest of the body's content
// under that key. The key and the tag are the crypto library's; this is the step that decides
// whether a body is franked, writes the key in and serialises the body the tag covers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace melvok_desktop::messages {

struct FrankedBody {
  std::string json;                // the body as compact JSON, `fk` included when franked
  std::optional<std::string> tag;  // 43 characters of URL-safe Base64; none when not franked
  bool operator==(const FrankedBody&) const = default;
};

// The tag's inputs as the body gives them.
struct FrankFields {
  std::string type;       // `type`, "text" when it is absent or no string
  std::string text;       // `text`, "" likewise
  std::string edit_text;  // `edit`.`text`, "" likewise
  std::int64_t sent_at = 0;  // `sentAt` when an integer in the signed 64-bit range, else 0
  bool operator==(const FrankFields&) const = default;
};

FrankFields frank_fields_read(const nlohmann::json& body);

// Prepares `body` (an object) for sealing under the application-message `kind`. Bodies of the
// kinds "msg" and "edit" whose type is "text", "file", "location", "contact" or "edit" get a
// new `fk` (replacing any earlier one) and a tag over (type, text, edit text, sentAt, the JSON
// text); every other body is serialised as it stands, without a tag. Errors: the crypto
// library's text when no key can be made (the body is then unchanged), and "the message body
// is not UTF-8" when it cannot be serialised (the body keeps its new `fk`). A tag that cannot
// be computed leaves the tag empty and the JSON text is still given.
Result<FrankedBody> body_frank(nlohmann::json& body, std::string_view kind);

}  // namespace melvok_desktop::messages
