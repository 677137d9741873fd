/*
 * Receives datagrams on a Unix domain socket bound to a path or to an abstract name. Bind does the
 * steps that can fail before it makes the object, so a listener that exists owns a bound
 * descriptor.
 */
#include "testing/notification_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace tarnvik::testing {

Result<std::unique_ptr<NotificationListener>> NotificationListener::Bind(std::string name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The limit leaves room for the zero byte that ends a path.
  if (name.empty() || name.size() >= sizeof address.sun_path) {
    return Fail("bind " + name + ": name too long");
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  const bool abstract = name.starts_with('@');
  if (abstract) address.sun_path[0] = '\0';
  // An abstract name is ended by this length and not by a zero byte: "@abc" counts 4 bytes after
  // the family, the path "/abc" counts 5.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                             (abstract ? 0 : 1));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    close(fd);
    return Fail("bind " + name + ": " + std::strerror(error));
  }
  return std::unique_ptr<NotificationListener>(new NotificationListener(fd, std::move(name)));
}

NotificationListener::~NotificationListener() {
  close(fd_);
  if (!name_.starts_with('@')) unlink(name_.c_str());
}

std::optional<std::string> NotificationListener::Receive(std::chrono::milliseconds timeout) {
  pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
  // A failed or interrupted poll gives nullopt just as a timeout does.
  if (poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buffer[4096];
  // Takes one datagram per call, cut to the buffer's 4096 bytes; an empty one gives an empty
  // string, not nullopt.
  const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
  if (size < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(size));
}

}  // namespace tarnvik::testing
