/*
 * Parses one JSON request and answers it either by recognising speech in a file or by translating
 * a text. Speech goes from the decoder to the recogniser in pieces through a callback; a
 * translation first gets a plan from the guessed languages, then runs Apertium with the chosen
 * mode. Expected failures come back as an answer with a short reason word.
 */
#include "request.hpp"

#include <string>

#include "decode.hpp"
#include "recognise.hpp"
#include "translate.hpp"

namespace melvok_speech {
namespace {

using nlohmann::json;

json refused(std::string_view why) { return json{{"ok", false}, {"why", why}}; }

json answered(std::string text) { return json{{"ok", true}, {"text", std::move(text)}}; }

// The result points into the argument, so the text behind it has to outlive the view.
std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

json speech_answer(const json& request) {
  const json& file = request["file"];
  // An absolute path is required, so the helper's working directory has no influence on which file
  // is read.
  if (!file.is_string() || file.get_ref<const std::string&>().empty() ||
      file.get_ref<const std::string&>().front() != '/') {
    return refused("bad_request");
  }
  // Only Debian's US English model is installed; no language means the person left it to us.
  if (const auto language = request.find("language"); language != request.end() && !language->is_null()) {
    // Checked before the recogniser is built, so a refused language does not cost loading the
    // model.
    if (!language->is_string() || *language != "en-US") return refused("language");
  }
  Recogniser recogniser(model_dir_installed());
  if (!recogniser.ready()) return refused("no_model");
  bool recognised = true;
  const bool decoded = audio_decode(file.get<std::string>(), [&](const std::int16_t* samples, std::size_t count) {
    // `audio_decode` returns true even when this callback stops it, as long as samples came. The
    // flag is what tells "failed" from "undecodable".
    recognised = recogniser.take(samples, count);
    return recognised;
  });
  if (!decoded) return refused("undecodable");
  if (!recognised) return refused("failed");
  std::string words = recogniser.finish();
  if (trimmed(words).empty()) return refused("nothing");
  return answered(std::string(trimmed(words)));
}

json translation_answer(const json& request) {
  const json& text = request["translate"];
  const json& to = request["to"];
  if (!text.is_string() || !to.is_string()) return refused("bad_request");
  const std::string& source = text.get_ref<const std::string&>();
  const TranslationPlan plan = translation_plan(language_guesses(source), to.get<std::string>(), modes_dir_installed());
  // An empty mode means that no translation can run; `why` then holds the reason word.
  if (plan.mode.empty()) return refused(plan.why);
  auto translated = apertium_translate(plan.mode, source);
  if (!translated) return refused("failed");
  const std::string_view kept = trimmed(*translated);
  if (kept.empty()) return refused("failed");
  return answered(std::string(kept));
}

}  // namespace

json request_answer(std::string_view request_text) {
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // is refused below like an array or a number.
  const json request = json::parse(request_text, nullptr, false);
  if (!request.is_object()) return refused("bad_request");
  // A request that has both keys is treated as a translation.
  if (request.contains("translate")) return translation_answer(request);
  if (request.contains("file")) return speech_answer(request);
  return refused("bad_request");
}

}  // namespace melvok_speech
