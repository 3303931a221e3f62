// The comparison module's logic: loading the two images (from the database,
// from files or from the command line), their pages, the view tools, and the
// commands on the pair (registration, difference, statistics, fusion).  The
// file reading, registration and resampling are the step class's
// (LesionSegmentationComparisonSteps); this class keeps the dialogs, pages
// and messages around them.
//
// Every page owns the image it shows (a VTK copy made for display), so a
// page never draws voxels that the factory replaced or released.
#pragma once

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonMainFrame.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonThumbnail.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkSmartPointer.h>

#include <wx/weakref.h>

#include <memory>
#include <string>
#include <vector>

class tarnLesionSegmentationComparisonFactory;
class vtkImageData;
class vtkImageFuse;
namespace lsc {
class LesionSegmentationComparisonSteps;
}
namespace vox {
class Kestrane;
}

// Page titles the interactor recognises its result pages by.
extern const char* const ComparisonPageTitle;
extern const char* const DifferencePageTitle;
extern const char* const FusionPageTitle;

// The part of a path after its last "/" or "\".
std::string GetFileNameFromPath(const std::string& path);
// The image file dialog: the chosen paths, none on cancel.
std::vector<std::string> ShowOpenImageFileDialog(wxWindow* parent, const wxString& title, const wxString& wildcard);
// Every image format the module opens.
extern const char* const ImageFileWildcard;

class wxLesionSegmentationComparisonInteractor : public wxLesionSegmentationComparisonMainFrame
{
public:
  wxLesionSegmentationComparisonInteractor(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                           const wxSize& size, long style, const wxString& name);
  ~wxLesionSegmentationComparisonInteractor() override;

  // Database mode: reloads the settings and the database panel's folders;
  // when the database folder is another than the one listed (changed in
  // another module), the panels' lists and the selections' file names are
  // made again from it.
  void Activate();
  // A new page view on the tab notebook, not yet a page.
  wxVtkPageView* AddPageView();
  // Reads a file as signed 16-bit image 1 (or 2) and shows it on a page
  // named after the file; false, with "Cannot read <file>: <reason>" on
  // standard error, when the file cannot be read.
  bool ReadImage1(const std::string& fileName);
  bool ReadImage2(const std::string& fileName);
  // 0 to go on, -1 to end the program.
  int ProcessCommandLine(int argc, char** argv);
  // Redraws the fusion page (nothing once it has closed).
  void Render();

  void OnDeletePage(wxAuiNotebookEvent& event) override;
  void OnChangePage(wxAuiNotebookEvent& event) override;
  void OnChangeConfigTab(wxAuiNotebookEvent& event) override;
  void OnToolBarOpenVolOne(wxCommandEvent& event) override;
  void OnToolBarOpenVolTwo(wxCommandEvent& event) override;
  void OnToolBarOpenVol(wxCommandEvent& event) override;
  void OnSelectInteractionEvent(wxCommandEvent& event) override;
  void OnWindowLevelInteractionEvent(wxCommandEvent& event) override;
  void OnZoomInteractionEvent(wxCommandEvent& event) override;
  void OnToolBarAxial(wxCommandEvent& event) override;
  void OnToolBarCoronal(wxCommandEvent& event) override;
  void OnToolBarSagittal(wxCommandEvent& event) override;
  void OnFullScreen3D(wxCommandEvent& event) override;
  void On3DVolumeRendering(wxCommandEvent& event) override;
  void OnToolBarOpenRegi(wxCommandEvent& event) override;
  void OnToolBarOpenDiff(wxCommandEvent& event) override;
  void OnToolBarStat(wxCommandEvent& event) override;
  void OnToolBarFusion(wxCommandEvent& event) override;

  tarnLesionSegmentationComparisonFactory* GetFactory() const { return m_Factory.get(); }
  wxLesionSegmentationComparisonThumbnail* GetComparisonPage() const { return m_ComparisonPage; }
  // Null once the newest "Image Fusion" page has closed.
  wxVtkPageView* GetFusionView() const { return m_FusionView; }
  vtkImageFuse* GetFusionFilter() const;

  // A VTK copy of an image for display: converted to float when asked, its
  // origin moved to (0, 0, 0) when asked.
  static vtkSmartPointer<vtkImageData> MakeDisplayImage(const vox::Kestrane& image, bool toFloat,
                                                        bool zeroOrigin);

private:
  bool ReadImage(int which, const std::string& fileName);
  // The tool states after image 1 (or 2) was read from a file, by the file
  // tools or from the command line.
  void ImageFileRead(int which);
  void AddImagePage(vtkImageData* image, const wxString& title);
  // Closes the comparison, difference and fusion pages: they show results
  // of the images being replaced.
  void CloseResultPages();
  int FindPage(const wxString& title) const;
  wxString CurrentPageTitle() const;
  wxVtkPageView* CurrentPageView() const;
  // The handler for tools 6, 7 and 8: the layout of a page view, or the
  // orientation of the comparison page.
  void ShowOrientation(int tool, int layout, void (wxLesionSegmentationComparisonThumbnail::*show)());
  // One interaction mode on the comparison page and on every page view.
  void SetInteraction(void (wxLesionSegmentationComparisonThumbnail::*comparison)(),
                      void (wxVtkPageView::*pageView)());
  void SetToolsEnabled(int first, int last, bool enable);
  void ShowErrorBox(const wxString& message);
  // Lists the current database folder's patients, dates and types again in
  // the process panel (keeping the selections it still holds), the
  // selections' file names following; after a change of folder the pages
  // and images of the old one are let go first.
  void RefillProcessChoices();
  // Closes every page and empties the factory: tools as at construction.
  void CloseAllPages();
  // The selections' prefixes and file names from the current database folder.
  void RebuildFileNames();

  wxWeakRef<wxVtkPageView> m_FusionView;
  vtkSmartPointer<vtkImageFuse> m_FusionFilter;
  wxWeakRef<wxLesionSegmentationComparisonThumbnail> m_ComparisonPage;
  std::unique_ptr<tarnLesionSegmentationComparisonFactory> m_Factory;
  // Reading, registration and resampling, over the factory's images.
  std::unique_ptr<lsc::LesionSegmentationComparisonSteps> m_Steps;
  // The database folder whose images the pages show.
  std::string m_ShownDatabase;
};
