#include "shared/error.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace qv {

Error Error::sys(std::string_view what, int errnum) {
  Error e(std::string(what) + ": " + std::strerror(errnum));
  e.kind_ = Kind::sys;
  e.code_ = errnum;
  return e;
}

Error Error::exitStatus(int code) {
  Error e("exit status " + std::to_string(code));
  e.kind_ = Kind::exit;
  e.code_ = code;
  return e;
}

Error Error::signaled(int signo) {
  std::string name;
  switch (signo) {
    case SIGKILL: name = "killed"; break;
    case SIGTERM: name = "terminated"; break;
    case SIGINT: name = "interrupt"; break;
    case SIGABRT: name = "aborted"; break;
    case SIGSEGV: name = "segmentation fault"; break;
    default: name = std::to_string(signo); break;
  }
  Error e("signal: " + name);
  e.kind_ = Kind::signal;
  e.code_ = signo;
  return e;
}

Error Error::wrap(std::string_view before, Error cause, std::string_view after) {
  Error e(std::string(before) + cause.text() + std::string(after));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

int Error::sysErrno() const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->kind_ == Kind::sys) return e->code_;
  }
  return 0;
}

bool Error::isNotExist() const { return sysErrno() == ENOENT; }

std::optional<int> Error::exitCode() const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->kind_ == Kind::exit) return e->code_;
  }
  return std::nullopt;
}

std::optional<int> Error::signal() const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->kind_ == Kind::signal) return e->code_;
  }
  return std::nullopt;
}

}  // namespace qv
