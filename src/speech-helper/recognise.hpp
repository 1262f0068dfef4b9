#pragma once
// Speech to text with pocketsphinx and Debian's US English model: the samples go in as they
// are decoded, cut into utterances where the recogniser hears silence, and the words of every
// utterance are joined with spaces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace melvok_speech {

class Recogniser {
 public:
  // Loads the model from `model_dir` (the acoustic model in "en-us", the language model
  // "en-us.lm.bin" and the dictionary "cmudict-en-us.dict"). `ready()` tells whether it loaded.
  explicit Recogniser(const std::string& model_dir);
  ~Recogniser();
  Recogniser(const Recogniser&) = delete;
  Recogniser& operator=(const Recogniser&) = delete;

  bool ready() const;
  // The next samples (16 kHz, one channel); false when the recogniser failed.
  bool take(const std::int16_t* samples, std::size_t count);
  // Ends the last utterance and gives every word heard, space-separated ("" for none).
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The model folder of this build's installed model.
std::string model_dir_installed();

}  // namespace melvok_speech
