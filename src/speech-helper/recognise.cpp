/*
 * Feeds samples to pocketsphinx and gathers the text utterance by utterance. `take` opens an
 * utterance when none is open and closes it once speech has turned to silence; `finish` closes one
 * left open. Closing is what adds text to `words`, so words of an open utterance are missing until
 * then.
 */
#include "recognise.hpp"

#include <pocketsphinx.h>

#include <string_view>

namespace melvok_speech {

struct Recogniser::Impl {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  bool in_utterance = false;
  bool heard_speech = false;  // speech began in the present utterance
  std::string words;

  // Either pointer may still be null if loading failed partway.
  ~Impl() {
    if (decoder != nullptr) ps_free(decoder);
    if (config != nullptr) cmd_ln_free_r(config);
  }

  void keep_hypothesis() {
    std::int32_t score = 0;
    // The text belongs to the decoder and is copied into `words`. With "hello" held, a result of "
    // good day " makes "hello good day".
    const char* hyp = ps_get_hyp(decoder, &score);
    if (hyp == nullptr) return;
    std::string_view text(hyp);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return;
    if (!words.empty()) words += ' ';
    words += text;
  }

  bool start() {
    if (ps_start_utt(decoder) < 0) return false;
    in_utterance = true;
    heard_speech = false;
    return true;
  }

  void end() {
    // Lets `finish` run safely when silence has already closed the last utterance or no samples
    // came.
    if (!in_utterance) return;
    ps_end_utt(decoder);
    in_utterance = false;
    keep_hypothesis();
  }
};

Recogniser::Recogniser(const std::string& model_dir) : impl_(std::make_unique<Impl>()) {
  const std::string hmm = model_dir + "/en-us";
  const std::string lm = model_dir + "/en-us.lm.bin";
  const std::string dict = model_dir + "/cmudict-en-us.dict";
  impl_->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                              "-logfn", "/dev/null", nullptr);
  if (impl_->config == nullptr) return;
  // Null when the model does not load, which is what `ready` reports.
  impl_->decoder = ps_init(impl_->config);
}

Recogniser::~Recogniser() = default;

bool Recogniser::ready() const { return impl_->decoder != nullptr; }

bool Recogniser::take(const std::int16_t* samples, std::size_t count) {
  if (!ready()) return false;
  if (!impl_->in_utterance && !impl_->start()) return false;
  // The two FALSE values ask for the search to run now and say that more samples of this utterance
  // may follow.
  if (ps_process_raw(impl_->decoder, samples, count, FALSE, FALSE) < 0) return false;
  // An utterance ends where speech gave way to silence; the next samples begin a new one.
  const bool speaking = ps_get_in_speech(impl_->decoder) != 0;
  if (speaking) {
    impl_->heard_speech = true;
  } else if (impl_->heard_speech) {
    impl_->end();
  }
  return true;
}

std::string Recogniser::finish() {
  if (ready()) impl_->end();
  return impl_->words;
}

std::string model_dir_installed() { return MELVOK_SPEECH_MODEL_DIR; }

}  // namespace melvok_speech
