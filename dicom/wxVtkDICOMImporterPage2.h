// The volume page of the DICOM import wizard: the user picks the DICOM root
// folder, sees the volumes the scan found as a tree (one branch per volume,
// one leaf per file), previews a file or a volume, removes, keeps, splits,
// restores and saves volumes, and shows a volume's attributes.  What is left
// in the importer's list at Finish is what the wizard builds.
#pragma once

#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/itkGDCMImporter.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <wx/treectrl.h>
#include <wx/wizard.h>

#include <functional>
#include <string>

class vtkViewImage2D;
class wxBitmapButton;
class wxButton;
class wxStaticText;
class wxVTKRenderWindowInteractor;
class wxWindowDisabler;

// The volume a tree branch shows (one reference, dropped with the item).
class DICOMVolumeItemData : public wxTreeItemData
{
public:
  void
  SetVolume(itk::DICOMVolume *volume)
  {
    m_Volume = volume;
  }
  itk::DICOMVolume::Pointer
  GetVolume() const
  {
    return m_Volume;
  }

private:
  itk::DICOMVolume::Pointer m_Volume;
};

// The full path of the file a tree leaf shows.
class DICOMFileItemData : public wxTreeItemData
{
public:
  explicit DICOMFileItemData(const std::string &fileName)
    : m_FileName(fileName)
  {}
  std::string
  GetFileName() const
  {
    return m_FileName;
  }

private:
  std::string m_FileName;
};

class wxVtkDICOMImporterPage2 : public wxWizardPageSimple
{
public:
  // The page's command identifiers.
  enum
  {
    ID_Open = 0,
    ID_Remove = 1,
    ID_Split = 2,
    ID_Reset = 3,
    ID_SaveAll = 4,
    ID_Select = 5,
    ID_Tree = 6,
    ID_SaveSelected = 7,
    ID_PreviewVolume = 8,
    ID_ShowFlags = 9
  };

  explicit wxVtkDICOMImporterPage2(wxWizard *parent);
  ~wxVtkDICOMImporterPage2() override;

  itk::GDCMImporter::Pointer
  GetImporter() const
  {
    return m_Importer;
  }

  // Rebuilds the tree from the importer's list: nothing expanded, nothing
  // selected.
  void
  RefreshTree();
  // Removes the volumes of the selected branches (file leaves are ignored).
  void
  RemoveSelectedVolumes();
  // The popup menu of a volume branch; nothing for other items.
  void
  ShowItemMenu(const wxTreeItemId &item);

  // Runs one long importer step under a progress dialog that follows the
  // importer: every other window is disabled and the page's handlers do
  // nothing until the step ends; observers and dialog are gone on every path.
  void
  RunWithProgress(wxWindow *parent, const wxString &message, const std::function<void()> &step);
  // True while such a step runs.
  bool
  IsBusy() const
  {
    return m_Busy;
  }

  wxTreeCtrl *
  GetTree() const
  {
    return m_Tree;
  }
  wxVTKRenderWindowInteractor *
  GetPreviewWindow() const
  {
    return m_PreviewWindow;
  }
  vtkViewImage2D *
  GetPreviewView() const
  {
    return m_PreviewView;
  }

  // The row colour of volume i: white for even i, light lavender for odd.
  static wxColour
  RowColour(unsigned int i);
  // The branch label of a volume: name, six blanks, "N slices.  (CxR)".
  static wxString
  VolumeLabel(itk::DICOMVolume *volume);
  // True when a VTK DICOM reader can show the file's pixels: a readable
  // file whose pixel data is neither compressed nor deflated.
  static bool
  CanPreviewFile(const std::string &path);
  // The file's image as the preview shows it; null when it cannot be
  // previewed.
  static vtkSmartPointer<vtkImageData>
  ReadPreviewImage(const std::string &path);

  void
  OnOpenDirectory(wxCommandEvent &event);
  void
  OnRemoveVolumes(wxCommandEvent &event);
  void
  OnSplitVolumes(wxCommandEvent &event);
  void
  OnResetVolumes(wxCommandEvent &event);
  void
  OnSaveAllVolumes(wxCommandEvent &event);
  void
  OnKeepSelectedVolumes(wxCommandEvent &event);
  void
  OnTreeSelectionChanged(wxTreeEvent &event);
  void
  OnTreeKeyDown(wxTreeEvent &event);
  void
  OnTreeItemMenu(wxTreeEvent &event);
  void
  OnSaveSelectedVolumes(wxCommandEvent &event);
  void
  OnPreviewVolume(wxCommandEvent &event);
  void
  OnShowDicomFlags(wxCommandEvent &event);

private:
  // Runs a handler's work as an error boundary, unless a long step runs.
  template <typename F>
  void
  Handle(F &&work);
  // Removes the volumes of the branches whose selection state is selected.
  void
  RemoveVolumes(bool selected);
  // The selected items in tree order.
  wxArrayTreeItemIds
  Selections() const;
  // The volume an item carries, null for leaves and the root.
  itk::DICOMVolume *
  VolumeOf(const wxTreeItemId &item) const;
  // Selects the first visible item, if any.
  void
  SelectFirstItem();
  void
  SetVolumeButtons(bool enable);
  void
  PreviewFile(const std::string &path);
  // Hides the previewed file after a scan.
  void
  ClearPreview();
  // Asks for an output folder; empty when cancelled.
  std::string
  ChooseOutputFolder();

  wxStaticText               *m_Text = nullptr;
  wxBitmapButton             *m_OpenButton = nullptr;
  wxButton                   *m_RemoveButton = nullptr;
  wxButton                   *m_SplitButton = nullptr;
  wxButton                   *m_ResetButton = nullptr;
  wxButton                   *m_SaveAllButton = nullptr;
  wxButton                   *m_SelectButton = nullptr;
  wxTreeCtrl                 *m_Tree = nullptr;
  wxVTKRenderWindowInteractor *m_PreviewWindow = nullptr;
  vtkViewImage2D             *m_PreviewView = nullptr;
  itk::GDCMImporter::Pointer  m_Importer;
  bool                        m_Busy = false;
};
