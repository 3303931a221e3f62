/* Maps an image through a lookup table as vtkImageMapToColors does, byte for
 * byte, faster for images of integer values.  The colour of every value
 * between the smallest and the largest value of the input array (its cached
 * range) is asked of the table once, through the table's own mapping, and
 * kept; each voxel then copies its value's colour.  The kept colours are
 * asked again only when the table (its colours or its range), the output
 * format or the scalar type changed, or the array's range grew past them.
 * A voxel whose value lies outside them (the array written without being
 * marked modified) is asked of the table alone.
 *
 * Other inputs (floating point, 64-bit integers, more than one component,
 * a span of values larger than both the extent it maps and 65536, no
 * table) take vtkImageMapToColors' own path. */
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKIMAGEMAPTOCOLORSBYVALUE_H
#define LUMIVEX_VTKRENDERINGADDON_VTKIMAGEMAPTOCOLORSBYVALUE_H

#include <vtkImageMapToColors.h>

#include <vector>

class vtkImageMapToColorsByValue : public vtkImageMapToColors
{
public:
  static vtkImageMapToColorsByValue* New();
  vtkTypeMacro(vtkImageMapToColorsByValue, vtkImageMapToColors)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /* How many times the colours of the values were asked of the table. */
  int GetNumberOfColourRefills() const { return this->ColourRefills; }

protected:
  vtkImageMapToColorsByValue();
  ~vtkImageMapToColorsByValue() override;

  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;
  void ThreadedRequestData(vtkInformation* request, vtkInformationVector** inputVector,
                           vtkInformationVector* outputVector, vtkImageData*** inData,
                           vtkImageData** outData, int outExt[6], int id) override;

private:
  vtkImageMapToColorsByValue(const vtkImageMapToColorsByValue&) = delete;
  void operator=(const vtkImageMapToColorsByValue&) = delete;

  /* Fills the colours of [low, high] for the current table and format
   * unless the kept ones already cover them. */
  void KeepColours(int scalarType, long long low, long long high);

  // The kept colours: entry v - ColoursLow for value v, OutputComponents
  // bytes each; valid for the table at TableTime.
  std::vector<unsigned char> Colours;
  long long ColoursLow = 0;
  long long ColoursHigh = -1;
  int ColoursScalarType = -1;
  int ColoursFormat = -1;
  vtkScalarsToColors* ColoursTable = nullptr;
  vtkMTimeType ColoursTableTime = 0;
  // Whether the running update maps through the kept colours.
  bool UseColours = false;
  int ColourRefills = 0;
};

#endif
