// The app lock's settings change: what each request does to the switches, when the version
// moves and the waiters wake; and the reset when the key store no longer holds a lock code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lock/lock_update.hpp"
#include "service/settings.hpp"
#include "support/temp_dir.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::lock;

namespace {

// The four fields of LockFields that the tests compare as one value. The version and the away mark
// are not among them, so tests check those separately.
struct Switches {
  bool on, locked, code_set;
  std::int64_t after;
  bool operator==(const Switches&) const = default;
};

// Lets a failed EXPECT_EQ print the fields by name. It has to be in the same namespace as Switches
// for the test library to find it.
std::ostream& operator<<(std::ostream& out, const Switches& s) {
  return out << "{on " << s.on << ", locked " << s.locked << ", code_set " << s.code_set << ", after " << s.after
             << "}";
}

Switches switches_of(const LockFields& f) { return {f.on, f.locked, f.code_set, f.after}; }

// Writes the fields directly, without taking the mutex, moving the version or waking anyone. Use
// it before another thread shares the lock, and set the version yourself where a test counts its
// steps.
void set_switches(Lock& lock, const Switches& s) {
  lock.fields.on = s.on;
  lock.fields.locked = s.locked;
  lock.fields.code_set = s.code_set;
  lock.fields.after = s.after;
}

// The starting states all use a delay of 60 seconds, so a row that expects another delay must have
// changed it through its own request.
constexpr Switches kOff{false, false, false, 60};
constexpr Switches kCodeOnly{false, false, true, 60};
constexpr Switches kOnOpen{true, false, true, 60};
constexpr Switches kOnLocked{true, true, true, 60};

constexpr LockChange C = LockChange::clear, S = LockChange::set, K = LockChange::keep;

TEST(LockSettingsApply, EachRequestOnEachState) {
  struct Case {
    const char* what;
    Switches start;
    LockChange on;
    std::optional<std::uint64_t> after;
    LockChange code;
    Switches end;
    std::optional<std::string> error;
  };
  // Together the rows fix the order of work: first the code, then the time, then the switch.
  // Clearing the code and asking for "on" ends in kNoCode because the code is already gone; a bad
  // time returns before the switch is looked at, yet a code cleared in the same request stays
  // cleared.
  const std::vector<Case> cases = {
      {"nothing asked", kOnLocked, K, std::nullopt, K, kOnLocked, std::nullopt},
      {"on without a code", kOff, S, std::nullopt, K, kOff, kNoCode},
      {"on with a code", kCodeOnly, S, std::nullopt, K, kOnOpen, std::nullopt},
      {"on while on", kOnLocked, S, std::nullopt, K, kOnLocked, std::nullopt},
      {"code and on in one go", kOff, S, std::nullopt, S, {true, false, true, 60}, std::nullopt},
      {"code cleared while on and locked", kOnLocked, K, std::nullopt, C, {false, false, false, 60}, std::nullopt},
      {"code cleared, then on refused", kOnLocked, S, std::nullopt, C, {false, false, false, 60}, kNoCode},
      {"off while locked", kOnLocked, C, std::nullopt, K, kCodeOnly, std::nullopt},
      {"after 0 is taken", kOnOpen, K, 0, K, {true, false, true, 0}, std::nullopt},
      {"after 900", kOnOpen, K, 900, K, {true, false, true, 900}, std::nullopt},
      {"after 3600", kOnOpen, K, 3600, K, {true, false, true, 3600}, std::nullopt},
      {"after 120 refused", kOnOpen, K, 120, K, kOnOpen, kBadTime},
      {"bad time skips the switch", kOnLocked, C, 120, K, kOnLocked, kBadTime},
      {"bad time skips a refused on too", kOff, S, 61, K, kOff, kBadTime},
      {"bad time keeps what the code did", kOnLocked, K, 5, C, {false, false, false, 60}, kBadTime},
      {"code set on a code", kCodeOnly, K, std::nullopt, S, kCodeOnly, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lock lock;
    set_switches(lock, c.start);
    lock.fields.version = 7;
    const Status got = lock_settings_apply(lock, c.on, c.after, c.code);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      EXPECT_TRUE(got) << got.error();
    }
    EXPECT_EQ(switches_of(lock.fields), c.end);
    // A refused request can still move the version. In "bad time keeps what the code did" three
    // fields change before the error, so 7 becomes 8; in "after 120 refused" nothing changes and
    // it stays 7.
    EXPECT_EQ(lock.fields.version, c.end == c.start ? 7u : 8u) << "one step however many switches moved";
  }
}

TEST(LockSettingsApply, SwitchingOnForgetsTheAwayMarkOnlyWhenItWasOff) {
  Lock lock;
  set_switches(lock, kCodeOnly);
  lock.fields.away_since = 1234;
  // The same request is made twice on one lock. This first call finds it off and turns it on,
  // which drops the mark 1234; the second finds it on and must leave 5678 alone, or a repeated
  // request would restart the away time.
  ASSERT_TRUE(lock_settings_apply(lock, S, std::nullopt, K));
  EXPECT_FALSE(lock.fields.away_since);

  lock.fields.away_since = 5678;
  ASSERT_TRUE(lock_settings_apply(lock, S, std::nullopt, K));
  EXPECT_EQ(lock.fields.away_since, 5678) << "already on: the away time still counts";
}

TEST(LockSettingsApply, AChangeWakesAWaiterThatThenReadsTheNewState) {
  Lock lock;
  set_switches(lock, kOnLocked);
  // Written by the waiter and read after join, so the final check needs no mutex.
  Switches seen{};
  std::thread waiter([&] {
    std::unique_lock held(lock.mutex);
    // The test relies on a new Lock starting at version 1, which set_switches leaves as it is. The
    // condition is tested under the mutex before the first sleep, so a change made before the
    // thread gets here is not missed.
    lock.changed.wait(held, [&] { return lock.fields.version != 1; });
    seen = switches_of(lock.fields);
  });
  // The waiter is let to reach its wait; it sees the change either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Switching off also unlocks but keeps the code, so kOnLocked turns into kCodeOnly in one step.
  ASSERT_TRUE(lock_settings_apply(lock, C, std::nullopt, K));
  waiter.join();
  EXPECT_EQ(seen, kCodeOnly);
}

// A key store whose byte read answers from a map, or fails with a text.
struct FakeStore {
  std::map<std::string, std::string> entries;
  std::optional<std::string> failure;
  int reads = 0;

  // Fills in just one of the two reads, get_bytes or get, so a test can choose which path the lock
  // code takes. The function holds a pointer to this FakeStore, which must outlive the returned
  // store.
  service::KeyStore keys(bool bytes) {
    service::KeyStore k;
    k.context = "com.melvok.desktop";
    auto read = [this](const std::string& context, const std::string& entry) -> Result<std::optional<std::string>> {
      ++reads;
      EXPECT_EQ(context, "com.melvok.desktop");
      // A failure wins over whatever the map holds. A missing entry is a successful read without a
      // value, which is different from both an error and an entry holding an empty string.
      if (failure) return fail(*failure);
      auto it = entries.find(entry);
      if (it == entries.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
    if (bytes) {
      k.get_bytes = read;
    } else {
      k.get = read;
    }
    return k;
  }
};

// Starts with the lock on both in memory and in the settings file, since a reset has to change the
// two together. The language and the delay are there to show that the reset leaves other settings
// alone.
class LockReset : public ::testing::Test {
 protected:
  LockReset() {
    set_switches(lock_, kOnLocked);
    service::Settings s;
    s.lock_on = true;
    s.lock_after = 60;
    s.lang = "de";
    // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(service::settings_save(dir_.path(), s));
  }

  // Loads from the folder at each call, so the checks see what was saved and not a copy held by
  // the test.
  service::Settings settings() const { return service::settings_load(dir_.path()); }

  melvok_test::TempDir dir_;
  Lock lock_;
  FakeStore store_;
};

TEST_F(LockReset, OnlyADefiniteLackOfA48ByteCodeSwitchesTheLockOff) {
  struct Case {
    const char* what;
    std::optional<std::string> entry;  // none: no entry
    std::optional<std::string> failure;
    bool through_bytes;
    bool reset;
  };
  // Built by count, because a plain literal would end at its first zero byte.
  const std::string raw48 = std::string(16, '\0') + std::string(32, '\xff');
  // A reset needs a read that succeeded and gave no value of exactly 48 bytes. The content is not
  // judged: 48 letters count as a code. A failed read proves nothing about the code, so the lock
  // must stay on.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, true, true},
      {"47 bytes", std::string(47, 'a'), std::nullopt, true, true},
      {"49 bytes", std::string(49, 'a'), std::nullopt, true, true},
      {"empty", std::string(), std::nullopt, true, true},
      {"48 raw bytes", raw48, std::nullopt, true, false},
      {"48 bytes through the text read", std::string(48, 'a'), std::nullopt, false, false},
      {"absent through the text read", std::nullopt, std::nullopt, false, true},
      {"read error", std::nullopt, std::string("the system's key store: locked"), true, false},
      {"read error with a code stored", raw48, std::string("the system's key store: locked"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one lock and one folder, and a row that resets leaves both switched off, so
    // each round switches them on again.
    set_switches(lock_, kOnLocked);
    lock_.fields.version = 3;
    ASSERT_TRUE(service::settings_change(dir_.path(), [](service::Settings& s) {
      s.lock_on = true;
      return true;
    }));
    store_.entries.clear();
    if (c.entry) store_.entries[kEntryLockCode] = *c.entry;
    // A full-length value under the other entry: if the reset looked there, the "absent" row would
    // find a code and keep the lock on.
    store_.entries[kEntryLockDuress] = std::string(48, 'd');
    store_.failure = c.failure;

    const Result<bool> got = lock_reset_if_code_gone(lock_, store_.keys(c.through_bytes), dir_.path());
    if (c.failure) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.failure);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.reset);
    }
    if (c.reset) {
      EXPECT_EQ(switches_of(lock_.fields), (Switches{false, false, false, 60}));
      EXPECT_EQ(lock_.fields.version, 4u);
      EXPECT_FALSE(settings().lock_on);
    } else {
      EXPECT_EQ(switches_of(lock_.fields), kOnLocked);
      EXPECT_EQ(lock_.fields.version, 3u);
      EXPECT_TRUE(settings().lock_on);
    }
    EXPECT_EQ(settings().lock_after, 60u);
    EXPECT_EQ(settings().lang, "de") << "the other settings stay";
  }
}

TEST_F(LockReset, ALockAlreadyOffWritesNothing) {
  const std::filesystem::path file = dir_.path() / service::kSettingsFile;
  ASSERT_TRUE(service::settings_change(dir_.path(), [](service::Settings& s) {
    s.lock_on = false;
    return true;
  }));
  // With the file gone, any save during the reset would create it again and be noticed.
  std::filesystem::remove(file);
  set_switches(lock_, kOff);
  lock_.fields.version = 9;
  const Result<bool> got = lock_reset_if_code_gone(lock_, store_.keys(true), dir_.path());
  ASSERT_TRUE(got);
  // True says that the code is gone, not that this call changed something.
  EXPECT_TRUE(*got);
  EXPECT_EQ(lock_.fields.version, 9u) << "nothing the page sees changed";
  EXPECT_FALSE(std::filesystem::exists(file)) << "the settings already had the lock off";
}

TEST_F(LockReset, AStoreWithoutAReadLeavesTheLockAsItIs) {
  service::KeyStore none;
  none.context = "com.melvok.desktop";
  // This tests the Result itself: with neither read filled in the call must fail, and like a read
  // error that must not open the lock.
  EXPECT_FALSE(lock_reset_if_code_gone(lock_, none, dir_.path()));
  EXPECT_EQ(switches_of(lock_.fields), kOnLocked);
  EXPECT_TRUE(settings().lock_on);
}

}  // namespace
