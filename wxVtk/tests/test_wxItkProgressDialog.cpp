/*
 * Attaches the dialog's callback to scripted and real ITK processes and checks the dialog around
 * their progress reports. UpdateProgress calls the observers at once, in the order they were
 * added, so a watcher added before the callback sees the dialog as the previous report left it,
 * and one added after sees the result of the current report. A cancel takes the opposite way: a
 * posted click is handled while the dialog updates, the process is marked as aborted and an ITK
 * exception reaches the caller of Update. Observers are removed before the dialog is destroyed.
 */
#include "wxVtk/wxItkProgressDialog.h"

#include "WxTestEnvironment.h"

#include <gtest/gtest.h>

#include <itkDiscreteGaussianImageFilter.h>
#include <itkImage.h>
#include <itkImageSource.h>
#include <itkShiftScaleImageFilter.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/panel.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using wxvtk_test::disabledTopLevelWindows;
using wxvtk_test::settle;

// An event type derived from the progress event: not a progress report.
itkEventMacroDeclaration(DerivedProgressEvent, itk::ProgressEvent);
// ITK's event check accepts derived events, so an observer registered for ProgressEvent would be
// handed this one too; the callback has to tell them apart by itself.
itkEventMacroDefinition(DerivedProgressEvent, itk::ProgressEvent);

namespace {

using Image = itk::Image<float, 3>;

// A source whose data generation reports the progress values it is given,
// one after the other, as a scan or a build of the importer would.
class ScriptedProcess : public itk::ImageSource<Image> {
public:
  using Self = ScriptedProcess;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self)
  itkTypeMacro(ScriptedProcess, itk::ImageSource);

  std::vector<float> script;
  std::vector<float> reported;  // values actually reported before a stop

protected:
  ScriptedProcess() = default;
  // There is no input to take a region from, so the output gets a fixed one of 2 x 2 x 2 pixels.
  // The pixel values play no part in the tests.
  void GenerateOutputInformation() override
  {
    Image::RegionType region;
    region.SetSize({{2, 2, 2}});
    GetOutput()->SetLargestPossibleRegion(region);
  }
  void GenerateData() override
  {
    GetOutput()->SetBufferedRegion(GetOutput()->GetRequestedRegion());
    GetOutput()->Allocate();
    for (float p : script) {
      // Recorded before it is reported, because UpdateProgress may leave by an exception: a value
      // at which the cancel strikes still counts as reported.
      reported.push_back(p);
      UpdateProgress(p);
    }
  }
};

// An observer that records what the dialog looks like after each report and
// can press Cancel once progress has passed a value.
class Watcher : public itk::Command {
public:
  using Pointer = itk::SmartPointer<Watcher>;
  itkNewMacro(Watcher)

  wxProgressDialog2* dialog = nullptr;
  float cancelAfter = 2.f;  // never
  // These four lists grow together, one entry per report, so the same index in each describes the
  // same moment.
  std::vector<bool> shown;
  std::vector<int> gauge;
  std::vector<wxProgressDialog2::State> state;
  std::vector<float> progress;

  void Execute(itk::Object* caller, const itk::EventObject&) override
  {
    // The cast is unchecked: a watcher may only be attached to process objects, and dialog must be
    // set before the first report.
    const float p = static_cast<itk::ProcessObject*>(caller)->GetProgress();
    progress.push_back(p);
    shown.push_back(dialog->IsShown());
    gauge.push_back(dialog->GetGauge()->GetValue());
    state.push_back(dialog->GetState());
    // One click per watcher, even though later reports may pass the threshold as well. A watcher
    // that is to press needs a dialog built with wxPD_CAN_ABORT, or there is no button to address.
    if (p >= cancelAfter && !pressed) {
      pressed = true;
      wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
      click.SetEventObject(dialog->GetCancelButton());
      // Queued, not handled here: the click takes effect when the dialog next pumps events, which
      // its own update does.
      wxPostEvent(dialog->GetCancelButton(), click);
    }
  }
  void Execute(const itk::Object*, const itk::EventObject&) override {}

private:
  bool pressed = false;
};

Image::Pointer smallImage()
{
  auto image = Image::New();
  Image::RegionType region;
  region.SetSize({{32, 32, 32}});
  // The regions must be set before Allocate, and the buffer must exist before FillBuffer and
  // SetPixel write to it.
  image->SetRegions(region);
  image->Allocate();
  image->FillBuffer(0.f);
  Image::IndexType centre = {{16, 16, 16}};
  image->SetPixel(centre, 1000.f);
  return image;
}

class ItkProgressDialog : public ::testing::Test {
protected:
  void SetUp() override
  {
    frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    settle();
  }
  // As every owner does: observers first, then the dialog.
  void finish(itk::Object* process, wxItkProgressDialog* dialog)
  {
    // The process keeps its observers alive, and the watcher holds a plain pointer to the dialog,
    // so no report may reach either of them once the dialog is going away. Destroy only schedules
    // the deletion of a top-level window; the idle handling in settle carries it out.
    process->RemoveAllObservers();
    dialog->Destroy();
    settle();
  }
  void TearDown() override
  {
    settle();
    // Checked after pending deletions have run but while the main frame still exists, since a
    // destroyed frame could no longer be found disabled.
    EXPECT_EQ(std::vector<std::string>{}, disabledTopLevelWindows());
    frame->Destroy();
    settle();
  }
  wxFrame* frame = nullptr;
};

}  // namespace

TEST_F(ItkProgressDialog, CallbackIgnoresWhatIsNotItsBusiness)
{
  auto lone = wxItkProgressDialogCallback::New();
  EXPECT_STREQ("wxItkProgressDialogCallback", lone->GetNameOfClass());
  EXPECT_EQ(nullptr, lone->GetDialog());
  auto process = ScriptedProcess::New();
  process->AddObserver(itk::ProgressEvent(), lone);
  // Besides trying the callback without a dialog, this leaves the progress of the process at 0,
  // the value that would show a dialog in the calls below.
  process->UpdateProgress(0.f);  // no dialog: nothing happens
  process->RemoveAllObservers();

  auto* dialog = new wxItkProgressDialog("Please wait", "Adding files...", 100, frame, wxPD_AUTO_HIDE);
  EXPECT_EQ(dialog, dialog->GetCallback()->GetDialog());
  EXPECT_EQ(2, dialog->GetCallback()->GetReferenceCount());  // the dialog's and ours

  // Not a process object; an event derived from the progress event; a
  // report from another thread; the read-only form.
  auto image = Image::New();
  dialog->GetCallback()->Execute(image.GetPointer(), itk::ProgressEvent());
  dialog->GetCallback()->Execute(process.GetPointer(), DerivedProgressEvent());
  const itk::Object* readOnly = process.GetPointer();
  dialog->GetCallback()->Execute(readOnly, itk::ProgressEvent());
  process->AddObserver(itk::ProgressEvent(), dialog->GetCallback());
  // Joined at once, so the report is over before the checks read the dialog. wx windows may be
  // touched from the main thread only, hence a report from elsewhere has to be dropped.
  std::thread([&] { process->UpdateProgress(0.f); }).join();
  // A report of 0 that got through would have shown the dialog and moved the gauge to 1, so these
  // two checks cover the process reports above together.
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(0, dialog->GetGauge()->GetValue());
  finish(process, dialog);
}

TEST_F(ItkProgressDialog, ShowsAtZeroFollowsAndHidesAtOne)
{
  auto* dialog = new wxItkProgressDialog("Please wait", "Building volumes...", 100, frame, wxPD_AUTO_HIDE);
  auto process = ScriptedProcess::New();
  auto watcher = Watcher::New();
  watcher->dialog = dialog;
  process->AddObserver(itk::ProgressEvent(), dialog->GetCallback());
  process->AddObserver(itk::ProgressEvent(), watcher);

  // The gauge runs one step ahead: 0.05 of 100 is 5 and is shown as 6. 0.999 is cut to 99, which
  // fills the gauge at 100 but leaves the state Running; only 1 finishes. Reports before the first
  // 0 move the gauge without showing the window, and a 0 after the end opens it again.
  const struct {
    float progress;
    bool shown;
    int gauge;
    wxProgressDialog2::State state;
  } reports[] = {
      {0.05f, false, 6, wxProgressDialog2::NotCancellable},
      {0.1f, false, 11, wxProgressDialog2::NotCancellable},
      {0.2f, false, 21, wxProgressDialog2::NotCancellable},
      {0.3f, false, 31, wxProgressDialog2::NotCancellable},
      {0.f, true, 1, wxProgressDialog2::Running},
      {0.5f, true, 51, wxProgressDialog2::Running},
      {0.999f, true, 100, wxProgressDialog2::Running},  // 99: not the end
      {1.f, false, 100, wxProgressDialog2::Finished},
      {0.f, true, 1, wxProgressDialog2::Running},  // a new pass
      {0.25f, true, 26, wxProgressDialog2::Running},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(testing::Message() << "progress " << r.progress);
    // The observers run inside this call, so the dialog has already followed the report when the
    // checks below read it.
    process->UpdateProgress(r.progress);
    EXPECT_EQ(r.shown, dialog->IsShown());
    EXPECT_EQ(r.gauge, dialog->GetGauge()->GetValue());
    EXPECT_EQ(r.state, dialog->GetState());
    EXPECT_EQ(std::vector<std::string>{}, disabledTopLevelWindows());
  }
  finish(process, dialog);
}

TEST_F(ItkProgressDialog, CancelAbortsTheProcessAndThrowsToTheOwner)
{
  auto* dialog = new wxItkProgressDialog("Please wait", "Saving files...", 100, frame,
                                         wxPD_AUTO_HIDE | wxPD_CAN_ABORT | wxPD_APP_MODAL);
  auto process = ScriptedProcess::New();
  // The report of 0 shows the dialog. At 0.2 the watcher posts its click and the callback, next in
  // line, handles it and throws, so 0.4 and the later values are not reached.
  process->script = {0.f, 0.2f, 0.4f, 0.6f, 0.8f};
  auto watcher = Watcher::New();
  watcher->dialog = dialog;
  watcher->cancelAfter = 0.2f;
  // In the opposite order the click posted at 0.2 would wait in the queue until the report of 0.4,
  // and reported would hold three values.
  process->AddObserver(itk::ProgressEvent(), watcher);  // presses before the dialog updates
  process->AddObserver(itk::ProgressEvent(), dialog->GetCallback());

  // The cancel writes to stderr, which is checked below. The capture is ended after the try block,
  // so it ends whether or not Update throws.
  testing::internal::CaptureStderr();
  std::string description, location;
  try {
    process->Update();
    ADD_FAILURE() << "the cancel did not end the operation";
  } catch (const itk::ExceptionObject& e) {
    description = e.GetDescription();
    location = e.GetLocation();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("Error in ITK process", description);
  EXPECT_EQ("Unknown", location);
  // The line break in the sought text pins the whole number: 0.25 would not match.
  EXPECT_NE(std::string::npos, err.find("Progress: 0.2\n")) << err;
  EXPECT_TRUE(process->GetAbortGenerateData());
  EXPECT_EQ((std::vector<float>{0.f, 0.2f}), process->reported);
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(std::vector<std::string>{}, disabledTopLevelWindows());
  finish(process, dialog);
}

TEST_F(ItkProgressDialog, FollowsRealFiltersAndCancelsThem)
{
  // The shift-scale filter reports 0 and 1 around its work; the Gaussian, a
  // mini-pipeline, reports neither for sure, so its owner reports the start
  // and the end as the importer does.  One work unit each: split over
  // several, ITK 5.2 may report 1 before the end and smaller values after.
  const struct {
    const char* name;
    bool gaussian, cancel;
  } cases[] = {
      {"shift-scale to the end", false, false},
      {"shift-scale cancelled", false, true},
      {"Gaussian to the end", true, false},
      {"Gaussian cancelled", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dialog = new wxItkProgressDialog("Please wait", "Smoothing", 100, frame,
                                           wxPD_AUTO_HIDE | wxPD_CAN_ABORT);
    // Held as the common base class, so that observers, reports and checks below are the same for
    // both filters.
    itk::ProcessObject::Pointer filter;
    if (c.gaussian) {
      auto gaussian = itk::DiscreteGaussianImageFilter<Image, Image>::New();
      gaussian->SetInput(smallImage());
      gaussian->SetVariance(4.0);
      gaussian->SetNumberOfWorkUnits(1);
      filter = gaussian;
    } else {
      auto shiftScale = itk::ShiftScaleImageFilter<Image, Image>::New();
      shiftScale->SetInput(smallImage());
      shiftScale->SetScale(2.0);
      shiftScale->SetNumberOfWorkUnits(1);
      filter = shiftScale;
    }
    auto watcher = Watcher::New();
    watcher->dialog = dialog;
    // Above 0 but small, so that the first report opens the dialog and the press comes at a later
    // one, early in the work.
    if (c.cancel) watcher->cancelAfter = 0.01f;
    // Added before the callback, so each entry shows the dialog before it reacts to that same
    // report: at the first 0 it is still hidden, at the first 1 still open.
    filter->AddObserver(itk::ProgressEvent(), watcher);
    filter->AddObserver(itk::ProgressEvent(), dialog->GetCallback());

    testing::internal::CaptureStderr();
    bool threw = false;
    std::string description;
    try {
      if (c.gaussian) filter->UpdateProgress(0.f);
      filter->Update();
      // Skipped when the filter is cancelled, because the exception jumps over it; the cancel
      // itself has to hide the dialog then.
      if (c.gaussian) filter->UpdateProgress(1.f);
    } catch (const itk::ExceptionObject& e) {
      threw = true;
      description = e.GetDescription();
    }
    const std::string err = testing::internal::GetCapturedStderr();

    // An assertion that stops the test, since front and back below need entries and the loop needs
    // a second one to check anything.
    ASSERT_GE(watcher->progress.size(), 2u);
    EXPECT_EQ(0.f, watcher->progress.front());
    // Shown from the report of 0 to the first of 1 or the cancel (the
    // watcher looks before the dialog does).
    bool ended = false;
    for (size_t i = 1; i < watcher->shown.size(); ++i) {
      // For progress 0, 0.5, 1, 1 the expected values from the second entry on are shown, shown,
      // hidden. ended is therefore updated after the check: the first 1 is recorded before the
      // dialog has seen it.
      EXPECT_EQ(!ended && watcher->state[i] != wxProgressDialog2::Cancelled, watcher->shown[i]) << i;
      ended = ended || watcher->progress[i] == 1.f;
    }
    if (c.cancel) {
      EXPECT_TRUE(threw);
      EXPECT_EQ("Error in ITK process", description);
      // Position 0 means that the captured text begins with the progress line, with nothing
      // written before it.
      EXPECT_EQ(0u, err.find("Progress: ")) << err;
      EXPECT_TRUE(filter->GetAbortGenerateData());
      EXPECT_EQ(wxProgressDialog2::Cancelled, dialog->GetState());
    } else {
      EXPECT_FALSE(threw) << description;
      EXPECT_EQ("", err);
      EXPECT_EQ(1.f, watcher->progress.back());
      EXPECT_EQ(wxProgressDialog2::Finished, dialog->GetState());
      EXPECT_EQ(100, dialog->GetGauge()->GetValue());
    }
    EXPECT_FALSE(dialog->IsShown());
    finish(filter, dialog);
  }
}

// Shown over its parent, a child window as a wizard page is or a frame,
// whole on the screen even with a message longer than a third of it.
TEST_F(ItkProgressDialog, OpensCentredOverItsParent)
{
  // The page covers only the upper left part of this frame, so the centres of the two parents lie
  // well apart and centring over the wrong one would be noticed.
  frame->SetSize(wxRect(200, 150, 800, 600));
  auto* page = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
  settle();
  const wxRect screen = wxDisplay(wxDisplay::GetFromWindow(frame)).GetClientArea();
  // The casts give both entries one type, which the braced list needs for its element type to be
  // deduced.
  for (wxWindow* parent : {static_cast<wxWindow*>(page), static_cast<wxWindow*>(frame)}) {
    for (const char* message :
         {"Adding files...", "Building volumes...",
          "Resampling the atlases of the needed-files folder onto the T2 image of the exam through atlases.trsf..."}) {
      SCOPED_TRACE(testing::Message() << parent->GetClassInfo()->GetClassName() << ", " << message);
      auto* dialog = new wxItkProgressDialog("Please wait", message, 100, parent, wxPD_AUTO_HIDE);
      auto process = ScriptedProcess::New();
      process->AddObserver(itk::ProgressEvent(), dialog->GetCallback());
      process->UpdateProgress(0.f);
      // The window system may place and size the window after it was shown, so its rectangle is
      // read only once the pending events are handled.
      settle();
      const wxRect shown = dialog->GetScreenRect();
      // Worked out in screen coordinates, because the position of a child window is relative to
      // its parent.
      const wxPoint centre = parent->GetScreenRect().GetPosition() + parent->GetSize() / 2;
      EXPECT_TRUE(screen.Contains(shown)) << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
      // Centred, as far as the screen lets a wide dialog be.
      EXPECT_NEAR(shown.x, std::clamp(centre.x - shown.width / 2, screen.x, screen.GetRight() + 1 - shown.width), 2);
      // GetBottom is the last row inside the screen, hence the + 1: on rows 0 to 1023 a dialog 200
      // high can start at 824 at the latest. The tolerance of 2 absorbs the rounding of halves.
      EXPECT_NEAR(shown.y, std::clamp(centre.y - shown.height / 2, screen.y, screen.GetBottom() + 1 - shown.height), 2);
      finish(process, dialog);
    }
  }
}
