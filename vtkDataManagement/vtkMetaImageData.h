// The image form of vtkMetaDataSet: its dataset is a vtkImageData, read from
// and written to every image file format ITK's image IO layer knows (and
// Kestrane files once itk::KestraneImageIOFactory is registered), and
// converted to and from ITK images.
//
// The image leaves for ITK through float: GetItkFloatImage builds a float
// image once and caches it until the held image changes, and a typed image
// holds each value taken to float and then saturated to the type's range
// (NaN becomes 0), cast from the cached float image when there is one, in
// one pass from the held image otherwise.  Integers beyond 2^24 in
// magnitude and doubles thus keep a float's precision on the way.
//
// The member templates exist for unsigned char, char, unsigned short, short,
// unsigned int (also uint32_t), int (also int32_t), float and double.
#ifndef VTKDATAMANAGEMENT_VTKMETAIMAGEDATA_H
#define VTKDATAMANAGEMENT_VTKMETAIMAGEDATA_H

#include "vtkDataManagement/vtkMetaDataSet.h"

#include <itkImage.h>
#include <itkMetaDataDictionary.h>

#include <memory>

class vtkImageData;

namespace lumivex {
class OutsideImageFile;
template <typename TImage>
class VTKImageToITKImage;
}

class vtkMetaImageData : public vtkMetaDataSet {
public:
  static vtkMetaImageData* New();
  vtkTypeMacro(vtkMetaImageData, vtkMetaDataSet)

  static constexpr const char* Revision = "vtkMetaImageData $Revision: 800 $\n";
  static void CollectRevisions(std::ostream& os)
  {
    vtkMetaDataSet::CollectRevisions(os);
    os << Revision;
  }

  template <typename T>
  using ImageType = itk::Image<T, 3>;
  using FloatImageType = ImageType<float>;

  // Connects the held image to the converter; the actors are kept.
  void Initialize() override;
  // Also forgets the cached float image when the held image is replaced.
  void SetDataSet(vtkDataSet* dataset) override;
  const char* GetDataSetType() override { return "ImageData"; }
  // Also copies the source's image dictionary when it is an image dataset.
  void CopyInformation(vtkMetaDataSet* source) override;
  void ConnectConverter() override;

  // Reads the image of any file ITK reads: RGB and RGBA files through VTK's
  // PNG, JPEG or TIFF reader (three or four components), every other one as
  // a one-component image of the file's component type (64-bit integers as
  // 32-bit).  FilePath becomes fileName.  Throws 20002 when the file cannot
  // be read, leaving the held image and FilePath as they were.
  void Read(const char* fileName) override;
  // Writes the held image through ITK as an image of its scalar type (64-bit
  // integers as 32-bit, types without an instance as float), with the
  // identity direction of the database's axes (x towards the patient's
  // left, y towards the back, z upwards); ".hdr" is appended to a name whose final component has
  // no dot.  An existing file is replaced only once the new one is complete.
  // FilePath becomes fileName.  Throws 40000 without an image or when the
  // conversion fails, 20002 when ITK cannot write.
  void Write(const char* fileName) override;

  virtual void ReadVtkImage(const char* fileName);
  vtkGetMacro(ComponentType, vtkTypeUInt32);
  vtkSetMacro(ComponentType, vtkTypeUInt32);

  // The held dataset when it is an image, else none.
  vtkImageData* GetImageData();
  itk::MetaDataDictionary GetImageDictionary() const { return ImageDictionary; }
  void SetImageDictionary(const itk::MetaDataDictionary& dictionary) { ImageDictionary = dictionary; }

  // The held image as a float ITK image, shared with the caller and valid on
  // its own; none without an image or when the conversion fails ("error
  // when converting" reported).  One component per voxel only.
  FloatImageType::Pointer GetItkFloatImage();
  // The held image as a new ITK image of T; false, output unchanged, when
  // there is no image or it cannot be converted.  Never throws.
  template <typename T>
  bool GetItkImage(itk::SmartPointer<ImageType<T>>& output);
  // A VTK copy of image (size, spacing, origin, values) becomes the held
  // image.  ITK's exceptions pass to the caller.
  template <typename T>
  void SetItkImage(ImageType<T>* image);

  // Reads the file as an image of T through the guarded read of outside
  // files (lumivex::OutsideImageFile); ReadPrepared reads a file already
  // checked.  Throws 20002 when the file cannot be read.
  template <typename T>
  void ReadTyped(const char* fileName);
  template <typename T>
  void ReadPrepared(lumivex::OutsideImageFile& file);
  template <typename T>
  void WriteTyped(const char* fileName);

protected:
  vtkMetaImageData();
  ~vtkMetaImageData() override;

  // Holds image itself, without the copy SetDataSet makes: for images that
  // nobody else holds.
  void HoldImage(vtkImageData* image);

  vtkTypeUInt32 ComponentType = 0;
  FloatImageType::Pointer ItkFloatImage;
  vtkMTimeType ItkFloatImageTime = 0;  // the held image's time when cached
  std::unique_ptr<lumivex::VTKImageToITKImage<FloatImageType>> Converter;
  itk::MetaDataDictionary ImageDictionary;

private:
  vtkMetaImageData(const vtkMetaImageData&) = delete;
  void operator=(const vtkMetaImageData&) = delete;
};

#endif
