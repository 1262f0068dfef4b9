/*
 * Turns a message's stored text into the short line shown for it, optionally in the reader's
 * language. Texts written by the program, meaning marker texts and the call symbols, are replaced
 * by fixed English phrases, and other text is cut to length. Localising starts from that English
 * preview and uses it, or a label within it, as the key handed to `i18n`.
 */
#include "chat/preview.hpp"

#include <algorithm>
#include <array>

#include "chat/names.hpp"

namespace melvok_desktop::chat {

namespace {

constexpr std::string_view kMarker = "\x01";
constexpr std::string_view kCall = "\xF0\x9F\x93\x9E";                     // 📞
constexpr std::string_view kMissedCall = "\xF0\x9F\x93\x9E \xE2\x9C\x97";  // 📞 ✗

// Kind labels that may begin a preview ("Photo: at the lake").
constexpr std::array<std::string_view, 7> kLeadingLabels = {"File",          "Photo",         "Video",          "Contact",
                                                            "Voice message", "Video message", "View-once photo"};
// Kind labels that may be a whole preview.
constexpr std::array<std::string_view, 8> kWholeLabels = {"File",          "Photo",         "Video",          "Contact", "Location",
                                                          "Voice message", "Video message", "View-once photo"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& labels, std::string_view text) {
  return std::find(labels.begin(), labels.end(), text) != labels.end();
}

}  // namespace

bool machine_summary(std::string_view text) {
  // Call symbols must be the whole text; a message that merely begins with one is ordinary text.
  return text.starts_with(kMarker) || text == kCall || text == kMissedCall;
}

std::string message_preview(std::string_view text) {
  if (text.starts_with(kMarker)) {
    const auto rest = text.substr(kMarker.size());
    if (rest == "deleted") return "Message deleted";
    if (rest.starts_with("sticker:")) return "Sticker";
    // The ending tells the two captures apart: "capture:" followed by "rec" after the marker gives
    // "Screen recording", other endings "Screenshot".
    if (rest.starts_with("capture:")) return text.ends_with("rec") ? "Screen recording" : "Screenshot";
    return {};
  }
  if (text == kCall) return "Call";
  if (text == kMissedCall) return "Missed call";
  return text_cut(text, kPreviewCharacters);
}

std::string preview_localise(std::string_view language, std::string_view text, bool not_plain, const NativeText& i18n) {
  std::string preview = message_preview(text);
  // The raw text is tested because the preview no longer carries the marker.
  if (machine_summary(text)) return i18n(language, preview);
  // A plain message is left alone, so someone typing just "Photo" does not see it translated.
  if (!not_plain) return preview;
  // In "Photo: at the lake" the colon is at 5: "Photo" is translated and ": at the lake" is
  // appended unchanged. A label outside the list leaves the preview to the whole-label test.
  if (const auto colon = preview.find(": "); colon != std::string::npos) {
    const std::string_view label(preview.data(), colon);
    if (one_of(kLeadingLabels, label)) return i18n(language, label) + preview.substr(colon);
  }
  if (one_of(kWholeLabels, preview)) return i18n(language, preview);
  return preview;
}

}  // namespace melvok_desktop::chat
