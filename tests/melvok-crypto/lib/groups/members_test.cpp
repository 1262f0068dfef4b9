/*
 * Tests how a list of certified devices is merged into the device sets, key pins and events of an
 * AppState, and how a key is compared with the one held for a user. Each test builds its own state
 * by value, writes the history it needs straight into pins and devices, makes the calls and
 * compares the outcome. The order of the list matters, because a device with a new key moves the
 * pin against which the devices after it are compared.
 */
#include <gtest/gtest.h>

#include "melvok-crypto/lib/groups/members.hpp"
#include "melvok-crypto/lib/support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::filled;

// The keys are compared but not used for cryptography, so it is enough that the three differ.
const Bytes kOwnKey = filled(32, 0);
const Bytes kBob1 = filled(32, 10);
const Bytes kBob2 = filled(32, 20);

AppState own_state() {
  AppState app;
  app.user_id = "me";
  app.device_id = "me-1";
  app.uik.public_key = kOwnKey;
  return app;
}

CertifiedDevice member(std::string user, std::string device, const Bytes& key) {
  return CertifiedDevice{std::move(user), std::move(device), "", key};
}

SecurityEvent event(std::string user, std::string device, EventKind kind) {
  return SecurityEvent{"conv", std::move(user), std::move(device), kind};
}

TEST(CryptoLibMembers, EmptyListRecordsOnlyTheOwnDevice) {
  AppState app = own_state();
  member_devices_record(app, "conv", {}, false);
  // The own device is recorded even though the list does not name it.
  EXPECT_EQ(app.devices, (DeviceMap{{"me", {"me-1"}}}));
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(app.pins.empty());
}

TEST(CryptoLibMembers, OwnOtherDeviceIsSilentOnlyWhenJoining) {
  const CertifiedDevice list[] = {member("me", "me-2", kOwnKey)};
  AppState joined = own_state();
  member_devices_record(joined, "conv", list, true);
  EXPECT_EQ(joined.devices.at("me"), (DeviceSet{"me-1", "me-2"}));
  EXPECT_TRUE(joined.events.empty());

  // Starts from a fresh state: in the first one me-2 is already known and would raise no event in
  // any case.
  AppState merged = own_state();
  member_devices_record(merged, "conv", list, false);
  EXPECT_EQ(merged.events, std::vector<SecurityEvent>{event("me", "me-2", EventKind::NewDevice)});
  member_devices_record(merged, "conv", list, false);  // already known now
  EXPECT_EQ(merged.events.size(), 1u);
  EXPECT_TRUE(merged.pins.empty());  // the own account is never pinned
}

TEST(CryptoLibMembers, FirstSeenUserIsStoredSilently) {
  AppState app = own_state();
  // Both devices show the same key, so the first sets the pin and the second agrees with it.
  // Devices that come with an unknown user are not reported as new.
  const CertifiedDevice list[] = {member("bob", "b1", kBob1), member("bob", "b2", kBob1)};
  member_devices_record(app, "conv", list, false);
  EXPECT_EQ(app.devices.at("bob"), (DeviceSet{"b1", "b2"}));
  EXPECT_EQ(app.pins.at("bob"), (Pin{kBob1, PinState::Unverified, {}}));
  EXPECT_TRUE(app.events.empty());
}

TEST(CryptoLibMembers, KnownUserWithANewDevice) {
  AppState app = own_state();
  app.pins["bob"] = Pin{kBob1, PinState::Verified, {}};
  app.devices["bob"] = {"b1"};
  // b2 appears twice but may raise one event only, and b1 is known already.
  const CertifiedDevice list[] = {member("bob", "b2", kBob1), member("bob", "b2", kBob1), member("bob", "b1", kBob1)};
  member_devices_record(app, "conv", list, false);
  EXPECT_EQ(app.events, std::vector<SecurityEvent>{event("bob", "b2", EventKind::NewDevice)});
  EXPECT_EQ(app.devices.at("bob"), (DeviceSet{"b1", "b2"}));
}

TEST(CryptoLibMembers, ChangedKeyReplacesTheDeviceSet) {
  for (PinState state : {PinState::Verified, PinState::Unverified}) {
    AppState app = own_state();
    app.pins["bob"] = Pin{kBob1, state, {}};
    // b-old is not in the list below. It disappears from bob's set because a changed key replaces
    // the set instead of adding to it.
    app.devices["bob"] = {"b1", "b-old"};
    app.pins["amy"] = Pin{filled(32, 77), PinState::Verified, {}};
    app.devices["amy"] = {"a1"};
    // For bob, b1 matches the pin, b3 brings kBob2 and moves the pin, and b4 matches the moved
    // pin. That makes one KeyChanged, named after b3, and no NewDevice for b3 or b4. amy keeps her
    // key and is reported for a2 alone.
    const CertifiedDevice list[] = {member("amy", "a2", filled(32, 77)), member("bob", "b1", kBob1),
                                    member("bob", "b3", kBob2), member("bob", "b4", kBob2)};
    member_devices_record(app, "conv", list, false);
    // All KeyChanged events first, then the NewDevice events, each in member order.
    EXPECT_EQ(app.events, (std::vector<SecurityEvent>{event("bob", "b3", EventKind::KeyChanged),
                                                      event("amy", "a2", EventKind::NewDevice)}));
    EXPECT_EQ(app.devices.at("bob"), (DeviceSet{"b1", "b3", "b4"}));
    // A verified pin becomes Changed, so the lost verification stays visible. An unverified pin
    // had nothing to lose and stays as it is.
    const PinState expected = state == PinState::Unverified ? PinState::Unverified : PinState::Changed;
    EXPECT_EQ(app.pins.at("bob"), (Pin{kBob2, expected, kBob1}));
  }
}

TEST(CryptoLibMembers, NewUserWithTwoKeys) {
  AppState app = own_state();
  // b1 pins kBob1 and b2 replaces it within the same call. The change is reported although the
  // user was unknown before, and the first key is kept as the previous one.
  const CertifiedDevice list[] = {member("bob", "b1", kBob1), member("bob", "b2", kBob2)};
  member_devices_record(app, "conv", list, false);
  EXPECT_EQ(app.events, std::vector<SecurityEvent>{event("bob", "b2", EventKind::KeyChanged)});
  EXPECT_EQ(app.pins.at("bob"), (Pin{kBob2, PinState::Unverified, kBob1}));
  EXPECT_EQ(app.devices.at("bob"), (DeviceSet{"b1", "b2"}));
}

TEST(CryptoLibMembers, IdentityKeyMatches) {
  AppState app = own_state();
  EXPECT_TRUE(identity_key_matches(app, "bob", kBob1));  // no pins at all
  EXPECT_TRUE(identity_key_matches(app, "me", kOwnKey));
  EXPECT_FALSE(identity_key_matches(app, "me", kBob1));
  // The own key without its last byte: a matching prefix is not enough.
  EXPECT_FALSE(identity_key_matches(app, "me", Bytes(kOwnKey.begin(), kOwnKey.end() - 1)));
  // While a pin is Changed, the key that counts is the previous one, kBob1, and the newly seen
  // kBob2 is refused.
  app.pins["bob"] = Pin{kBob2, PinState::Changed, kBob1};
  EXPECT_TRUE(identity_key_matches(app, "carol", kBob2));  // a user without a pin
  EXPECT_TRUE(identity_key_matches(app, "bob", kBob1));    // the held key
  EXPECT_FALSE(identity_key_matches(app, "bob", kBob2));
  app.pins["bob"] = Pin{kBob2, PinState::Verified, {}};
  EXPECT_TRUE(identity_key_matches(app, "bob", kBob2));
  // Half of the right key is refused for a pinned user too.
  EXPECT_FALSE(identity_key_matches(app, "bob", Bytes(kBob2.begin(), kBob2.begin() + 16)));
}

}  // namespace
