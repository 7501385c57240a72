// The base of every simulated platform object: an intrusive reference count, so that the
// platform's Ref<T> handles retain and release simulated objects as they would real ones.
#pragma once

#include <atomic>

namespace sim {

struct Object {
  virtual ~Object() = default;
  std::atomic<long> references{1};
};

// A new simulated object with one reference, owned by the caller (wrap it with Ref<T>::adopt).
template <class T, class... Args>
T* create(Args&&... args) {
  return new T(static_cast<Args&&>(args)...);
}

}  // namespace sim
