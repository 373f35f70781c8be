#include "platform/linux/idle_memory.h"

#include <malloc.h>

namespace corvane::platform::gtk {

// The engine's library pages stay: the kernel pages out another owner's file pages only for
// processes that could write the file (MADV_PAGEOUT), so a user's program cannot give back
// pages of the system's libraries.
void give_back_idle_memory() {
  (void)malloc_trim(0);
}

}  // namespace corvane::platform::gtk
