/* Shows two images of one geometry as one: an alpha blend of the two, or a
 * three-dimensional checkerboard whose tiles alternate between them.  Before
 * fusion each image is windowed into 0..255 by its own vtkImageClamp (the
 * default), or mapped to RGBA through a colour map, or passed unchanged.
 *
 * Input port 0 is repeatable: connection 0 is the first image, connection 1
 * the second.  The filter owns a small internal pipeline (clamps, colour
 * mappers, blend, checkerboard) wired by BuildPipeline; its output shares
 * the point data of the internal result.  Changing BlendAlpha only marks the
 * filter modified, so the next update re-runs the blend alone and reuses
 * the windowed images. */
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKIMAGEFUSE_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKIMAGEFUSE_H

#include <vtkImageAlgorithm.h>
#include <vtkSmartPointer.h>

class vtkAlgorithmOutput;
class vtkDataObject;
class vtkImageBlend;
class vtkImageCheckerboard;
class vtkImageClamp;
class vtkImageMapToColors;
class vtkLookupTable;

class vtkImageFuse : public vtkImageAlgorithm
{
public:
  static vtkImageFuse* New();
  vtkTypeMacro(vtkImageFuse, vtkImageAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;
  static const char* GetRevisionText() { return "vtkImageFuse $Revision: 1 $"; }

  /* Makes image (through a trivial producer) connection index of input
   * port 0, growing the connection count as needed (an empty connection for
   * a null image), then calls BuildPipeline. */
  void SetInput(int index, vtkDataObject* image);

  /* Replaces connection idx of port 0 by input; refuses, with a message and
   * the connection left as it was, an index outside the connections, a null
   * input and an input without a producer.  Does not rebuild the internal
   * pipeline. */
  virtual void ReplaceNthInputConnection(int idx, vtkAlgorithmOutput* input);

  /* 0: checkerboard; any other value: blend. */
  vtkGetMacro(FuseMode, int);
  vtkSetMacro(FuseMode, int);

  vtkGetMacro(UseClamp, int);
  virtual void UseClampOn();
  virtual void UseClampOff();

  /* Colour mapping takes precedence over clamping; the two never chain. */
  vtkGetMacro(UseColorMaps, int);
  virtual void UseColorMapsOn();
  virtual void UseColorMapsOff();

  /* Opacity of the second image in the blend (VTK's blend keeps it within
   * 0..1).  Always marks the filter modified. */
  void SetBlendAlpha(double alpha);
  vtkGetMacro(BlendAlpha, double);

  /* Checkerboard tiles per voxel along the axis with the fewest voxels. */
  vtkGetMacro(CheckerAlpha, double);
  /* Tiles per axis, recomputed by the information pass in checkerboard
   * mode. */
  vtkGetVector3Macro(NumberOfDivisions, int);

  /* The owned colour maps (grey and rainbow by default); callers may change
   * their entries or ranges. */
  virtual vtkLookupTable* GetColorMap1();
  virtual vtkLookupTable* GetColorMap2();

  /* Wires the internal filters to the current two images; with fewer than
   * two image inputs it changes nothing. */
  virtual void BuildPipeline();

protected:
  vtkImageFuse();
  ~vtkImageFuse() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  /* The internal filters share this filter's input producers, whose
   * consumer lists lead back here: reporting them lets VTK's collector free
   * the whole loop. */
  void ReportReferences(vtkGarbageCollector* collector) override;
  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  vtkSmartPointer<vtkImageCheckerboard> Checkerboard;
  vtkSmartPointer<vtkImageBlend> Blender;
  vtkSmartPointer<vtkImageClamp> Clamp1;
  vtkSmartPointer<vtkImageClamp> Clamp2;
  vtkSmartPointer<vtkImageMapToColors> ColorMapper1;
  vtkSmartPointer<vtkImageMapToColors> ColorMapper2;
  vtkSmartPointer<vtkLookupTable> ColorMap1;
  vtkSmartPointer<vtkLookupTable> ColorMap2;
  int UseClamp;
  int UseColorMaps;
  int FuseMode;
  double BlendAlpha;
  double CheckerAlpha;
  int NumberOfDivisions[3];

private:
  vtkImageFuse(const vtkImageFuse&) = delete;
  void operator=(const vtkImageFuse&) = delete;
};

#endif
