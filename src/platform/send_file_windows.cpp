#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>

#include "platform/send_file.h"

namespace tv::platform {

void quietBrokenPipes() {}

FileSent sendFile(NativeSocket socket, std::intptr_t file, std::uint64_t offset, std::uint64_t length) {
  FileSent out;
  const auto s = static_cast<SOCKET>(socket);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    out.end = FileSent::End::kNothingSent;
    return out;
  }
  // One call takes at most 2^31 - 2 bytes.
  constexpr std::uint64_t kMaxCall = 1u << 30;
  while (out.bytes < length) {
    const std::uint64_t at = offset + out.bytes;
    const auto want = static_cast<DWORD>(std::min(length - out.bytes, kMaxCall));
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    // The low bit keeps the completion off the I/O completion port the socket may belong to,
    // so it is waited for here.
    ov.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
    ResetEvent(event);
    DWORD sent = 0;
    DWORD flags = 0;
    if (!TransmitFile(s, reinterpret_cast<HANDLE>(file), want, 0, &ov, nullptr, 0) &&
        WSAGetLastError() != WSA_IO_PENDING) {
      // Refused at once: nothing of this call went out.
      out.end = out.bytes == 0 ? FileSent::End::kNothingSent : FileSent::End::kFailed;
      break;
    }
    if (!WSAGetOverlappedResult(s, &ov, &sent, TRUE, &flags)) {
      out.end = FileSent::End::kFailed;
      break;
    }
    out.bytes += sent;
    if (sent == 0) break;  // the file ends here
  }
  CloseHandle(event);
  return out;
}

}  // namespace tv::platform
