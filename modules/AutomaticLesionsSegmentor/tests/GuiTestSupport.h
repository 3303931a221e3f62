// The automatic segmentation module inside the program's real main frame,
// over a scratch database and settings store, driven by its own events.
#pragma once

#include "app/tests/support/ModuleVisits.h"
#include "app/tests/support/WxTestSupport.h"

#include "app/SortedChoice.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexApp.h"
#include "app/wxMainFrame.h"
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorImages.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorInteractor.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorModule.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorProcessPanel.h"
#include "modules/AutomaticLesionsSegmentor/tests/StepRecords.h"
#include "tools/phantom/Exam.h"
#include "tools/phantom/Signal.h"
#include "vox/Random15.h"
#include "vox/Kestrane.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkWindowToImageFilter.h>

#include <wx/checkbox.h>
#include <wx/fileconf.h>
#include <wx/panel.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace als_test {

using lumivex_test::OtherModule;

inline void makeFolder(const std::string& path)
{
  ::mkdir(path.c_str(), 0777);
}

// A file whose name is all that counts (result files tested for existence).
inline void touch(const std::string& path)
{
  std::ofstream(path) << "";
}

// A small unsigned 16-bit image with a bright block in its middle.
inline void writeImage(const std::string& path, unsigned x = 16, unsigned y = 16, unsigned z = 12,
                       unsigned short level = 400)
{
  vox::Kestrane image(x, y, z, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1.0f, 1.0f, 1.5f);
  auto* voxels = static_cast<unsigned short*>(image.data);
  for (unsigned k = 0; k < z; ++k)
    for (unsigned j = 0; j < y; ++j)
      for (unsigned i = 0; i < x; ++i) {
        const bool inside = i > x / 4 && i < 3 * x / 4 && j > y / 4 && j < 3 * y / 4 && k > z / 4 && k < 3 * z / 4;
        *voxels++ = static_cast<unsigned short>(inside ? level : level / 8 + i);
      }
  image.write(path.c_str());
}

inline void writeIdentityMatrix(const std::string& path)
{
  std::ofstream(path) << "(\nO8\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n";
}

// A phantom exam's four sequences as the images of an exam (its image
// prefix), and the six atlases made from it in the needed-files folder.
inline void writePhantomExam(const phantom::Grid& grid, const phantom::Exam& exam, const std::string& prefix,
                             const std::string& needed)
{
  using namespace phantom;
  const std::pair<int, const char*> sequences[4] = {{ExamT2, "FST2"}, {ExamPD, "FSDP"}, {ExamT1, "T13D"}, {ExamFlair, "T2FL"}};
  for (const auto& [image, code] : sequences)
    toKestrane(grid, exam.images[image], vox::WT_UNSIGNED_SHORT)->write((prefix + code + ".kes.gz").c_str());
  auto atlases = phantomAtlases(exam.fractions);
  const char* names[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
  for (int k = 0; k < 6; ++k) atlases[k]->write((needed + names[k] + ".kes.gz").c_str());
}

inline std::vector<std::string> textsOf(SortedChoice* choice)
{
  std::vector<std::string> items;
  for (unsigned i = 0; i < choice->GetCount(); ++i) items.emplace_back(choice->GetString(i).utf8_str());
  return items;
}

// Pixels brighter than black in the render window's last frame.
inline int litPixels(vtkRenderWindow* window)
{
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->SetInputBufferTypeToRGB();
  grab->Update();
  vtkDataArray* scalars = grab->GetOutput()->GetPointData()->GetScalars();
  int lit = 0;
  for (vtkIdType i = 0; i < scalars->GetNumberOfTuples(); ++i)
    if (scalars->GetComponent(i, 0) + scalars->GetComponent(i, 1) + scalars->GetComponent(i, 2) > 30) ++lit;
  return lit;
}

inline bool settleUntil(const std::function<bool()>& done)
{
  for (int i = 0; i < 400 && !done(); ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
  return done();
}

// The scratch folder holds the database, the needed-files folder and the
// settings store that names them; start() builds the main frame with the
// module, as the program's start-up does.
class ModuleTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::setlocale(LC_ALL, "C");
    home = LUMIVEX_TEST_TMP_DIR;
    // Nothing left of an earlier run of the test.
    for (const auto& entry : std::filesystem::directory_iterator(home)) std::filesystem::remove_all(entry.path());
    setenv("HOME", home.c_str(), 1);
    database = home + "/db/";
    needed = home + "/needed/";
    makeFolder(database);
    delete wxConfigBase::Set(new wxFileConfig("Lumivex", wxEmptyString, wxString::FromUTF8(home + "/settings"),
                                              wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    setGlobalPath("DatabasePath", database);
    setGlobalPath("NeededFilesPath", needed);
    wxTheApp->SetAppName("Lumivex");
  }
  void TearDown() override
  {
    if (frame) frame->Destroy();
    lumivex_test::settle();
    delete wxConfigBase::Set(nullptr);
  }
  static void setGlobalPath(const char* key, const std::string& value)
  {
    wxConfigBase::Get()->Write(wxString("/LumivexGlobal/") + key, wxString::FromUTF8(value));
  }
  // An exam folder of the patient; returns its image prefix.
  std::string exam(const std::string& patient, const std::string& date)
  {
    makeFolder(database + patient);
    makeFolder(database + patient + "/" + date);
    return database + patient + "/" + date + "/" + patient + "_" + date + "_";
  }
  void start()
  {
    frame = new wxMainFrame(nullptr, -1, "Welcome to Lumivex");
    // Through the program's start-up table, as the program creates it.
    ASSERT_TRUE(SetStartupModuleFactory("wxAutomaticLesionsSegmentorModule", &CreateAutomaticLesionsSegmentorModule));
    const StartupModule& row = GetStartupModules()[2];
    module = row.Create(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                        wxString::FromUTF8(row.Title));
    frame->AddModule(module);
    frame->AddQuitItem();
    frame->SetSize(1100, 800);
    frame->Show();
    frame->SelectModule(0);
    interactor = static_cast<wxAutomaticLesionsSegmentorInteractor*>(module->GetWindow());
    panel = interactor->GetProcessPanel();
    lumivex_test::settle();
  }

  // What the tool bar sends for a click: radio and check tools change
  // their state first.
  void clickTool(int id)
  {
    wxToolBar* bar = interactor->ToolBarOf(id);
    ASSERT_TRUE(bar->GetToolEnabled(id)) << "tool " << id << " is disabled";
    wxToolBarToolBase* tool = bar->FindById(id);
    if (tool->GetKind() == wxITEM_RADIO)
      bar->ToggleTool(id, true);
    else if (tool->CanBeToggled())
      bar->ToggleTool(id, !bar->GetToolState(id));
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(bar);
    event.SetInt(bar->GetToolState(id));
    bar->ProcessWindowEvent(event);
  }
  void setBox(ViewGroup group, bool ticked)
  {
    wxCheckBox* box = panel->GetCheckBox(group);
    ASSERT_TRUE(box->IsEnabled()) << box->GetLabel();
    box->SetValue(ticked);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(ticked);
    box->ProcessWindowEvent(event);
  }
  void choose(SortedChoice* choice, const std::string& item)
  {
    ASSERT_TRUE(choice->SetStringSelection(wxString::FromUTF8(item))) << item;
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetString(wxString::FromUTF8(item));
    choice->ProcessWindowEvent(event);
  }
  void selectControlPage(size_t page) { interactor->GetControlNotebook()->SetSelection(page); }

  std::vector<std::string> tabs() const
  {
    std::vector<std::string> names;
    TabNotebook* notebook = interactor->GetCentralNotebook();
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) names.emplace_back(notebook->GetPageText(i).utf8_str());
    return names;
  }
  // Tools a .. b enabled (true) or disabled (false), as one string per tool.
  std::vector<bool> toolsEnabled(int first, int last) const
  {
    std::vector<bool> states;
    for (int id = first; id <= last; ++id) states.push_back(interactor->GetToolEnabled(id));
    return states;
  }
  std::vector<bool> boxesEnabled() const
  {
    std::vector<bool> states;
    for (int i = 0; i < 6; ++i) states.push_back(panel->GetCheckBox(static_cast<ViewGroup>(i))->IsEnabled());
    return states;
  }
  std::vector<bool> boxesTicked() const
  {
    std::vector<bool> states;
    for (int i = 0; i < 6; ++i) states.push_back(panel->GetCheckBox(static_cast<ViewGroup>(i))->GetValue());
    return states;
  }
  int heldImages() const
  {
    LesionsSegmentorImages* images = interactor->GetImages();
    int held = 0;
    for (tarn::KestraneSet* set : {&images->Sequences, &images->Atlases, &images->Registered, &images->Unbiased,
                                   &images->RegisteredAtlases, &images->Results})
      for (int i = 0; i < set->count(); ++i) held += (*set)[i] != nullptr;
    return held;
  }

  std::string home, database, needed;
  wxMainFrame* frame = nullptr;
  wxModuleBase* module = nullptr;
  wxAutomaticLesionsSegmentorInteractor* interactor = nullptr;
  wxAutomaticLesionsSegmentorProcessPanel* panel = nullptr;
};

// A module test over a phantom exam, whose random draws repeat: the 15-bit
// generator has a fixed seed for the test.
class PhantomModuleTest : public ModuleTest
{
protected:
  void SetUp() override
  {
    ModuleTest::SetUp();
    vox::Random15::useFixedSeed(1234u);
  }
  void TearDown() override
  {
    ModuleTest::TearDown();
    vox::Random15::useClockSeed();
  }
};

}  // namespace als_test
