/*
 * Runs a window that compares two images: they are read from the patient database, from chosen
 * files or from the command line, handed to the factory, and shown on tab pages through separate
 * display copies. Registration then makes the second image comparable with the first, and the
 * difference, statistics and fusion commands work on what the factory holds after that. The
 * enabled state of the tools guides this order, so each handler that loads, computes or closes
 * something also sets the tools for the next step. Result pages are recognised by their titles,
 * and the comparison and fusion pages are held by weak references that become null when the page
 * is destroyed.
 */
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"

#include "modules/LesionSegmentationComparison/LesionSegmentationComparisonSteps.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonProcessPanel.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonStatistics.h"

#include "app/ControlPane.h"
#include "app/DisplayCopy.h"
#include "app/SharedDialogs.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexDatabasePanel.h"
#include "tarn/SegmentationComparison.h"
#include "vox/Kestrane.h"
#include "vox/TclString.h"
#include "vox/imagefile/FileSystem.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkImageFuse.h"

#include <vtkImageData.h>

#include <wx/cmdline.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <iostream>

// These strings are both the tab labels and the keys by which FindPage, OnDeletePage and
// OnChangePage recognise a result page, so creation and lookup must go on using the same
// constants.
const char* const ComparisonPageTitle = "Comparison of Images";
const char* const DifferencePageTitle = "Image of difference";
const char* const FusionPageTitle = "Image Fusion";

// wxWidgets reads this as pairs of description and patterns separated by "|". The patterns in
// parentheses are display text, and those after the bar do the filtering, so a new format has to
// be written in both places, and again in the combined first entry.
const char* const ImageFileWildcard =
    "Image File (*.hdr;*.kes;*.kes.gz;*.gipl;*.gipl.gz;*.dim;*.ima;*.mha;*.mhd;*.vtk;*.nrrd;*.nhdr;*.nii;*.nii.gz;"
    "*.jpg;*.tif)|*.hdr;*.kes;*.kes.gz;*.gipl;*.gipl.gz;*.dim;*.ima;*.mha;*.mhd;*.vtk;*.nrrd;*.nhdr;*.nii;*.nii.gz;"
    "*.jpg;*.tif|Analyze (*.hdr)|*.hdr|Kestrane (*.kes;*.kes.gz)|*.kes;*.kes.gz|Gipl (*.gipl;*.gipl.gz)|*.gipl;"
    "*.gipl.gz|GIS (*.dim;*.ima)|*.dim;*.ima|Metafile (*.mha;*.mhd)|*.mha;*.mhd|VTK (*.vtk)|*.vtk|Nrrd (*.nrrd;"
    "*.nhdr)|*.nrrd;*.nhdr|NIfTI (*.nii;*.nii.gz)|*.nii;*.nii.gz|Jpeg (*.jpg;*.jpeg)|*.jpg;*.jpeg|Tiff (*.tif;"
    "*.tiff)|*.tif;*.tiff|All (*)|*";

namespace {

const char* const ClassName = "wxLesionSegmentationComparisonInteractor::";

// A label image or a mask is nearly all background: the views' histogram
// rule finds no 1 % tail inside its few labelled voxels and leaves a window
// of 0, which draws the lower labels black.  After a reset such a view
// takes its image's whole value range; `sync` passes it to the linked views,
// which show the same image.
void WindowOverValueRangeWhenEmpty(vtkViewImage* view, bool sync)
{
  vtkImageData* image = view->GetImage();
  // A window other than 0 was found by the views' own rule and is kept.
  if (!image || view->GetWindow() != 0.0) return;
  double range[2];
  image->GetScalarRange(range);
  // A constant image has no range to spread, so its view stays as it is. Written as a negation,
  // the test also stops on a NaN bound.
  if (!(range[1] > range[0])) return;
  // Labels running from 0 to 4 give window 4 and level 2, so the grey scale spans exactly 0 to 4
  // and the lowest label above the background is no longer black.
  const double window = range[1] - range[0], level = 0.5 * (range[0] + range[1]);
  if (sync) {
    view->SyncSetWindow(window);
    view->SyncSetLevel(level);
  } else {
    view->SetWindow(window);
    view->SetLevel(level);
  }
}

// The same after a page's reset.
void WindowOverValueRangeWhenEmpty(wxVtkPageView* page)
{
  WindowOverValueRangeWhenEmpty(page->AxialView, true);
}

}  // namespace

std::string GetFileNameFromPath(const std::string& path)
{
  // Both separators count on every platform: "C:\scans\a.nii" and "/scans/a.nii" both give
  // "a.nii". A path ending in a separator gives an empty name, since substr accepts a start equal
  // to the length.
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The list holds one path or none, so callers test for empty before they take front().
std::vector<std::string> ShowOpenImageFileDialog(wxWindow* parent, const wxString& title, const wxString& wildcard)
{
  const std::string path = ShowOpenFileDialog(parent, title, wildcard);
  if (path.empty()) return {};
  return {path};
}

// The step object is built on a reference to the factory. This works because m_Factory is declared
// before m_Steps in the class: it is constructed first and destroyed last, and the two
// declarations must keep that order.
wxLesionSegmentationComparisonInteractor::wxLesionSegmentationComparisonInteractor(wxWindow* parent, wxWindowID id,
                                                                                   const wxPoint& position,
                                                                                   const wxSize& size, long style,
                                                                                   const wxString& name)
    : wxLesionSegmentationComparisonMainFrame(parent, id, position, size, style, name),
      m_Factory(std::make_unique<tarnLesionSegmentationComparisonFactory>()),
      m_Steps(std::make_unique<lsc::LesionSegmentationComparisonSteps>(*m_Factory))
{
  if (m_Config.GetDatabaseMode()) {
    m_DatabasePanel = new wxLumivexDatabasePanel(this, wxID_ANY, m_Config.GetDatabasePaths(), wxDefaultPosition,
                                                 wxDefaultSize, wxTAB_TRAVERSAL, wxEmptyString, m_ControlNotebook);
    m_ProcessPanel = new wxLesionSegmentationComparisonProcessPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                                    wxTAB_TRAVERSAL, wxEmptyString, m_ControlNotebook);
    // The order of these two calls fixes the page indexes: Database is 0 and Processing is 1, the
    // number OnChangeConfigTab tests for. Each page is added as selected, so the selection is put
    // back to 0 afterwards.
    m_ControlNotebook->AddPage(m_DatabasePanel, "Database", true);
    m_ControlNotebook->AddPage(m_ProcessPanel, "Processing", true);
    m_ControlNotebook->SetSelection(0);
    PlaceControlPaneSash(GetAuiManager(), m_ControlNotebook);
  } else {
    // In file mode image 1 comes first: the tool for image 2 stays off until ImageFileRead(1)
    // enables it.
    EnableTool(OpenVolOneId, true);
    EnableTool(OpenVolTwoId, false);
  }
  // A folder chosen on this module's own Database page.
  Bind(LUMIVEX_EVT_DATABASE_FOLDERS_CHANGED, [this](wxCommandEvent&) { RefillProcessChoices(); });
  m_ComparisonPage = nullptr;
  // This is the starting point for RefillProcessChoices, which closes the pages only when the
  // configured folder differs from the one remembered here.
  m_ShownDatabase = m_Config.GetDatabasePath();
  SetToolsEnabled(SelectId, VolumeRenderingId, false);
  SetToolsEnabled(RegistrationId, FusionId, false);
}

wxLesionSegmentationComparisonInteractor::~wxLesionSegmentationComparisonInteractor()
{
  // The notebooks outlive this object by a little: their events must no
  // longer reach the handlers.
  m_TabNotebook->SetEvtHandlerEnabled(false);
  if (m_ControlNotebook) m_ControlNotebook->SetEvtHandlerEnabled(false);
  // The animation is stopped here because the fusion filter and the page references are members,
  // which are destroyed as soon as this body ends.
  if (m_ProcessPanel) m_ProcessPanel->StopAnimation();
  m_Factory->Clear();
}

void wxLesionSegmentationComparisonInteractor::Activate()
{
  if (!wxLesionSegmentationComparisonConfig::IsProductApplication()) return;
  // The settings are loaded before the labels are refreshed, because the database panel was given
  // a pointer to the paths held inside m_Config.
  m_Config.Load();
  if (m_DatabasePanel) m_DatabasePanel->UpdatePathLabels();
  // The lists show the database as it is now, whichever module changed its
  // folder or its files: no list nor file name of an old one may stay, or
  // Load would read the old database's images.
  RunGuarded(this, [this] {
    if (m_DatabasePanel) m_DatabasePanel->FillPatientChoice();
    RefillProcessChoices();
  });
}

// Brings the pages, file names and lists into line with the configured folder. Pages and images
// are dropped only if the folder changed; with the same folder they stay, while the names and
// lists are still rebuilt because files may have come or gone.
void wxLesionSegmentationComparisonInteractor::RefillProcessChoices()
{
  if (m_Config.GetDatabasePath() != m_ShownDatabase) {
    m_ShownDatabase = m_Config.GetDatabasePath();
    CloseAllPages();
  }
  RebuildFileNames();
  if (m_ProcessPanel) m_ProcessPanel->RefreshChoices();
}

void wxLesionSegmentationComparisonInteractor::CloseAllPages()
{
  // Closing from the last page down keeps the remaining indexes valid. The test runs before the
  // decrement, so three pages are visited as 2, 1, 0, and an empty notebook skips the loop without
  // wrapping the unsigned index.
  for (size_t i = m_TabNotebook->GetPageCount(); i-- > 0;) m_TabNotebook->ClosePage(i);
  m_Factory->Clear();
  m_ComparisonPage = nullptr;
  m_FusionFilter = nullptr;
  // The flag is cleared before FuseModeAvaibility is called below, so the panel is told after the
  // state has changed. OnToolBarFusion keeps the same order when it sets the flag.
  m_Config.SetFusionAvailable(false);
  if (m_ProcessPanel) {
    m_ProcessPanel->StopAnimation();
    m_ProcessPanel->FuseModeAvaibility();
  }
  // The tools are set last because OnDeletePage changes the same ones when pages close; this
  // leaves them off whatever it did.
  SetToolsEnabled(SelectId, VolumeRenderingId, false);
  SetToolsEnabled(RegistrationId, FusionId, false);
}

void wxLesionSegmentationComparisonInteractor::RebuildFileNames()
{
  m_Config.UpdateImagePrefix1();
  m_Config.UpdateImageFileName1();
  m_Config.UpdateImagePrefix2();
  m_Config.UpdateImageFileName2();
}

// The pointer is borrowed: the smart pointer member keeps the filter alive. It is null before the
// first fusion and again once the newest fusion page has closed, so callers must test it and must
// not delete it.
vtkImageFuse* wxLesionSegmentationComparisonInteractor::GetFusionFilter() const
{
  return m_FusionFilter;
}

// Both ends are included, and the tools between them are addressed by counting up. The ids in a
// range therefore have to stay consecutive and in order, or a call would switch the wrong tools.
void wxLesionSegmentationComparisonInteractor::SetToolsEnabled(int first, int last, bool enable)
{
  for (int id = first; id <= last; ++id) EnableTool(id, enable);
}

void wxLesionSegmentationComparisonInteractor::ShowErrorBox(const wxString& message)
{
  wxMessageDialog box(this, message, "ERROR", wxOK);
  box.ShowModal();
}

vtkSmartPointer<vtkImageData> wxLesionSegmentationComparisonInteractor::MakeDisplayImage(const vox::Kestrane& image,
                                                                                        bool toFloat,
                                                                                        bool zeroOrigin)
{
  std::unique_ptr<vox::Kestrane> converted;
  const vox::Kestrane* shown = &image;
  if (toFloat && image.wordType != vox::WT_FLOAT) {
    // The conversion works on a private copy, so the caller's image keeps its word type. The copy
    // is owned by a variable of the whole function because `shown` still points to it in the
    // return statement.
    converted = std::make_unique<vox::Kestrane>(image);
    converted->convertType(vox::WT_FLOAT);
    shown = converted.get();
  }
  return zeroOrigin ? ZeroOriginDisplayCopy(*shown) : DisplayCopy(*shown);
}

// A new page takes the size of the first existing page, so its views start at their final size.
// With no page yet, the notebook's whole client area is the nearest estimate.
wxVtkPageView* wxLesionSegmentationComparisonInteractor::AddPageView()
{
  wxSize size = m_TabNotebook->GetClientSize();
  if (m_TabNotebook->GetPageCount() > 0) size = m_TabNotebook->GetPage(0)->GetSize();
  return new wxVtkPageView(m_TabNotebook, wxID_ANY, wxDefaultPosition, size, 0, wxEmptyString, 0, 0);
}

void wxLesionSegmentationComparisonInteractor::AddImagePage(vtkImageData* image, const wxString& title)
{
  wxVtkPageView* page = AddPageView();
  Freeze();
  m_TabNotebook->AddPage(page, title, true);
  page->SetImage(image, true);
  // This has to follow SetImage, because it judges the window which the view has for that image.
  WindowOverValueRangeWhenEmpty(page);
  Thaw();
}

// Gives the first match only. Titles need not be unique, since two files of the same name in
// different folders give equal tabs.
int wxLesionSegmentationComparisonInteractor::FindPage(const wxString& title) const
{
  for (size_t i = 0; i < m_TabNotebook->GetPageCount(); ++i)
    if (m_TabNotebook->GetPageText(i) == title) return static_cast<int>(i);
  return wxNOT_FOUND;
}

// With no page selected the result is an empty string, which equals none of the result titles, so
// callers can compare it without a separate test.
wxString wxLesionSegmentationComparisonInteractor::CurrentPageTitle() const
{
  const int selection = m_TabNotebook->GetSelection();
  return selection == wxNOT_FOUND ? wxString() : m_TabNotebook->GetPageText(selection);
}

// Null when no page is open or when the current page is of another class; callers must test the
// result before using it.
wxVtkPageView* wxLesionSegmentationComparisonInteractor::CurrentPageView() const
{
  return dynamic_cast<wxVtkPageView*>(m_TabNotebook->GetCurrentPage());
}

void wxLesionSegmentationComparisonInteractor::CloseResultPages()
{
  // The index is looked up again after each close, because closing shifts the later pages and
  // several pages may share a title, as when a fusion is made twice. A close that is refused
  // leaves the page in place, so the break is what keeps the search from finding it for ever.
  for (const char* title : {ComparisonPageTitle, DifferencePageTitle, FusionPageTitle})
    for (int index = FindPage(title); index != wxNOT_FOUND; index = FindPage(title))
      if (!m_TabNotebook->ClosePage(static_cast<size_t>(index))) break;
}

bool wxLesionSegmentationComparisonInteractor::ReadImage1(const std::string& fileName)
{
  return ReadImage(1, fileName);
}

bool wxLesionSegmentationComparisonInteractor::ReadImage2(const std::string& fileName)
{
  return ReadImage(2, fileName);
}

bool wxLesionSegmentationComparisonInteractor::ReadImage(int which, const std::string& fileName)
{
  // The notebook is hidden while pages are exchanged. Both the failure path and the normal path
  // below must show it again.
  m_TabNotebook->Hide();
  lsc::ImageFile read;
  std::string reason;
  const auto ask = [this](const std::string& question) {
    return ShowWarningQuestion(this, wxString::FromUTF8(question));
  };
  // The file is read into a local result first, so a failure returns before any page is closed or
  // the factory is touched. An empty reason means there is nothing to tell, and the method then
  // returns false without a message.
  if (!lsc::LesionSegmentationComparisonSteps::ReadImageFile(fileName, read, ask, &reason)) {
    m_TabNotebook->Show();
    // A refusal is told in the box as on the log, from the tools and the
    // command line alike (there before the program ends).
    if (!reason.empty()) ShowReadError(this, reason);
    return false;
  }
  // The result pages show the image being replaced.
  CloseResultPages();
  if (which == 1)
    m_Factory->SetIma1Ori(*read.Image);
  else
    m_Factory->SetIma2Ori(*read.Image);
  read.Image.reset();
  // The page gets the separate display image, not the voxels just handed to the factory.
  AddImagePage(read.Shown, wxString::FromUTF8(GetFileNameFromPath(fileName)));
  m_TabNotebook->Show();
  if (!read.Note.empty()) ShowInformationMessage(this, wxString::FromUTF8(read.Note));
  return true;
}

void wxLesionSegmentationComparisonInteractor::OnToolBarOpenVol(wxCommandEvent&)
{
  std::cout << ClassName << "OnToolBarOpenVol NOT overwritten" << std::endl;
  RunGuarded(this, [this] {
    // The selections name images of the database folder in use now.
    if (m_Config.GetDatabaseMode()) RebuildFileNames();
    const std::string name1 = m_Config.GetImageFileName1(), name2 = m_Config.GetImageFileName2();
    // Both names are tested before either image is read, so a missing second file does not cost
    // the loading of the first.
    if (!imagefile::IsReadableFile(name1) || !imagefile::IsReadableFile(name2)) {
      std::cout << name1 << std::endl << name2 << std::endl;
      ShowErrorBox("One of the selected image is not in the database");
      return;
    }
    // Both images are read before anything changes, so a file that cannot
    // be read leaves the pages and the factory as they were.
    std::unique_ptr<vox::Kestrane> image1, image2;
    // The pairs hold the addresses of the names and of the two owners, so the reset in the loop
    // fills image1 and image2 themselves and both share one error path. The return leaves the
    // whole guarded body, not just the loop.
    for (const auto& [name, image] : {std::pair{&name1, &image1}, std::pair{&name2, &image2}}) {
      try {
        image->reset(new vox::Kestrane(TclString(name->c_str())));
      } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        ShowErrorMessage(this, "The image " + wxString::FromUTF8(*name) + " cannot be read.");
        return;
      }
    }
    const size_t count = m_TabNotebook->GetPageCount();
    std::cout << count << std::endl;
    for (size_t i = count; i-- > 0;) {
      std::cout << i << " " << m_TabNotebook->GetPageText(i).utf8_str() << std::endl;
      m_TabNotebook->ClosePage(i);
    }
    m_Factory->Clear();
    // The factory receives the images before the conversion to float below. In the other order it
    // would be given float voxels instead of the word type read from the file, and later
    // processing would start from those.
    m_Factory->SetIma1Ori(*image1);
    m_Factory->SetIma2Ori(*image2);
    image1->convertType(vox::WT_FLOAT);
    image2->convertType(vox::WT_FLOAT);
    // The images are already float here, so no further conversion is asked for.
    vtkSmartPointer<vtkImageData> shown1 = MakeDisplayImage(*image1, false, false);
    vtkSmartPointer<vtkImageData> shown2 = MakeDisplayImage(*image2, false, false);
    image1.reset();
    image2.reset();
    AddImagePage(shown1, wxString::FromUTF8(m_Config.GetPageTitle1()));
    AddImagePage(shown2, wxString::FromUTF8(m_Config.GetPageTitle2()));
    m_TabNotebook->SetSelection(m_TabNotebook->GetPageCount() - 1);
    // Set after the old pages are closed, as OnDeletePage also moves these tools. The new pair can
    // be registered, but difference, statistics and fusion need a registered image 2 and stay off
    // until OnToolBarOpenRegi has made one.
    SetToolsEnabled(SelectId, VolumeRenderingId, true);
    EnableTool(RegistrationId, true);
    SetToolsEnabled(DifferenceId, FusionId, false);
  });
}

void wxLesionSegmentationComparisonInteractor::OnToolBarOpenVolOne(wxCommandEvent&)
{
  std::cout << ClassName << "OnToolBarOpenVolOne" << std::endl;
  RunGuarded(this, [this] {
    const std::vector<std::string> paths = ShowOpenImageFileDialog(this, "Choose an image", ImageFileWildcard);
    if (paths.empty()) return;
    ReadImage1(paths.front());
    ImageFileRead(1);
  });
}

void wxLesionSegmentationComparisonInteractor::OnToolBarOpenVolTwo(wxCommandEvent&)
{
  std::cout << ClassName << "OnToolBarOpenVolTwo" << std::endl;
  RunGuarded(this, [this] {
    const std::vector<std::string> paths = ShowOpenImageFileDialog(this, "Choose an image", ImageFileWildcard);
    if (paths.empty()) return;
    ReadImage2(paths.front());
    ImageFileRead(2);
  });
}

void wxLesionSegmentationComparisonInteractor::ImageFileRead(int which)
{
  if (which == 1) {
    EnableTool(OpenVolOneId, true);
    EnableTool(OpenVolTwoId, true);
  } else {
    // A new image 2 has not been placed on image 1 yet, so registration is offered, and the
    // difference and statistics tools wait until it is done.
    EnableTool(RegistrationId, true);
    EnableTool(DifferenceId, false);
    EnableTool(StatisticsId, false);
  }
}

int wxLesionSegmentationComparisonInteractor::ProcessCommandLine(int argc, char** argv)
{
  wxCmdLineParser parser(argc, argv);
  parser.AddSwitch("h", "help", "Print this help message");
  parser.AddOption("ima1", "image1", "Image 1");
  parser.AddOption("ima2", "image2", "Image 2 (use with -ima1)");
  // Parse returns 0 on success and another value on a syntax error, for which it has already shown
  // the usage because of the true argument.
  if (parser.Parse(true) != 0) return -1;
  // The switch is added without wxWidgets' help flag, so Parse treats it as an ordinary one and
  // the usage text has to be printed here. Asking for help ends the program like an error does.
  if (parser.Found("h")) {
    parser.Usage();
    return -1;
  }
  // The tools follow each image read as after the file tools, so the pair
  // given here can be registered, compared and fused.
  wxString value;
  if (parser.Found("ima1", &value)) {
    // An image that cannot be read ends the program at once, so a bad image 1 means image 2 is not
    // tried.
    if (!ReadImage1(std::string(value.utf8_str()))) return -1;
    ImageFileRead(1);
  }
  if (parser.Found("ima2", &value)) {
    if (!ReadImage2(std::string(value.utf8_str()))) return -1;
    ImageFileRead(2);
  }
  return 0;
}

void wxLesionSegmentationComparisonInteractor::OnDeletePage(wxAuiNotebookEvent& event)
{
  std::cout << ClassName << "OnDeletePage" << std::endl;
  RunGuarded(this, [this, &event] {
    // The tools are first all enabled and then taken back according to the pages still open, so
    // the state follows from the tabs and not from which page was closed.
    SetToolsEnabled(RegistrationId, StatisticsId, true);
    const wxString title1 = wxString::FromUTF8(m_Config.GetPageTitle1());
    const wxString title2 = wxString::FromUTF8(m_Config.GetPageTitle2());
    std::cout << title1.utf8_str() << std::endl << title2.utf8_str() << std::endl;
    bool found1 = false, found2 = false;
    for (size_t i = 0; i < m_TabNotebook->GetPageCount(); ++i) {
      std::cout << i << std::endl;
      const wxString title = m_TabNotebook->GetPageText(i);
      // Both selections may name the same image and so give the same title. The !found1 test lets
      // the first such page count as image 1 and the second as image 2; without it the second
      // would never be found.
      if (title == title1 && !found1)
        found1 = true;
      else if (title == title2)
        found2 = true;
      else if (title == ComparisonPageTitle)
        EnableTool(RegistrationId, false);
      else if (title == DifferencePageTitle)
        EnableTool(DifferenceId, false);
    }
    // The loop disables registration when it meets a comparison page, so a tool still enabled here
    // means that none is open. Commands that depend on a registered pair are then withdrawn.
    if (IsToolEnabled(RegistrationId)) {
      m_ComparisonPage = nullptr;
      std::cout << "no ima2" << std::endl;
      EnableTool(StatisticsId, false);
      EnableTool(DifferenceId, false);
      EnableTool(FusionId, false);
    }
    if (!found1 || !found2) {
      std::cout << "no ima" << std::endl;
      SetToolsEnabled(RegistrationId, FusionId, false);
    }
    // The newest fusion page is gone: its controls drive nothing any more.
    if (!m_FusionView) {
      // Only the newest fusion page is tracked by the weak reference. The animation stops before
      // the filter is released, so it is not left running on a filter that has gone.
      if (m_ProcessPanel) m_ProcessPanel->StopAnimation();
      m_FusionFilter = nullptr;
    }
    if (m_TabNotebook->GetPageCount() > 0)
      OnChangePage(event);
    else
      SetToolsEnabled(SelectId, VolumeRenderingId, false);
  });
}

void wxLesionSegmentationComparisonInteractor::OnChangePage(wxAuiNotebookEvent&)
{
  RunGuarded(this, [this] {
    // The buttons are cleared first and then set from what the page shows, since each page may
    // have another layout.
    for (int id : {CoronalId, SagittalId, AxialId, FullScreen3DId}) ToggleTool(id, false);
    if (CurrentPageTitle() == ComparisonPageTitle && m_ComparisonPage) {
      // Orientation 0 is sagittal, 1 coronal and 2 axial, the same numbers ShowOrientation
      // receives as layouts. Reference view 0 speaks for the whole comparison page.
      switch (m_ComparisonPage->GetReferenceView(0)->GetOrientation()) {
      case 0: ToggleTool(SagittalId, true); break;
      case 1: ToggleTool(CoronalId, true); break;
      case 2: ToggleTool(AxialId, true); break;
      default: break;
      }
      return;
    }
    // The orientation buttons were just released, so the page goes back to all its views to match
    // them. A page left in a single-view layout therefore does not keep it when the user returns.
    if (wxVtkPageView* page = CurrentPageView()) page->ShowAllViews();
    SetToolsEnabled(SelectId, VolumeRenderingId, true);
  });
}

void wxLesionSegmentationComparisonInteractor::OnChangeConfigTab(wxAuiNotebookEvent& event)
{
  RunGuarded(this, [this, &event] {
    // Index 1 is the Processing page, as added in the constructor. The panel is tested too because
    // this event can arrive while it does not exist.
    if (event.GetSelection() != 1 || !m_ProcessPanel) return;
    RefillProcessChoices();
  });
}

// The two member function pointers name the same mode in two classes. Applying it to all open page
// views, not just the current one, keeps the mode unchanged when the user switches tabs.
void wxLesionSegmentationComparisonInteractor::SetInteraction(void (wxLesionSegmentationComparisonThumbnail::*comparison)(),
                                                              void (wxVtkPageView::*pageView)())
{
  RunGuarded(this, [=] {
    // The plain pointer is fetched with get() because ->* needs one: the weak reference offers no
    // such operator.
    if (m_ComparisonPage) (m_ComparisonPage.get()->*comparison)();
    for (size_t i = 0; i < m_TabNotebook->GetPageCount(); ++i)
      if (auto* page = dynamic_cast<wxVtkPageView*>(m_TabNotebook->GetPage(i))) (page->*pageView)();
  });
}

void wxLesionSegmentationComparisonInteractor::OnSelectInteractionEvent(wxCommandEvent&)
{
  SetInteraction(&wxLesionSegmentationComparisonThumbnail::SetSelectInteraction, &wxVtkPageView::SetSelectInteraction);
}

void wxLesionSegmentationComparisonInteractor::OnWindowLevelInteractionEvent(wxCommandEvent&)
{
  SetInteraction(&wxLesionSegmentationComparisonThumbnail::SetWindowLevelInteraction,
                 &wxVtkPageView::SetWindowLevelInteraction);
}

void wxLesionSegmentationComparisonInteractor::OnZoomInteractionEvent(wxCommandEvent&)
{
  SetInteraction(&wxLesionSegmentationComparisonThumbnail::SetZoomInteraction, &wxVtkPageView::SetZoomInteraction);
}

void wxLesionSegmentationComparisonInteractor::ShowOrientation(int tool, int layout,
                                                               void (wxLesionSegmentationComparisonThumbnail::*show)())
{
  RunGuarded(this, [=] {
    // The four layout buttons act as one group. The others are released by hand, while the clicked
    // one keeps the state the click gave it, which is read below with IsToolChecked.
    for (int id : {AxialId, CoronalId, SagittalId, FullScreen3DId})
      if (id != tool) ToggleTool(id, false);
    if (CurrentPageTitle() == ComparisonPageTitle) {
      if (m_ComparisonPage) (m_ComparisonPage.get()->*show)();
      return;
    }
    wxVtkPageView* page = CurrentPageView();
    if (!page) return;
    if (IsToolChecked(tool)) {
      page->SetLayout(layout);
      // A single slice view hides the 3D view, so switching its rendering mode is not offered
      // until all views are back.
      EnableTool(VolumeRenderingId, false);
    } else {
      page->ShowAllViews();
      EnableTool(VolumeRenderingId, true);
    }
    page->Layout();
    page->UpdateViews();
  });
}

void wxLesionSegmentationComparisonInteractor::OnToolBarAxial(wxCommandEvent&)
{
  // The second argument is the page layout: 2 is axial here, 1 coronal and 0 sagittal in the next
  // handlers, and OnFullScreen3D uses 3 for the 3D view.
  ShowOrientation(AxialId, 2, &wxLesionSegmentationComparisonThumbnail::ShowAxialFirst);
}

void wxLesionSegmentationComparisonInteractor::OnToolBarCoronal(wxCommandEvent&)
{
  ShowOrientation(CoronalId, 1, &wxLesionSegmentationComparisonThumbnail::ShowCoronalFirst);
}

void wxLesionSegmentationComparisonInteractor::OnToolBarSagittal(wxCommandEvent&)
{
  ShowOrientation(SagittalId, 0, &wxLesionSegmentationComparisonThumbnail::ShowSagittalFirst);
}

void wxLesionSegmentationComparisonInteractor::OnFullScreen3D(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    // The 3D view is visible both full screen and among all views, so the tool is enabled on
    // either path; this also undoes the disabling in ShowOrientation.
    EnableTool(VolumeRenderingId, true);
    wxVtkPageView* page = CurrentPageView();
    if (IsToolChecked(FullScreen3DId)) {
      for (int id : {AxialId, CoronalId, SagittalId}) ToggleTool(id, false);
      if (page) page->SetLayout(3);
    } else if (page) {
      page->ShowAllViews();
    }
  });
}

void wxLesionSegmentationComparisonInteractor::On3DVolumeRendering(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    wxVtkPageView* page = CurrentPageView();
    if (!page || !page->View3D) return;
    // Switches between modes 0 and 1; a mode other than 0 goes back to 0.
    page->View3D->SetRenderingMode(page->View3D->GetRenderingMode() == 0 ? 1 : 0);
    page->View3D->Render();
  });
}

void wxLesionSegmentationComparisonInteractor::OnToolBarOpenRegi(wxCommandEvent&)
{
  std::cout << ClassName << "OnToolBarOpenRegi NOT overwritten" << std::endl;
  RunGuarded(this, [this] {
    vox::Kestrane* image1 = m_Factory->Ima1Ori();
    vox::Kestrane* image2 = m_Factory->Ima2Ori();
    if (!image1 || !image2) {
      ShowErrorBox("Image 1 and Image 2 must both be loaded before Image 2 can be placed in the Image 1 benchmark.");
      return;
    }
    bool aligned = false;
    // Equal size and voxel size do not prove that the images are aligned, so the user decides.
    // Answering no, or having images that differ, leads to the registration below.
    if (tarnLesionSegmentationComparisonFactory::ShareSizeAndVoxelSize(*image1, *image2)) {
      wxMessageDialog question(this, "Image 1 and Image 2 share the same size and voxel size. Are they already aligned ?",
                               "Question", wxYES_NO | wxICON_QUESTION);
      if (question.ShowModal() == wxID_YES) {
        m_Steps->TakeImage2AsAligned();
        aligned = true;
      }
    }
    if (!aligned) {
      using Registration = lsc::LesionSegmentationComparisonSteps::Registration;
      std::string reason;
      const Registration outcome = m_Steps->RegisterImage2(reason);
      if (outcome == Registration::Failed)
        ShowErrorBox("The registration of Image 2 on Image 1 failed:\n" + wxString::FromUTF8(reason));
      // Only Failed is reported. Another outcome that is not Done leaves quietly, and in both
      // cases no page has been added and the tools are unchanged.
      if (outcome != Registration::Done) return;
    }
    vox::Kestrane* registered = m_Steps->ImagesToCompare();
    if (!registered) return;

    wxSize size = m_TabNotebook->GetClientSize();
    if (m_TabNotebook->GetPageCount() > 0) size = m_TabNotebook->GetPage(0)->GetSize();
    auto* page = new wxLesionSegmentationComparisonThumbnail(m_TabNotebook, wxDefaultPosition, size);
    m_ComparisonPage = page;
    m_TabNotebook->AddPage(page, ComparisonPageTitle, true);
    vtkSmartPointer<vtkImageData> shown1 = MakeDisplayImage(*image1, false, false);
    vtkSmartPointer<vtkImageData> shown2 = MakeDisplayImage(*registered, false, false);
    for (int i = 0; i < 3; ++i) {
      page->GetReferenceView(i)->SetImage(shown1);
      page->GetComparedView(i)->SetImage(shown2);
    }
    // These links join the reference and compared sides and are made before the Sync calls, which
    // pass from view to view along such links.
    page->GetComparedView(0)->AddChild(page->GetReferenceView(0));
    page->GetReferenceView(2)->AddChild(page->GetComparedView(1));
    page->GetReferenceView(0)->SyncResetCurrentPoint();
    page->GetReferenceView(0)->SyncResetWindowLevel();
    // The two images differ: each view is windowed over its own.
    for (int i = 0; i < 3; ++i) {
      WindowOverValueRangeWhenEmpty(page->GetReferenceView(i), false);
      WindowOverValueRangeWhenEmpty(page->GetComparedView(i), false);
    }
    // Registration stays off while the comparison page is open; closing that page lets
    // OnDeletePage offer it again.
    EnableTool(RegistrationId, false);
    SetToolsEnabled(DifferenceId, FusionId, true);
    ToggleTool(AxialId, true);
  });
}

void wxLesionSegmentationComparisonInteractor::OnToolBarOpenDiff(wxCommandEvent&)
{
  std::cout << ClassName << "OnToolBarOpenDiff" << std::endl;
  RunGuarded(this, [this] {
    // Difference() is dereferenced below, so the handler must leave when the computation reports
    // failure.
    if (!m_Factory->ComputeDiff()) {
      ShowErrorBox("One of the image is not correctly loaded. The image of difference can not be computed. "
                   "Please report the bug to the developers.");
      return;
    }
    AddImagePage(MakeDisplayImage(*m_Factory->Difference(), false, false), DifferencePageTitle);
    m_TabNotebook->SetSelection(m_TabNotebook->GetPageCount() - 1);
    // Prevents a second page of the same difference. OnDeletePage enables the tool again once this
    // page has closed.
    EnableTool(DifferenceId, false);
  });
}

void wxLesionSegmentationComparisonInteractor::OnToolBarStat(wxCommandEvent&)
{
  std::cout << ClassName << "OnToolBarStat NOT overwritten" << std::endl;
  RunGuarded(this, [this] {
    const std::vector<int32_t> results = m_Factory->CompareSeg();
    auto* dialog = new wxLesionSegmentationComparisonStatistics(
        this, wxID_ANY, "Statistics", wxDefaultPosition, wxDefaultSize,
        wxRESIZE_BORDER | wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
    dialog->SetResults(results);
    std::cout << "SHOW" << std::endl;
    // Show does not block, so the window stays open beside the pages and the handler returns at
    // once. The dialog is therefore created on the heap and not deleted here; its figures are
    // those computed at this click.
    dialog->Show();
    std::cout << "OUT" << std::endl;
  });
}

void wxLesionSegmentationComparisonInteractor::OnToolBarFusion(wxCommandEvent&)
{
  std::cout << ClassName << "OnToolBarFusion NOT overwritten" << std::endl;
  RunGuarded(this, [this] {
    if (!m_Factory->Ima1Ori() || !m_Factory->Ima2Reg()) {
      ShowErrorBox("Image 2 must be placed in the Image 1 benchmark before the fusion.");
      return;
    }
    auto filter = vtkSmartPointer<vtkImageFuse>::New();
    // Both copies are moved to origin (0, 0, 0), so the filter receives them in the same place
    // whatever origins the two images carry.
    vtkSmartPointer<vtkImageData> shown1 = MakeDisplayImage(*m_Factory->Ima1Ori(), false, true);
    vtkSmartPointer<vtkImageData> shown2 = MakeDisplayImage(*m_Factory->Ima2Reg(), false, true);
    filter->SetInput(0, shown1);
    filter->SetInput(1, shown2);
    filter->Modified();
    filter->Update();
    filter->SetFuseMode(1);
    filter->UpdateInformation();
    filter->Update();
    // The member keeps the filter alive after this handler, for callers of GetFusionFilter. A
    // second fusion replaces both filter and view, so an earlier fusion page stays open but is no
    // longer the one redrawn by Render.
    m_FusionFilter = filter;
    wxVtkPageView* page = AddPageView();
    m_FusionView = page;
    page->SetImage(filter->GetOutput(), true);
    WindowOverValueRangeWhenEmpty(page);
    m_TabNotebook->AddPage(page, FusionPageTitle, true);
    m_Config.SetFusionAvailable(true);
    if (m_ProcessPanel) m_ProcessPanel->FuseModeAvaibility();
  });
}

void wxLesionSegmentationComparisonInteractor::Render()
{
  std::cout << " wxLesionSegmentationComparisonInteractor::Render() not yet implemented" << std::endl;
  // Despite the printed text, the newest fusion page is redrawn here. The weak reference is null
  // once that page is destroyed, which makes a late call harmless.
  if (m_FusionView) m_FusionView->Render();
}
