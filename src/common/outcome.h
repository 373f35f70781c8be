#pragma once
// A value or the error text that explains why there is none. Errors travel as values so they
// can cross threads and reach the user interface unchanged.

#include <string>
#include <utility>
#include <variant>

namespace corvane::common {

struct Failure {
  std::string text;
};

template <class T>
class Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

// For operations that either succeed with nothing to say or fail with a text.
using Done = Outcome<std::monostate>;
inline Done done() {
  return Done(std::monostate{});
}

}  // namespace corvane::common
