#pragma once
// What the message sync's background tasks of one program backend work on: its data folder,
// key store and Messenger, and the states and calls they tell of what they did.
#include <memory>

#include "base/data_layout.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop {
struct News;
namespace live {
struct Live;
}
namespace calls {
class CallsPort;
}
}  // namespace melvok_desktop

namespace melvok_desktop::messages {

struct Messenger;

struct TaskParts {
  DataLayout layout;
  service::KeyStore keys;
  std::shared_ptr<Messenger> messenger;
  std::shared_ptr<live::Live> live;         // the timer wakes its sync; none: no wake-ups
  std::shared_ptr<News> news;               // the outgoing task's news; none: nobody is told
  std::shared_ptr<calls::CallsPort> calls;  // none: the timer knows no call
};

}  // namespace melvok_desktop::messages
