// A vertical bar of fold panels: each a caption bar drawn with a horizontal
// gradient that folds (hides) or unfolds the windows placed under it.
// Clicking a caption toggles its panel.  A bar smaller than its panels
// scrolls, sideways too, rather than squeezing their windows.
#pragma once

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <vector>

class FoldPanelBar;

// One fold panel; windows added to it take it as their parent.
class FoldPanel : public wxPanel
{
public:
  FoldPanel(FoldPanelBar* bar, const wxString& caption);

  bool IsExpanded() const { return m_Expanded; }
  wxWindow* GetCaptionBar() const { return m_Caption; }
  wxString GetCaption() const { return m_CaptionText; }
  // Whether the caption's text lies whole inside its bar, clear of the fold
  // triangle at the bar's right end.
  bool CaptionTextIsClear() const;

private:
  friend class FoldPanelBar;
  void SetExpanded(bool expanded);
  void AddWindow(wxWindow* window, int spacing, int leftSpacing, int rightSpacing);
  // The width the panel needs unfolded: its caption's and its widest
  // window's with the side spacings.
  int UnfoldedWidth() const;
  // The widest caption line and the height of all of them.
  wxSize CaptionTextExtent() const;
  // The box of the fold triangle, in the caption bar.
  wxRect TriangleBox() const;
  void OnCaptionPaint(wxPaintEvent& event);
  void OnCaptionClick(wxMouseEvent& event);

  FoldPanelBar* m_Bar;
  wxWindow* m_Caption;
  wxString m_CaptionText;
  bool m_Expanded = true;
  std::vector<wxWindow*> m_Windows;
  std::vector<int> m_SideSpacings;
};

class FoldPanelBar : public wxScrolledWindow
{
public:
  FoldPanelBar(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL | wxNO_BORDER);

  // Appends a fold panel under the caption, collapsed unless asked otherwise.
  FoldPanel* AddFoldPanel(const wxString& caption, bool collapsed = true);
  // Places the window (a child of the fold panel) under its caption,
  // stretched to the panel's width less the side spacings.
  void AddFoldPanelWindow(FoldPanel* panel, wxWindow* window, int spacing = 8, int leftSpacing = 5,
                          int rightSpacing = 10);

  size_t GetCount() const { return m_Panels.size(); }
  FoldPanel* GetFoldPanel(size_t index) const { return index < m_Panels.size() ? m_Panels[index] : nullptr; }
  // Out-of-range indices are ignored.
  void Expand(size_t index);
  void Collapse(size_t index);

  // Re-lays the bar out after a panel folded or unfolded.
  void RefreshLayout();

protected:
  // As wide as the widest fold panel unfolded and a vertical scroll bar, so
  // that the bar given its best width never has to scroll sideways.
  wxSize DoGetBestSize() const override;

private:
  std::vector<FoldPanel*> m_Panels;
};
