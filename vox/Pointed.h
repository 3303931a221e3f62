// Watched objects: a Pointed<T> keeps a list of pointer objects registered
// on it and tells each of them when it is destroyed, so that a holder of a
// pointer can learn that the object is gone instead of reading freed memory.
#ifndef VOX_POINTED_H
#define VOX_POINTED_H

#include <list>

namespace vox {

template <class T> class Pointed;

// A pointer to a watched object.  When the object is destroyed, `released`
// is set, notify() is called and `object` becomes null.
template <class T> class WatchPointer {
public:
  WatchPointer() = default;
  WatchPointer(const WatchPointer&) = delete;
  WatchPointer& operator=(const WatchPointer&) = delete;
  virtual ~WatchPointer() = default;
  virtual void notify() {}

  T* object = nullptr;
  bool released = false;
};

template <class T> class Pointed {
public:
  Pointed() = default;
  // A copy is a new object: nothing watches it yet.
  Pointed(const Pointed&) {}
  Pointed& operator=(const Pointed&) { return *this; }

  virtual ~Pointed()
  {
    while (!pointers.empty()) {
      WatchPointer<T>* pointer = pointers.front();
      pointers.pop_front();
      pointer->released = true;
      pointer->notify();
      pointer->object = nullptr;
    }
  }

  void attach(WatchPointer<T>* pointer, T* object)
  {
    pointer->object = object;
    pointer->released = false;
    pointers.push_back(pointer);
  }
  void detach(WatchPointer<T>* pointer)
  {
    pointers.remove(pointer);
  }

  std::list<WatchPointer<T>*> pointers;
};

}  // namespace vox

#endif
