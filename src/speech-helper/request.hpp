#pragma once
// One request of the desktop program and its answer. A speech request {file, texts,
// language, punctuation} asks for the words of a recording; a translation request
// {translate, to} for a text in another language. The answer is {"ok": true, "text": ...} or
// {"ok": false, "why": word}: "language" (a recognition language other than US English, or a
// text whose language cannot be told), "nothing" (no words heard), "same", "unsupported",
// "not_installed" (translations), "undecodable" (a recording that does not decode),
// "no_model" (the recogniser's model does not load), "failed" (the translator failed) and
// "bad_request".
#include <string_view>

#include <nlohmann/json.hpp>

namespace melvok_speech {

nlohmann::json request_answer(std::string_view request_text);

}  // namespace melvok_speech
