#ifndef LUMIVEX_ITKIMAGEIO_KESTRANEIMAGEIOFACTORY_H
#define LUMIVEX_ITKIMAGEIO_KESTRANEIMAGEIOFACTORY_H

// Makes ITK's object factory offer KestraneImageIO to every image file
// reader and writer.

#include <itkObjectFactoryBase.h>

namespace itk
{

class KestraneImageIOFactory : public ObjectFactoryBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(KestraneImageIOFactory);

  using Self = KestraneImageIOFactory;
  using Superclass = ObjectFactoryBase;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  const char * GetITKSourceVersion() const override;
  const char * GetDescription() const override;

  itkFactorylessNewMacro(Self);
  itkTypeMacro(KestraneImageIOFactory, ObjectFactoryBase);

  // Registers a factory with ITK's object factory unless one is registered
  // already: callers may ask as often as they like, readers consult the IO
  // once.
  static void RegisterOneFactory();

protected:
  KestraneImageIOFactory();
  ~KestraneImageIOFactory() override;
};

} // namespace itk

#endif
