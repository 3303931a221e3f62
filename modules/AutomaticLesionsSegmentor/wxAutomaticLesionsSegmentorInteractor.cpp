/*
 * Turns tool and notebook events into pipeline runs and result pages. A result tool goes through
 * RunResultHandler, which checks the stored files, runs one step of m_Steps and, on success, calls
 * display functions of the process panel; DisplayImage turns one stored file into a page that owns
 * its voxels. Steps, panels and pages share m_Config for the selected exam and m_Images for the
 * held images, so ForgetOtherExam runs before either is relied on. The constructor makes the
 * dialogs before the steps that are given them, and the destructor removes the pages first, then
 * releases steps, dialogs and images in that order.
 */
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorInteractor.h"

#include "app/ControlPane.h"
#include "app/SharedDialogs.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexDatabasePanel.h"
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorImages.h"
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"
#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorProcessPanel.h"
#include "tarn/Matrix4.h"
#include "tarn/Registration.h"
#include "tarn/ErrorReason.h"
#include "tarn/StoredResult.h"
#include "vox/Kestrane.h"
#include "vox/KestraneToVTKImageData.h"
#include "vox/TclString.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkImageData.h>

#include <wx/clntdata.h>
#include <wx/progdlg.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

const char* const ClassName = "wxAutomaticLesionsSegmentorInteractor";

// The image a page shows and the bridge that shows it without a copy.  The
// page view owns it as its client object, which the window deletes after
// the views and their render windows are gone: no view can draw its voxels
// once they are freed.
class DisplayedImage : public wxClientData
{
public:
  // Takes over the image. The bridge already exists when the body runs, through its member
  // initializer. The origin is set after the update, so that no origin written by the update
  // remains and each page starts at 0, 0, 0.
  explicit DisplayedImage(std::unique_ptr<vox::Kestrane> image) : m_Image(std::move(image))
  {
    m_Bridge->SetInput(m_Image.get());
    m_Bridge->Update();
    m_Bridge->GetOutput()->SetOrigin(0, 0, 0);
  }
  vtkImageData* GetOutput() { return m_Bridge->GetOutput(); }

private:
  // Declared first, destroyed last.
  std::unique_ptr<vox::Kestrane> m_Image;
  std::unique_ptr<tarn::KestraneToVTKImageData> m_Bridge = std::make_unique<tarn::KestraneToVTKImageData>();
};

// A "Please wait" dialog of one step: the toolkit's progress dialog,
// range 100, application-modal, smooth, no Cancel, hidden at 100; the
// window is destroyed with this object, on every way out of the step.
class StepDialog : public als::StepProgressDialog
{
public:
  // The list passed in is kept by reference and must outlive the dialog.
  StepDialog(wxWindow* parent, const std::string& message, std::vector<StepDialog*>& open)
      : m_Dialog(new wxProgressDialog("Please wait", wxString::FromUTF8(message), 100, parent,
                                      wxPD_APP_MODAL | wxPD_SMOOTH | wxPD_AUTO_HIDE)),
        m_Open(open)
  {
    // Added at the back, which is where pulse() looks for the newest dialog.
    m_Open.push_back(this);
  }
  ~StepDialog() override
  {
    // Removed by value rather than popped, so dialogs may close in any order.
    m_Open.erase(std::remove(m_Open.begin(), m_Open.end(), this), m_Open.end());
    // A top-level window goes through Destroy, not delete: the toolkit may still have events
    // pending for it.
    m_Dialog->Destroy();
  }
  void Update(int value) override
  {
    // A value outside the dialog's range is brought back to its nearest end: 130 becomes 100,
    // which also hides the dialog. The value is kept for Pulse to repeat.
    m_Value = std::clamp(value, 0, 100);
    m_Dialog->Update(m_Value);
  }
  // Repaints the dialog at its current value.
  void Pulse()
  {
    // A dialog that has reached 100 is finished and hidden, so pulses leave it alone.
    if (m_Value < 100) m_Dialog->Update(m_Value);
  }

private:
  wxProgressDialog* m_Dialog;
  std::vector<StepDialog*>& m_Open;
  int m_Value = 0;
};

// The tissue maps are fractions in sevenths, nearly all 0 or 1: the views'
// histogram rule finds no 1 % tails inside them and leaves a window of 0,
// which draws them as hard masks.  They take their whole value range.
void WindowOverValueRange(wxVtkPageView* view)
{
  double range[2];
  // For values from 0 to 1 this gives a window of 1 and a level of 0.5. A constant image has no
  // width to show and keeps the settings the view already has; the negated test also stops on a
  // range that is not a number.
  view->GetImage()->GetScalarRange(range);
  if (!(range[1] > range[0])) return;
  view->AxialView->SyncSetWindow(range[1] - range[0]);
  view->AxialView->SyncSetLevel(0.5 * (range[0] + range[1]));
}

// What wxVtkPageView::UpdateViews does (the images marked modified, the
// views drawn again), limited to the windows on screen: rendering along the
// links would make the hidden canvases of a one-view layout current, which
// the toolkit refuses.
void UpdateShownViews(wxVtkPageView* view)
{
  // A view without an image is skipped. The modified mark comes before Render, so that the drawing
  // pipeline takes the image as changed.
  for (vtkViewImage2DWithTracer* view2D : {view->AxialView, view->CoronalView, view->SagittalView})
    if (view2D->GetImage()) view2D->GetImage()->Modified();
  view->Render();
}

// The error code overloads keep both calls from throwing. The message is written before the
// attempt, so it does not tell whether the folder was made; missing parent folders are made too.
void createFolder(const std::string& folder, const char* message)
{
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  std::cout << message << std::endl;
  // A folder that cannot be made is not reported: the panels then simply
  // list nothing.
  std::filesystem::create_directories(folder, error);
}

}  // namespace

// What the steps show: the shared error box, the progress dialogs with the
// interactor as parent, and repaints of the newest dialog at each pulse of a
// long library call.
class wxAutomaticLesionsSegmentorInteractor::StepDialogs : public als::StepMessages, public tarn::ProgressSink
{
public:
  explicit StepDialogs(wxWindow* window) : m_Window(window) {}
  void Error(const std::string& text) override { ShowErrorMessage(m_Window, wxString::FromUTF8(text)); }
  std::unique_ptr<als::StepProgressDialog> OpenProgress(const std::string& message) override
  {
    // The step owns the dialog and closes it by letting go of it. The dialog refers to m_Open, so
    // this object has to outlive each dialog it opens.
    return std::make_unique<StepDialog>(m_Window, message, m_Open);
  }
  void Repaint() override
  {
    // Refresh only marks the window; Update paints it at once. A step runs inside an event
    // handler, so a repaint left to the event loop would wait until the step ends.
    m_Window->Refresh();
    m_Window->Update();
  }
  void pulse() override
  {
    // A long call may pulse while no dialog is open; the pulse is then dropped.
    if (!m_Open.empty()) m_Open.back()->Pulse();
  }
  size_t NumberOfOpenDialogs() const { return m_Open.size(); }

private:
  wxWindow* m_Window;
  // Not owning: each dialog enters itself on construction and leaves in its destructor.
  std::vector<StepDialog*> m_Open;
};

// The image sets are made in the initializer list, before the panels and notebook pages, because
// page events may already reach handlers that consult them.
wxAutomaticLesionsSegmentorInteractor::wxAutomaticLesionsSegmentorInteractor(wxWindow* parent, wxWindowID id,
                                                                             const wxPoint& position,
                                                                             const wxSize& size, long style,
                                                                             const wxString& name)
    : wxAutomaticLesionsSegmentorMainFrame(parent, id, position, size, style, name),
      m_Images(std::make_unique<LesionsSegmentorImages>())
{
  m_DatabasePanel = new wxLumivexDatabasePanel(this, wxID_ANY, m_Config.GetDatabasePaths(), wxDefaultPosition,
                                               wxDefaultSize, wxTAB_TRAVERSAL, wxEmptyString, m_ControlNotebook);
  m_ProcessPanel = new wxAutomaticLesionsSegmentorProcessPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                               wxTAB_TRAVERSAL, wxEmptyString, m_ControlNotebook);
  // The order is relied on elsewhere: OnChangeConfigTab takes index 1 for the process panel, and
  // RunResultHandler casts page 1 to that type.
  m_ControlNotebook->AddPage(m_DatabasePanel, "Database", true);
  m_ControlNotebook->AddPage(m_ProcessPanel, "Processing", true);
  // Adding the second page selected it, so the window is put back on the database page.
  m_ControlNotebook->SetSelection(0);
  PlaceControlPaneSash(GetAuiManager(), m_ControlNotebook);
  // The starting point for FollowDatabase, which compares the current folder with this one to tell
  // a new database from a changed list.
  m_ListedDatabase = m_Config.GetDatabasePath();
  Bind(LUMIVEX_EVT_DATABASE_FOLDERS_CHANGED,
       [this](wxCommandEvent&) { RunGuarded(this, [this] { FollowDatabase(); }); });

  createFolder(m_Config.GetDatabasePath(), "Creation of Database Directory");
  createFolder(m_Config.GetNeededFilesPath(), "Creation of Needed Files Directory");

  m_Images->AllocateSlots();
  m_StepDialogs = std::make_unique<StepDialogs>(this);
  // The dialogs object is passed twice, once for messages and progress dialogs and once as the
  // sink for pulses. It must exist before this line.
  m_Steps = std::make_unique<als::LesionsSegmentorSteps>(m_Config, *m_Images, *m_StepDialogs, m_StepDialogs.get());
  // No page is open yet; DisplayImage turns these tools on.
  EnableViewTools(false);
}

wxAutomaticLesionsSegmentorInteractor::~wxAutomaticLesionsSegmentorInteractor()
{
  // The pages go first, while the images they show are still alive.
  m_Notebook->DeleteAllPages();
  // The steps were given references to the dialogs and images, so they are released before both.
  m_Steps.reset();
  m_StepDialogs.reset();
  m_Images.reset();
}

void wxAutomaticLesionsSegmentorInteractor::EnableViewTools(bool enable)
{
  // Relies on the tool ids from SelectToolId to RenderingToolId being consecutive; an id placed
  // between them would be switched along with the rest.
  for (int tool = SelectToolId; tool <= RenderingToolId; ++tool) EnableTool(tool, enable);
}

// The tab text is the page's key, compared exactly. If two tabs had the same text, the first would
// be found.
int wxAutomaticLesionsSegmentorInteractor::FindPage(const std::string& pageName) const
{
  const wxString name = wxString::FromUTF8(pageName);
  for (size_t i = 0; i < m_Notebook->GetPageCount(); ++i)
    if (m_Notebook->GetPageText(i) == name) return static_cast<int>(i);
  return -1;
}

wxVtkPageView* wxAutomaticLesionsSegmentorInteractor::GetPageView(const std::string& pageName) const
{
  const int index = FindPage(pageName);
  // A page of another type gives null, just as a missing page does.
  return index < 0 ? nullptr : dynamic_cast<wxVtkPageView*>(m_Notebook->GetPage(index));
}

wxVtkPageView* wxAutomaticLesionsSegmentorInteractor::CurrentPageView() const
{
  // With no page open the notebook gives null, which the cast passes on, so callers need one test
  // for both cases.
  return dynamic_cast<wxVtkPageView*>(m_Notebook->GetCurrentPage());
}

void wxAutomaticLesionsSegmentorInteractor::OnDeletePage(wxAuiNotebookEvent& event)
{
  // The closing page still counts: fewer than two means it is the last.
  EnableViewTools(m_Notebook->GetPageCount() >= 2);
  event.Skip();
}

void wxAutomaticLesionsSegmentorInteractor::OnChangePage(wxAuiNotebookEvent& event)
{
  event.Skip();
}

void wxAutomaticLesionsSegmentorInteractor::OnChangeConfigTab(wxAuiNotebookEvent& event)
{
  event.Skip();
  // The panel pointer is null until the constructor has made it, and a page event can come before
  // that.
  if (!m_ProcessPanel || m_ControlNotebook->GetSelection() != 1) return;
  RunGuarded(this, [this] {
    m_ProcessPanel->FillPatientChoice();
    m_ProcessPanel->FillDateChoice();
    // Comes after both lists are filled, so the check uses the patient and date that filling
    // leaves selected.
    ForgetOtherExam();
  });
}

void wxAutomaticLesionsSegmentorInteractor::OnSelectInteractionEvent(wxCommandEvent&)
{
  ForEachPageView(&wxVtkPageView::SetSelectInteraction);
}

void wxAutomaticLesionsSegmentorInteractor::OnWindowLevelInteractionEvent(wxCommandEvent&)
{
  ForEachPageView(&wxVtkPageView::SetWindowLevelInteraction);
}

void wxAutomaticLesionsSegmentorInteractor::OnZoomInteractionEvent(wxCommandEvent&)
{
  ForEachPageView(&wxVtkPageView::SetZoomInteraction);
}

// Pages that are not page views are passed over.
void wxAutomaticLesionsSegmentorInteractor::ForEachPageView(void (wxVtkPageView::*action)())
{
  for (size_t i = 0; i < m_Notebook->GetPageCount(); ++i)
    if (auto* view = dynamic_cast<wxVtkPageView*>(m_Notebook->GetPage(i))) (view->*action)();
}

// Makes the four layout tools exclusive, then follows the pressed one. The toolkit has already
// flipped a check tool when its event arrives, so a set state means the view was just asked for
// and a cleared one means all views return. Pressing axial gives layout 2 with the rendering tool
// off; pressing it again shows all views and turns that tool on.
void wxAutomaticLesionsSegmentorInteractor::ShowSingleView(int toolId, int layout)
{
  for (int other = AxialToolId; other <= FullScreen3DToolId; ++other)
    if (other != toolId) ToggleTool(other, false);
  wxVtkPageView* view = CurrentPageView();
  if (!view) return;
  if (GetToolState(toolId)) {
    view->SetLayout(layout);
    EnableTool(RenderingToolId, false);
  } else {
    view->ShowAllViews();
    EnableTool(RenderingToolId, true);
  }
  // The new layout is given its sizes before anything is drawn.
  view->Layout();
  UpdateShownViews(view);
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarAxial(wxCommandEvent&)
{
  ShowSingleView(AxialToolId, 2);
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarCoronal(wxCommandEvent&)
{
  ShowSingleView(CoronalToolId, 1);
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarSagittal(wxCommandEvent&)
{
  ShowSingleView(SagittalToolId, 0);
}

void wxAutomaticLesionsSegmentorInteractor::OnFullScreen3D(wxCommandEvent&)
{
  wxVtkPageView* view = CurrentPageView();
  // The rendering tool acts on the 3D view, so it is enabled again here after a single 2D view had
  // disabled it.
  EnableTool(RenderingToolId, true);
  if (GetToolState(FullScreen3DToolId)) {
    // The full screen tool's own state is left out of this loop because it was just read.
    for (int tool = AxialToolId; tool <= SagittalToolId; ++tool) ToggleTool(tool, false);
    if (view) view->SetLayout(3);
  } else if (view) {
    view->ShowAllViews();
  }
}

void wxAutomaticLesionsSegmentorInteractor::On3DVolumeRendering(wxCommandEvent&)
{
  wxVtkPageView* view = CurrentPageView();
  if (!view || !view->View3D) return;
  RunGuarded(this, [view] {
    // Switches between modes 0 and 1; a mode other than 0 goes back to 0.
    view->View3D->SetRenderingMode(view->View3D->GetRenderingMode() == 0 ? 1 : 0);
    view->View3D->Render();
  });
}

// The notebook is the parent window, but the view becomes a page only when the caller adds it.
wxVtkPageView* wxAutomaticLesionsSegmentorInteractor::CreatePageView()
{
  return new wxVtkPageView(m_Notebook, wxID_ANY, wxDefaultPosition, m_Notebook->GetClientSize(), 0,
                           wxEmptyString, 0, 0);
}

bool wxAutomaticLesionsSegmentorInteractor::DisplayImage(const std::string& pageName, const std::string& fileName,
                                                         int kind)
{
  std::cout << pageName << fileName << kind << std::endl;
  // Must precede the search for an open page: tab names are the same for each exam, so a page left
  // from another exam would pass for this one.
  ForgetOtherExam();
  if (kind != 0 && kind != 2) return false;
  const std::string path = m_Config.GetImagePrefix() + fileName;
  const tarn::StoredCheck there = tarn::CheckStoredFileOpens(path);
  // A missing file is an ordinary answer and stays silent, while a file that is there but cannot
  // be opened is an error the user has to see.
  if (there.state == tarn::StoredState::Missing) return false;
  if (there.state == tarn::StoredState::NotOpened)
    throw std::runtime_error(tarn::StoredResultNotRead(path, there.reason) + ".");

  // A page already open is kept as it is, and its file is not read again.
  if (FindPage(pageName) < 0) {
    std::unique_ptr<vox::Kestrane> image;
    if (kind == 0) {
      try {
        image = std::make_unique<vox::Kestrane>(TclString(path.c_str()), false);
      } catch (const std::exception& error) {
        // The error is thrown again with the path, since the reader's own text need not name the
        // file.
        throw std::runtime_error(tarn::StoredResultNotRead(path, tarn::errorReason(error)));
      }
    } else {
      // The page name, not the file name, picks the sequence to resample: slot 2 or slot 3.
      // Another name leaves -1 and ends in false before any sequence is loaded.
      int slot = -1;
      if (pageName == "T1 on T2")
        slot = 2;
      else if (pageName == "T2-FLAIR on T2")
        slot = 3;
      // CheckImaOri has to succeed before the sequence slots are dereferenced below.
      if (slot < 0 || !CheckImaOri()) return false;
      const vox::Kestrane* reference = m_Images->Sequences[0];
      // The result takes its grid and voxel size from the reference: with a reference of 256 x 256
      // x 60 voxels the page has that size too, whatever the size of the resampled sequence.
      image = std::make_unique<vox::Kestrane>(reference->xdim, reference->ydim, reference->zdim,
                                              vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, reference->vx,
                                              reference->vy, reference->vz);
      tarn::Matrix4 matrix;
      if (!matrix.Read(path)) throw std::runtime_error(tarn::TransformationNotRead(path));
      // Resample a copy: the held sequence keeps its word type for the steps.
      vox::Kestrane floating(*m_Images->Sequences[slot]);
      tarn::resampleKes(&floating, image.get(), matrix.get());
    }
    // Both kinds reach the views as floats. The conversion comes before the bridge is attached
    // because the bridge shows these voxels without copying them, and a later conversion could
    // replace the memory it points to.
    image->convertType(vox::WT_FLOAT);
    auto owned = std::make_unique<DisplayedImage>(std::move(image));
    // A plain pointer is kept because the next steps hand ownership to the page view while the
    // bridge output is still needed.
    DisplayedImage* shown = owned.get();
    wxVtkPageView* view = CreatePageView();
    view->SetClientObject(owned.release());
    {
      // Holds back painting until the block ends, so the new page is not seen before it has its
      // image.
      wxWindowUpdateLocker frozen(this);
      m_Notebook->AddPage(view, wxString::FromUTF8(pageName), true);
      view->SetImage(shown->GetOutput(), true);
      // Comes after SetImage, because the range is read from the image the view holds. Only these
      // two files get it; others keep the view's own window.
      if (fileName == "FST2_GM7.kes.gz" || fileName == "FST2_CSF7.kes.gz") WindowOverValueRange(view);
    }
    m_Notebook->SetSelection(m_Notebook->GetPageCount() - 1);
  }
  // Reached for a page that was already open as well as for a new one.
  EnableViewTools(true);
  return true;
}

void wxAutomaticLesionsSegmentorInteractor::RemovePage(const std::string& pageName)
{
  const int index = FindPage(pageName);
  if (index < 0) return;
  // The text is read while the page still exists; closing it removes the tab.
  std::cout << m_Notebook->GetPageText(index).utf8_str() << std::endl;
  m_Notebook->ClosePage(index);
}

void wxAutomaticLesionsSegmentorInteractor::ClearImages()
{
  // The same pair of values that HoldsImagesOfTheSelectedExam compares, so the sets count as held
  // for this exam from here on. Both calls must keep using the same pair.
  m_Images->ClearFor(m_Config.GetImagePrefix(), m_Config.GetNeededFilesPath());
}

bool wxAutomaticLesionsSegmentorInteractor::HoldsImagesOfTheSelectedExam() const
{
  return m_Images->HeldFor(m_Config.GetImagePrefix(), m_Config.GetNeededFilesPath());
}

void wxAutomaticLesionsSegmentorInteractor::ForgetOtherExam()
{
  // Needs the process panel, so it must not run before the constructor has made it.
  if (!HoldsImagesOfTheSelectedExam()) m_ProcessPanel->ForgetExam();
}

void wxAutomaticLesionsSegmentorInteractor::FollowDatabase()
{
  m_DatabasePanel->UpdatePathLabels();
  m_DatabasePanel->FillPatientChoice();
  // Compares with the folder last listed, not with the store, so running this twice on the same
  // folder keeps the user's choice the second time.
  if (m_Config.GetDatabasePath() != m_ListedDatabase) {
    m_ListedDatabase = m_Config.GetDatabasePath();
    m_ProcessPanel->ListNewDatabase();
  } else {
    // Patients and exams added or removed since: the choice made stays
    // while it is listed.
    m_ProcessPanel->FillPatientChoice();
  }
  // Runs last, so that it judges the selection left by the refreshed lists.
  ForgetOtherExam();
}

void wxAutomaticLesionsSegmentorInteractor::RemoveFileIfExists(const std::string& path)
{
  als::LesionsSegmentorSteps::RemoveFileIfExists(path);
}

size_t wxAutomaticLesionsSegmentorInteractor::GetNumberOfOpenProgressDialogs() const
{
  // Dialogs remove themselves when destroyed, also when a step throws, so the count returns to
  // zero.
  return m_StepDialogs->NumberOfOpenDialogs();
}

// The group count must be from 1 to 5, as it indexes both tables below. With 3, the files of
// groups 1 to 3 are checked up to the Unbias step, the first three displays run and the first
// three result tools are disabled.
void wxAutomaticLesionsSegmentorInteractor::RunResultHandler(const char* handler,
                                                             bool (wxAutomaticLesionsSegmentorInteractor::*step)(),
                                                             int groupCount)
{
  if (m_Config.Trace) std::cout << ClassName << "::" << handler << std::endl;
  using Panel = wxAutomaticLesionsSegmentorProcessPanel;
  RunGuarded(this, [&] {
    ForgetOtherExam();
    // A file of the run that this user may not open is named before any
    // work, not taken for missing and made again over another's result.
    static const als::RecordedStep lastSteps[5] = {als::RecordedStep::FlairMatrix, als::RecordedStep::BrainMask,
                                                   als::RecordedStep::Unbias, als::RecordedStep::Masks2,
                                                   als::RecordedStep::Lesions};
    std::vector<std::string> results;
    for (int group = 1; group <= groupCount; ++group)
      for (const char* name : ViewGroupFiles(group)) results.push_back(m_Config.GetImagePrefix() + name);
    // A false answer ends the handler before the step starts, with the tools still enabled.
    if (!m_Steps->FilesOpen(lastSteps[groupCount - 1], results)) return;
    // The step reports its own failure, so nothing is added here.
    if (!(this->*step)()) return;
    static const std::array<void (Panel::*)(), 5> displays = {&Panel::DisplayImaOnT2, &Panel::DisplayBrainMask,
                                                              &Panel::DisplayUnbias, &Panel::DisplayClass,
                                                              &Panel::DisplayLesions};
    // The cast relies on the process panel having been added as the second control page.
    auto* panel = static_cast<Panel*>(m_ControlNotebook->GetPage(1));
    for (int i = 0; i < groupCount; ++i) {
      (panel->*displays[i])();
      // Painted after each group, so results appear one by one instead of all at the end.
      Refresh();
      Update();
    }
    // Reached only when each display has returned: after a failure or an exception the tools stay
    // enabled and the user can try again. The result tool ids must be consecutive.
    for (int i = 0; i < groupCount; ++i) EnableTool(SequencesOnT2ToolId + i, false);
  });
  // Whatever the step made, or stopped at, the note of the results to make
  // again follows the files now stored.
  if (m_ProcessPanel) RunGuarded(this, [this] { m_ProcessPanel->UpdateMadeAgain(); });
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarResuOnT2(wxCommandEvent&)
{
  // The counts rise from 1 to 5 over these five handlers, because each result also shows the
  // groups before it.
  RunResultHandler("OnToolBarResuOnT2", &wxAutomaticLesionsSegmentorInteractor::ImaOnT2, 1);
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarResuMask(wxCommandEvent&)
{
  RunResultHandler("OnToolBarResuMask", &wxAutomaticLesionsSegmentorInteractor::MaskOnT2, 2);
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarResuDebias(wxCommandEvent&)
{
  RunResultHandler("OnToolBarResuDebias", &wxAutomaticLesionsSegmentorInteractor::Unbias, 3);
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarResuSeg(wxCommandEvent&)
{
  RunResultHandler("OnToolBarResuSeg", &wxAutomaticLesionsSegmentorInteractor::Seg, 4);
}

void wxAutomaticLesionsSegmentorInteractor::OnToolBarResuLes(wxCommandEvent&)
{
  // The last tool runs the step named OnToolBarResuT2FL, which despite its name is no event
  // handler.
  RunResultHandler("OnToolBarResuLes", &wxAutomaticLesionsSegmentorInteractor::OnToolBarResuT2FL, 5);
}

// The pipeline steps, run by the step class.
// clang-format off
bool wxAutomaticLesionsSegmentorInteractor::LoadIma(const std::string& code) { return m_Steps->LoadIma(code); }
// These calls need m_Steps, which exists only from near the end of the constructor until the
// destructor releases it.
bool wxAutomaticLesionsSegmentorInteractor::CheckImaOri() { return m_Steps->CheckImaOri(); }
bool wxAutomaticLesionsSegmentorInteractor::ImaOnT2() { return m_Steps->ImaOnT2(); }
bool wxAutomaticLesionsSegmentorInteractor::LoadAtlOri() { return m_Steps->LoadAtlOri(); }
bool wxAutomaticLesionsSegmentorInteractor::AtlasesOnT2() { return m_Steps->AtlasesOnT2(); }
bool wxAutomaticLesionsSegmentorInteractor::MaskOnT2() { return m_Steps->MaskOnT2(); }
bool wxAutomaticLesionsSegmentorInteractor::FirstSeg() { return m_Steps->FirstSeg(); }
bool wxAutomaticLesionsSegmentorInteractor::FirstOut() { return m_Steps->FirstOut(); }
bool wxAutomaticLesionsSegmentorInteractor::FirstBin() { return m_Steps->FirstBin(); }
bool wxAutomaticLesionsSegmentorInteractor::Unbias() { return m_Steps->Unbias(); }
bool wxAutomaticLesionsSegmentorInteractor::SecondSeg() { return m_Steps->SecondSeg(); }
bool wxAutomaticLesionsSegmentorInteractor::SecondOut() { return m_Steps->SecondOut(); }
bool wxAutomaticLesionsSegmentorInteractor::SecondBin() { return m_Steps->SecondBin(); }
bool wxAutomaticLesionsSegmentorInteractor::Seg() { return m_Steps->Seg(); }
bool wxAutomaticLesionsSegmentorInteractor::ComputeSeg() { return m_Steps->ComputeSeg(); }
bool wxAutomaticLesionsSegmentorInteractor::OnToolBarResuT1o() { return m_Steps->OnToolBarResuT1o(); }
// Takes no event and returns whether it succeeded, which is the form RunResultHandler expects of a
// step.
bool wxAutomaticLesionsSegmentorInteractor::OnToolBarResuT2FL() { return m_Steps->OnToolBarResuT2FL(); }
// clang-format on
