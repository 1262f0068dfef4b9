#pragma once
// The settings a group runs with. They are stored with the group and may be replaced at any
// time (set_settings); the defaults are this system's own group settings.
#include <cstdint>

#include "melvok-crypto/mls/codec.hpp"
#include "melvok-crypto/mls/secret_tree.hpp"

namespace melvok_crypto::mls {

struct GroupSettings {
  // Proposals and commits this member sends go out as PublicMessage instead of PrivateMessage.
  bool public_handshake = false;
  // Incoming handshake messages may be PublicMessages (application data never is).
  bool accept_public = false;
  // PrivateMessageContent is padded with zeros to a multiple of this many bytes (0: none).
  std::uint32_t padding_block = 0;
  // How many epochs before the current one keep their message secrets for late messages.
  std::uint32_t past_epochs = 3;
  // How many resumption PSKs of past epochs are kept (the current epoch's is always known).
  std::uint32_t resumption_psks = 0;
  // The GroupInfo of a Welcome carries the ratchet tree.
  bool ratchet_tree_extension = true;
  // Sender ratchets: generations behind the newest one still accepted, and how far ahead a
  // message may be.
  std::uint32_t out_of_order_tolerance = 64;
  std::uint32_t maximum_forward_distance = 2000;

  SecretTreeSettings secret_tree() const noexcept {
    return SecretTreeSettings{out_of_order_tolerance, maximum_forward_distance};
  }

  void encode(Writer& w) const;
  static GroupSettings decode(Reader& r);
  bool operator==(const GroupSettings&) const = default;
};

}  // namespace melvok_crypto::mls
