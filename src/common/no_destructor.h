// An object of static storage duration that is never destroyed. Threads can outlive the exit's
// destructors (a worker that a stop gave up on, a detached call, a late timer), and what they
// reach must still be there: the process-wide objects they use are held in one of these.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace veltrane::common {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Trivial: the exit registers nothing for it.
  ~NoDestructor() = default;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace veltrane::common
