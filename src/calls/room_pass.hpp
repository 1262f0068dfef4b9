#pragma once
// A pass into a call's or a walkie-talkie channel's room: where the room is, the access token
// the service signed for it, the room's name, and the media key this device derived itself
// from the chat's group (the service never learns it).
#include <string>

namespace melvok_desktop::calls {

struct RoomPass {
  std::string url;
  std::string token;      // a secret: never logged or shown
  std::string media_key;  // Base64, 44 characters; a secret
  std::string room;
};

}  // namespace melvok_desktop::calls
