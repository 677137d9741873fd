// Errors as values. A function that can fail for a reason worth telling
// returns Result<T>; one that returns only when it fails (ReplaceProcess)
// returns the Error itself. Functions whose failure has no reason to tell
// return bool or std::optional instead, and a helper private to one source
// file may carry a bare reason of its own until its caller makes an Error.
#ifndef TARNVIK_SUPPORT_ERROR_H_
#define TARNVIK_SUPPORT_ERROR_H_

#include <any>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnvik {

// Why an operation failed: the kind that callers branch on, where it
// happened when the failing call names it, the cause, and the operations
// that wrapped it. The text "outer: middle: operation subject: cause",
// outermost first, is made only by message(), never parsed back.
class Error {
 public:
  // What a caller tells apart. Only HTTP exchanges need more than kOther.
  enum class Kind {
    kOther,  // a failure told by its text alone
    // An HTTP request that could not be built or set up, so nothing was
    // sent: a URL that does not parse, a header that cannot be sent, an
    // option the transport refuses, a transport that cannot start.
    kRequestNotBuilt,
    // No whole answer arrived: connect, TLS or proxy failures, or a time
    // limit, also one that fired after the status line.
    kNoResponse,
    // An answer's status arrived but its body could not be read to the end.
    kBodyUnread,
  };

  // The operation that failed and what it acted on: {"GET", url}.
  struct Where {
    std::string operation;
    std::string subject;
  };

  explicit Error(std::string cause, Kind kind = Kind::kOther)
      : kind_(kind), cause_(std::move(cause)) {}
  Error(Kind kind, Where where, std::string cause)
      : kind_(kind), where_(std::move(where)), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  const std::optional<Where>& where() const { return where_; }
  // The innermost account of the fault, without where or the wrapping.
  const std::string& cause() const { return cause_; }

  // Composes the whole text: each wrapping operation followed by ": ",
  // outermost first, then "operation subject: " when where is known, then
  // the cause.
  std::string message() const {
    std::string text = wrapping_;
    if (where_) text += where_->operation + " " + where_->subject + ": ";
    text += cause_;
    return text;
  }

  // Returns a copy of this error, kind, where and payload included, whose
  // text has `outer` and ": " in front.
  [[nodiscard]] Error Wrap(std::string_view outer) const {
    Error wrapped = *this;
    wrapped.wrapping_.insert(0, std::string(outer) + ": ");
    return wrapped;
  }

  // Returns this error carrying `payload`, a value of the failing layer's own
  // type that tells a caller more than the kind (an HTTP status, a position
  // in a document); it replaces any payload before.
  template <class T>
  [[nodiscard]] Error WithPayload(T payload) && {
    payload_ = std::move(payload);
    return std::move(*this);
  }

  // Returns the payload when it is a T, or nullptr.
  template <class T>
  const T* payload() const {
    return std::any_cast<T>(&payload_);
  }

 private:
  Kind kind_;
  std::string wrapping_;  // "outer: middle: ", or empty
  std::optional<Where> where_;
  std::string cause_;
  std::any payload_;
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
