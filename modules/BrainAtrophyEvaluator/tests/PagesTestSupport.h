// The fixture of the measurement page tests: a scratch database of three
// dated phantom exams of one head (the later dates moved by known rigid
// motions), a reference T2 of its own geometry, and helpers that run tool 10
// and read its matrices and landmarks.
#pragma once

#include "modules/BrainAtrophyEvaluator/tests/GuiTestSupport.h"

#include "blockmatching/TRX_Matrix.h"
#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"
#include "tools/phantom/Exam.h"
#include "tools/phantom/Signal.h"
#include "vox/imagefile/ResultSources.h"
#include "vtkVisuManagement/vtkLandmark.h"
#include "vtkVisuManagement/vtkLandmarkManager.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace atrophy_test {

const std::vector<std::string> Dates = {"20060301", "20070301", "20080301"};
// The dates' grid and the reference T2's.
const phantom::Grid DateGrid{40, 40, 20, 1.5, 1.5, 2.0};
const phantom::Grid ReferenceGrid{36, 36, 18, 1.6, 1.6, 2.2};

// The 16 values of a matrix file, none when it cannot be read.
inline std::vector<double> readMatrix(const std::string& name)
{
  TRX_Matrix matrix{0, 0, nullptr};
  _alloc_mat(&matrix, 4, 4);
  std::vector<double> values;
  if (_read_mat(name.c_str(), &matrix) == 1) values.assign(matrix.data, matrix.data + 16);
  _free_mat(&matrix);
  return values;
}

class PagesTest : public AtrophyGuiTest
{
protected:
  // Three dates of one head, the later ones moved by known rigid motions;
  // the first date holds the three sequences, and the reference T2 is the
  // same head on a coarser grid.
  void writeDatabase(int dateCount = 3)
  {
    const phantom::Grid& grid = DateGrid;
    const phantom::RigidMotion motions[3] = {{}, {{0, 0, 3}, {2, -1.5, 0}}, {{0, 0, -2}, {-1, 2, 1}}};
    for (int d = 0; d < dateCount; ++d)
      writePhantomExam(examPrefix("P1", Dates[d]), grid, motions[d],
                       d == 0 ? std::vector<std::string>{"FST2", "FSDP", "T13D"} : std::vector<std::string>{"FST2"});
    const phantom::Grid& referenceGrid = ReferenceGrid;
    reference = scratch + "/reference_T2.kes.gz";
    phantom::ExamOptions plain;
    plain.withLesions = false;
    phantom::toKestrane(referenceGrid, phantom::makeExam(referenceGrid, plain).images[phantom::ExamT2],
                        vox::WT_UNSIGNED_SHORT)
        ->write(reference.c_str());
  }
  void startWithReference()
  {
    OpenLumivexSettings();
    wxConfigBase::Get()->Write("/LumivexBAE/ImaRef", wxString::FromUTF8(reference));
    wxConfigBase::Get()->Write("/LumivexBAE/Max", 18L);
    wxConfigBase::Get()->Write("/LumivexBAE/Lateral", 9L);
    wxConfigBase::Get()->Write("/LumivexBAE/Third", 5L);
    start();
  }
  std::string file(int date, const char* suffix) const
  {
    return database + "P1/" + Dates[date] + "/P1_" + Dates[date] + suffix;
  }
  std::string runTool10()
  {
    lumivex_test::StreamCapture out(std::cout);
    press(Interactor::OpenVolId);
    lumivex_test::settle();
    return out.text();
  }
  // A rigid voxel matrix taking a reference T2 voxel to the date's voxel it
  // shows: a rotation of `degrees` about the z axis through the reference's
  // centre, then a shift in millimetres.
  static void writeRigidMatrix(const std::string& name, double degrees, const double shiftMm[3])
  {
    ASSERT_NO_FATAL_FAILURE(writeMatrixFile(name, rigidVoxelMatrix(ReferenceGrid, DateGrid, degrees, shiftMm)));
  }
  // The voxel matrix taking a voxel of `from` to the voxel of `to` it shows:
  // a rotation of `degrees` about the z axis through from's centre, then a
  // shift in millimetres.
  static std::vector<double> rigidVoxelMatrix(const phantom::Grid& fromGrid, const phantom::Grid& toGrid,
                                              double degrees, const double shiftMm[3])
  {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double rotation[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const double from[3] = {fromGrid.vx, fromGrid.vy, fromGrid.vz};
    const double to[3] = {toGrid.vx, toGrid.vy, toGrid.vz};
    const double centre[3] = {0.5 * (fromGrid.nx - 1) * from[0], 0.5 * (fromGrid.ny - 1) * from[1],
                              0.5 * (fromGrid.nz - 1) * from[2]};
    std::vector<double> m(16, 0.0);
    for (int r = 0; r < 3; ++r) {
      double translation = centre[r] + shiftMm[r];
      for (int c = 0; c < 3; ++c) {
        m[4 * r + c] = rotation[r][c] * from[c] / to[r];
        translation -= rotation[r][c] * centre[c];
      }
      m[4 * r + 3] = translation / to[r];
    }
    m[15] = 1;
    return m;
  }
  static void writeMatrixFile(const std::string& name, const std::vector<double>& m)
  {
    TRX_Matrix matrix{0, 0, nullptr};
    _alloc_mat(&matrix, 4, 4);
    std::copy(m.begin(), m.end(), matrix.data);
    const int written = _write_mat(name.c_str(), &matrix);
    _free_mat(&matrix);
    ASSERT_EQ(written, 1) << name;
  }

  // A date's matrix onto the reference as tool 10 stores it: the matrix and
  // beside it the tag of the reference image and FST2 it was made for.
  void writeStoredReferenceMatrix(int date, double degrees, const double shiftMm[3])
  {
    ASSERT_NO_FATAL_FAILURE(writeRigidMatrix(file(date, "_FST2rigREF.trsf"), degrees, shiftMm));
    std::string error;
    ASSERT_TRUE(imagefile::WriteResultSources(file(date, "_FST2rigREF_image.txt"),
                                              {reference, file(date, "_FST2.kes.gz")}, error))
        << error;
  }

  // The date's tag names these reference and FST2 images, as they are now.
  bool taggedFor(int date, const std::string& referenceName) const
  {
    std::vector<std::string> sources = {referenceName};
    if (file(date, "_FST2.kes.gz") != referenceName) sources.push_back(file(date, "_FST2.kes.gz"));
    return imagefile::ResultSourcesCurrent(file(date, "_FST2rigREF_image.txt"), sources);
  }

  vtkLandmarkManager* references() const { return interactor->GetReferenceLandmarkManager(); }
  vtkLandmarkManager* measures() const { return interactor->GetMeasureLandmarkManager(); }
  static std::vector<double> position(vtkLandmark* landmark)
  {
    return {landmark->GetPosition()[0], landmark->GetPosition()[1], landmark->GetPosition()[2]};
  }

  std::string reference;
};

}  // namespace atrophy_test
