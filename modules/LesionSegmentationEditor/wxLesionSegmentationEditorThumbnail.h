// The "Delineation" page of the lesion editor: a big 2-D view with a contour
// tracer on the left, in which lesions are painted, and a grid of thumbnail
// items on the right, one per opened image.  Pressing an item's toggle hands
// its image, mask, window, level and current point to the big view.
//
// Every item's view is linked below the big view: current-point changes
// reach every item, window/level changes only the pressed item.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORTHUMBNAIL_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORTHUMBNAIL_H

#include <wx/panel.h>

#include <vector>

class vtkImageData;
class vtkViewImage2D;
class vtkViewImage2DWithTracer;
class wxGridSizer;
class wxToggleButton;
class wxVTKRenderWindowInteractor;
class wxLesionSegmentationEditorThumbnail;

class wxToBigView : public wxPanel
{
public:
  // Identifier of the toggle.
  static constexpr int ToggleId = 0;

  wxToBigView(wxLesionSegmentationEditorThumbnail* parent, wxWindowID id, const wxPoint& position,
              const wxSize& size, long style, const wxString& name);
  ~wxToBigView() override;

  void SetImage(vtkImageData* image);
  void SetBigView(vtkViewImage2DWithTracer* bigView);
  void SetSelectInteraction();
  void SetWindowLevelInteraction();
  void SetZoomInteraction();
  // Hands the item's image, mask, window, level and current point to the
  // big view, whose window and level then reach this item alone.
  void ShowInBigView();
  virtual void OnToggle(wxCommandEvent& event);
  void DoLayout();

  wxVTKRenderWindowInteractor* GetRenderWindowInteractor() const { return m_Window; }
  vtkViewImage2D* GetView() const { return m_View; }
  vtkViewImage2DWithTracer* GetBigView() const { return m_BigView; }
  wxToggleButton* GetToggle() const { return m_Toggle; }

private:
  wxVTKRenderWindowInteractor* m_Window = nullptr;
  vtkViewImage2D* m_View = nullptr;
  vtkViewImage2DWithTracer* m_BigView = nullptr;
  wxToggleButton* m_Toggle = nullptr;
  wxLesionSegmentationEditorThumbnail* m_Thumbnail = nullptr;

  wxDECLARE_EVENT_TABLE();
};

class wxLesionSegmentationEditorThumbnail : public wxPanel
{
public:
  wxLesionSegmentationEditorThumbnail(wxWindow* parent, const wxPoint& position = wxDefaultPosition,
                                      const wxSize& size = wxDefaultSize, long style = 0);
  ~wxLesionSegmentationEditorThumbnail() override;

  // A null image adds nothing.
  void AddImage(vtkImageData* image, const wxString& name);
  // An index outside the list only prints the trace.
  void RemoveImage(int index);
  void RemoveAllImages();
  void SetItemImage(int index, vtkImageData* image);
  void ReleaseToggles();
  void SetItemsLinkWindowLevel(int link);
  void SetSelectInteraction();
  void SetWindowLevelInteraction();
  void SetZoomInteraction();
  void DoLayout();

  wxVTKRenderWindowInteractor* GetBigWindow() const { return m_BigWindow; }
  vtkViewImage2DWithTracer* GetBigView() const { return m_BigView; }
  wxGridSizer* GetItemsGrid() const { return m_ItemsGrid; }
  const std::vector<wxToBigView*>& GetItems() const { return m_Items; }
  int GetNumberOfItems() const { return static_cast<int>(m_Items.size()); }
  wxToBigView* GetItem(int index) const { return m_Items.at(static_cast<size_t>(index)); }
  // The item whose toggle is pressed, -1 when none.
  int GetPressedItem() const;
  // The item whose image the big view shows, -1 when none.
  int GetShownItem() const;

private:
  void SetInteractionStyle(int style);
  // The items column's width for the page's size.
  void FitItemsColumn();
  void OnSize(wxSizeEvent& event);
  // A new, empty big view in place of the current one, with its
  // orientation, interaction style and tracer label; every item is linked
  // below it.
  void ResetBigView();

  wxVTKRenderWindowInteractor* m_BigWindow = nullptr;
  vtkViewImage2DWithTracer* m_BigView = nullptr;
  wxGridSizer* m_ItemsGrid = nullptr;
  std::vector<wxToBigView*> m_Items;
};

#endif
