#include "app/FoldPanelBar.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {

// Caption colours: a horizontal gradient from a light to a darker blue.
const wxColour CaptionStart(225, 235, 250);
const wxColour CaptionEnd(120, 150, 200);
const int CaptionMargin = 4;

}  // namespace

FoldPanel::FoldPanel(FoldPanelBar* bar, const wxString& caption)
    : wxPanel(bar, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_Bar(bar),
      m_CaptionText(caption)
{
  m_Caption = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, "caption");
  m_Caption->SetBackgroundStyle(wxBG_STYLE_PAINT);
  int width = 0, height = 0;
  m_Caption->GetTextExtent(caption, &width, &height);
  // Multi-line captions take one text line each.
  const int lines = 1 + static_cast<int>(caption.Freq('\n'));
  m_Caption->SetMinSize(wxSize(-1, lines * height + 2 * CaptionMargin));
  m_Caption->Bind(wxEVT_PAINT, &FoldPanel::OnCaptionPaint, this);
  m_Caption->Bind(wxEVT_LEFT_DOWN, &FoldPanel::OnCaptionClick, this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_Caption, 0, wxEXPAND);
  SetSizer(sizer);
}

void FoldPanel::SetExpanded(bool expanded)
{
  m_Expanded = expanded;
  for (wxWindow* window : m_Windows) window->Show(expanded);
  m_Caption->Refresh();
  m_Bar->RefreshLayout();
}

void FoldPanel::AddWindow(wxWindow* window, int spacing, int leftSpacing, int rightSpacing)
{
  if (window->GetParent() != this) window->Reparent(this);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddSpacer(leftSpacing);
  row->Add(window, 1, wxEXPAND);
  row->AddSpacer(rightSpacing);
  GetSizer()->AddSpacer(spacing);
  GetSizer()->Add(row, 0, wxEXPAND);
  m_Windows.push_back(window);
  window->Show(m_Expanded);
  m_Bar->RefreshLayout();
}

void FoldPanel::OnCaptionPaint(wxPaintEvent&)
{
  wxAutoBufferedPaintDC dc(m_Caption);
  const wxRect area = m_Caption->GetClientRect();
  dc.GradientFillLinear(area, CaptionStart, CaptionEnd, wxEAST);
  // A triangle shows the state: pointing down when unfolded.
  const int size = std::max(4, (area.height - 2 * CaptionMargin) / 2);
  const int x = area.GetRight() - CaptionMargin - size * 2;
  const int y = area.y + area.height / 2;
  wxPoint triangle[3];
  if (m_Expanded) {
    triangle[0] = wxPoint(x, y - size / 2);
    triangle[1] = wxPoint(x + size * 2, y - size / 2);
    triangle[2] = wxPoint(x + size, y + size / 2);
  } else {
    triangle[0] = wxPoint(x + size / 2, y - size);
    triangle[1] = wxPoint(x + size / 2, y + size);
    triangle[2] = wxPoint(x + size * 3 / 2, y);
  }
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxBLACK_BRUSH);
  dc.DrawPolygon(3, triangle);
  dc.SetTextForeground(*wxBLACK);
  dc.SetFont(m_Caption->GetFont());
  dc.DrawText(m_CaptionText, area.x + CaptionMargin, area.y + CaptionMargin);
}

void FoldPanel::OnCaptionClick(wxMouseEvent&)
{
  SetExpanded(!m_Expanded);
}

FoldPanelBar::FoldPanelBar(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : wxScrolledWindow(parent, id, position, size, style | wxVSCROLL | wxHSCROLL)
{
  // A bar narrower than its widest panel scrolls sideways: its check boxes,
  // spin controls and labels keep the width their text needs instead of
  // being squeezed below it.
  SetScrollRate(10, 10);
  SetSizer(new wxBoxSizer(wxVERTICAL));
  // The toolkit scrolls the bar itself only for a wheel that reached it
  // unused; a closed list passes its wheel on as an event, which scrolls
  // the bar the same way.
  Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& event) { HandleOnMouseWheel(event); });
}

FoldPanel* FoldPanelBar::AddFoldPanel(const wxString& caption, bool collapsed)
{
  auto* panel = new FoldPanel(this, caption);
  m_Panels.push_back(panel);
  GetSizer()->Add(panel, 0, wxEXPAND);
  panel->SetExpanded(!collapsed);
  return panel;
}

void FoldPanelBar::AddFoldPanelWindow(FoldPanel* panel, wxWindow* window, int spacing, int leftSpacing,
                                      int rightSpacing)
{
  if (panel && window) panel->AddWindow(window, spacing, leftSpacing, rightSpacing);
}

void FoldPanelBar::Expand(size_t index)
{
  if (FoldPanel* panel = GetFoldPanel(index)) panel->SetExpanded(true);
}

void FoldPanelBar::Collapse(size_t index)
{
  if (FoldPanel* panel = GetFoldPanel(index)) panel->SetExpanded(false);
}

void FoldPanelBar::RefreshLayout()
{
  for (FoldPanel* panel : m_Panels) panel->Layout();
  FitInside();
  Layout();
}
