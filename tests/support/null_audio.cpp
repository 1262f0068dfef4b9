/*
 * Stands in for sound hardware with threads that tick every 20 ms. A capture stream makes silence,
 * a tone or one click a second and hands it to its callback; a playout stream asks its callback
 * for samples, keeps the latest and notes when clicks begin. Each open returns a handle that owns
 * a `Run`, and releasing the last handle stops the thread. Several streams may run at once, but
 * only the newest of each direction feeds the click times and the heard samples. Settings, weak
 * references to the streams and the recordings are shared under `mutex_`, which is never held
 * during a callback.
 */
#include "support/null_audio.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

namespace melvok_test {

namespace media = melvok_desktop::rtc::media;
using melvok_desktop::fail;
using namespace std::chrono_literals;

namespace {
// At this rate a period of 960 samples lasts exactly 20 ms, so the rate, `kPeriod` and
// `kPeriodTime` have to change together.
constexpr int kRate = 48000;
constexpr std::size_t kPeriod = 960;
constexpr auto kPeriodTime = 20ms;
constexpr std::size_t kClickSamples = 240;  // 5 ms
constexpr double kClickHz = 1000;
constexpr int kLoud = 4000;                  // a sample above this is part of a click
constexpr std::size_t kQuietBefore = kRate / 5;  // 200 ms without one before a click counts
}  // namespace

// The Goertzel recurrence: the power at one frequency without a full transform. Dividing by n
// squared makes the result independent of length, so a sine of amplitude A over whole cycles gives
// about A²/4, such as 16,000,000 for 8000.
double tone_power(std::span<const std::int16_t> samples, double hz, int rate) {
  if (samples.empty()) return 0;
  const double w = 2 * std::numbers::pi * hz / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (const auto x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const double n = static_cast<double>(samples.size());
  return power / (n * n);
}

// Searches in two passes, first in steps of 10 Hz, then in steps of 0.5 Hz around the best. If 440
// scores highest, 430 to 450 are tried next, cut to `lo` and `hi`. Near silence (an rms below 1)
// gives 0 instead of a frequency picked from noise.
double dominant_hz(std::span<const std::int16_t> samples, double lo, double hi, int rate) {
  if (samples.empty() || rms(samples) < 1) return 0;
  double best = lo, best_power = -1;
  for (double f = lo; f <= hi; f += 10) {
    const double p = tone_power(samples, f, rate);
    // Strictly greater, so the lower frequency wins a tie.
    if (p > best_power) best_power = p, best = f;
  }
  const double coarse = best;
  for (double f = std::max(lo, coarse - 10); f <= std::min(hi, coarse + 10); f += 0.5) {
    const double p = tone_power(samples, f, rate);
    if (p > best_power) best_power = p, best = f;
  }
  return best;
}

double rms(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const auto x : samples) sum += double(x) * x;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Nothing is clamped here, so `amplitude` must not exceed 32767.
std::vector<std::int16_t> sine(double hz, std::size_t count, double amplitude, int rate) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
  return out;
}

// One running stream: a paced thread until stopped. The flag is shared with the thread.
struct NullAudio::Run {
  // Held by pointer because a detached thread still reads it after its `Run` is gone.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::mutex join_mutex;
  std::thread thread;
  // May be called more than once and from several threads; the mutex lets one of them join and the
  // others find nothing left to join. When a callback releases its own stream's last handle this
  // runs on the stream's thread, which cannot join itself, so it is detached and leaves its loop
  // at the next look at the flag.
  void halt() {
    *stop = true;
    std::lock_guard lock(join_mutex);
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
  ~Run() { halt(); }
};

NullAudio::NullAudio(std::vector<AudioDevice> mics, std::vector<AudioDevice> speakers)
    : mics_(std::move(mics)), speakers_(std::move(speakers)) {}

NullAudio::~NullAudio() {
  // Streams still held elsewhere stop here: their threads use this backend.
  std::vector<std::shared_ptr<Run>> held;
  {
    std::lock_guard lock(mutex_);
    for (auto& run : runs_)
      if (auto r = run.lock()) held.push_back(std::move(r));
  }
  // Halted after `mutex_` is released: a tick takes that mutex, so joining while holding it would
  // deadlock.
  for (auto& r : held) r->halt();
}

std::vector<AudioDevice> NullAudio::recording() {
  std::lock_guard lock(mutex_);
  return mics_;
}

std::vector<AudioDevice> NullAudio::playout() {
  std::lock_guard lock(mutex_);
  return speakers_;
}

namespace {
// The device an open names: the first for an empty id.
std::optional<std::string> pick_device(const std::vector<AudioDevice>& list, const std::string& id) {
  if (list.empty()) return std::nullopt;
  if (id.empty()) return list.front().id;
  for (const auto& d : list)
    if (d.id == id) return d.id;
  return std::nullopt;
}

// Runs `tick` every period from now on, catching up after a short stall and starting afresh
// after a long one.
template <class Tick>
std::thread paced(std::shared_ptr<std::atomic<bool>> stop, Tick tick) {
  return std::thread([stop = std::move(stop), tick = std::move(tick)]() mutable {
    auto next = steady::now();
    while (!stop->load()) {
      tick(steady::now());
      // The deadline moves by whole periods, so the time a tick takes does not add up as drift.
      // After a stall of 100 ms the overdue ticks run without sleeping until the schedule is met;
      // beyond 200 ms behind, the missed ones are dropped.
      next += kPeriodTime;
      const auto now = steady::now();
      if (now - next > 200ms) next = now;
      std::this_thread::sleep_until(next);
    }
  });
}
}  // namespace

// The stream is registered before its thread starts, so its first tick already finds itself the
// newest. A scripted failure comes before the device lookup and leaves the current stream's record
// untouched.
melvok_desktop::Result<std::shared_ptr<void>> NullAudio::open_capture(std::string device_id, CaptureFn fn) {
  auto run = std::make_shared<Run>();
  {
    std::lock_guard lock(mutex_);
    if (capture_failure_) return fail(*capture_failure_);
    auto device = pick_device(mics_, device_id);
    if (!device) return fail(std::string(media::kDeviceNotFound));
    capture_ = run;
    capture_id_ = *device;
    // Drops streams that have ended, so the list does not grow with each open.
    std::erase_if(runs_, [](const std::weak_ptr<Run>& r) { return r.expired(); });
    runs_.push_back(run);
  }
  // The thread holds only a weak reference. A strong one would keep the `Run` alive from inside
  // its own thread, and releasing the handle would no longer stop it.
  std::weak_ptr<Run> self = run;
  run->thread = paced(run->stop, [this, fn = std::move(fn), stop = run->stop, self, position = std::uint64_t{0},
                                  pcm = std::vector<std::int16_t>(kPeriod)](steady::time_point now) mutable {
    bool newest = false;
    {
      std::lock_guard lock(mutex_);
      // Neither ordered before the other means the same owner. This compares without locking the
      // weak pointers, so the thread never becomes an owner of its `Run`.
      newest = !capture_.owner_before(self) && !self.owner_before(capture_);
    }
    produce(pcm, position, newest, now);
    // A stream halted during the tick delivers nothing more.
    if (!stop->load()) fn(std::span<const std::int16_t>(pcm));
  });
  // The void pointer shares ownership with `run`, so its last release still runs `~Run` and stops
  // the thread.
  return std::shared_ptr<void>(run);
}

melvok_desktop::Result<std::shared_ptr<void>> NullAudio::open_playout(std::string device_id, PlayoutFn fn) {
  auto run = std::make_shared<Run>();
  {
    std::lock_guard lock(mutex_);
    if (playout_failure_) return fail(*playout_failure_);
    auto device = pick_device(speakers_, device_id);
    if (!device) return fail(std::string(media::kDeviceNotFound));
    playout_ = run;
    playout_id_ = *device;
    std::erase_if(runs_, [](const std::weak_ptr<Run>& r) { return r.expired(); });
    runs_.push_back(run);
  }
  std::weak_ptr<Run> self = run;
  run->thread = paced(run->stop, [this, fn = std::move(fn), stop = run->stop, self,
                                  pcm = std::vector<std::int16_t>(kPeriod)](steady::time_point) mutable {
    // Cleared each period, so samples the callback leaves unwritten play as silence, not as the
    // previous period.
    std::fill(pcm.begin(), pcm.end(), 0);
    fn(std::span<std::int16_t>(pcm));
    // The callback may have ended the stream; its period is then not recorded and the backend is
    // not touched again.
    if (stop->load()) return;
    bool newest = false;
    {
      std::lock_guard lock(mutex_);
      newest = !playout_.owner_before(self) && !self.owner_before(playout_);
    }
    // The instant the period is played: when the speaker took it.
    if (newest) consume(pcm, steady::now());
  });
  return std::shared_ptr<void>(run);
}

// The settings are copied once, so a change of source takes effect at a period's start. `position`
// advances in every mode, silence included, and belongs to one stream.
void NullAudio::produce(std::span<std::int16_t> out, std::uint64_t& position, bool newest, steady::time_point now) {
  Mode mode;
  double hz, amplitude;
  {
    std::lock_guard lock(mutex_);
    mode = mode_;
    hz = hz_;
    amplitude = amplitude_;
  }
  bool clicked = false;
  for (std::size_t i = 0; i < out.size(); ++i, ++position) {
    double x = 0;
    if (mode == Mode::tone) {
      // Wrapping each second keeps the sine's argument small, and a tone of whole hertz has whole
      // cycles in a second, so its phase does not jump there.
      x = amplitude * std::sin(2 * std::numbers::pi * hz * double(position % kRate) / kRate);
    } else if (mode == Mode::clicks) {
      const auto into = position % kRate;
      // A click is 240 samples of 1000 Hz, five full cycles, at the start of each second. A second
      // is 50 periods, so a click begins on a period's first sample.
      if (into < kClickSamples) {
        x = amplitude * std::sin(2 * std::numbers::pi * kClickHz * double(into) / kRate);
        if (into == 0) clicked = true;
      }
    }
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(x, -32767.0, 32767.0)));
  }
  if (clicked && newest) {
    // As from a device with a 20 ms period: the period's first sample was made a period
    // before it is handed on.
    std::lock_guard lock(mutex_);
    clicks_sent_.push_back(now - std::chrono::microseconds(std::int64_t(out.size()) * 1000000 / kRate));
  }
}

void NullAudio::consume(std::span<const std::int16_t> in, steady::time_point now) {
  std::lock_guard lock(mutex_);
  // The period plays from the instant the speaker takes it.
  const auto period_start = now;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Numbers run on across periods, so the quiet gap is measured over period borders too.
    const std::uint64_t number = heard_total_ + i;
    if (std::abs(int(in[i])) > kLoud) {
      // Counts a click only after 9600 samples without a loud one. Every loud sample moves
      // `last_loud_`, so the swings within one click, or a steady loud tone, count once. A click
      // starting at sample 480 is timed 10 ms into the period.
      if (!any_loud_ || number - last_loud_ >= kQuietBefore)
        clicks_.push_back(period_start + std::chrono::microseconds(std::int64_t(i) * 1000000 / kRate));
      any_loud_ = true;
      last_loud_ = number;
    }
    heard_.push_back(in[i]);
  }
  heard_total_ += in.size();
  while (heard_.size() > keep_samples_) heard_.pop_front();
  // Bounds a long run by dropping the oldest half.
  if (clicks_.size() > 100000) clicks_.erase(clicks_.begin(), clicks_.begin() + 50000);
}

void NullAudio::keep(std::chrono::milliseconds window) {
  std::lock_guard lock(mutex_);
  // 500 ms keeps 24000 samples; a shorter window than one period still keeps 960.
  keep_samples_ = std::max<std::size_t>(kPeriod, static_cast<std::size_t>(window.count()) * kRate / 1000);
  while (heard_.size() > keep_samples_) heard_.pop_front();
}

void NullAudio::source_tone(double hz, double amplitude) {
  std::lock_guard lock(mutex_);
  mode_ = Mode::tone;
  hz_ = hz;
  amplitude_ = amplitude;
}

// The pitch is fixed, so `hz_` plays no part. An amplitude of 4000 or less would never pass
// `kLoud` on the playout side.
void NullAudio::source_clicks(double amplitude) {
  std::lock_guard lock(mutex_);
  mode_ = Mode::clicks;
  amplitude_ = amplitude;
}

void NullAudio::source_silence() {
  std::lock_guard lock(mutex_);
  mode_ = Mode::silence;
}

std::vector<steady::time_point> NullAudio::clicks_sent() const {
  std::lock_guard lock(mutex_);
  return clicks_sent_;
}

// Affects later opens only; streams already running go on, even on a device no longer listed.
void NullAudio::set_devices(std::vector<AudioDevice> mics, std::vector<AudioDevice> speakers) {
  std::lock_guard lock(mutex_);
  mics_ = std::move(mics);
  speakers_ = std::move(speakers);
}

// Each later open fails with this text until none is set; open streams are not ended.
void NullAudio::fail_capture(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  capture_failure_ = std::move(text);
}

void NullAudio::fail_playout(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  playout_failure_ = std::move(text);
}

// The id outlives its stream, so the weak reference decides. Once the newest stream is released
// this is empty, even if an older one is still held.
std::string NullAudio::capture_device() const {
  std::lock_guard lock(mutex_);
  return capture_.expired() ? std::string() : capture_id_;
}

std::string NullAudio::playout_device() const {
  std::lock_guard lock(mutex_);
  return playout_.expired() ? std::string() : playout_id_;
}

bool NullAudio::capture_open() const {
  std::lock_guard lock(mutex_);
  return !capture_.expired();
}

bool NullAudio::playout_open() const {
  std::lock_guard lock(mutex_);
  return !playout_.expired();
}

std::vector<std::int16_t> NullAudio::heard(std::chrono::milliseconds window) const {
  std::lock_guard lock(mutex_);
  // Gives fewer samples than asked when fewer are kept, and the newest ones in either case.
  const auto want = std::min<std::size_t>(heard_.size(), static_cast<std::size_t>(window.count()) * kRate / 1000);
  return std::vector<std::int16_t>(heard_.end() - static_cast<std::ptrdiff_t>(want), heard_.end());
}

double NullAudio::dominant_hz(std::chrono::milliseconds window) const { return melvok_test::dominant_hz(heard(window)); }

double NullAudio::rms(std::chrono::milliseconds window) const { return melvok_test::rms(heard(window)); }

std::vector<steady::time_point> NullAudio::clicks() const {
  std::lock_guard lock(mutex_);
  return clicks_;
}

// Counts everything the newest streams played; neither trimming nor `clear_heard` lowers it.
std::uint64_t NullAudio::heard_samples() const {
  std::lock_guard lock(mutex_);
  return heard_total_;
}

// With `any_loud_` reset, the next loud sample counts as a click without the quiet gap before it.
// The times in `clicks_sent_` stay.
void NullAudio::clear_heard() {
  std::lock_guard lock(mutex_);
  heard_.clear();
  clicks_.clear();
  any_loud_ = false;
}

}  // namespace melvok_test
