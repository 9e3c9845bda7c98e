// A listening TCP socket on the loopback interface at a free port, for the
// in-process test servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace test_support {

struct Listener {
  int fd = -1;  // -1 when the socket could not listen
  uint16_t port = 0;
};

// `receive_buffer` (bytes, 0 for the system's) is inherited by every
// accepted socket: a small one makes a client's unread request fill it at once.
inline Listener listen_loopback(int receive_buffer = 0) {
  Listener l;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return l;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return l;
  }
  l.fd = fd;
  l.port = ntohs(a.sin_port);
  return l;
}

}  // namespace test_support
