// Errors as values: every operation that can fail returns Result<T>.
#ifndef TARNVIK_SUPPORT_ERROR_H_
#define TARNVIK_SUPPORT_ERROR_H_

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarnvik {

// An error is a text. Wrapping puts the outer operation in front of the cause,
// so a chain reads outermost first: "outer: middle: cause".
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // Returns a new error whose text is `outer`, a colon, a blank and this text.
  [[nodiscard]] Error Wrap(std::string_view outer) const {
    std::string text(outer);
    text += ": ";
    text += message_;
    return Error(std::move(text));
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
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
