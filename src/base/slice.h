// Slice<T>: a list that, like a Go slice, knows whether it is missing (nil)
// or present and empty. Encoders write a missing list as null and an empty
// one as []; everything else treats both as empty.
#ifndef QUILLET_SRC_BASE_SLICE_H_
#define QUILLET_SRC_BASE_SLICE_H_

#include <initializer_list>
#include <vector>

namespace quillet::base {

template <typename T>
class Slice : public std::vector<T> {
 public:
  Slice() = default;
  Slice(std::initializer_list<T> items) : std::vector<T>(items), made_(true) {}
  explicit Slice(std::vector<T> items) : std::vector<T>(std::move(items)), made_(true) {}

  // A present, empty list (Go's []T{}).
  static Slice Empty() {
    Slice s;
    s.made_ = true;
    return s;
  }

  // True for a missing list: never given a value, or reset with SetNil.
  bool IsNil() const { return this->empty() && !made_; }
  void SetNil() {
    this->clear();
    made_ = false;
  }
  void MarkPresent() { made_ = true; }

 private:
  bool made_ = false;
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_SLICE_H_
