// Ref<T>: the RAII handle for reference-counted platform objects. Copying retains, moving
// steals, destruction releases, so an object is released on every path by construction.
#pragma once

#include <utility>

namespace platform {

// Implemented by the backend: one retain/release pair for every platform object type, like the
// platform's own CFRetain/CFRelease.
void retainObject(const void* object);
void releaseObject(const void* object);

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller already owns (the platform's "create" and "copy" rule).
  static Ref adopt(T* object) {
    Ref r;
    r.object_ = object;
    return r;
  }
  // Takes a new reference to an object owned elsewhere (the "get" rule).
  static Ref retain(T* object) {
    if (object) retainObject(object);
    return adopt(object);
  }

  Ref(const Ref& other) : object_(other.object_) {
    if (object_) retainObject(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) releaseObject(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const Ref& other) const { return object_ == other.object_; }

 private:
  T* object_ = nullptr;
};

}  // namespace platform
