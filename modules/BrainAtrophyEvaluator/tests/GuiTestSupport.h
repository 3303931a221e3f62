// The atrophy module as the program runs it, for the GUI tests: a real main
// frame holding the module, HOME and the patient database in the test's
// scratch folder, and helpers that write small exams and drive the tools.
#pragma once

#include "app/tests/support/WxTestSupport.h"

#include "app/SortedChoice.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexApp.h"
#include "app/wxMainFrame.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorModule.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorProcessPanel.h"
#include "tools/phantom/Exam.h"
#include "tools/phantom/Signal.h"
#include "vox/Kestrane.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>
#include <vtkWindowToImageFilter.h>

#include <wx/config.h>
#include <wx/radiobut.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace atrophy_test {

using Interactor = wxBrainAtrophyEvaluatorInteractor;
using Panel = wxBrainAtrophyEvaluatorProcessPanel;

inline void makeFolders(const std::string& path)
{
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0777);
  ::mkdir(path.c_str(), 0777);
}

inline std::string readFile(const std::string& name)
{
  std::ifstream file(name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline bool exists(const std::string& name)
{
  return std::ifstream(name).is_open();
}

// A small image of one value (or a ramp along z when ramp is set).
inline void writeImage(const std::string& name, unsigned x, unsigned y, unsigned z, vox::WORD_TYPE type,
                       double value = 100, float voxel = 1.0f)
{
  vox::Kestrane image(x, y, z, type, 1, VM_SCALAR, voxel, voxel, voxel);
  if (type == vox::WT_UNSIGNED_SHORT) {
    auto* data = static_cast<uint16_t*>(image.data);
    for (size_t i = 0; i < image.voxelCount(); ++i) data[i] = static_cast<uint16_t>(value);
  } else if (type == vox::WT_UNSIGNED_CHAR) {
    auto* data = static_cast<uint8_t*>(image.data);
    for (size_t i = 0; i < image.voxelCount(); ++i) data[i] = static_cast<uint8_t>(value);
  }
  makeFolders(name.substr(0, name.rfind('/')));
  image.write(name.c_str());
}

// A lesion-free phantom head moved by `motion`, its sequences with these
// codes ("FST2", "FSDP", "T13D") written in 16 bits as prefix + code +
// ".kes.gz", the prefix's folder made first.
inline void writePhantomExam(const std::string& prefix, const phantom::Grid& grid, const phantom::RigidMotion& motion,
                             const std::vector<std::string>& codes)
{
  phantom::ExamOptions options;
  options.withLesions = false;
  options.motion = motion;
  const phantom::Exam exam = phantom::makeExam(grid, options);
  makeFolders(prefix.substr(0, prefix.rfind('/')));
  for (const std::string& code : codes) {
    const phantom::ExamImage image = code == "FST2" ? phantom::ExamT2 : code == "FSDP" ? phantom::ExamPD : phantom::ExamT1;
    phantom::toKestrane(grid, exam.images[image], vox::WT_UNSIGNED_SHORT)->write((prefix + code + ".kes.gz").c_str());
  }
}

// What a view's render window has drawn (its back buffer, not redrawn), as
// RGB pixels from the bottom row up.  The grabber is gone on return, so the
// window may be destroyed while the copy lives on.
inline vtkSmartPointer<vtkImageData> grabWindow(vtkRenderWindow* window)
{
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->Update();
  auto shot = vtkSmartPointer<vtkImageData>::New();
  shot->DeepCopy(grab->GetOutput());
  return shot;
}

// Pumps events until done() holds or about two seconds have passed.
inline bool settleUntil(const std::function<bool()>& done)
{
  for (int i = 0; i < 400 && !done(); ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
  return done();
}

class AtrophyGuiTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::setlocale(LC_ALL, "C");
    scratch = LUMIVEX_TEST_TMP_DIR;
    home = scratch + "/home";
    database = scratch + "/db/";
    // A run starts from nothing, whatever an earlier run left.
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(database);
    makeFolders(home);
    makeFolders(database);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    wxTheApp->SetAppName("Lumivex");
    delete wxConfigBase::Set(nullptr);
  }

  // The shell's settings store, naming the scratch database unless asked
  // otherwise, then the module in a main frame, shown and activated.
  void start(bool withDatabase = true)
  {
    OpenLumivexSettings();
    if (withDatabase) wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database));
    frame = new wxMainFrame(nullptr, wxID_ANY, "Welcome to Lumivex");
    module = static_cast<wxBrainAtrophyEvaluatorModule*>(CreateBrainAtrophyEvaluatorModule(
        frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Brain Atrophy Evaluation"));
    interactor = module->GetInteractor();
    frame->AddModule(module);
    frame->SetSize(1100, 800);
    frame->Show();
    frame->SelectModule(0);
    lumivex_test::settle();
    panel = interactor->GetProcessPanel();
  }

  void TearDown() override
  {
    if (frame) frame->Destroy();
    lumivex_test::settle();
    CloseLumivexSettings();
  }

  // Presses a tool as a click does: a check tool changes state first.
  void press(int id, bool down = true)
  {
    wxToolBar* bar = id <= Interactor::VolumeRenderingId ? interactor->GetViewToolBar()
                                                         : interactor->GetProcessToolBar();
    bar->ToggleTool(id, down);
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(bar);
    event.SetInt(down);
    interactor->ProcessWindowEvent(event);
  }

  void choose(int radioId)
  {
    wxRadioButton* radio = panel->GetRadio(radioId);
    radio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, radioId);
    event.SetEventObject(radio);
    event.SetInt(1);
    radio->ProcessWindowEvent(event);
  }

  void pickPatient(const std::string& patient)
  {
    SortedChoice* choice = panel->GetPatientChoice();
    ASSERT_TRUE(choice->SetStringSelection(wxString::FromUTF8(patient)));
    wxCommandEvent event(wxEVT_CHOICE, Panel::PatientChoiceId);
    event.SetEventObject(choice);
    event.SetString(wxString::FromUTF8(patient));
    choice->ProcessWindowEvent(event);
  }

  std::vector<std::string> pageTitles() const
  {
    std::vector<std::string> titles;
    TabNotebook* notebook = interactor->GetCentralNotebook();
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) titles.emplace_back(notebook->GetPageText(i).utf8_str());
    return titles;
  }

  std::vector<std::string> choiceItems(SortedChoice* choice) const
  {
    std::vector<std::string> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i) items.emplace_back(choice->GetString(i).utf8_str());
    return items;
  }

  // Exam folder of a date, with the patient's "/" ending.
  std::string examPrefix(const std::string& patient, const std::string& date) const
  {
    return database + patient + "/" + date + "/" + patient + "_" + date + "_";
  }

  std::string scratch, home, database;
  wxMainFrame* frame = nullptr;
  wxBrainAtrophyEvaluatorModule* module = nullptr;
  Interactor* interactor = nullptr;
  Panel* panel = nullptr;
};

}  // namespace atrophy_test
