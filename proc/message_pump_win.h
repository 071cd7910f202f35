// Waiting on the window thread without stopping its windows.
#pragma once

#include <windows.h>

namespace proc {

// Dispatches the thread's pending messages one by one. Returns when the queue
// is empty or when a quit message comes next; the quit message stays queued.
void dispatchPendingMessages();

// Waits until handle is signalled or timeoutMs has passed, dispatching window
// messages (sent ones too) meanwhile. True when the handle was signalled.
bool waitDispatching(HANDLE handle, DWORD timeoutMs);

}  // namespace proc
