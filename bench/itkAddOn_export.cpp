// The DICOM slice writer beside ITK's own series writer, in one run: a
// 256 x 256 x 150 volume of signed 16-bit voxels written as 150 DICOM files
// by itk::GDCMExporter, and by itk::ImageSeriesWriter with GDCMImageIO given
// the same per-slice position and instance number.
//   ./build/bench/bench_itkAddOn_export --benchmark_counters_tabular=true

#include "itkAddOn/itkGDCMExporter.h"

#include <benchmark/benchmark.h>

#include <itkGDCMImageIO.h>
#include <itkImageSeriesWriter.h>
#include <itkMetaDataObject.h>
#include <itkNumericSeriesFileNames.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using ImageType = itk::GDCMExporter::ImageType;
using SliceType = itk::GDCMExporter::SliceType;

// Both benchmarks write below this folder, each in a subfolder of its own, and nothing here
// removes the files afterwards.
const std::string kRoot = "/tmp/lumivex-bench-export";

ImageType::Pointer
Volume()
{
  static ImageType::Pointer image;
  // Built on the first call and then shared, so the filling stays out of both timings and both
  // writers get the same voxels.
  if (!image)
  {
    image = ImageType::New();
    ImageType::SizeType size = { { 256, 256, 150 } };
    image->SetRegions(size);
    image->Allocate();
    const double spacing[3] = { 0.9, 0.9, 1.2 };
    const double origin[3] = { -115, -120, 30.5 };
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    short *buffer = image->GetBufferPointer();
    // The product is shifted and reduced to 0..3999, then 500 is taken off, which gives
    // -500..3499. For i = 1, 2654435761 >> 20 is 2531, so the voxel is 2031. The arithmetic is
    // unsigned: a remainder below 500 wraps, and the cast to short brings back the negative value.
    for (std::size_t i = 0, n = image->GetLargestPossibleRegion().GetNumberOfPixels(); i < n; ++i)
      buffer[i] = static_cast<short>((i * 2654435761u >> 20) % 4000 - 500);
    itk::EncapsulateMetaData<std::string>(image->GetMetaDataDictionary(), "0010|0010", "Bench^Patient");
    itk::EncapsulateMetaData<std::string>(image->GetMetaDataDictionary(), "0008|0060", "MR");
  }
  return image;
}

// mkdir makes one level at a time, so the root has to come first. Its result is ignored, as a
// folder left by an earlier run is the normal case.
std::string
Folder(const char *name)
{
  ::mkdir(kRoot.c_str(), 0777);
  const std::string folder = kRoot + "/" + name;
  ::mkdir(folder.c_str(), 0777);
  return folder;
}

void
BM_GDCMExporter(benchmark::State &state)
{
  ImageType::Pointer image = Volume();
  const std::string  folder = Folder("lumivex");
  for (auto _ : state)
  {
    // A new exporter per pass holds this one volume; adding to a kept one could pile up volumes
    // from pass to pass.
    itk::GDCMExporter::Pointer exporter = itk::GDCMExporter::New();
    exporter->SetOutputDirectory(folder);
    exporter->AddVolume(image);
    if (exporter->Write() != 0)
      state.SkipWithError("slices failed");
  }
  // The rate divides the slices of all passes by the measured time: 10 passes in 2 s give 750
  // slices/s.
  state.counters["slices/s"] = benchmark::Counter(150.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GDCMExporter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void
BM_ItkImageSeriesWriter(benchmark::State &state)
{
  ImageType::Pointer image = Volume();
  const std::string  folder = Folder("itk");
  for (auto _ : state)
  {
    using WriterType = itk::ImageSeriesWriter<ImageType, SliceType>;
    itk::NumericSeriesFileNames::Pointer names = itk::NumericSeriesFileNames::New();
    // Indices 1 to 150 give IMG_1.dcm to IMG_150.dcm, one name per slice; the series writer throws
    // if the counts differ.
    names->SetStartIndex(1);
    names->SetEndIndex(150);
    names->SetSeriesFormat(folder + "/IMG_%d.dcm");
    // The same attributes per slice as the exporter writes.
    WriterType::DictionaryArrayType dictionaries;
    // The dictionary array holds plain pointers into this vector. It gets its full size here and
    // must neither grow nor go away before Update() has run.
    std::vector<itk::MetaDataDictionary> storage(150, image->GetMetaDataDictionary());
    for (unsigned int z = 0; z < 150; ++z)
    {
      itk::EncapsulateMetaData<std::string>(storage[z], "0020|0032",
                                            itk::GDCMExporter::SlicePosition(image, z));
      // Instance numbers count from 1, so slice z = 0 gets "1" and lands in IMG_1.dcm.
      itk::EncapsulateMetaData<std::string>(storage[z], "0020|0013", std::to_string(z + 1));
      dictionaries.push_back(&storage[z]);
    }
    WriterType::Pointer writer = WriterType::New();
    writer->SetInput(image);
    writer->SetImageIO(itk::GDCMImageIO::New());
    writer->SetFileNames(names->GetFileNames());
    writer->SetMetaDataDictionaryArray(&dictionaries);
    writer->Update();
  }
  state.counters["slices/s"] = benchmark::Counter(150.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ItkImageSeriesWriter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
