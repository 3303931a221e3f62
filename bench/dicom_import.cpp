// A whole exam from a DICOM folder to database files along the import's
// non-interactive path (scan, build every volume, carry it to VTK, cast to
// unsigned 16-bit, write gzipped Kestrane), beside "dcm2niix -z y" on the
// same folder in the same run.  The exam: 5 series of 60 slices of
// 256 x 256, written once into /tmp.
//   ./build/bench/bench_dicom_import --benchmark_counters_tabular=true

#include "itkAddOn/itkGDCMImporter.h"
#include "itkAddOn/tests/DicomFixtures.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vtkDataManagement/ItkVtkImageBridge.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace
{

// Builds one synthetic exam on disk and times two converters over it, reporting wall time and the
// number of volumes each produced. ExamFolder creates the input under this root on first use and
// returns the same path to both benchmarks. Their outputs go to sibling folders of the exam, so
// each can wipe its own results on every iteration without touching the shared input.
const std::string kRoot = "/tmp/lumivex-bench-dicom-import";
const int         kSeries = 5, kSlices = 60, kSize = 256;

const std::string &
ExamFolder()
{
  static const std::string folder = [] {
    const std::string dicom = kRoot + "/exam";
    const std::string done = dicom + "/.complete";
    // The marker is written after the last slice, so an interrupted run leaves none and the folder
    // is rebuilt from scratch. Only its existence is checked: after changing the slices or the
    // constants, delete the folder to get a new exam.
    if (!std::filesystem::exists(done))
    {
      std::filesystem::remove_all(dicom);
      std::filesystem::create_directories(dicom);
      for (int s = 0; s < kSeries; ++s)
        for (int i = 0; i < kSlices; ++i)
        {
          dicom_fixture::Slice slice;
          slice.text[{ 0x0020, 0x000E }] = "1.2.826.0.9." + std::to_string(s + 1);
          slice.text[{ 0x0008, 0x0021 }] = "20070305";
          slice.text[{ 0x0008, 0x0060 }] = "MR";
          slice.text[{ 0x0018, 0x0024 }] = "seq" + std::to_string(s);
          slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
          slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
          // With the identity orientation above, the slice normal is z, so slices lie 1 mm apart.
          slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(i);
          slice.text[{ 0x0028, 0x0030 }] = "0.9\\0.9";
          slice.rows = kSize;
          slice.columns = kSize;
          // Bases never repeat across the exam because i stays below 100: series 2, slice 7 gives
          // 207, and series 3 starts at 300.
          slice.pixelBase = 100 * s + i;
          dicom_fixture::WriteSlice(dicom + "/s" + std::to_string(s) + "_" + std::to_string(i) + ".dcm", slice);
        }
      std::ofstream(done) << "ok";
    }
    return dicom;
  }();
  return folder;
}

void
BM_LumivexExamToDatabase(benchmark::State &state)
{
  const std::string folder = ExamFolder();
  const std::string database = kRoot + "/db/";
  int               stored = 0;
  for (auto _ : state)
  {
    // The wipe is inside the timed loop, as it is in the dcm2niix benchmark.
    std::filesystem::remove_all(database);
    std::filesystem::create_directories(database + "P01/20070305");
    auto importer = itk::GDCMImporter::New();
    importer->SetInputDirectory(folder);
    importer->Scan();
    importer->UpdateVolumes();
    stored = 0;
    for (const auto &volume : importer->GetDICOMVolumeList())
    {
      vtkSmartPointer<vtkImageData> image = lumivex::ToVTKImage<itk::DICOMVolume::ImageType>(volume->GetImage());
      tarn::VTKImageDataToKestrane converter;
      converter.SetInput(image);
      converter.Update();
      // The unique_ptr owns the converter's output, so each volume is freed before the next is
      // converted.
      std::unique_ptr<vox::Kestrane> kestrane(converter.GetOutput());
      kestrane->convertType(vox::WT_UNSIGNED_SHORT);
      const std::string name = database + "P01/20070305/P01_20070305_" + std::to_string(stored++) + ".kes.gz";
      kestrane->write(name.c_str());
    }
    importer->ReleaseImages();
  }
  state.counters["volumes"] = stored;
}
// Wall time is needed for the comparison, as dcm2niix works in a child process whose CPU time is
// not charged to this thread.
BENCHMARK(BM_LumivexExamToDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void
BM_Dcm2niixGzip(benchmark::State &state)
{
  const std::string folder = ExamFolder();
  const std::string out = kRoot + "/dcm2niix";
  if (!dicom_fixture::HaveTool("dcm2niix"))
  {
    state.SkipWithError("dcm2niix is not installed");
    // Returning here also avoids listing an output folder that may not exist.
    return;
  }
  for (auto _ : state)
  {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string command = "dcm2niix -z y -o " + out + " " + folder + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("dcm2niix failed");
  }
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(out))
    files += entry.path().extension() == ".gz";
  state.counters["volumes"] = files;
}
BENCHMARK(BM_Dcm2niixGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
