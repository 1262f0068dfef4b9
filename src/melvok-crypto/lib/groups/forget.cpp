// Forgetting a conversation's group: a local clean-up that sends nothing.
#include <algorithm>

#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_crypto {

CryptoStatus group_forget(const CryptoHandle& handle, std::string_view conversation_id) {
  auto guard = state_lock(handle);
  AppState& app = guard.app();
  Engine engine(guard);
  // Whatever group_open finds (or fails to load), every stored item of the group goes.
  auto opened = group_open(guard, engine, conversation_id);
  (void)opened;
  guard.open_groups().erase(std::string(conversation_id));
  mls::delete_group(engine.storage, id_bytes(conversation_id));
  std::erase(app.conversations, std::string(conversation_id));
  return state_save(guard);
}

}  // namespace melvok_crypto
