// A local datagram socket that stands in for a service manager's
// notification socket, for tests of what the program reports to it.
#ifndef TARNVIK_TESTING_NOTIFICATION_LISTENER_H_
#define TARNVIK_TESTING_NOTIFICATION_LISTENER_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/error.h"

namespace tarnvik::testing {

class NotificationListener {
 public:
  // Binds a datagram socket at `name`: a file system path, or an abstract
  // name when it starts with '@'. Fails with the system's reason.
  [[nodiscard]] static Result<std::unique_ptr<NotificationListener>> Bind(std::string name);
  ~NotificationListener();  // closes the socket and removes its file
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

  // The name to put in NOTIFY_SOCKET.
  const std::string& name() const { return name_; }

  // Waits at most `timeout` for the next message; nullopt when none came.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);

 private:
  NotificationListener(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  const int fd_;
  const std::string name_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_NOTIFICATION_LISTENER_H_
