// The tool-bar images of the automatic lesion segmentation window, compiled
// into the program as XPM images: 32 x 32 pixels, the select arrow 21 x 21.
#pragma once

#include <wx/bitmap.h>

namespace als_images {

enum ToolImage {
  Select,
  Windowing,
  Zoom,
  Axial,
  Coronal,
  Sagittal,
  FullScreen3D,
  Rendering,
  SequencesOnT2,
  // The brain mask and the lesion segmentation share this image.
  BrainMask,
  Unbias,
  BrainSegmentation
};

wxBitmap GetToolImage(ToolImage image);

}  // namespace als_images
