// The DICOM import beside the reference tools of the same job, in one run:
// - the folder scan (headers only) of a 12 x 150-slice tree with junk files,
//   and of a 10,000-file tree, beside "dcm2niix -b o" and "gdcmscanner -r"
//   with the six grouping tags;
// - building every volume and saving them all beside "dcm2niix -z n".
// The tools run as child processes; their peak memory comes from GNU time
// when it is installed.  Each benchmark reports the series it found, so the
// counts can be compared.
//   ./build/bench/bench_itkAddOn_dicom --benchmark_counters_tabular=true

#include "itkAddOn/itkGDCMImporter.h"

#include <benchmark/benchmark.h>

#include <gdcmDataElement.h>
#include <gdcmDataSet.h>
#include <gdcmFile.h>
#include <gdcmTransferSyntax.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Generates synthetic DICOM trees under one folder in /tmp, then times the importer and external
// tools on them. Trees are kept between runs, and a marker file tells whether one is complete. The
// importer runs in this process, so its memory is read from the heap and from the process's peak;
// tools run through the shell in RunTool, which empties the output folder, checks the exit status
// and counts the files produced. Because the process's peak never falls, the order of registration
// at the end matters.
const std::string kRoot = "/tmp/lumivex-bench-dicom";

// Sets a text element, replacing one with the same tag.
void
Put(gdcm::DataSet &ds, uint16_t group, uint16_t element, gdcm::VR vr, std::string value)
{
  // DICOM values must have an even length: UIDs are filled with a NUL, other text with a space.
  // "1" becomes "1 ", while "MR" stays as it is.
  if (value.size() % 2 == 1)
    value += vr == gdcm::VR::UI ? '\0' : ' ';
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(vr);
  de.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
  ds.Replace(de);
}

void
PutUS(gdcm::DataSet &ds, uint16_t group, uint16_t element, uint16_t v)
{
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(gdcm::VR::US);
  // Stores the two bytes in the host's order, which matches the little-endian transfer syntax set
  // in MakeTree only on a little-endian machine.
  de.SetByteValue(reinterpret_cast<const char *>(&v), 2);
  ds.Replace(de);
}

bool
Exists(const std::string &path)
{
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A tree of series x slices MR slices of size x size, plus junk files;
// written once and kept between runs.
std::string
MakeTree(const std::string &name, int series, int slices, int size, int junk)
{
  const std::string folder = kRoot + "/" + name;
  // The marker is looked up by name alone, so after changing the sizes or the contents, delete the
  // folder or the old tree is used again.
  if (Exists(folder + "/done"))
    return folder;
  // Without the marker the tree may be half written, so it is started afresh; -p also creates the
  // root folder.
  std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
  gdcm::UIDGenerator   uid;
  std::vector<int16_t> pixels(std::size_t(size) * size);
  for (int s = 0; s < series; ++s)
  {
    const std::string sub = folder + "/series" + std::to_string(s);
    ::mkdir(sub.c_str(), 0777);
    // Drawn once per series and shared by its slices, which is what groups them; the instance UID
    // below is drawn anew for each file.
    const std::string seriesUid = uid.Generate();
    const std::string studyUid = "1.2.826.0.1.3680043.2.1125.1";
    for (int z = 0; z < slices; ++z)
    {
      gdcm::Writer   writer;
      gdcm::DataSet &ds = writer.GetFile().GetDataSet();
      Put(ds, 0x0008, 0x0016, gdcm::VR::UI, "1.2.840.10008.5.1.4.1.1.4");
      Put(ds, 0x0008, 0x0018, gdcm::VR::UI, uid.Generate());
      Put(ds, 0x0008, 0x0020, gdcm::VR::DA, "20200102");
      Put(ds, 0x0008, 0x0021, gdcm::VR::DA, "20200102");
      Put(ds, 0x0008, 0x0030, gdcm::VR::TM, "101010");
      Put(ds, 0x0008, 0x0060, gdcm::VR::CS, "MR");
      Put(ds, 0x0008, 0x103E, gdcm::VR::LO, "series " + std::to_string(s));
      Put(ds, 0x0010, 0x0010, gdcm::VR::PN, "Doe^Jane");
      Put(ds, 0x0010, 0x0020, gdcm::VR::LO, "ID0001");
      Put(ds, 0x0018, 0x0024, gdcm::VR::SH, "seq" + std::to_string(s));
      Put(ds, 0x0018, 0x0050, gdcm::VR::DS, "1");
      Put(ds, 0x0020, 0x000D, gdcm::VR::UI, studyUid);
      Put(ds, 0x0020, 0x000E, gdcm::VR::UI, seriesUid);
      Put(ds, 0x0020, 0x0011, gdcm::VR::IS, std::to_string(s + 1));
      Put(ds, 0x0020, 0x0013, gdcm::VR::IS, std::to_string(z + 1));
      // The position moves 1 along z per slice, matching the thickness of 1, and the orientation
      // below lies in the x-y plane. The slices therefore stack into a regular volume.
      Put(ds, 0x0020, 0x0032, gdcm::VR::DS, "-120\\-100\\" + std::to_string(z));
      Put(ds, 0x0020, 0x0037, gdcm::VR::DS, "1\\0\\0\\0\\1\\0");
      Put(ds, 0x0028, 0x0030, gdcm::VR::DS, "1\\1");
      PutUS(ds, 0x0028, 0x0002, 1);
      Put(ds, 0x0028, 0x0004, gdcm::VR::CS, "MONOCHROME2");
      PutUS(ds, 0x0028, 0x0010, static_cast<uint16_t>(size));
      PutUS(ds, 0x0028, 0x0011, static_cast<uint16_t>(size));
      // 16 bits allocated, 16 stored, high bit 15 and signed: this must agree with the int16_t
      // buffer.
      PutUS(ds, 0x0028, 0x0100, 16);
      PutUS(ds, 0x0028, 0x0101, 16);
      PutUS(ds, 0x0028, 0x0102, 15);
      PutUS(ds, 0x0028, 0x0103, 1);
      // Values stay within 0 to 1999 and differ between slices and series: pixel 0 of slice 1 in
      // series 0 is 13, and pixel 286 of slice 0 is 2002 % 2000 = 2.
      for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<int16_t>((i * 7 + std::size_t(z) * 13 + std::size_t(s)) % 2000);
      gdcm::DataElement de(gdcm::Tag(0x7FE0, 0x0010));
      de.SetVR(gdcm::VR::OW);
      de.SetByteValue(reinterpret_cast<const char *>(pixels.data()), static_cast<uint32_t>(pixels.size() * 2));
      ds.Replace(de);
      writer.GetFile().GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
      char fileName[32];
      // Zero padding makes name order equal slice order: z = 7 gives "/IM00007.dcm".
      std::snprintf(fileName, sizeof fileName, "/IM%05d.dcm", z);
      writer.SetFileName((sub + fileName).c_str());
      if (!writer.Write())
        std::cerr << "cannot write the benchmark tree" << std::endl;
    }
  }
  const std::string junkFolder = folder + "/junk";
  ::mkdir(junkFolder.c_str(), 0777);
  for (int j = 0; j < junk; ++j)
  {
    std::ofstream out(junkFolder + "/note" + std::to_string(j) + ".txt");
    out << "not a DICOM file " << j << "\n";
  }
  // Written last, so an interrupted run leaves no marker and the next one rebuilds the tree.
  std::ofstream(folder + "/done") << "ok\n";
  return folder;
}

std::string
LargeTree()
{
  // 1,800 slices of 131,072 pixel bytes each, about 225 MiB, plus 40 text files that a scan has to
  // pass over.
  return MakeTree("large", 12, 150, 256, 40);
}

std::string
ManyFilesTree()
{
  // 10,000 files with only 2,048 pixel bytes each, so the cost per file dominates.
  return MakeTree("many", 20, 500, 32, 0);
}

bool
HaveTool(const char *tool)
{
  // The shell's "command -v" exits with 0 only if it finds the name.
  return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

int
CountFiles(const std::string &folder, const std::string &suffix)
{
  int count = 0;
  if (DIR *dir = ::opendir(folder.c_str()))
  {
    while (const dirent *e = ::readdir(dir))
    {
      const std::string name = e->d_name;
      // The name must be longer than the suffix, so a file called just ".nii" is not counted.
      // Subfolders are not entered, and a folder that cannot be opened counts as 0.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// Peak resident size of the last tool run, from GNU time's report (a
// child's own rusage would count the memory of this process it forked from).
double
ToolPeakMB(const std::string &report)
{
  std::ifstream in(report);
  double        kilobytes = 0;
  in >> kilobytes;
  // GNU time's %M is in kilobytes. A missing or unreadable report leaves 0.
  return kilobytes / 1024.0;
}

double
HeapMB()
{
  return mallinfo2().uordblks / (1024.0 * 1024.0);
}

void
ScanWithImporter(benchmark::State &state, const std::string &tree)
{
  std::size_t volumes = 0;
  double      heldMB = 0;
  for (auto _ : state)
  {
    // Taken before the importer exists and compared while it is still alive, so the difference is
    // what the scan keeps, not what it used in passing. The last iteration's figure is reported.
    const double               before = HeapMB();
    itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
    importer->SetInputDirectory(tree);
    importer->Scan();
    volumes = importer->GetDICOMVolumeList().size();
    heldMB = HeapMB() - before;
  }
  state.counters["series"] = static_cast<double>(volumes);
  state.counters["records_MB"] = heldMB;
}

void
RunTool(benchmark::State &state, const std::string &command, const std::string &out, const std::string &suffix)
{
  const bool        timed = Exists("/usr/bin/time");
  const std::string report = kRoot + "/tool-peak.txt";
  // The -o option sends the report to its own file, as the tool's output and errors are discarded.
  // GNU time passes on the tool's exit status, so the check below still sees a failure.
  const std::string run = timed ? "/usr/bin/time -f %M -o '" + report + "' " + command : command;
  int               series = 0;
  for (auto _ : state)
  {
    std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str());
    if (std::system((run + " > /dev/null 2>&1").c_str()) != 0)
    {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    // Counting the results is kept out of the measured time.
    state.PauseTiming();
    // An empty suffix means the tool leaves no files to count; the series counter is then left
    // out.
    series = suffix.empty() ? 0 : CountFiles(out, suffix);
    state.ResumeTiming();
  }
  if (!suffix.empty())
    state.counters["series"] = series;
  if (timed)
    state.counters["tool_peak_MB"] = ToolPeakMB(report);
}

void
BM_Scan_Importer(benchmark::State &state)
{
  // Argument 0 selects the large tree and 1 the one with many files. The tree is made before the
  // timed loop starts.
  ScanWithImporter(state, state.range(0) == 0 ? LargeTree() : ManyFilesTree());
}

void
BM_Scan_Dcm2niixHeaders(benchmark::State &state)
{
  if (!HaveTool("dcm2niix"))
  {
    state.SkipWithError("dcm2niix is not installed");
    return;
  }
  const std::string tree = state.range(0) == 0 ? LargeTree() : ManyFilesTree();
  const std::string out = kRoot + "/out-dcm2niix-b";
  RunTool(state, "dcm2niix -b o -o '" + out + "' '" + tree + "'", out, ".json");
}

void
BM_Scan_GdcmScanner(benchmark::State &state)
{
  if (!HaveTool("gdcmscanner"))
  {
    state.SkipWithError("gdcmscanner is not installed");
    return;
  }
  const std::string tree = state.range(0) == 0 ? LargeTree() : ManyFilesTree();
  // The scanner prints its findings instead of writing files, hence the empty suffix.
  RunTool(state,
          "gdcmscanner -d '" + tree +
            "' -r -t 0020,000e -t 0020,0011 -t 0018,0024 -t 0018,0050 -t 0028,0010 -t 0028,0011",
          kRoot + "/out-gdcmscanner", "");
}

// Returns an importer that has scanned but not been asked to build volumes. Both build benchmarks
// call it with the timer paused, so they measure only what follows the scan.
itk::GDCMImporter::Pointer
ScannedLargeTree()
{
  itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
  importer->SetInputDirectory(LargeTree());
  importer->Scan();
  return importer;
}

double
SelfPeakMB()
{
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes. It is the highest value since the process started, so it
  // includes earlier benchmarks.
  return usage.ru_maxrss / 1024.0;
}

// Save All from unbuilt volumes: each volume is read, written and let go,
// so one volume's image is held at a time.  Runs before any benchmark that
// holds all images, so that the process's peak is this one's.
void
BM_Build_SaveAll(benchmark::State &state)
{
  const std::string out = kRoot + "/out-saveall";
  std::size_t       saved = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str());
    itk::GDCMImporter::Pointer importer = ScannedLargeTree();
    state.ResumeTiming();
    importer->SaveAll(out);
    state.PauseTiming();
    // One header file is counted for each saved volume.
    saved = static_cast<std::size_t>(CountFiles(out, ".hdr"));
    state.ResumeTiming();
  }
  state.counters["series"] = static_cast<double>(saved);
  state.counters["self_peak_MB"] = SelfPeakMB();
}

// The wizard's finish: every volume built and held.
void
BM_Build_UpdateVolumes(benchmark::State &state)
{
  std::size_t built = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    itk::GDCMImporter::Pointer importer = ScannedLargeTree();
    state.ResumeTiming();
    importer->UpdateVolumes();
    state.PauseTiming();
    // Reset each time, so the counter shows one iteration's volumes and not the sum.
    built = 0;
    for (const auto &volume : importer->GetDICOMVolumeList())
      built += volume->GetImage() ? 1 : 0;
    // Frees the images while the timer is still paused, so that releasing them is not measured.
    importer->ReleaseImages();
    state.ResumeTiming();
  }
  state.counters["series"] = static_cast<double>(built);
  state.counters["self_peak_MB"] = SelfPeakMB();
}

void
BM_Build_Dcm2niixConvert(benchmark::State &state)
{
  if (!HaveTool("dcm2niix"))
  {
    state.SkipWithError("dcm2niix is not installed");
    return;
  }
  const std::string out = kRoot + "/out-dcm2niix-z";
  // LargeTree() is evaluated before RunTool is entered, so a first-time build of the tree is not
  // timed.
  RunTool(state, "dcm2niix -z n -o '" + out + "' '" + LargeTree() + "'", out, ".nii");
}

} // namespace

BENCHMARK(BM_Scan_Importer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan_Dcm2niixHeaders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan_GdcmScanner)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Build_SaveAll)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Build_Dcm2niixConvert)->Unit(benchmark::kMillisecond)->Iterations(2);
// Benchmarks run in the order registered by default. This one holds all the images at once, so it
// stays last; placed earlier, it would raise the peak that BM_Build_SaveAll reports.
BENCHMARK(BM_Build_UpdateVolumes)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
