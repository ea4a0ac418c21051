// Failures as values. Every failure carries one finished Russian sentence for
// the user; an outer failure may wrap an inner one, whose text it contains,
// and keeps it as its cause so callers can still ask what the root was (a
// missing file, a tool's exit status, a kill by the time limit).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A failed system call: "<what>: <strerror(errnum)>", remembering errnum.
  static Error sys(std::string_view what, int errnum);
  // A process that exited with a non-zero status: "exit status N".
  static Error exitStatus(int code);
  // A process killed by a signal: "signal: killed" for SIGKILL, else
  // "signal: <name>".
  static Error signaled(int signo);
  // The "%w" form: before + cause.text() + after, with cause kept.
  static Error wrap(std::string_view before, Error cause, std::string_view after = {});

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // Questions answered over the whole chain of causes.
  int sysErrno() const;                    // first errno found, 0 if none
  bool isNotExist() const;                 // ENOENT somewhere in the chain
  std::optional<int> exitCode() const;     // "exit status N" somewhere
  std::optional<int> signal() const;       // killed by a signal somewhere

 private:
  enum class Kind { plain, sys, exit, signal };
  std::string text_;
  Kind kind_ = Kind::plain;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace qv
