/*
 * Hands the body to a detached thread, which nobody can join; an exception that escapes the body
 * terminates the process.
 */
#include "support/task.h"

#include <thread>

namespace tarnvik {

void StartThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace tarnvik
