/* Test helper: the NPWindow record a browser passes for a socket window. */
#ifndef KEYWARD_TESTS_WINDOW_RECORD_H
#define KEYWARD_TESTS_WINDOW_RECORD_H

#include <cstdint>
#include <cstring>

#include "browser/socket_window.h"

inline NPWindow WindowRecord(const CSocketWindow& socket, uint32_t nWidth, uint32_t nHeight) {
  NPWindow record;
  std::memset(&record, 0, sizeof(record));
  record.window = reinterpret_cast<void*>(static_cast<uintptr_t>(socket.SocketXid()));
  record.width = nWidth;
  record.height = nHeight;
  record.type = NPWindowTypeWindow;
  return record;
}

#endif
