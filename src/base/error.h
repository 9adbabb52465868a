// Error values. Failures travel up as `Result<T>` (std::expected<T, Error>) to the handler or job
// that started the work; nothing is thrown across units.
//
// An Error carries the text shown to the user, optionally the error it wraps (for texts made
// from a format with "%w", where the cause's own text stands in place of "%w"), and whether a
// cancellation is at its root, so a job can tell "the user removed the book" from a failure.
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

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // format with its first "%w" replaced by the cause's text; the cause is kept.
  static Error wrap(std::string_view format, Error cause);
  // The error of a job whose cancellation fired.
  static Error cancelled();
  // A platform failure in the form "OP TARGET: REASON" (for example
  // "open /x/meta.json: No such file or directory"); TARGET may be empty.
  static Error system(std::string_view op, std::string_view target, std::error_code code);

  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // True when a cancellation is at the root of this error.
  bool isCancelled() const;

  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  bool cancelled_ = false;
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
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

inline Error Error::cancelled() {
  Error e("operation cancelled");
  e.cancelled_ = true;
  return e;
}

inline Error Error::system(std::string_view op, std::string_view target, std::error_code code) {
  std::string text(op);
  if (!target.empty()) text.append(" ").append(target);
  text.append(": ").append(code.message());
  return Error(std::move(text));
}

inline bool Error::isCancelled() const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->cancelled_) return true;
  }
  return false;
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
