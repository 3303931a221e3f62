/*
 * Drives the atrophy module's window: its tools run the processing steps, open the time points as
 * notebook pages and measure distances between landmarks. A time-point page is titled with its
 * exam date, and PageDate reads the title back to build the landmark and result file names.
 * Handlers that work on the database first call ForgetWorkOfChangedFolders, which drops pages and
 * data of a folder no longer selected. Landmark managers belong to the current page, so a page
 * change deletes them beforehand and makes new ones afterwards. Pages show images held in m_Data
 * and are closed before those are freed.
 */
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"

#include "app/ControlPane.h"
#include "app/DisplayCopy.h"
#include "app/SharedDialogs.h"
#include "app/SortedChoice.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexDatabasePanel.h"
#include "blockmatching/TRX_Matrix.h"
#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"
#include "modules/BrainAtrophyEvaluator/StepsFiles.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorProcessPanel.h"
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "tarn/Matrix4.h"
#include "tarn/Registration.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vox/imagefile/FileSystem.h"
#include "vtkDataManagement/vtkMetaImageData.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkLandmark.h"
#include "vtkVisuManagement/vtkLandmarkManager.h"
#include "wxVtk/wxProgressDialog2.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkErrorCode.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty2D.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkXYPlotActor.h>
#include <vtkNew.h>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/weakref.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

namespace {

const char* const ClassName = "wxBrainAtrophyEvaluatorInteractor::";

// A trace line and nothing more: the handlers that print it go on to do their own work.
void notOverwritten(const char* handler)
{
  std::cout << ClassName << handler << "() NOT overwritten" << std::endl;
}

void showBox(wxWindow* parent, const wxString& caption, const wxString& text, long style = wxOK)
{
  wxMessageDialog box(parent, text, caption, style);
  box.ShowModal();
}

}  // namespace

// The measure the radio buttons select.
struct wxBrainAtrophyEvaluatorInteractor::Measure {
  // Brain width and lateral ventricle width both set this, so they share the slice of the lateral
  // slice box.
  bool lateralSlice;  // else the third-ventricle slice
  // The file members are suffixes put straight after the date folder, patient, "_" and date.
  // Patient P1 at date D1 gives "D1/P1_D1LandLaterRef.txt" for the reference and
  // "D1/P1_D1_LaterDistance" for the value.
  const char* referenceFile;
  const char* measureLandmarkFile;
  const char* measureFile;
  const char* label;
};

namespace {
// Shared by the brain and lateral measures, so reference landmarks saved with one are loaded for
// the other.
const char* const LandLaterRef = "LandLaterRef.txt";
}

void wxBrainAtrophyEvaluatorInteractorCallback::Execute(vtkObject*, unsigned long eventId, void*)
{
  std::cout << "wxBrainAtrophyEvaluatorInteractorCallback::Execute()" << std::endl;
  // The managers are observed for three event ids; the ones that are not a landmark move stop
  // here.
  if (eventId != vtkLandmarkManager::LandmarkMovedEvent) return;
  std::cout << "catch a movement" << std::endl;
  if (m_Interactor) m_Interactor->UpdateLandmark();
}

// The steps object is built from the configuration, the data and the dialogs, so these must be
// constructed before it. The dialogs object is passed twice because it serves both as progress
// display and as receiver of messages.
wxBrainAtrophyEvaluatorInteractor::wxBrainAtrophyEvaluatorInteractor(wxWindow* parent, wxWindowID id,
                                                                     const wxPoint& position, const wxSize& size,
                                                                     long style, const wxString& name)
    : wxBrainAtrophyEvaluatorMainFrame(parent, id, position, size, style, name),
      m_Data(std::make_unique<wxBrainAtrophyEvaluatorData>()),
      m_StepsDialogs(std::make_unique<StepsDialogs>(this)),
      m_Steps(std::make_unique<bae::BrainAtrophyEvaluatorSteps>(m_Config, *m_Data, *m_StepsDialogs, *m_StepsDialogs))
{
  // ITK's NIfTI reader reads Analyze files itself; the Kestrane reader is
  // registered once however many modules ask.
  itk::KestraneImageIOFactory::RegisterOneFactory();
  // Errors of this type are thrown as a plain enumeration value, which a handler for
  // std::exception does not match.
  AddGuardedErrorCodeType<vtkErrorCode::ErrorIds>();

  if (m_Config.ApplicationFlag) {
    // The panel gets a pointer to the configuration's own folders, so a change made there shows at
    // once in m_Config. The held copies below are what reveals it.
    m_DatabasePanel = new wxLumivexDatabasePanel(this, wxID_ANY, &m_Config.GetDatabasePaths(), wxDefaultPosition,
                                                 wxDefaultSize, wxTAB_TRAVERSAL, wxEmptyString, m_ControlNotebook);
    m_ProcessPanel = new wxBrainAtrophyEvaluatorProcessPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                             wxTAB_TRAVERSAL, wxEmptyString, m_ControlNotebook);
    m_ControlNotebook->AddPage(m_DatabasePanel, "Database", true);
    m_ControlNotebook->AddPage(m_ProcessPanel, "Processing", true);
    // Both pages were added as selected, so the first is selected again. The order of adding
    // matters: OnChangeConfigTab takes index 1 for the process panel.
    m_ControlNotebook->SetSelection(0);
    PlaceControlPaneSash(GetAuiManager(), m_ControlNotebook);
    // A folder chosen on the Database page.
    Bind(LUMIVEX_EVT_DATABASE_FOLDERS_CHANGED,
         [this](wxCommandEvent&) { RunGuarded(this, [this] { ForgetWorkOfChangedFolders(); }); });
  }
  // These tools need an open page or results of earlier steps, so they start disabled.
  for (int tool : {MeasureId, LandmarkId, RegOnT2Id, MaskId, UnbiasId, BrainSegId, CoronalId, AxialId, SagittalId,
                   FullScreen3DId, VolumeRenderingId, SelectId, WindowLevelId})
    EnableTool(tool, false);
  m_Manager.Update();
  // The folders that the open pages and results belong to; FoldersChanged compares the
  // configuration with these copies.
  m_HeldDatabase = m_Config.GetDatabasePath();
  m_HeldNeededFiles = m_Config.GetNeededFilesPath();
}

bool wxBrainAtrophyEvaluatorInteractor::FoldersChanged() const
{
  return m_Config.GetDatabasePath() != m_HeldDatabase || m_Config.GetNeededFilesPath() != m_HeldNeededFiles;
}

// Returns true when work was dropped. Callers then stop, because the patient, the dates and the
// pages they would have used are gone.
bool wxBrainAtrophyEvaluatorInteractor::ForgetWorkOfChangedFolders()
{
  if (!FoldersChanged()) return false;
  std::cout << "The database or needed-files folder changed: the pages and results of " << m_HeldDatabase
            << " are closed" << std::endl;
  // Updated before the pages are closed: a page event raised meanwhile asks FoldersChanged again
  // and must find nothing changed, or the clean-up would be started a second time.
  m_HeldDatabase = m_Config.GetDatabasePath();
  m_HeldNeededFiles = m_Config.GetNeededFilesPath();
  // This also frees the time-point images, which Clear leaves alone, and it does so after their
  // pages are gone.
  CloseAllPages();
  m_Data->Clear();
  for (int tool : {RegOnT2Id, MaskId, UnbiasId, BrainSegId}) EnableTool(tool, false);
  std::fill(std::begin(m_Config.ImageSetAvailable), std::end(m_Config.ImageSetAvailable), false);
  // No name of the old database stays: the selection starts again.
  m_Config.ExamDateFolders.clear();
  // The setters rebuild the derived names from the new database folder. The patient is emptied
  // before ExamDate2, since ImagePrefix2 is made from the patient stored at that moment.
  m_Config.SetPatientID("");
  m_Config.SetExamDate("");
  m_Config.SetExamDate2("");
  if (m_ProcessPanel) {
    m_ProcessPanel->FillPatientChoice();
    // If the refill leaves no patient selected, the date choice of automatic measurement is filled
    // here, so that it does not keep dates of the old database.
    if (m_Config.GetPatientID().empty() && m_ProcessPanel->Get_RadioAutoMeasurement())
      m_ProcessPanel->FillDateChoice();
    m_ProcessPanel->UpdateCheckBoxes();
  }
  return true;
}

wxBrainAtrophyEvaluatorInteractor::~wxBrainAtrophyEvaluatorInteractor()
{
  // The managers are attached to a page's axial view, so they are released while that view still
  // exists.
  DeleteLandmarkManagers();
  // The pages go before the images they were made from.
  m_DeletingPages = true;
  m_Notebook->DeleteAllPages();
}

void wxBrainAtrophyEvaluatorInteractor::Activate()
{
  if (!IsLumivexApplication()) return;
  // Load may bring in other folders while the held copies keep the old ones; the comparison
  // further down depends on this order.
  m_Config.Load();
  // The lists show the database as it is now, whichever module changed its
  // folder or its files; another module may have rotated or replaced an
  // image since.
  RunGuarded(this, [this] {
    if (m_DatabasePanel) {
      m_DatabasePanel->UpdatePathLabels();
      m_DatabasePanel->FillPatientChoice();
    }
    // When the work was dropped the process panel has already been refilled, so listing the
    // database again is needed just in the other case.
    if (!ForgetWorkOfChangedFolders() && m_ProcessPanel) m_ProcessPanel->ListDatabaseAgain();
  });
}

// Returns 0 to go on, and -1 when the arguments cannot be parsed or help was asked for.
int wxBrainAtrophyEvaluatorInteractor::ProcessCommandLine(int argc, char** argv)
{
  wxCmdLineParser parser(argc, argv);
  parser.AddSwitch("h", "help", "Print this help message");
  parser.AddOption("ima1", "image1", "Image 1", wxCMD_LINE_VAL_STRING);
  parser.AddOption("ima2", "image2", "Image 2 (use with -ima1)", wxCMD_LINE_VAL_STRING);
  if (parser.Parse(true) != 0) return -1;
  // The switch was added without wxWidgets' help flag, so Parse accepts it like any other and the
  // usage text is printed here.
  if (parser.Found("h")) {
    parser.Usage();
    return -1;
  }
  wxString image1;
  parser.Found("ima1", &image1);  // read, not used: nothing opens from here
  return 0;
}

// Gives null for an index past the end and for a page that is not an image page, such as the
// "BPF_Graph" page. Loops over the notebook rely on this to skip such pages.
wxVtkPageView* wxBrainAtrophyEvaluatorInteractor::PageView(size_t index) const
{
  if (index >= m_Notebook->GetPageCount()) return nullptr;
  return dynamic_cast<wxVtkPageView*>(m_Notebook->GetPage(index));
}

wxVtkPageView* wxBrainAtrophyEvaluatorInteractor::GetCurrentPageView() const
{
  const int selected = m_Notebook->GetSelection();
  // wxNOT_FOUND is negative, so it is tested before the cast to an unsigned index.
  return selected == wxNOT_FOUND ? nullptr : PageView(static_cast<size_t>(selected));
}

// Works as a date for pages made by OnToolBarOpenVol, which uses the date as title. Pages of the
// automatic pipeline carry the title their caller gave.
std::string wxBrainAtrophyEvaluatorInteractor::PageDate(size_t index) const
{
  return std::string(m_Notebook->GetPageText(index).utf8_str());
}

std::string wxBrainAtrophyEvaluatorInteractor::DateFolder(const std::string& date) const
{
  // The closing slash lets callers append a file name directly.
  return imagefile::JoinPath(m_Config.GetPatientFolder(), date) + "/";
}

void wxBrainAtrophyEvaluatorInteractor::RemovePage(size_t index)
{
  m_Notebook->ClosePage(index);
}

// ---------------------------------------------------------------- pages

void wxBrainAtrophyEvaluatorInteractor::OnDeletePage(wxAuiNotebookEvent& event)
{
  notOverwritten("OnDeletePage");
  // Closing a page is refused unless code of this class has set m_DeletingPages, so images and
  // landmark managers cannot lose their page behind its back.
  if (!m_DeletingPages) event.Veto();
}

void wxBrainAtrophyEvaluatorInteractor::OnChangePage(wxAuiNotebookEvent&)
{
  notOverwritten("OnChangePage");
  if (FoldersChanged()) {
    // Not while the notebook is changing its page: its pages are closed.
    CallAfter([this] { ForgetWorkOfChangedFolders(); });
    return;
  }
  // With the landmark tool up there are no managers to move to the new page.
  if (!IsToolDown(LandmarkId)) return;
  if (wxVtkPageView* page = GetCurrentPageView()) page->AxialView->Render();
  // OnChangingPage deleted the managers of the page that was left. New ones are attached to the
  // page that is now current, and only then can its landmark files be read into them.
  CreateLandmarkManagers();
  LoadLandmarkFiles();
}

void wxBrainAtrophyEvaluatorInteractor::OnChangingPage(wxAuiNotebookEvent&)
{
  notOverwritten("OnChangingPage");
  // Done before the change, while the old page is still current. Landmark positions not yet saved
  // by OnToolBarMeasure are lost here.
  if (IsToolDown(LandmarkId)) DeleteLandmarkManagers();
}

void wxBrainAtrophyEvaluatorInteractor::OnChangeConfigTab(wxAuiNotebookEvent&)
{
  notOverwritten("OnChangeConfigTab");
  // When this drops the work it refills the process panel too, so nothing is left to list.
  if (ForgetWorkOfChangedFolders()) return;
  // An image may have been rotated or replaced on the "Database" page.
  if (m_ControlNotebook && m_ProcessPanel && m_ControlNotebook->GetSelection() == 1)
    m_ProcessPanel->ListDatabaseAgain();
}

// Closes the pages having this title, including duplicates, and none if no title matches.
void wxBrainAtrophyEvaluatorInteractor::DeletePage(const std::string& title)
{
  m_DeletingPages = true;
  size_t index = 0;
  while (index < m_Notebook->GetPageCount()) {
    const std::string pageTitle = PageDate(index);
    if (pageTitle != title) {
      // The index moves on past a page that stays; closing one brings the next page to the same
      // index. With titles A, B, B, C and B to delete, index 1 is closed twice, then C is found
      // there and kept.
      ++index;
      continue;
    }
    std::cout << "Selected page : " << pageTitle << ", Page namae to be destroy :" << title << std::endl;
    RemovePage(index);
  }
  m_DeletingPages = false;
}

void wxBrainAtrophyEvaluatorInteractor::RefreshCheckBox()
{
  if (!m_ProcessPanel) return;
  // The panel's date choice decides and the configuration follows it. With nothing selected the
  // exam date becomes empty.
  m_ProcessPanel->UpdateCheckBoxes();
  m_Config.SetExamDate(std::string(m_ProcessPanel->GetDateChoice()->GetStringSelection().utf8_str()));
}

wxVtkPageView* wxBrainAtrophyEvaluatorInteractor::CreatePageView()
{
  // The notebook is the parent and so owns the page; callers add it but do not delete it.
  return new wxVtkPageView(m_Notebook, wxID_ANY, wxDefaultPosition, m_Notebook->GetClientSize(), 0,
                           wxEmptyString, 0, 0);
}

// ---------------------------------------------------------------- view tools

void wxBrainAtrophyEvaluatorInteractor::OnSelectInteractionEvent(wxCommandEvent&)
{
  notOverwritten("OnSelectInteractionEvent");
  // The mode goes to the image pages of the whole notebook, not just the visible one, so it stays
  // the same when the page is changed.
  for (size_t i = 0; i < m_Notebook->GetPageCount(); ++i)
    if (wxVtkPageView* page = PageView(i)) page->SetSelectInteraction();
}

void wxBrainAtrophyEvaluatorInteractor::OnWindowLevelInteractionEvent(wxCommandEvent&)
{
  notOverwritten("OnWindowLevelInteractionEvent");
  for (size_t i = 0; i < m_Notebook->GetPageCount(); ++i)
    if (wxVtkPageView* page = PageView(i)) page->SetWindowLevelInteraction();
}

void wxBrainAtrophyEvaluatorInteractor::OnZoomInteractionEvent(wxCommandEvent&)
{
  notOverwritten("OnZoomInteractionEvent");
  const bool zoom = IsToolDown(ZoomId);
  for (size_t i = 0; i < m_Notebook->GetPageCount(); ++i) {
    wxVtkPageView* page = PageView(i);
    if (!page) continue;
    // Leaving zoom while a measure is selected brings back the locked view that AddPage set up.
    // Without a measure the view gets style 0 instead.
    if (!zoom && SelectedMeasure())
      SetMeasurementInteraction(page->AxialView);
    else
      page->AxialView->SetInteractionStyle(zoom ? vtkViewImage2D::ZOOM_INTERACTION : 0);
  }
}

// Shows one view alone while its tool is down and brings back the full set when it is released.
// The callers pass layout 2 for axial, 1 for coronal and 0 for sagittal; OnFullScreen3D uses 3.
void wxBrainAtrophyEvaluatorInteractor::LayoutTool(int layout, int toolId)
{
  // The four layout tools exclude one another, so the others are released when one is clicked.
  for (int other : {AxialId, CoronalId, SagittalId, FullScreen3DId})
    if (other != toolId) ToggleTool(other, false);
  wxVtkPageView* page = GetCurrentPageView();
  // The click has already changed the tool's state, so down means the view was just asked for.
  if (IsToolDown(toolId)) {
    if (page) page->SetLayout(layout);
    // One slice view fills the page, so the 3D view that this tool acts on is not visible.
    EnableTool(VolumeRenderingId, false);
  } else {
    if (page) page->ShowAllViews();
    EnableTool(VolumeRenderingId, true);
  }
  if (page) {
    page->Layout();
    page->UpdateViews();
  }
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarAxial(wxCommandEvent&)
{
  notOverwritten("OnToolBarAxial");
  LayoutTool(2, AxialId);
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarCoronal(wxCommandEvent&)
{
  notOverwritten("OnToolBarCoronal");
  LayoutTool(1, CoronalId);
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarSagittal(wxCommandEvent&)
{
  notOverwritten("OnToolBarSagittal");
  LayoutTool(0, SagittalId);
}

void wxBrainAtrophyEvaluatorInteractor::OnFullScreen3D(wxCommandEvent&)
{
  notOverwritten("OnFullScreen3D");
  // Enabled for both states of the tool, because the 3D view is visible alone and among the full
  // set. A slice layout may have disabled it before.
  EnableTool(VolumeRenderingId, true);
  wxVtkPageView* page = GetCurrentPageView();
  if (IsToolDown(FullScreen3DId)) {
    for (int tool : {AxialId, CoronalId, SagittalId}) ToggleTool(tool, false);
    if (page) page->SetLayout(3);
  } else if (page) {
    page->ShowAllViews();
  }
}

void wxBrainAtrophyEvaluatorInteractor::On3DVolumeRendering(wxCommandEvent&)
{
  notOverwritten("On3DVolumeRendering");
  wxVtkPageView* page = GetCurrentPageView();
  if (!page || !page->View3D) return;
  // Volume rendering turns into planar rendering, and any other mode turns into volume rendering.
  page->View3D->SetRenderingMode(page->View3D->GetRenderingMode() == vtkViewImage3D::VOLUME_RENDERING
                                     ? vtkViewImage3D::PLANAR_RENDERING
                                     : vtkViewImage3D::VOLUME_RENDERING);
  page->View3D->Render();
}

// ---------------------------------------------------------------- conversions

double wxBrainAtrophyEvaluatorInteractor::LandmarkDistance(vtkLandmark* a, vtkLandmark* b)
{
  // The straight-line distance in the unit of the positions: (0, 0, 0) and (3, 4, 0) give 5.
  const double* p = a->GetPosition();
  const double* q = b->GetPosition();
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

double wxBrainAtrophyEvaluatorInteractor::StringToDouble(const std::string& text)
{
  std::istringstream stream(text);
  // The classic locale fixes the decimal point, so "12.5" reads the same on a system that writes a
  // comma.
  stream.imbue(std::locale::classic());
  double value = 0.0;
  // Text that does not start with a number gives 0, which a caller cannot tell from a real 0. Text
  // after the number is ignored: "12.5 mm" gives 12.5.
  if (!(stream >> value)) return 0.0;
  return value;
}

std::string wxBrainAtrophyEvaluatorInteractor::DoubleToString(double value)
{
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  // The stream's default precision keeps six significant digits: 123.456789 becomes "123.457".
  stream << value;
  return stream.str();
}

// ---------------------------------------------------------------- measurement pages

const wxBrainAtrophyEvaluatorInteractor::Measure* wxBrainAtrophyEvaluatorInteractor::SelectedMeasure() const
{
  // The three measures are static, so the returned pointer stays valid and callers may keep it
  // without owning it.
  static const Measure brain{true, LandLaterRef, "LandBrainMeasure.txt", "_BrainDistance", "Brain width: "};
  static const Measure lateral{true, LandLaterRef, "LandLaterMeasure.txt", "_LaterDistance",
                               "Lateral ventricle width: "};
  static const Measure third{false, "LandThirdRef.txt", "LandThirdMeasure.txt", "_ThirdDistance",
                             "Third ventricle width: "};
  if (!m_ProcessPanel) return nullptr;
  if (m_ProcessPanel->Get_RadioBrainWidth()) return &brain;
  if (m_ProcessPanel->Get_RadioLateralVentricleWidth()) return &lateral;
  if (m_ProcessPanel->Get_RadioThirdVentricleWidth()) return &third;
  // Null covers automatic measurement as well as no choice at all; callers that treat the two
  // differently ask IsAutomaticMeasurement next.
  return nullptr;
}

int wxBrainAtrophyEvaluatorInteractor::MeasureSlice(const Measure& measure) const
{
  // The slice boxes show the slice: after a new reference image they hold
  // its middle slice before the configuration does.
  if (m_ProcessPanel) return (measure.lateralSlice ? m_ProcessPanel->GetLateralSpin() : m_ProcessPanel->GetThirdSpin())->GetValue();
  return measure.lateralSlice ? m_Config.Lateral : m_Config.Third;
}

void wxBrainAtrophyEvaluatorInteractor::SetMeasurementInteraction(vtkViewImage2D* view)
{
  // The landmarks are placed and saved on the slice of the slice boxes: no
  // button, wheel or key of the view acts, so the page keeps the slice it
  // opened at or a box set.  The landmark manager listens to the middle and
  // right buttons itself.
  view->SetInteractionStyle(vtkViewImage2D::NO_INTERACTION);
  view->SetLeftButtonInteractionStyle(vtkViewImage2D::NO_INTERACTION);
  view->SetMiddleButtonInteractionStyle(vtkViewImage2D::NO_INTERACTION);
  view->SetRightButtonInteractionStyle(vtkViewImage2D::NO_INTERACTION);
  view->SetWheelInteractionStyle(vtkViewImage2D::NO_INTERACTION);
}

bool wxBrainAtrophyEvaluatorInteractor::IsAutomaticMeasurement() const
{
  return m_ProcessPanel && m_ProcessPanel->Get_RadioAutoMeasurement();
}

// Adds a page prepared for placing landmarks: the axial view alone, on the slice of the selected
// measure, with mouse interaction locked. The image must not be null, because it is dereferenced
// at once.
void wxBrainAtrophyEvaluatorInteractor::AddPage(vox::Kestrane* image, const std::string& title)
{
  vtkSmartPointer<vtkImageData> shown = ZeroOriginDisplayCopy(*image);
  wxVtkPageView* page = CreatePageView();
  // Keeps the half-prepared page from being painted. Each way out of this method needs its own
  // Thaw.
  Freeze();
  m_Notebook->AddPage(page, wxString::FromUTF8(title), true);
  // The page's reset, with the window and level read once from the image's
  // histogram and passed to the linked views, which show the same image and
  // would each read the same histogram again.
  page->SetImage(shown, false);
  page->AxialView->SyncResetCurrentPoint();
  page->AxialView->ResetWindowLevel();
  page->AxialView->SyncSetWindow(page->AxialView->GetWindow());
  page->AxialView->SyncSetLevel(page->AxialView->GetLevel());
  for (vtkViewImage* view : {static_cast<vtkViewImage*>(page->AxialView), static_cast<vtkViewImage*>(page->CoronalView),
                             static_cast<vtkViewImage*>(page->SagittalView), static_cast<vtkViewImage*>(page->View3D)})
    view->ResetZoom();
  page->SetLayout(2);
  page->AxialView->SetCursorVisibility(false);
  // Stays 0 for automatic measurement, which has no slice of its own.
  int slice = 0;
  if (const Measure* measure = SelectedMeasure()) {
    slice = MeasureSlice(*measure);
  } else if (IsAutomaticMeasurement()) {
    std::cout << "Function AddPage, go throw Get_RadioAutoMeasurement()" << std::endl;
  } else {
    // Thawed before the message, since the window would otherwise stay frozen while the box waits.
    // The page added above remains in the notebook.
    Thaw();
    ShowErrorMessage(this, "No measurement type have been selected");
    return;
  }
  page->AxialView->SyncSetSlice(2, slice);
  page->AxialView->Detach();
  SetMeasurementInteraction(page->AxialView);
  Thaw();
  // The first page is selected again after each addition, so opening several dates ends on the
  // first, whose reference landmarks also serve the later ones.
  if (m_Notebook->GetPageCount()) m_Notebook->SetSelection(0);
}

// Adds a page for viewing a pipeline result. Unlike AddPage it leaves the reset to the page and
// does not lock the views, as no landmarks are placed there.
void wxBrainAtrophyEvaluatorInteractor::AddPageAutomaticBrainAtrophyMeasurement(vtkImageData* image,
                                                                               const std::string& title)
{
  std::cout << "wxBrainAtrophyEvaluatorMainFrame::AddPageAutomaticBrainAtrophyMeasurement()" << std::endl;
  wxVtkPageView* page = CreatePageView();
  Freeze();
  m_Notebook->AddPage(page, wxString::FromUTF8(title), true);
  page->SetImage(image, true);
  Thaw();
  page->UpdateViews();
}

// Leaves the notebook empty, the landmark and measure tools disabled and the time-point images
// freed. OnToolBarOpenVol starts with it and enables the landmark tool again at its end.
void wxBrainAtrophyEvaluatorInteractor::CloseAllPages()
{
  // The managers are attached to a page that is about to be closed, so they go first.
  if (IsToolDown(LandmarkId)) DeleteLandmarkManagers();
  ToggleTool(LandmarkId, false);
  for (int tool : {LandmarkId, MeasureId, RegOnT2Id}) EnableTool(tool, false);
  // Without this flag OnDeletePage would veto the closing.
  m_DeletingPages = true;
  // Counts down so that closing a page does not shift those still to come. Three pages are closed
  // as 2, 1, 0, and with none the test fails before the unsigned index can be used.
  for (size_t i = m_Notebook->GetPageCount(); i-- > 0;) RemovePage(i);
  m_DeletingPages = false;
  // The pages were made from these images, so the images are freed after them.
  m_Data->TimePointImages.clear();
  m_Data->RegisteredImages.clear();
}

void wxBrainAtrophyEvaluatorInteractor::SetMeasurementSlice()
{
  // A disabled open tool records that the last call found automatic measurement. The pages opened
  // under it are closed before the new choice is applied.
  if (!IsToolEnabled(OpenVolId)) CloseAllPages();
  EnableTool(OpenVolId, !IsAutomaticMeasurement());
  for (size_t i = 0; i < m_Notebook->GetPageCount(); ++i) {
    wxVtkPageView* page = PageView(i);
    if (!page) continue;
    std::cout << "Page " << i << std::endl;
    int slice = 0;
    if (const Measure* measure = SelectedMeasure()) {
      slice = MeasureSlice(*measure);
    } else if (IsAutomaticMeasurement()) {
      std::cout << "Page detected, go throw Get_RadioAutoMeasurement()" << std::endl;
    } else {
      ShowErrorMessage(this, "No measurement type have been selected");
      return;
    }
    page->AxialView->SyncSetSlice(2, slice);
  }
  if (wxVtkPageView* page = GetCurrentPageView()) page->AxialView->Render();
  // Returns at once when there are no managers. Otherwise it replaces the landmarks with those of
  // the measure now selected, which has files of its own.
  LoadLandmarkFiles();
}

// ---------------------------------------------------------------- landmarks

void wxBrainAtrophyEvaluatorInteractor::SetupLandmarkManager(vtkLandmarkManager* manager, wxVtkPageView* page)
{
  // There is no view to attach to when no page is open or the current one is the graph page; the
  // manager then stays without one.
  if (!manager || !page) return;
  manager->ShowLandmarks();
  manager->AddView(page->AxialView);
  manager->SetAutoSelect(1);
  manager->SetScale(3.0);
  manager->InteractionOn();
  manager->ShowHelperPolyData();
}

// Makes both managers and their shared callback for the current page. Earlier ones must have been
// released by DeleteLandmarkManagers, because the pointers are overwritten here.
void wxBrainAtrophyEvaluatorInteractor::CreateLandmarkManagers()
{
  // New gives one reference that this class owns and gives back in DeleteLandmarkManagers.
  m_Callback = wxBrainAtrophyEvaluatorInteractorCallback::New();
  m_Callback->SetInteractor(this);
  m_ReferenceManager = vtkLandmarkManager::New();
  m_MeasureManager = vtkLandmarkManager::New();
  // One callback serves both managers, so moving a reference or a measure landmark leads to the
  // same UpdateLandmark.
  for (vtkLandmarkManager* manager : {m_ReferenceManager, m_MeasureManager})
    for (unsigned long event : {1101ul, 1104ul, 1100ul}) manager->AddObserver(event, m_Callback);
  wxVtkPageView* page = GetCurrentPageView();
  SetupLandmarkManager(m_ReferenceManager, page);
  SetupLandmarkManager(m_MeasureManager, page);
}

void wxBrainAtrophyEvaluatorInteractor::DeleteLandmarkManagers()
{
  DeleteLandmarkManager(m_ReferenceManager);
  DeleteLandmarkManager(m_MeasureManager);
  // Null pointers are the sign for "no managers" that the other methods test. They also make a
  // second call harmless.
  m_ReferenceManager = m_MeasureManager = nullptr;
  // Released after the managers have dropped their observers, so none of them can still call it.
  if (m_Callback) m_Callback->Delete();
  m_Callback = nullptr;
  // These pointers are borrowed: the landmarks belonged to the managers and are gone with them.
  for (vtkLandmark*& landmark : m_Landmarks) landmark = nullptr;
}

void wxBrainAtrophyEvaluatorInteractor::DeleteLandmarkManager(vtkLandmarkManager* manager)
{
  std::cout << "wxBrainAtrophyEvaluatorInteractor::DeleteLandmarkManager" << std::endl;
  if (!manager) return;
  std::cout << "wxBrainAtrophyEvaluatorInteractor::DeleteLandmarkManager:PASS" << std::endl;
  // Interaction and display are switched off while the manager is still attached to the view, then
  // its observers and the reference held here are given up.
  manager->InteractionOff();
  manager->HideLandmarks();
  manager->RemoveAllObservers();
  manager->Delete();
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarLandmark(wxCommandEvent&)
{
  notOverwritten("OnToolBarLandmark");
  // If the work was dropped the landmark tool has been released and disabled along with the pages,
  // so there is nothing left to switch.
  if (ForgetWorkOfChangedFolders()) return;
  if (IsToolDown(LandmarkId)) {
    // Managers still present would be lost when CreateLandmarkManagers overwrites the pointers.
    if (m_ReferenceManager || m_MeasureManager) DeleteLandmarkManagers();
    CreateLandmarkManagers();
    LoadLandmarkFiles();
    return;
  }
  DeleteLandmarkManagers();
  if (wxVtkPageView* page = GetCurrentPageView()) page->AxialView->Render();
  // A measurement needs two measure landmarks; LoadLandmarkFiles enables the tool again once they
  // are placed.
  EnableTool(MeasureId, false);
}

// Fills both managers for the current page and the selected measure. The reference pair comes from
// the date's own file, else from the first date's file, else from default positions; the measure
// pair comes from the date's file or from defaults.
void wxBrainAtrophyEvaluatorInteractor::LoadLandmarkFiles()
{
  if (!m_ReferenceManager || !m_MeasureManager) return;
  // A slice or measure change loads again into the same managers, so the old landmarks are removed
  // rather than added to.
  m_ReferenceManager->RemoveAllLandmarks();
  m_MeasureManager->RemoveAllLandmarks();
  wxVtkPageView* page = GetCurrentPageView();
  if (!page) return;
  const Measure* measure = SelectedMeasure();
  if (!measure) {
    ShowErrorMessage(this, "No measurement type have been selected");
    return;
  }
  const std::string patient = m_Config.GetPatientID();
  const std::string date = PageDate(static_cast<size_t>(m_Notebook->GetSelection()));
  // Page 0 exists here because a current page was found above.
  const std::string firstDate = PageDate(0);
  const std::string reference = DateFolder(date) + patient + "_" + date + measure->referenceFile;
  // Reference landmarks of the first date can stand in for a later one, since the page images were
  // resampled into the geometry of one reference image.
  const std::string firstReference = DateFolder(firstDate) + patient + "_" + firstDate + measure->referenceFile;
  const std::string measures = DateFolder(date) + patient + "_" + date + measure->measureLandmarkFile;
  std::cout << reference << std::endl << firstReference << std::endl << measures << std::endl;

  // A file that cannot be opened or parsed counts as absent.
  auto readInto = [](vtkLandmarkManager* manager, const std::string& name) {
    if (!imagefile::IsReadableFile(name)) return false;
    try {
      manager->ReadFile(name.c_str());
      // A readable file without landmarks counts as absent too, so the defaults are used.
      return manager->GetNumberOfLandmarks() > 0;
    } catch (...) {
      std::cout << "Cannot read the landmark file " << name << std::endl;
      // Removes what was read before the error, so that the fallback starts from an empty manager.
      manager->RemoveAllLandmarks();
      return false;
    }
  };
  const double* point = page->AxialView->GetCurrentPoint();
  // Copied, because the pointer leads into the view's own current point.
  const double p[3] = {point[0], point[1], point[2]};
  auto addAt = [](vtkLandmarkManager* manager, double x, double y, double z) {
    vtkLandmark* landmark = vtkLandmark::New();
    landmark->SetPosition(x, y, z);
    manager->AddLandmark(landmark);
    // Deleting gives up the reference from New; the pointer returned below stays valid as long as
    // the manager keeps the landmark.
    landmark->Delete();  // the manager holds it
    return landmark;
  };
  if (readInto(m_ReferenceManager, reference)) {
    std::cout << "read ok" << std::endl;
  } else if (readInto(m_ReferenceManager, firstReference)) {
    std::cout << "read ok O" << std::endl;
  } else {
    // The default pair lies 30 apart along y, starting at the current point. From (100, 100, 50)
    // the references are (100, 100, 50) and (100, 130, 50).
    m_Landmarks[0] = addAt(m_ReferenceManager, p[0], p[1], p[2]);
    m_Landmarks[1] = addAt(m_ReferenceManager, p[0], p[1] + 30.0, p[2]);
  }
  if (readInto(m_MeasureManager, measures)) {
    std::cout << "read ok" << std::endl;
  } else {
    // The default measure pair lies 20 to either side at half the reference height. For the same
    // point it is (80, 115, 50) and (120, 115, 50), 40 apart and already on the bisector, so
    // UpdateLandmark leaves it there.
    m_Landmarks[2] = addAt(m_MeasureManager, p[0] - 20.0, p[1] + 15.0, p[2]);
    m_Landmarks[3] = addAt(m_MeasureManager, p[0] + 20.0, p[1] + 15.0, p[2]);
  }
  m_ReferenceManager->ShowLandmarks();
  m_MeasureManager->ShowLandmarks();
  // Applied to loaded landmarks as well: a measure pair read from a file is put on the bisector of
  // the reference pair, which may have come from another date.
  UpdateLandmark();
  m_ReferenceManager->UpdateVoxelCoordinates();
  m_MeasureManager->UpdateVoxelCoordinates();
  // Enabled after both managers have been filled, since a measurement reads from them.
  EnableTool(MeasureId, true);
  page->AxialView->Render();
}

// Keeps the measure landmarks on the perpendicular bisector of the reference pair. It runs after
// loading and after each landmark move; x and z stay as placed and y follows, so a dragged measure
// landmark slides along that line.
void wxBrainAtrophyEvaluatorInteractor::UpdateLandmark()
{
  std::cout << ClassName << "UpdateLandmark" << std::endl;
  if (!m_ReferenceManager || !m_MeasureManager) return;
  vtkLandmark* r0 = m_ReferenceManager->GetLandmark(0);
  vtkLandmark* r1 = m_ReferenceManager->GetLandmark(1);
  vtkLandmark* m0 = m_MeasureManager->GetLandmark(0);
  vtkLandmark* m1 = m_MeasureManager->GetLandmark(1);
  // Nothing can be aligned until both pairs are complete.
  if (!r0 || !r1 || !m0 || !m1) return;
  const double* a = r0->GetPosition();
  const double* b = r1->GetPosition();
  // Copies, since the new y values are worked out here before either landmark is changed.
  double p0[3] = {m0->GetPosition()[0], m0->GetPosition()[1], m0->GetPosition()[2]};
  double p1[3] = {m1->GetPosition()[0], m1->GetPosition()[1], m1->GetPosition()[2]};
  // With equal y values the bisector runs parallel to the y axis: y cannot be computed from x and
  // the slope would divide by zero. The measure landmarks then stay where they are.
  if (b[1] != a[1]) {
    // The perpendicular bisector of R0R1 in the slice plane.
    const double k = (a[0] - b[0]) / (b[1] - a[1]);
    // For R0 (100, 100) and R1 (110, 130) the slope k is -10 / 30 = -1/3 and the midpoint is (105,
    // 115). A measure landmark at x = 75 gets y = -1/3 * (75 - 105) + 115 = 125, and one at x =
    // 135 gets 105.
    const double mx = (a[0] + b[0]) * 0.5, my = (a[1] + b[1]) * 0.5;
    p0[1] = k * (p0[0] - mx) + my;
    p1[1] = k * (p1[0] - mx) + my;
  }
  m0->SetPosition(p0);
  m1->SetPosition(p1);
  m_ReferenceManager->UpdateVoxelCoordinates();
  m_MeasureManager->UpdateVoxelCoordinates();
  if (wxVtkPageView* page = GetCurrentPageView()) page->AxialView->Render();
}

// Measures the distance between the two measure landmarks, saves it with both landmark files under
// the page's date and shows it after the saving succeeded.
void wxBrainAtrophyEvaluatorInteractor::OnToolBarMeasure(wxCommandEvent&)
{
  notOverwritten("OnToolBarMeasure");
  if (ForgetWorkOfChangedFolders()) return;
  if (!m_ReferenceManager || !m_MeasureManager) return;
  vtkLandmark* m0 = m_MeasureManager->GetLandmark(0);
  vtkLandmark* m1 = m_MeasureManager->GetLandmark(1);
  if (!m0 || !m1) {
    std::cout << "Two measure landmarks are needed for a measure" << std::endl;
    return;
  }
  // The reference pair does not enter the value; it fixes the direction of the line that the
  // measure landmarks lie on.
  const double distance = LandmarkDistance(m0, m1);
  std::ostringstream formatted;
  formatted.imbue(std::locale::classic());
  // Two decimals are for the message box. The file below gets up to 12 significant digits, so
  // 40.123456 is shown as 40.12 and saved in full.
  formatted << std::fixed << std::setprecision(2) << distance;
  const std::string text = formatted.str();
  const Measure* measure = SelectedMeasure();
  if (!measure) {
    ShowErrorMessage(this, "No measurement type have been selected");
    return;
  }
  const std::string date = PageDate(static_cast<size_t>(m_Notebook->GetSelection()));
  const std::string patient = m_Config.GetPatientID();
  const std::string message = std::string(measure->label) + text + " mm";
  // A file-name prefix rather than a folder: it ends with patient, "_" and date, and the suffixes
  // of the measure follow directly.
  const std::string folder = DateFolder(date) + patient + "_" + date;
  const std::string referenceFile = folder + measure->referenceFile;
  const std::string measureLandmarks = folder + measure->measureLandmarkFile;
  const std::string measureFile = folder + measure->measureFile;

  std::ostringstream value;
  value.imbue(std::locale::classic());
  value << std::setprecision(12) << distance << "\n";
  // The distance and the two landmark files are written beside their
  // places and renamed together: a failed write leaves the old three.
  baesteps::OutputBatch batch;
  std::string failed;
  {
    const std::string temporary = batch.Stage(measureFile);
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << value.str();
    file.close();
    // Tested after close, because buffered text may reach the disk, and fail, only at that point.
    if (!file) failed = measureFile;
  }
  for (const auto& [manager, name] : {std::pair{m_ReferenceManager, referenceFile},
                                      std::pair{m_MeasureManager, measureLandmarks}}) {
    // After a first failure nothing more is written, and the name of the file that failed is kept
    // for the message.
    if (!failed.empty()) break;
    try {
      manager->WriteFile(batch.Stage(name).c_str());
    } catch (...) {
      failed = name;
    }
  }
  try {
    // Reached with all three files staged, so the value and the landmarks it was taken from change
    // together.
    if (failed.empty()) batch.Commit();
  } catch (const std::exception& error) {
    // An error during the commit concerns the batch, so its description takes the place of a file
    // name.
    failed = baesteps::Describe(error);
  }
  if (!failed.empty()) {
    ShowErrorMessage(this, wxString::FromUTF8("The measurement cannot be saved: " + failed));
    return;
  }
  std::cout << message << std::endl;
  showBox(this, "Measurement", wxString::FromUTF8(message), wxOK | wxICON_INFORMATION);
}

// ---------------------------------------------------------------- time points

void wxBrainAtrophyEvaluatorInteractor::OnToolBarOpenVol(wxCommandEvent&)
{
  notOverwritten("OnToolBarOpenVol");
  if (ForgetWorkOfChangedFolders()) return;
  // The old pages and images go before new ones are read, even if no valid reference image is
  // found below.
  CloseAllPages();
  // CloseAllPages releases the managers when the landmark tool is down; this catches any that
  // remain with the tool up.
  if (m_ReferenceManager || m_MeasureManager) {
    DeleteLandmarkManagers();
    ToggleTool(LandmarkId, false);
    EnableTool(MeasureId, false);
    EnableTool(RegOnT2Id, false);
  }
  const std::string referenceName = m_Config.GetImaRef();
  // Also catches the initial text of ImaRef, which is a message and not a file name.
  if (!imagefile::IsReadableFile(referenceName)) {
    showBox(this, "ERROR",
            "The selected reference image does not exist. Please select an existing reference image first.");
    return;
  }
  bae::BrainAtrophyEvaluatorSteps::TimePoints points =
      m_Steps->ReadTimePoints(referenceName, [this](const std::string& date) {
        // Called during the reading with a date that lacks its T2 image. The user is told and the
        // reading goes on.
        showBox(this, "ERROR",
                wxString::FromUTF8("There is no T2 sequence for the exam date:" + date +
                                   ". This time point will be ignored."));
      });
  // The registration covers the whole set before the loop, which needs its result to resample each
  // image.
  m_Steps->RegisterTimePoints(points);
  for (size_t i = 0; i < points.Dates.size(); ++i) {
    if (!m_Steps->ResampleTimePoint(points, i)) {
      showBox(this, "ERROR", "Error in the registration. Please restart Lumivex");
      // A failed time point gets no page, and the remaining dates are still tried.
      continue;
    }
    // Dates and RegisteredImages share the index i, which ties the page title to its image.
    AddPage(m_Data->RegisteredImages[i].get(), points.Dates[i]);
  }
  EnableTool(LandmarkId, true);
}

// ---------------------------------------------------------------- pipeline images

bool wxBrainAtrophyEvaluatorInteractor::DisplayImaFromAuto(const std::string& code, const std::string& title,
                                                           int type)
{
  std::cout << ClassName << "DisplayImaFromAuto" << std::endl;
  // Set first, because the setter rebuilds the image file name and prefix read on the next lines.
  m_Config.SetImageType(code);
  const std::string fileName = m_Config.GetImageFileName();
  const std::string prefix = m_Config.GetImagePrefix();
  vtkSmartPointer<vtkMetaImageData> meta = vtkSmartPointer<vtkMetaImageData>::New();
  try {
    meta->Read(fileName.c_str());
  } catch (vtkErrorCode::ErrorIds error) {
    std::cerr << error << std::endl;
    ShowErrorMessage(this, "Error When loading image ");
    return false;
  }
  // Logs the details, shows a short message and returns false, so a failing check can leave with
  // one return statement.
  auto failed = [this](const std::string& why) {
    std::cerr << why << std::endl;
    ShowErrorMessage(this, "Error When loading image, see log window for details ");
    return false;
  };
  const std::string gridName = prefix + "FST2.kes.gz";
  // Required for any type, even where the image is shown as stored and the FST2 grid is not used.
  if (!imagefile::IsReadableFile(gridName)) return failed("Cannot read " + gridName);
  std::cout << "type = " << type << std::endl;
  vtkSmartPointer<vtkImageData> shown = meta->GetImageData();
  // Types 2 to 4 bring the image onto the FST2 grid first: 2 with the T1 matrix, 3 with the
  // "FST2rigT0.trsf" matrix and 4 with both combined. Other values show the image as stored.
  if (type >= 2 && type <= 4) {
    std::cout << "entered type " << type << std::endl;
    tarn::VTKImageDataToKestrane toKestrane;
    toKestrane.SetInput(meta->GetImageData());
    toKestrane.Update();
    std::unique_ptr<vox::Kestrane> over(toKestrane.GetOutput());
    vox::Kestrane floating(*over);  // the copy outlives the meta image's buffer
    over.reset();
    std::unique_ptr<vox::Kestrane> grid = baesteps::ReadKestrane(gridName);
    tarn::Matrix4 t13d, toFirst, product;
    // Points into one of the three local matrices, so it is valid inside this block only.
    const TRX_Matrix* matrix = nullptr;
    // Reads just the matrices the type needs, so a missing one does not stop a type that does
    // without it.
    if (type == 2 || type == 4)
      if (!t13d.Read(prefix + bae::T1MatrixName)) return failed("Cannot read " + prefix + bae::T1MatrixName);
    if (type == 3 || type == 4)
      if (!toFirst.Read(prefix + "FST2rigT0.trsf")) return failed("Cannot read " + prefix + "FST2rigT0.trsf");
    if (type == 2) matrix = t13d.get();
    if (type == 3) matrix = toFirst.get();
    if (type == 4) {
      _mult_affine_mat(*t13d, *toFirst, *product);
      matrix = product.get();
    }
    // The grid image supplies the geometry and receives the resampled voxels, so it is the image
    // shown afterwards.
    tarn::resampleKes(&floating, grid.get(), matrix);
    grid->convertType(vox::WT_UNSIGNED_SHORT);
    shown = ZeroOriginDisplayCopy(*grid);
  } else {
    std::cout << (type == 1 ? "entered type 1" : "entered type default") << std::endl;
  }
  if (!shown) {
    std::cerr << "Wrong value of argument 'type'" << std::endl;
    return failed("No image data");
  }
  AddPageAutomaticBrainAtrophyMeasurement(shown, title);
  std::cout << "deleting vtkconverter" << std::endl
            << "deleting metaimage" << std::endl
            << "deleting temp ref image" << std::endl
            << "deleting matrices" << std::endl
            << "returning true" << std::endl;
  return true;
}

// Merges a class mask and six partial-volume masks into one map of fractions, writes it beside the
// inputs and shows it. Type 1 or 2 selects the direction of the weights.
bool wxBrainAtrophyEvaluatorInteractor::DisplaySegFromAuto(const std::string& code, const std::string& title,
                                                           int type)
{
  std::cout << ClassName << "DisplaySegFromAuto" << std::endl;
  m_Config.SetImageType(code);
  const std::string fileName = m_Config.GetImageFileName();
  const std::string prefix = m_Config.GetImagePrefix();
  std::cout << fileName << std::endl << prefix + "EM_global_PVE_0_bin.kes.gz" << std::endl;
  auto failed = [this](const std::string& why) {
    std::cerr << why << std::endl;
    ShowErrorMessage(this, "Error When loading image, see log window for details ");
    return false;
  };
  std::vector<std::string> names;
  for (int k = 0; k < 6; ++k) names.push_back(prefix + "EM_global_PVE_" + std::to_string(k) + "_bin.kes.gz");
  names.push_back(fileName);
  // The seven files are checked before any is read, so a missing one is reported by name without
  // loading the others.
  for (const std::string& name : names)
    if (!imagefile::IsReadableFile(name)) return failed("Cannot read " + name);
  std::vector<std::unique_ptr<vox::Kestrane>> pve;
  for (int k = 0; k < 6; ++k) pve.push_back(baesteps::ReadKestrane(names[k]));
  std::unique_ptr<vox::Kestrane> mask = baesteps::ReadKestrane(fileName);
  // The mask file is read twice: one copy stays as input while the other supplies the geometry and
  // is overwritten with the result.
  std::unique_ptr<vox::Kestrane> result = baesteps::ReadKestrane(fileName);
  const size_t count = mask->voxelCount();
  // The loops below address the voxels as unsigned char, so the images must have that type before
  // their data pointers are taken.
  for (auto* image : {mask.get(), result.get()}) image->convertType(vox::WT_UNSIGNED_CHAR);
  for (auto& image : pve) {
    image->convertType(vox::WT_UNSIGNED_CHAR);
    // One index runs through the masks and the result together, so the sizes must agree and a mask
    // must hold one value per voxel.
    if (image->voxelCount() != count || image->vdim != 1) return failed("The partial-volume masks and " +
                                                                        fileName + " differ in size");
  }
  std::cout << "type = " << type << std::endl;
  // The rows mirror each other: at a given mask their weights add up to 7, so types 1 and 2 give
  // complementary fractions.
  static const unsigned char weights[2][6] = {{6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6}};
  auto* out = static_cast<unsigned char*>(result->data);
  const auto* classMask = static_cast<const unsigned char*>(mask->data);
  if (type == 1 || type == 2) {
    std::cout << "entered type " << type << std::endl;
    const unsigned char* w = weights[type - 1];
    for (size_t v = 0; v < count; ++v) {
      // With masks of 0 and 1, a voxel of the class mask gives 7, hence 1 after the division by 7.
      // A voxel set in mask 2 alone gives 4 for type 1 and 3 for type 2, hence about 0.57 and
      // 0.43.
      unsigned sum = 7u * classMask[v];
      for (int k = 0; k < 6; ++k) sum += w[k] * static_cast<const unsigned char*>(pve[k]->data)[v];
      out[v] = static_cast<unsigned char>(sum);
    }
  } else {
    // The result still holds the class mask here, and the division below applies to it too: a mask
    // value of 1 ends as 1/7.
    std::cout << "entered type default" << std::endl;
  }
  result->convertType(vox::WT_FLOAT);
  // Taken anew after the conversion, because the voxel type has changed and the earlier pointer no
  // longer fits the data.
  auto* fraction = static_cast<float*>(result->data);
  for (size_t v = 0; v < count; ++v) fraction[v] /= 7.0f;
  // The same name is used for both types, so a later call for this patient and date replaces the
  // map.
  result->write((prefix + "test.kes.gz").c_str());
  vtkSmartPointer<vtkImageData> shown = ZeroOriginDisplayCopy(*result);
  AddPageAutomaticBrainAtrophyMeasurement(shown, title);
  // The page's reset reads a window from whole grey levels, 0 for fractions
  // of 1: the map's own range gives the window of every view instead.
  if (wxVtkPageView* page = GetCurrentPageView()) {
    double range[2];
    shown->GetScalarRange(range);
    // A constant map has no range to make a window from and keeps what the page chose. A range of
    // 0 to 1 gives window 1 and level 0.5.
    if (range[1] > range[0]) {
      page->AxialView->SyncSetWindow(range[1] - range[0]);
      page->AxialView->SyncSetLevel(0.5 * (range[0] + range[1]));
      page->UpdateViews();
    }
  }
  std::cout << "deleting vtkconverter" << std::endl << "returning true" << std::endl;
  return true;
}

// ---------------------------------------------------------------- steps

// The dialogs are held by weak references: the error boundary may already
// have closed a dialog that a failed step left open.
class wxBrainAtrophyEvaluatorInteractor::StepsDialogs : public bae::ProgressDisplay, public bae::StepMessages
{
public:
  // The dialogs form a stack: Open adds one, and Update and Close act on the newest, so a step may
  // open its own dialog while an outer one is showing.
  explicit StepsDialogs(wxWindow* parent) : m_Parent(parent) {}
  ~StepsDialogs() override
  {
    while (!m_Dialogs.empty()) Close();
  }
  void Open(const std::string& message, int range) override
  {
    // A range of 0 would leave the dialog without a valid maximum, so it gets at least 1.
    auto* dialog = new wxProgressDialog2("Please wait", wxString::FromUTF8(message), std::max(range, 1), m_Parent,
                                         wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
    m_Dialogs.emplace_back(dialog);
    dialog->Show();
  }
  void Update(int position, const std::string& message) override
  {
    // The weak reference turns null when its dialog has been destroyed elsewhere; the update is
    // then dropped.
    if (!m_Dialogs.empty() && m_Dialogs.back()) m_Dialogs.back()->Update(position, wxString::FromUTF8(message));
  }
  void Close() override
  {
    if (m_Dialogs.empty()) return;
    if (wxProgressDialog2* dialog = m_Dialogs.back()) {
      dialog->Hide();
      dialog->Destroy();
    }
    // The entry is removed even if its dialog is already gone, so that one Close still matches one
    // Open.
    m_Dialogs.pop_back();
  }
  void Error(const std::string& text) override { ShowErrorMessage(m_Parent, wxString::FromUTF8(text)); }

private:
  wxWindow* m_Parent;
  std::vector<wxWeakRef<wxProgressDialog2>> m_Dialogs;
};

bool wxBrainAtrophyEvaluatorInteractor::Checkmatrices()
{
  return m_Steps->Checkmatrices();
}

bool wxBrainAtrophyEvaluatorInteractor::CheckUnBias()
{
  return m_Steps->CheckUnBias();
}

bool wxBrainAtrophyEvaluatorInteractor::CheckGlobalSegmentation()
{
  return m_Steps->CheckGlobalSegmentation();
}

bool wxBrainAtrophyEvaluatorInteractor::CheckStats()
{
  // The steps decide when the graph page is made; passing it as a callback keeps the notebook code
  // here.
  return m_Steps->CheckStats([this] { return BPFPageCreation(); });
}

namespace {

// The "BPF_Graph" page: the plot's render window must go before the panel.
class BPFGraphPage : public wxPanel
{
public:
  explicit BPFGraphPage(wxWindow* parent)
      : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel")
  {
    Window = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS,
                                             "panel");
  }
  // Runs before the wxPanel destructor, which would otherwise destroy the remaining child windows
  // itself.
  ~BPFGraphPage() override { Window->Delete(); }

  wxVTKRenderWindowInteractor* Window;
};

}  // namespace

// Builds the graph page from the data the steps prepared: the plot on the left, the listed values
// on the right and a note below.
bool wxBrainAtrophyEvaluatorInteractor::BPFPageCreation()
{
  std::cout << "wxBrainAtrophyEvaluatorInteractor::BPFPageCreation() Not implemented yet" << std::endl;
  const bae::BPFGraphData graph = m_Steps->GraphData();

  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> values;
  for (size_t i = 0; i < graph.Ranks.size(); ++i) {
    // The rank goes in as the x coordinate and the percentage as the point's scalar; the plot
    // draws the scalar against x. Both lists are read with one index and must be equally long.
    points->InsertNextPoint(graph.Ranks[i], 0.0, 0.0);
    values->InsertNextValue(graph.Percents[i]);
  }
  vtkNew<vtkPolyData> curve;
  curve->SetPoints(points);
  curve->GetPointData()->SetScalars(values);

  vtkNew<vtkXYPlotActor> plot;
  plot->PlotCurveLinesOn();
  plot->GetPositionCoordinate()->SetValue(0.0, 0.0, 0.0);
  // Both corners are fractions of the viewport, so the plot fills its window at any size.
  plot->GetPosition2Coordinate()->SetValue(1.0, 1.0, 0.0);
  plot->SetXValuesToValue();
  plot->SetTitle("Graphic of BPF value in function of exam dates");
  plot->SetXTitle("Instants");
  plot->SetYTitle("BPF values");
  plot->AddDataSetInput(curve);
  plot->SetXRange(graph.XMin, graph.XMax);
  plot->SetYRange(graph.YMin, graph.YMax);
  plot->SetLabelFormat("%4.2f");
  plot->SetPlotColor(0, 1.0, 0.4, 0.1);
  plot->GetProperty()->SetLineWidth(2.5);
  // The x values are ranks and not dates, so the axis shows no numbers; the value list beside the
  // plot names the dates.
  plot->SetNumberOfXLabels(0);

  auto* page = new BPFGraphPage(m_Notebook);
  vtkNew<vtkRenderer> renderer;
  renderer->SetBackground(0.1, 0.2, 0.4);
  renderer->AddViewProp(plot);
  renderer->ResetCamera();
  // The window keeps the renderer, which keeps the plot and its curve, so the local smart pointers
  // may let go at the end of the method.
  page->Window->GetRenderWindow()->AddRenderer(renderer);

  auto* valuesBox = new wxStaticBoxSizer(wxVERTICAL, page, " BPF values");
  std::string listed = graph.ValueList;
  // Dates without a value are listed with the reason, for example "- D2: left out, no T1 image
  // (T13D)".
  for (const auto& [date, why] : m_Data->LeftOutDates) listed += "- " + date + ": left out, " + why + "\n";
  auto* valueList = new wxStaticText(valuesBox->GetStaticBox(), wxID_ANY, wxString::FromUTF8(listed),
                                     wxDefaultPosition, wxDefaultSize, 0, "staticText");
  valuesBox->Add(valueList, 0, wxEXPAND | wxALL, 1);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // The proportions divide the width between plot and values at 370 to 100.
  row->Add(page->Window, 370, wxEXPAND | wxALL, 1);
  row->Add(valuesBox, 100, wxEXPAND | wxALL, 5);
  auto* noteBox = new wxStaticBoxSizer(wxVERTICAL, page, wxEmptyString);
  auto* note = new wxStaticText(noteBox->GetStaticBox(), wxID_ANY,
                                "Theses values are given for research purpose. They are an evaluation of the 'true' "
                                "BPF (Our algorithm does not classify all voxels of the image. Outliers are "
                                "discarded.).",
                                wxDefaultPosition, wxDefaultSize, 0, "staticText");
  noteBox->Add(note, 5, wxEXPAND | wxALL, 1);
  auto* main = new wxBoxSizer(wxVERTICAL);
  main->Add(row, 150, wxEXPAND | wxALL, 10);
  main->Add(noteBox, 10, wxEXPAND | wxALL, 1);
  page->SetSizer(main);
  page->Layout();

  m_Notebook->AddPage(page, "BPF_Graph", true);
  if (wxWindow* current = m_Notebook->GetCurrentPage()) current->Refresh();
  return true;
}

// Runs one tool method of the steps and then brings the tool bar, check boxes and exam date up to
// date. The tool argument is a pointer to member, so the four handlers differ only in the method
// and the id they pass.
void wxBrainAtrophyEvaluatorInteractor::RunStepTool(bool (bae::BrainAtrophyEvaluatorSteps::*tool)(), int lastTool)
{
  // Whatever happens, the exam date goes back to the panel's date, which
  // the steps walking the dates leave at their last one.
  struct RestoreDate {
    wxBrainAtrophyEvaluatorInteractor* self;
    // As a destructor it runs on each return below and also when a step throws.
    ~RestoreDate()
    {
      if (self->m_ProcessPanel)
        self->m_Config.SetExamDate(
            std::string(self->m_ProcessPanel->GetDateChoice()->GetStringSelection().utf8_str()));
    }
  } restore{this};
  if (ForgetWorkOfChangedFolders()) return;
  // A file of the run that this user may not open is named before any
  // work, not taken for missing and made again over another's result.
  const std::string unopenable = m_Steps->UnopenableFile();
  if (!unopenable.empty()) {
    ShowErrorMessage(this, wxString::FromUTF8(unopenable));
    return;
  }
  // On failure the tools are left as they were, so the step can be started again.
  if (!((*m_Steps).*tool)()) return;
  // Relies on the tool ids following one another in step order. With UnbiasId as the last, the
  // tools for registration, mask and unbias are disabled.
  for (int id = RegOnT2Id; id <= lastTool; ++id) EnableTool(id, false);
  // A tool runs the steps it needs: each step's tool and box follow what
  // its results are now.
  if (m_ProcessPanel) m_ProcessPanel->RefreshStepTools();
  // Comes after the step tools have been refreshed and sets the exam date back to the panel's
  // choice.
  RefreshCheckBox();
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarRegOnT2(wxCommandEvent&)
{
  notOverwritten("OnToolBarRegOnT2");
  RunStepTool(&bae::BrainAtrophyEvaluatorSteps::RegOnT2Tool, RegOnT2Id);
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarMask(wxCommandEvent&)
{
  notOverwritten("OnToolBarMask");
  // MaskId as the last tool disables registration along with the mask, since the mask follows it
  // in the order of steps.
  RunStepTool(&bae::BrainAtrophyEvaluatorSteps::MaskTool, MaskId);
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarUnbias(wxCommandEvent&)
{
  notOverwritten("OnToolBarUnbias");
  RunStepTool(&bae::BrainAtrophyEvaluatorSteps::UnbiasTool, UnbiasId);
}

void wxBrainAtrophyEvaluatorInteractor::OnToolBarBrainSeg(wxCommandEvent&)
{
  notOverwritten("OnToolBarBrainSeg");
  // The last id in the range, so a successful run first disables the four step tools, before
  // RefreshStepTools sets them by their results.
  RunStepTool(&bae::BrainAtrophyEvaluatorSteps::BrainSegTool, BrainSegId);
}
