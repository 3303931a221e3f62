/*
 * Offers KestraneImageIO to ITK as an override for itkImageIOBase. RegisterOneFactory searches the
 * registered factories first, so repeated calls add one entry.
 */
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIO.h"

#include <itkCreateObjectFunction.h>
#include <itkVersion.h>

#include <mutex>

namespace itk
{

KestraneImageIOFactory::KestraneImageIOFactory()
{
  // The true enables the override at once.
  this->RegisterOverride("itkImageIOBase", "tarnKestraneImageIO", "Kestrane Image IO", true,
                         CreateObjectFunction<KestraneImageIO>::New());
}

KestraneImageIOFactory::~KestraneImageIOFactory() = default;

const char *
KestraneImageIOFactory::GetITKSourceVersion() const
{
  return ITK_SOURCE_VERSION;
}

const char *
KestraneImageIOFactory::GetDescription() const
{
  return "Kestrane ImageIO Factory, allows the loading of Kestrane images into insight";
}

void
KestraneImageIOFactory::RegisterOneFactory()
{
  // Search and registration must be one step: without the lock two threads could both find nothing
  // and register twice.
  static std::mutex           registering;
  std::lock_guard<std::mutex> lock(registering);
  for (ObjectFactoryBase * factory : ObjectFactoryBase::GetRegisteredFactories())
    if (dynamic_cast<KestraneImageIOFactory *>(factory) != nullptr)
      return;
  ObjectFactoryBase::RegisterFactory(KestraneImageIOFactory::New());
}

} // namespace itk
