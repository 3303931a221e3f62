// An override registered with VTK's object factory for a class: New of a
// class that asks the factory first then makes the override's instance.
#ifndef LUMIVEX_VTKRENDERINGADDON_TESTS_FACTORYOVERRIDE_H
#define LUMIVEX_VTKRENDERINGADDON_TESTS_FACTORYOVERRIDE_H

#include <vtkObjectFactory.h>
#include <vtkSmartPointer.h>
#include <vtkVersionMacros.h>

namespace factorytest
{
// An instance of T made by the factory, and how many were made.
template <typename T>
class Made : public T
{
public:
  static vtkObject* Create()
  {
    auto* object = new Made;
    object->InitializeObjectBase();
    ++Count;
    return object;
  }
  static inline int Count = 0;
};

class Overrides : public vtkObjectFactory
{
public:
  static Overrides* New()
  {
    auto* factory = new Overrides;
    factory->InitializeObjectBase();
    return factory;
  }
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "test overrides"; }
  template <typename T>
  void Add(const char* className)
  {
    this->RegisterOverride(className, "test override", "made by the test", 1, &Made<T>::Create);
  }
};

// Registered while it lives.
struct Registered
{
  Registered() { vtkObjectFactory::RegisterFactory(factory); }
  ~Registered() { vtkObjectFactory::UnRegisterFactory(factory); }
  vtkSmartPointer<Overrides> factory = vtkSmartPointer<Overrides>::Take(Overrides::New());
};

// Whether T::New asks the factory: true when it gives the override's
// instance.
template <typename T>
bool newAsksTheFactory(Registered& registered, const char* className)
{
  registered.factory->Add<T>(className);
  const int before = Made<T>::Count;
  vtkSmartPointer<T> object = vtkSmartPointer<T>::Take(T::New());
  return Made<T>::Count == before + 1 && dynamic_cast<Made<T>*>(object.GetPointer()) != nullptr;
}
} // namespace factorytest

#endif
