#pragma once
// The page's settings as the program itself needs them before any page runs.

#include "app/key_value_store.h"

namespace corvane::app {

// The "Kill switch" setting; on when nothing was stored yet, as the page's default is.
bool stored_kill_switch(const KeyValueStore& store);

}  // namespace corvane::app
