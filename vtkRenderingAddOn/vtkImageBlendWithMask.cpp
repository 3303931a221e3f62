/*
 * Blends label colours into a byte image in two stages. Before the split, RequestData checks the
 * table, the mask and the array types, then turns the lookup table into the per-label array
 * Labels; SkipDataPass stays true if a check fails. The superclass pass then hands pieces of the
 * output to ThreadedRequestData, which walks image, mask and output in step and gives each row to
 * BlendRow. The pieces share Labels and SkipDataPass and only read them, so both must be final
 * before the pass starts.
 */
#include "vtkRenderingAddOn/vtkImageBlendWithMask.h"

#include "vtkVisuManagement/vtkThreadedFilterSupport.h"

#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>

vtkObjectFactoryNewMacro(vtkImageBlendWithMask);

vtkCxxSetObjectMacro(vtkImageBlendWithMask, LookupTable, vtkLookupTable);

vtkImageBlendWithMask::vtkImageBlendWithMask()
{
  this->SetNumberOfInputPorts(2);
  // One piece per thread, the first reporting (vtkThreadedFilterSupport.h).
  this->SetEnableSMP(false);
}

vtkImageBlendWithMask::~vtkImageBlendWithMask()
{
  // Drops the reference that the setter macro took on the table.
  this->SetLookupTable(nullptr);
}

void vtkImageBlendWithMask::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  if (this->LookupTable)
  {
    os << indent << "LookupTable: \n";
    this->LookupTable->PrintSelf(os, indent.GetNextIndent());
  }
}

void vtkImageBlendWithMask::SetImageInput(vtkDataObject* image)
{
  // SetInputData attaches the data object itself, not the filter that made it, so updating this
  // filter re-runs nothing upstream of the data.
  this->SetInputData(0, image);
}

void vtkImageBlendWithMask::SetMaskInput(vtkDataObject* mask)
{
  this->SetInputData(1, mask);
}

int vtkImageBlendWithMask::FillInputPortInformation(int port, vtkInformation* info)
{
  if (!this->Superclass::FillInputPortInformation(port, info))
    return 0;
  // A missing mask is reported by the data pass with a message of its own.
  if (port == 1)
    info->Set(vtkAlgorithm::INPUT_IS_OPTIONAL(), 1);
  return 1;
}

int vtkImageBlendWithMask::RequestInformation(vtkInformation*, vtkInformationVector** inputVector,
                                              vtkInformationVector* outputVector)
{
  vtkInformation* imageInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* maskInfo = inputVector[1]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  int extent[6];
  imageInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent);
  // With no mask connected maskInfo is null, and the image's extent is passed on as it is.
  if (maskInfo && maskInfo->Has(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT()))
  {
    int maskExtent[6];
    maskInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), maskExtent);
    for (int axis = 0; axis < 3; ++axis)
    {
      // Image x 0..511 with mask x 100..600 gives 100..511. Inputs that do not meet, such as 0..9
      // and 20..29, give 20..9, which VTK takes as empty.
      extent[2 * axis] = std::max(extent[2 * axis], maskExtent[2 * axis]);
      extent[2 * axis + 1] = std::min(extent[2 * axis + 1], maskExtent[2 * axis + 1]);
    }
  }
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent, 6);
  return 1;
}

int vtkImageBlendWithMask::RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                                       vtkInformationVector* outputVector)
{
  // The checks run once, on the updating thread, before the data pass is
  // split: a refused input leaves the whole output zero.
  this->SkipDataPass = true;
  vtkImageData* image = vtkImageData::GetData(inputVector[0]);
  vtkImageData* mask = vtkImageData::GetData(inputVector[1]);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  int outExt[6];
  outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), outExt);
  // An empty piece has no voxels for the mask to cover, so it is exempt from the extent check
  // below.
  const bool emptyPiece = outExt[0] > outExt[1] || outExt[2] > outExt[3] || outExt[4] > outExt[5];

  const int outType = vtkImageData::GetScalarType(outInfo);
  if (!this->LookupTable)
  {
    vtkErrorMacro("LookupTable not set");
  }
  else if (!mask)
  {
    vtkErrorMacro("Mask is not set");
  }
  else if (!emptyPiece && [&] {
             // The mask must hold every voxel of the requested piece, since the kernel walks it
             // over the same extent: a mask of 0..99 is refused for a piece of 0..100. The branch
             // above has already ruled out a null mask.
             const int* m = mask->GetExtent();
             for (int axis = 0; axis < 3; ++axis)
               if (m[2 * axis] > outExt[2 * axis] || m[2 * axis + 1] < outExt[2 * axis + 1])
                 return true;
             return false;
           }())
  {
    vtkErrorMacro("Mask extent not large enough");
  }
  else if (!image || image->GetScalarType() != outType || image->GetScalarType() != VTK_UNSIGNED_CHAR ||
           (image->GetNumberOfScalarComponents() != 3 && image->GetNumberOfScalarComponents() != 4) ||
           mask->GetScalarType() != VTK_UNSIGNED_CHAR)
  {
    // The kernel reads every array as bytes: a mask of any other type would
    // tint the wrong voxels, so it is refused like a wrong image.
    vtkErrorMacro("Execute: image ScalarType ("
                  << (image ? image->GetScalarType() : -1) << ") must match out ScalarType ("
                  << outType << "), and mask scalar type (" << mask->GetScalarType()
                  << ") must be unsigned char." << "Number of input components: "
                  << (image ? image->GetNumberOfScalarComponents() : 0));
  }
  else
  {
    this->SkipDataPass = false;
    // Build as an image mapper would; a table whose entries were set one by
    // one is left as it is.
    this->LookupTable->Build();
    // The smaller of the declared size and the tuples actually stored, so that the index used
    // below stays inside the array.
    const vtkIdType entries = std::min<vtkIdType>(this->LookupTable->GetNumberOfTableValues(),
                                                  this->LookupTable->GetTable()->GetNumberOfTuples());
    for (int m = 0; m < 256; ++m)
    {
      double t[4] = {0, 0, 0, 0};
      // With 3 entries, label 7 reads entry 2. An empty table leaves t at zero, hence ca 0 and
      // keep 1, and the voxel keeps its colour.
      if (entries > 0)
        this->LookupTable->GetTableValue(std::min<vtkIdType>(m, entries - 1), t);
      // The alpha channel (k = 3) is weighted by itself in the same way: alpha 0.2 gives 51 * 0.2
      // = 10.2, so an RGBA voxel of alpha 255 ends at 10.2 + 204, cut to 214.
      for (int k = 0; k < 4; ++k)
        this->Labels[m].ca[k] = std::floor(255.0 * t[k]) * t[3];
      this->Labels[m].keep = 1.0 - t[3];
    }
  }

  // The refusals above do not return early, so image can still be null here.
  const int voxelBytes = image ? image->GetNumberOfScalarComponents() : 1;
  auto superclassPass = [&] { return this->Superclass::RequestData(request, inputVector, outputVector); };
  return lumivex::runThreadedDataPass(this->NumberOfThreads, outputVector, voxelBytes, this->SkipDataPass,
                                      superclassPass);
}

namespace
{
/* One row of C-component voxels: label 0 copies the image, label m gives
 * floor(c_k a + i_k (1 - a)) with c_k a precomputed (the same product). */
template <int C>
void BlendRow(const unsigned char* in, const unsigned char* m, int M, unsigned char* out, int nx,
              const vtkImageBlendWithMask::LabelColor* labels)
{
  for (int x = 0; x < nx; ++x, in += C, m += M, out += C)
  {
    const unsigned char label = *m;
    if (label == 0)
    {
      for (int k = 0; k < C; ++k)
        out[k] = in[k];
      continue;
    }
    const vtkImageBlendWithMask::LabelColor& color = labels[label];
    // Red 1 at alpha 0.2 has ca 51 and keep 0.8, so an input of 101 gives 51 + 80.8, cut to 131.
    // The two weights add up to 1, which keeps the sum within a byte.
    for (int k = 0; k < C; ++k)
      out[k] = static_cast<unsigned char>(color.ca[k] + in[k] * color.keep);
  }
}
} // namespace

void vtkImageBlendWithMask::ThreadedRequestData(vtkInformation*, vtkInformationVector**,
                                                vtkInformationVector*, vtkImageData*** inData,
                                                vtkImageData** outData, int outExt[6], int threadId)
{
  // Must come before inData is read: after a refusal the mask may be absent.
  if (this->SkipDataPass)
    return;
  vtkImageData* image = inData[0][0];
  vtkImageData* mask = inData[1][0];
  vtkImageData* output = outData[0];
  if (outExt[0] > outExt[1] || outExt[2] > outExt[3] || outExt[4] > outExt[5])
    return;

  const unsigned char* in = static_cast<const unsigned char*>(image->GetScalarPointerForExtent(outExt));
  const unsigned char* m = static_cast<const unsigned char*>(mask->GetScalarPointerForExtent(outExt));
  unsigned char* out = static_cast<unsigned char*>(output->GetScalarPointerForExtent(outExt));
  const int C = output->GetNumberOfScalarComponents();
  const int M = mask->GetNumberOfScalarComponents();

  vtkIdType inIncY, inIncZ, maskIncY, maskIncZ, outIncY, outIncZ, unused;
  // These are the elements to skip from the end of a row or slice of the piece to the start of the
  // next. A one-component mask 512 wide, walked over x 0..255, has a row skip of 256.
  image->GetContinuousIncrements(outExt, unused, inIncY, inIncZ);
  mask->GetContinuousIncrements(outExt, unused, maskIncY, maskIncZ);
  output->GetContinuousIncrements(outExt, unused, outIncY, outIncZ);

  const int nx = outExt[1] - outExt[0] + 1;
  const int rows = outExt[3] - outExt[2] + 1;
  const int slices = outExt[5] - outExt[4] + 1;
  // Spaces the reports to at most about 50: 512 rows in one slice give 11, so one report every 11
  // rows. The + 1 keeps the modulo below from dividing by zero when there are fewer than 50 rows.
  const unsigned long target = static_cast<unsigned long>(rows) * slices / 50 + 1;
  unsigned long count = 0;
  const auto blendRow = C == 3 ? &BlendRow<3> : &BlendRow<4>;

  for (int z = 0; z < slices && !this->AbortExecute; ++z)
  {
    for (int y = 0; y < rows; ++y)
    {
      // Leaves the row loop; the slice loop's own test then ends the piece, with the remaining
      // rows not blended.
      if (this->AbortExecute)
        break;
      if (threadId == 0)
      {
        if (count % target == 0)
          this->UpdateProgress(count / (50.0 * target));
        ++count;
      }
      blendRow(in, m, M, out, nx, this->Labels);
      in += nx * C + inIncY;
      m += nx * M + maskIncY;
      out += nx * C + outIncY;
    }
    in += inIncZ;
    // The row skip was already added after the last row, so the slice skip alone reaches the next
    // slice.
    m += maskIncZ;
    out += outIncZ;
  }
}
