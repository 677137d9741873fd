// Starting tasks that run on their own, and the failures of doing so.
#ifndef TARNVIK_SUPPORT_TASK_H_
#define TARNVIK_SUPPORT_TASK_H_

#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "support/error.h"

namespace tarnvik {

// Starts `body` as a task of its own that nobody waits for. May throw
// std::system_error when the system refuses a task and std::bad_alloc when
// memory runs out; it never runs `body` when it throws.
using TaskStarter = std::function<void(std::function<void()> body)>;

// The starter the program uses: a detached std::thread.
void StartThread(std::function<void()> body);

// Starts `body` with `start`. Fails with the system's reason when the system
// refuses the task ("Resource temporarily unavailable" where threads run
// out), or with "out of memory"; `body` has not run then.
template <class Body>
[[nodiscard]] Result<void> StartTask(const TaskStarter& start, Body&& body) {
  try {
    start(std::function<void()>(std::forward<Body>(body)));
  } catch (const std::system_error& e) {
    return Fail(e.code().message());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
  return {};
}

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_TASK_H_
