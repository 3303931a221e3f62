#ifndef LUMIVEX_ITKIMAGEIO_KESTRANEIMAGEIO_H
#define LUMIVEX_ITKIMAGEIO_KESTRANEIMAGEIO_H

// Kestrane image files (".kes", ".kes.gz") read and written through ITK's
// image IO layer.  This is a reader and writer of its own, independent of the
// image-file library: it reads through zlib's gzip file functions (plain and
// compressed files alike) and writes compressed for ".kes.gz", plain for
// ".kes".
//
// What it keeps of a header: sizes, number of components, word type, byte
// order, voxel sizes (spacing) and translation (origin).  The rotation, the
// offsets and the header comments are not read, and the writer writes the
// single comment "#GEOMETRY=CARTESIAN".  ZDIM 1 gives a two-dimensional ITK
// image.

#include <itkImageIOBase.h>

#include <string>
#include <typeinfo>

struct gzFile_s;

namespace itk
{

class KestraneImageIO : public ImageIOBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(KestraneImageIO);

  using Self = KestraneImageIO;
  using Superclass = ImageIOBase;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self)
  itkTypeMacro(KestraneImageIO, ImageIOBase);

  // True when a complete header (whole 256-byte blocks up to the one ending
  // in "##}\n") could be read; keeps it for ReadImageInformation.  A name that
  // does not open is tried once more: with ".gz" appended, or for a
  // ".kes.gz" name, without that extension.  Never throws.
  bool CanReadFile(const char * fileName) override;
  void ReadImageInformation() override;
  void Read(void * buffer) override;

  // True for a name ending ".kes.gz" or ".kes".  Never throws.
  bool CanWriteFile(const char * fileName) override;
  void WriteImageInformation() override {}
  void Write(const void * buffer) override;

  bool SupportsDimension(unsigned long dimension) override { return dimension >= 1 && dimension <= 3; }

  // Run-time type of one component of the current component type.  (ITK's
  // own GetPixelType() names the pixel kind, SCALAR, RGB, ..., hence the
  // name.)  Throws for a component type outside UCHAR .. DOUBLE.
  virtual const std::type_info & GetComponentElementTypeInfo() const;

  // The extension this IO recognises in a name: ".kes", ".kes.gz" or
  // something else (the last 4 characters, or nothing for a short name).
  static std::string Extension(const std::string & fileName);

protected:
  KestraneImageIO();
  ~KestraneImageIO() override;
  void PrintSelf(std::ostream & os, Indent indent) const override;

private:
  class FileCloser;

  // Opens name for reading, through zlib, into m_File.
  bool OpenForReading(const std::string & name);
  // The name the kept header came from, when the current file name is the
  // one CanReadFile was given (the file may have opened under another name).
  std::string FileToRead() const;

  gzFile_s *   m_File = nullptr;
  unsigned int m_HeaderBlocks = 1;
  std::string  m_KestraneHeader;
  std::string  m_HeaderRequestedName; // argument of the CanReadFile that kept the header
  std::string  m_HeaderOpenedName;    // name under which it opened
  long long    m_PlainFileBytes = -1; // size of that file when plain, -1 when compressed
};

} // namespace itk

#endif
