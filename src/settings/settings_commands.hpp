#pragma once
// The command rows that read or change the person's settings on this computer.
#include <functional>

#include "commands/command.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::settings {

commands::Rows settings_commands();

// Loads the settings record, lets `change` edit it and saves it whole (even unchanged), under
// the settings lock; null, or the data folder's or the save's error text.
commands::Answer settings_update(const commands::Ctx& cx, const std::function<void(service::Settings&)>& change);

// Sets one switch of the settings record.
commands::Answer settings_flag_set(const commands::Ctx& cx, bool service::Settings::*field, bool value);

}  // namespace melvok_desktop::settings
