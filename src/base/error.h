// Error values. Failures travel up as `Result<T>` (std::expected<T, Error>) to the handler or job
// that started the work; nothing is thrown across units.
//
// An Error carries the text shown to the user, optionally the error it wraps (for texts made
// from a format with "%w", where the cause's own text stands in place of "%w"), and its kind,
// set where it is made, so that a caller can tell "the user removed the book" or "the body is
// too large" from another failure without reading the text. A wrap has its cause's kind.
// Errors are immutable values, cheap to copy and safe to hand between threads.
// Header-only, so that the operating system seam can use it without the rest of base.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tv {

// What kind of failure an error is. kOther for every error made from a text alone.
enum class ErrorKind {
  kOther,
  kNotFound,    // the file or folder named is not there
  kTooLarge,    // a request body over its limit
  kIo,          // the system refused a file, folder, socket or pipe operation
  kCancelled,   // the job's cancellation fired
  kNotStarted,  // a program could not be started (notStarted)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(ErrorKind kind, std::string text) : text_(std::move(text)), kind_(kind) {}

  // format with its first "%w" replaced by the cause's text; the cause is kept.
  static Error wrap(std::string_view format, Error cause);
  // The error of a job whose cancellation fired.
  static Error cancelled();
  // A platform failure in the form "OP TARGET: REASON" (for example
  // "open /x/meta.json: No such file or directory"); TARGET may be empty. Its kind is
  // kNotFound for a missing file or folder, kIo otherwise.
  static Error system(std::string_view op, std::string_view target, std::error_code code);
  // "start PROGRAM: REASON", of kind kNotStarted; the reason alone is its cause, so that the
  // text can be made again with another name for the program.
  static Error notStarted(std::string_view program, std::string_view reason);

  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  ErrorKind kind() const { return kind_; }
  // True when a cancellation is at the root of this error.
  bool isCancelled() const { return kind_ == ErrorKind::kCancelled; }

  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  ErrorKind kind_ = ErrorKind::kOther;
};

// std::expected with the one addition that a result cannot be dropped unseen: a call whose
// outcome is ignored on purpose says so with a commented (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base b) : Base(std::move(b)) {}  // the outcome of and_then, transform and the like
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// "%s" placeholders filled in order with args (plain string building; no "%d" or widths).
std::string format(std::string_view fmt, std::initializer_list<std::string_view> args);

inline Error Error::wrap(std::string_view format, Error cause) {
  Error e;
  const auto at = format.find("%w");
  if (at == std::string_view::npos) {
    e.text_ = std::string(format);
  } else {
    e.text_.reserve(format.size() + cause.text().size());
    e.text_.append(format.substr(0, at)).append(cause.text()).append(format.substr(at + 2));
  }
  e.kind_ = cause.kind_;
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

inline Error Error::cancelled() { return Error(ErrorKind::kCancelled, "operation cancelled"); }

inline Error Error::system(std::string_view op, std::string_view target, std::error_code code) {
  std::string text(op);
  if (!target.empty()) text.append(" ").append(target);
  text.append(": ").append(code.message());
  const bool missing = code == std::errc::no_such_file_or_directory;
  return Error(missing ? ErrorKind::kNotFound : ErrorKind::kIo, std::move(text));
}

inline Error Error::notStarted(std::string_view program, std::string_view reason) {
  Error e(ErrorKind::kNotStarted, std::string("start ").append(program).append(": ").append(reason));
  e.cause_ = std::make_shared<const Error>(std::string(reason));
  return e;
}

inline std::string format(std::string_view fmt, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's' && arg != args.end()) {
      out.append(*arg++);
      ++i;
    } else {
      out.push_back(fmt[i]);
    }
  }
  return out;
}

}  // namespace tv
