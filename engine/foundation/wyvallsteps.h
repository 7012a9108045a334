// Steps that must all run (the parts of a close, a set of file moves): each
// step runs whatever the earlier ones did, and the first failure is kept
// for the caller to raise once every step has run.
#pragma once

#include <exception>

namespace wyv {

class TWYVAllSteps {
 public:
  // Runs Step; a failure is kept when it is the first.
  template <typename Fn>
  void Run(Fn&& Step) {
    try {
      Step();
    } catch (...) {
      if (!FFirst) FFirst = std::current_exception();
    }
  }
  // The first failure kept (none: null).
  const std::exception_ptr& First() const noexcept { return FFirst; }
  // Raises the first failure kept, if any.
  void RaiseFirst() {
    if (FFirst) std::rethrow_exception(FFirst);
  }

 private:
  std::exception_ptr FFirst;
};

}  // namespace wyv
