#pragma once
// What the tests that drive a linked end-to-end host share: the development service's demo
// world, linking a host's computer through its page as a person does, and waiting until the
// simulated phone has brought that computer into a chat.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/host.hpp"
#include "service/devservice_process.hpp"

namespace melvok_test {

// A script for the driver: the linking screen once it shows the digits as {digits, focused}
// (whether the confirming button has the focus), or null before.
extern const char* const kLinkReady;

// The demo world a service started with --sim describes in its sim.json (null when missing).
nlohmann::json sim_world(const DevService& service);

// The access token the linked program sends (its key package upload carries it), or "".
std::string program_token(const DevService& service);

// How many devices of `user` other than `phone` the service lists in the chat's group.
int other_devices(const DevService& service, const std::string& token, const std::string& chat,
                  const std::string& user, const std::string& phone);

// Waits up to `limit` until the service lists at least `count` devices of `user` besides
// `phone` in the chat's group; the number last seen.
int other_devices_until(const DevService& service, const std::string& token, const std::string& chat,
                        const std::string& user, const std::string& phone, int count, std::chrono::milliseconds limit);

// Presses Enter on the linking screen showing the digits, until it has left that stage: keys go
// to the window in front, and a window of another test can come in front between the focus
// and the key. "" once it left, else what went wrong.
std::string confirm_digits(Host& host);

// Links the computer of `host` to the phone through its page: the QR code off its snapshot
// (the last one kept as <name>_link_last_shot.png), the phone's scan, the same digits shown,
// Enter; then waits until the list shows the demo world's chats (the direct one titled
// `other`, the other person's name: "Ada" for Sam's phone). "" when all of it went so, else
// what went wrong.
std::string link_through_page(Host& host, const DevService& service, const std::string& phone, const std::string& name,
                              const std::string& other = "Ada");

}  // namespace melvok_test
