/* Tints a colour image with a label mask: a voxel whose label is 0 keeps its
 * colour, any other voxel is blended with its label's colour in a lookup
 * table, weighted by that colour's alpha.  Port 0 takes the image (unsigned
 * char, RGB or RGBA), port 1 the mask (unsigned char; its first component is
 * the label).  The output covers the intersection of the two inputs' whole
 * extents, with the image's scalar type and components.
 *
 * The data pass runs on VTK's worker threads, one piece of the output per
 * thread; the first thread reports progress. */
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKIMAGEBLENDWITHMASK_H
#define LUMIVEX_VTKRENDERINGADDON_VTKIMAGEBLENDWITHMASK_H

#include <vtkLookupTable.h>
#include <vtkThreadedImageAlgorithm.h>

class vtkDataObject;

class vtkImageBlendWithMask : public vtkThreadedImageAlgorithm
{
public:
  static vtkImageBlendWithMask* New();
  vtkTypeMacro(vtkImageBlendWithMask, vtkThreadedImageAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;
  static const char* GetRevisionText() { return "vtkImageBlendWithMask $Revision: 477 $"; }

  /* Colour and alpha of each mask label, entry n for label n; a label past
   * the last entry takes the last entry. */
  virtual void SetLookupTable(vtkLookupTable* table);
  vtkGetObjectMacro(LookupTable, vtkLookupTable);

  /* Connect an image (port 0) or a mask (port 1); null clears the port. */
  virtual void SetImageInput(vtkDataObject* image);
  virtual void SetMaskInput(vtkDataObject* mask);

protected:
  vtkImageBlendWithMask();
  ~vtkImageBlendWithMask() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  void ThreadedRequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*,
                           vtkImageData*** inData, vtkImageData** outData, int outExt[6],
                           int threadId) override;

  vtkLookupTable* LookupTable = nullptr;

public:
  /* Per label m (0..255), read from the table once per execution: the
   * colour bytes floor(255 t_k) times the alpha a, and 1 - a. */
  struct LabelColor
  {
    double ca[4];
    double keep;
  };

private:
  LabelColor Labels[256];
  bool SkipDataPass = false;

  vtkImageBlendWithMask(const vtkImageBlendWithMask&) = delete;
  void operator=(const vtkImageBlendWithMask&) = delete;
};

#endif
