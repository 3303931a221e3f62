// The comparison module inside a real main frame, a scratch patient database
// and the settings store naming it, small images written for it, and
// screenshots of render windows.
#pragma once

#include "app/tests/support/WxTestSupport.h"

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonModule.h"

#include "app/TabNotebook.h"
#include "app/wxMainFrame.h"
#include "vox/Kestrane.h"
#include "tests/support/ViewPoint.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>
#include <vtkWindowToImageFilter.h>

#include <wx/fileconf.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

namespace comparison_test {

using Interactor = wxLesionSegmentationComparisonInteractor;
using Frame = wxLesionSegmentationComparisonMainFrame;

inline std::string scratch() { return lumivex_test::scratchFolder(); }

inline void makeFolders(const std::string& path)
{
  for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
    ::mkdir(path.substr(0, cut).c_str(), 0755);
  ::mkdir(path.c_str(), 0755);
}

// A fresh settings store in the scratch folder whose database folder is db
// (with "/" appended).
inline void useSettings(const std::string& database)
{
  auto* config = new wxFileConfig(wxEmptyString, wxEmptyString, wxString::FromUTF8(scratch() + "/settings.ini"),
                                  wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  config->DeleteAll();
  config->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database + "/"));
  delete wxConfigBase::Set(config);
}

// image: the voxel (x, y, z) from f, in the word type of the image.
inline vox::Kestrane makeImage(unsigned x, unsigned y, unsigned z, vox::WORD_TYPE type,
                               const std::function<double(unsigned, unsigned, unsigned)>& f, float voxel = 1.0f)
{
  vox::Kestrane image(x, y, z, vox::WT_FLOAT, 1, VM_INTERLACED, voxel, voxel, voxel);
  for (unsigned k = 0; k < z; ++k)
    for (unsigned j = 0; j < y; ++j)
      for (unsigned i = 0; i < x; ++i) image.row<float>(j, k)[i] = static_cast<float>(f(i, j, k));
  image.convertType(type);
  return image;
}

// Writes the image as patient P, date D, type code into the database.
inline std::string writeDatabaseImage(const std::string& database, const std::string& patient,
                                      const std::string& date, const std::string& code, vox::Kestrane& image)
{
  const std::string folder = database + "/" + patient + "/" + date;
  makeFolders(folder);
  const std::string path = folder + "/" + patient + "_" + date + "_" + code + ".kes.gz";
  image.write(path.c_str());
  return path;
}

// The module built by the program's factory inside a main frame, shown.
struct Program {
  wxMainFrame* frame = nullptr;
  wxModuleBase* module = nullptr;
  Interactor* interactor = nullptr;

  Program()
  {
    frame = new wxMainFrame(nullptr, wxID_ANY, "Welcome to Lumivex");
    module = CreateLesionSegmentationComparisonModule(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                      wxDEFAULT_FRAME_STYLE, "Image or Segmentation Comparison");
    interactor = static_cast<Interactor*>(module->GetWindow());
    frame->AddModule(module);
    frame->AddQuitItem();
    frame->SetActiveModule(0);
    frame->SetSize(1024, 768);
    frame->Show();
    module->Activate();
    lumivex_test::settle();
  }
  ~Program()
  {
    frame->Destroy();
    lumivex_test::settle();
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  TabNotebook* notebook() const { return interactor->GetTabNotebook(); }
  std::vector<std::string> titles() const
  {
    std::vector<std::string> names;
    for (size_t i = 0; i < notebook()->GetPageCount(); ++i)
      names.emplace_back(notebook()->GetPageText(i).utf8_str());
    return names;
  }
  std::string currentTitle() const
  {
    const int selection = notebook()->GetSelection();
    return selection == wxNOT_FOUND ? std::string() : std::string(notebook()->GetPageText(selection).utf8_str());
  }
  // A tool click: check tools change their state first, as on screen.
  void click(int id)
  {
    wxToolBarToolBase* tool = interactor->FindTool(id);
    ASSERT_NE(tool, nullptr) << "tool " << id;
    if (tool->CanBeToggled()) interactor->ToggleTool(id, !tool->IsToggled());
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(tool->GetToolBar());
    event.SetInt(tool->IsToggled() ? 1 : 0);
    tool->GetToolBar()->ProcessWindowEvent(event);
    lumivex_test::settle();
  }
  // "1" for each enabled tool of ids first..last, "0" for each disabled.
  std::string toolStates(int first, int last) const
  {
    std::string states;
    for (int id = first; id <= last; ++id) states += interactor->IsToolEnabled(id) ? '1' : '0';
    return states;
  }
};

// A test over an empty scratch database named by a fresh settings store.
class DatabaseTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    database = scratch() + "/db";
    std::filesystem::remove_all(database);
    makeFolders(database);
    useSettings(database);
  }
  void TearDown() override { wxTheApp->SetAppName("Lumivex"); }

  // Selections 1 and 2: the two type codes of P1/20080115.
  static void select(Program& program, const std::string& type1, const std::string& type2)
  {
    wxLesionSegmentationComparisonConfig* config = program.interactor->GetConfig();
    config->SetPatientID1("P1");
    config->SetExamDate1("20080115");
    config->SetImageType1(type1);
    config->SetPatientID2("P1");
    config->SetExamDate2("20080115");
    config->SetImageType2(type2);
  }

  std::string database;
};

// Runs code that must show no modal dialog: one would fail the test.
inline void quietly(const std::function<void()>& code)
{
  lumivex_test::GTestModalHook hook(__FILE__, __LINE__, "quietly");
  code();
}

// The next frame the window draws, read from its back buffer before the
// swap.
inline vtkSmartPointer<vtkImageData> screenshot(wxVTKRenderWindowInteractor* window)
{
  vtkSmartPointer<vtkImageData> shot;
  window->SetBeforeSwapHook([&] {
    vtkNew<vtkWindowToImageFilter> grab;
    grab->SetInput(window->GetRenderWindow());
    grab->ReadFrontBufferOff();
    grab->ShouldRerenderOff();
    grab->SetInputBufferTypeToRGB();
    grab->Update();
    shot = vtkSmartPointer<vtkImageData>::New();
    shot->DeepCopy(grab->GetOutput());
  });
  window->Refresh();
  window->Update();
  for (int i = 0; i < 100 && !shot; ++i) {
    wxTheApp->Yield(true);
    if (!shot) window->Render();
    wxMilliSleep(5);
  }
  window->SetBeforeSwapHook({});
  return shot;
}

inline std::array<int, 3> pixel(vtkImageData* image, int x, int y)
{
  auto* rgb = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
  return {rgb[0], rgb[1], rgb[2]};
}

// The colour a 2-D view draws at the world point (x, y) of its slice, read
// from a screenshot of its window.
inline std::array<int, 3> drawnAt(vtkViewImage2D* view, wxWindow* window, vtkImageData* shot, double x, double y)
{
  const lumivex_test::ViewPoint at = lumivex_test::locate(view, window, x, y);
  return pixel(shot, static_cast<int>(std::lround(at.display[0])), static_cast<int>(std::lround(at.display[1])));
}

}  // namespace comparison_test
