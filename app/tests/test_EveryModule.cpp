// The whole program's frame with its four modules: the database folder
// chosen in any module is what every module lists and loads next, and a
// wheel sent by the X server over a spin box or slider of a scrolled control
// panel scrolls the panel and leaves the value.
#include "app/tests/support/WxTestSupport.h"

#include "app/program/ProgramModules.h"
#include "app/FoldPanelBar.h"
#include "app/SortedChoice.h"
#include "app/wxLumivexApp.h"
#include "app/wxLumivexDatabasePanel.h"
#include "app/wxMainFrame.h"
#include "app/wxModuleBase.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorInteractor.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorProcessPanel.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorProcessPanel.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonProcessPanel.h"
#include "tarn/SegmentationComparison.h"
#include "vox/Kestrane.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkImageData.h>

#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/splash.h>
#include <wx/uiaction.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>
#undef Status
#undef Bool
#undef None
#undef True
#undef False

// The XTest extension's button call, declared here: its header is not
// installed (the test links libXtst itself).
extern "C" int XTestFakeButtonEvent(Display* display, unsigned int button, int press, unsigned long delay);

using lumivex_test::ExpectDir;
using lumivex_test::ShownDirDialog;

namespace {

using Interactor = wxLesionSegmentationComparisonInteractor;

template <typename T>
void findAll(wxWindow* window, std::vector<T*>& found)
{
  if (auto* match = dynamic_cast<T*>(window)) found.push_back(match);
  for (wxWindow* child : window->GetChildren()) findAll(child, found);
}

template <typename T>
T* findOne(wxWindow* window)
{
  std::vector<T*> found;
  findAll(window, found);
  return found.size() == 1 ? found.front() : nullptr;
}

std::vector<std::string> itemsOf(SortedChoice* choice)
{
  std::vector<std::string> items;
  for (unsigned i = 0; i < choice->GetCount(); ++i) items.emplace_back(choice->GetString(i).utf8_str());
  return items;
}

// A patient's dates, each with the five sequences, as images of one size.
void writePatient(const std::string& database, const std::string& patient, std::initializer_list<const char*> dates,
                  unsigned size)
{
  for (const char* date : dates)
    for (const char* code : {"FST2", "FSDP", "T13D", "T2FL", "T1GD"}) {
      const std::string folder = database + patient + "/" + date + "/";
      std::filesystem::create_directories(folder);
      vox::Kestrane image(size, size, 4, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1.0f, 1.0f, 1.0f);
      std::memset(image.data, 0, image.voxelCount() * sizeof(uint16_t));
      image.write((folder + patient + "_" + date + "_" + code + ".kes.gz").c_str());
    }
}

void sendCommand(wxWindow* window, wxEventType type, int id)
{
  wxCommandEvent event(type, id);
  event.SetEventObject(window);
  window->ProcessWindowEvent(event);
}

// Yields to the toolkit for a while: the X server's events come through it.
void yieldFor(int milliseconds)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    wxTheApp->Yield(true);
    lumivex_test::settle();
    wxMilliSleep(10);
  }
}

class EveryModuleTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    home = std::string(lumivex_test::scratchFolder()) + "/home";
    std::filesystem::remove_all(home);
    ::mkdir(home.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    CloseLumivexSettings();
    OpenLumivexSettings();
    first = home + "/first/";
    second = home + "/second/";
    writePatient(first, "P1", {"20070101", "20080101"}, 16);
    writePatient(second, "P2", {"20100101"}, 8);
    wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(first));
    RegisterProgramModules();
    frame = wxLumivexApp::Start({"lumivex"});
    ASSERT_NE(frame, nullptr);
    // The splash would cover the frame from the pointer.
    for (wxWindow* window : wxTopLevelWindows)
      if (auto* splash = dynamic_cast<wxSplashScreen*>(window)) splash->Destroy();
    frame->SetPosition(wxPoint(0, 0));
    lumivex_test::settle();
  }
  void TearDown() override
  {
    if (frame) frame->Destroy();
    lumivex_test::settle();
    CloseLumivexSettings();
  }

  wxModuleBase* module(const wxString& name) const
  {
    for (wxModuleBase* candidate : frame->GetModules())
      if (candidate->GetName() == name) return candidate;
    ADD_FAILURE() << "no module " << name.utf8_str();
    return nullptr;
  }
  // The module's item of the "&Functions" menu.
  void activate(wxModuleBase* shown)
  {
    const std::vector<wxModuleBase*>& modules = frame->GetModules();
    for (size_t m = 0; m < modules.size(); ++m)
      if (modules[m] == shown) sendCommand(frame, wxEVT_MENU, wxMainFrame::FirstModuleId + static_cast<int>(m));
    lumivex_test::settle();
  }

  // The module shown, its control panel on its "Processing" page.
  template <typename Window>
  Window* showProcessingPage(const wxString& name)
  {
    wxModuleBase* shown = module(name);
    if (!shown) return nullptr;
    activate(shown);
    auto* window = static_cast<Window*>(shown->GetWindow());
    window->GetControlNotebook()->SetSelection(1);
    return window;
  }

  std::string home, first, second;
  wxMainFrame* frame = nullptr;
};

}  // namespace

// The folder chosen on one module's Database page, in each module in turn:
// every module's lists show that database when it is shown next (none of
// the other database's patients anywhere), and the comparison module's Load
// right after a change on its own page reads the new database's images.
TEST_F(EveryModuleTest, TheDatabaseFolderChosenInAnyModuleIsWhatEveryModuleListsAndLoads)
{
  const std::vector<wxModuleBase*> modules = frame->GetModules();
  ASSERT_EQ(modules.size(), 4u);
  const struct {
    std::string folder, patient, other;
    unsigned size;
  } databases[] = {{second, "P2", "P1", 8}, {first, "P1", "P2", 16}};
  for (size_t changer = 0; changer < modules.size(); ++changer) {
    const auto& to = databases[changer % 2];
    SCOPED_TRACE("changed in " + modules[changer]->GetName().utf8_string() + " to " + to.folder);
    activate(modules[changer]);
    wxLumivexDatabasePanel* panel = findOne<wxLumivexDatabasePanel>(modules[changer]->GetWindow());
    ASSERT_NE(panel, nullptr);
    ShownDirDialog shown;
    const std::string chosen = to.folder.substr(0, to.folder.size() - 1);
    wxTEST_DIALOG(sendCommand(panel, wxEVT_BUTTON, wxLumivexDatabasePanel::ChangeDatabaseId),
                  ExpectDir(wxString::FromUTF8(chosen), shown));
    ASSERT_EQ(shown.shown, 1);

    if (auto* comparison = dynamic_cast<Interactor*>(modules[changer]->GetWindow())) {
      // Load at once, the Processing page not shown since.
      sendCommand(comparison, wxEVT_TOOL, Interactor::OpenVolId);
      lumivex_test::settle();
      // The two databases' images differ in size.
      for (const vox::Kestrane* loaded : {comparison->GetFactory()->Ima1Ori(), comparison->GetFactory()->Ima2Ori()}) {
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->xdim, to.size);
      }
    }

    // Every module, the changer last, as the user shows them.
    for (size_t step = 1; step <= modules.size(); ++step) {
      wxModuleBase* shownModule = modules[(changer + step) % modules.size()];
      SCOPED_TRACE("shown: " + shownModule->GetName().utf8_string());
      activate(shownModule);
      wxLumivexDatabasePanel* listed = findOne<wxLumivexDatabasePanel>(shownModule->GetWindow());
      ASSERT_NE(listed, nullptr);
      EXPECT_EQ(itemsOf(listed->GetPatientChoice()), std::vector<std::string>{to.patient});
      std::vector<SortedChoice*> choices;
      findAll(shownModule->GetWindow(), choices);
      for (SortedChoice* choice : choices)
        EXPECT_EQ(choice->FindString(wxString::FromUTF8(to.other), true), wxNOT_FOUND)
            << "a list of the module still names " << to.other;
      if (auto* lesions = dynamic_cast<wxAutomaticLesionsSegmentorInteractor*>(shownModule->GetWindow())) {
        // Ticking the original images opens the new database's T2.
        wxAutomaticLesionsSegmentorProcessPanel* process = lesions->GetProcessPanel();
        EXPECT_EQ(process->GetPatientChoice()->GetStringSelection(), wxString::FromUTF8(to.patient));
        wxCheckBox* originals = process->GetCheckBox(ViewGroup::Original);
        ASSERT_TRUE(originals->IsEnabled());
        originals->SetValue(true);
        sendCommand(originals, wxEVT_CHECKBOX, originals->GetId());
        lumivex_test::settle();
        wxVtkPageView* t2 = lesions->GetPageView("T2");
        ASSERT_NE(t2, nullptr);
        EXPECT_EQ(t2->AxialView->GetImage()->GetDimensions()[0], static_cast<int>(to.size));
      }
    }
  }
}

namespace {

// One wheel click (button 4 up, 5 down) from the X server over the middle of
// the window, as the user's mouse sends it.
void wheelOver(wxWindow* window, wxWindow* scrolled, unsigned button)
{
  wxUIActionSimulator mouse;
  const wxRect onScreen = window->GetScreenRect();
  const wxPoint middle(onScreen.x + onScreen.width / 2, onScreen.y + onScreen.height / 2);
  ASSERT_TRUE(scrolled->GetScreenRect().Contains(middle)) << "the control is scrolled out of view";
  mouse.MouseMove(middle);
  yieldFor(100);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeButtonEvent(display, button, 1, 0);
  XTestFakeButtonEvent(display, button, 0, 0);
  XFlush(display);
  XCloseDisplay(display);
  yieldFor(300);
}

}  // namespace

// The atrophy module's two slice spin boxes (whose value moves every
// measurement page) and the comparison module's opacity slider, each under
// the pointer while the user scrolls the control panel with the wheel: the
// panel scrolls, the value stays.
TEST_F(EveryModuleTest, AWheelFromTheXServerOverASpinBoxOrSliderScrollsThePanelAndLeavesTheValue)
{
  frame->SetSize(1024, 480);
  lumivex_test::settle();
  // The wheel turned over the control (button 4 up, 5 down) leaves its value
  // and scrolls the panel that way.
  const auto wheelKeeps = [](wxWindow* control, FoldPanelBar* bar, unsigned button, const std::function<int()>& value) {
    const int kept = value();
    bar->SetFocus();
    yieldFor(200);
    ASSERT_TRUE(control->IsEnabled());
    const int before = bar->GetViewStart().y;
    wheelOver(control, bar, button);
    EXPECT_EQ(value(), kept);
    if (button == 5)
      EXPECT_GT(bar->GetViewStart().y, before) << "the panel did not scroll";
    else
      EXPECT_LT(bar->GetViewStart().y, before) << "the panel did not scroll";
  };

  auto* atrophy = showProcessingPage<wxBrainAtrophyEvaluatorInteractor>("Brain Atrophy Evaluation");
  ASSERT_NE(atrophy, nullptr);
  wxBrainAtrophyEvaluatorProcessPanel* atrophyPanel = atrophy->GetProcessPanel();
  FoldPanelBar* atrophyBar = atrophyPanel->GetFoldPanelBar();
  for (size_t f = 0; f < atrophyBar->GetCount(); ++f) atrophyBar->Expand(f);
  yieldFor(200);
  ASSERT_GT(atrophyBar->GetVirtualSize().y, atrophyBar->GetClientSize().y) << "the panel cannot scroll";
  for (wxSpinCtrl* spin : {atrophyPanel->GetThirdSpin(), atrophyPanel->GetLateralSpin()}) {
    SCOPED_TRACE(spin == atrophyPanel->GetThirdSpin() ? "third ventricle slice" : "lateral ventricles slice");
    atrophyBar->Scroll(0, 0);
    spin->SetValue(30);
    wheelKeeps(spin, atrophyBar, 5, [spin] { return spin->GetValue(); });
  }

  auto* comparison = showProcessingPage<Interactor>("Image or Segmentation Comparison");
  ASSERT_NE(comparison, nullptr);
  wxLesionSegmentationComparisonProcessPanel* comparisonPanel = comparison->GetProcessPanel();
  comparison->GetConfig()->SetFusionAvailable(true);
  comparisonPanel->FuseModeAvaibility();
  FoldPanelBar* comparisonBar = comparisonPanel->GetFoldBar();
  yieldFor(200);
  ASSERT_GT(comparisonBar->GetVirtualSize().y, comparisonBar->GetClientSize().y) << "the panel cannot scroll";
  // The slider is in the last fold: the panel is scrolled to the bottom and
  // the wheel turned up.
  comparisonBar->Scroll(0, comparisonBar->GetVirtualSize().y);
  wxSlider* slider = comparisonPanel->GetOpacitySlider();
  wheelKeeps(slider, comparisonBar, 4, [slider] { return slider->GetValue(); });
}
