#include "settings/Settings.h"

// Placeholder until the settings store lands.
Settings::Settings() = default;
