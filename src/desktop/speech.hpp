#pragma once
// A voice message's words and a message text in another language, both from the speech
// helper (speech_run.hpp). `voice_text` fetches the voice attachment, hands a plain copy to
// the helper with the chat's recent texts as context, and stores the transcript on the
// message under `transcript`; `translate_text` hands one text to the helper and keeps nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "desktop/speech_run.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}
namespace melvok_desktop::files {
struct Transfers;
}

namespace melvok_desktop::desktop {

inline constexpr std::size_t kContextTexts = 40;
inline constexpr std::size_t kContextChars = 400;
inline constexpr std::size_t kTranscriptChars = 8000;
inline constexpr std::size_t kTranslateChars = 4000;
inline constexpr std::uint64_t kVoiceMostBytes = 26'214'400;

// The recognition language sent to the helper: `language` when it is one of the 21 accepted
// codes (exactly, case-sensitive), else none.
std::optional<std::string> recognition_language(const std::optional<std::string>& language);

// The context of a voice message of `conversation`: the texts of its newest 40 plain messages
// (no attachment, no sticker, counted as a person's message, text not blank), oldest first by
// `createdAt`, each cut to 400 characters.
std::vector<std::string> voice_context(const chat::History& history, std::string_view conversation);

// The helper's reply line to a speech request: the transcript (trimmed, control characters but
// the line feed removed, at most 8,000 characters) or the error word.
Result<std::string> voice_reply_read(std::string_view line);

// The helper's reply line to a translation request: the translation or the error word.
Result<std::string> translation_reply_read(std::string_view line);

// The command `voice_text` of the attachment at `index` of `message` in `conversation`.
Result<std::string> voice_text(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                               const std::shared_ptr<files::Transfers>& transfers, std::string_view conversation,
                               std::string_view message, std::uint64_t index,
                               const std::optional<std::string>& language, const SpeechHelper& helper);

// The command `translate_text`: `text` in the language `to` (passed on as the page gave it).
Result<std::string> translate_text(std::string_view text, std::string_view to, const SpeechHelper& helper);

}  // namespace melvok_desktop::desktop
