#include "app/states.hpp"

#include <unistd.h>

namespace melvok_desktop {

InstanceLock::~InstanceLock() {
  if (fd >= 0) ::close(fd);
}

}  // namespace melvok_desktop
