// Windows only: Winsock is started once for the process, by whichever of its users comes
// first (net_windows.cpp, socket_waiter_windows.cpp), and never stopped: sockets may live until
// exit. Safe on any thread.
#pragma once

namespace tv::platform {

void startWinsock();

}  // namespace tv::platform
