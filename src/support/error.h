// Errors as values. A function that can fail for a reason worth telling
// returns Result<T>; one that returns only when it fails (ReplaceProcess)
// returns the Error itself. Functions whose failure has no reason to tell
// return bool or std::optional instead, and a helper private to one source
// file may carry a bare reason of its own until its caller makes an Error.
#ifndef TARNVIK_SUPPORT_ERROR_H_
#define TARNVIK_SUPPORT_ERROR_H_

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarnvik {

// Why an operation failed: the cause, and the operations that wrapped it on
// the way out. The text "outer: middle: cause", outermost first, is made only
// by message(), never parsed back. A layer whose callers tell its failures
// apart returns a type of its own instead (HttpFailure, JsonSyntaxFault),
// which its callers turn into an Error with their own words.
class Error {
 public:
  explicit Error(std::string cause) : cause_(std::move(cause)) {}

  // Composes the whole text: each wrapping operation followed by ": ",
  // outermost first, then the cause.
  std::string message() const { return wrapping_ + cause_; }

  // Returns a copy of this error whose text has `outer` and ": " in front.
  [[nodiscard]] Error Wrap(std::string_view outer) const {
    Error wrapped = *this;
    wrapped.wrapping_.insert(0, std::string(outer) + ": ");
    return wrapped;
  }

 private:
  std::string wrapping_;  // "outer: middle: ", or empty
  std::string cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failing branch: `return Fail("what went wrong");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_ERROR_H_
