// Preview texts of stored summaries and of new messages' notices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/preview.hpp"

using namespace melvok_desktop::chat;

namespace {

// Kept as a string of its own because a hex escape takes in all hex digits after it: "\x01deleted"
// in one literal would read "de" as part of the escape.
const std::string kMark = "\x01";

TEST(MessagePreview, MachineSummariesAndPlainTexts) {
  struct Case {
    std::string text, preview;
  };
  // Each "ü" takes two bytes in UTF-8, so the text has 400 bytes and the expected preview 240. A
  // cut at 120 bytes would leave just 60 letters.
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "ü";
  std::string one_twenty;
  for (int i = 0; i < 120; ++i) one_twenty += "ü";
  // After the mark, "deleted" must match whole, while the sticker and capture forms match up to
  // their colon. Marked texts of other kinds give an empty preview, so the raw marker is not
  // shown. Without the mark, "deleted" is an ordinary text.
  const std::vector<Case> cases = {
      {kMark + "deleted", "Message deleted"},
      {kMark + "deleted!", ""},
      {kMark + "sticker:", "Sticker"},
      {kMark + "sticker:pack/fox", "Sticker"},
      {kMark + "capture:rec", "Screen recording"},
      {kMark + "capture:shot", "Screenshot"},
      {kMark + "capture:", "Screenshot"},
      {kMark + "capture", ""},
      {kMark, ""},
      {kMark + "anything", ""},
      {"📞", "Call"},
      {"📞 ✗", "Missed call"},
      {"📞 ", "📞 "},  // the call sign and a space is an ordinary text
      {"deleted", "deleted"},
      {"", ""},
      {two_hundred, one_twenty},
  };
  for (const auto& c : cases) EXPECT_EQ(message_preview(c.text), c.preview) << c.text;
}

TEST(PreviewLocalise, LabelsTranslatedForNotices) {
  // A table that knows a few words of German and marks everything it was asked for.
  std::vector<std::string> asked;
  const NativeText german = [&](std::string_view language, std::string_view english) {
    EXPECT_EQ(language, "de");
    asked.emplace_back(english);
    // The branches build std::string outright because a lambda without a stated return type needs
    // the same type from each return.
    if (english == "Photo") return std::string("Foto");
    if (english == "Location") return std::string("Standort");
    if (english == "Missed call") return std::string("Verpasster Anruf");
    if (english == "Message deleted") return std::string("Nachricht gelöscht");
    return std::string(english);
  };
  struct Case {
    std::string text;
    // Tells whether the text may begin with a label. With false, "Photo: at the lake" counts as
    // typed words and stays in English, but calls and deleted messages are translated either way.
    bool not_plain;
    std::string shown;
  };
  // A leading label ends at a colon and a space: "Photo: at the lake" becomes "Foto" plus the
  // untouched rest, while "Photo:no space" stays. Stored machine texts are first turned into their
  // English preview: the mark with "deleted" becomes "Message deleted", then "Nachricht gelöscht".
  const std::vector<Case> cases = {
      {"Photo: at the lake", true, "Foto: at the lake"},
      {"Photo: at the lake", false, "Photo: at the lake"},
      {"Photo", false, "Photo"},
      {"Photo", true, "Foto"},
      {"Location: here", true, "Location: here"},  // "Location" leads no preview
      {"Location", true, "Standort"},
      {"Photo:no space", true, "Photo:no space"},
      {"Selfie: me", true, "Selfie: me"},
      {"📞 ✗", false, "Verpasster Anruf"},
      {kMark + "deleted", false, "Nachricht gelöscht"},
      {"hello", true, "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_localise("de", c.text, c.not_plain, german), c.shown) << c.text;
}

}  // namespace
