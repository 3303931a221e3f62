#include "app/FoldPanelBar.h"

#include <wx/arrstr.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {

// Caption colours: a horizontal gradient from a light to a darker blue.
const wxColour CaptionStart(225, 235, 250);
const wxColour CaptionEnd(120, 150, 200);
const int CaptionMargin = 4;

// The side of the fold triangle's half box in a caption bar of that height.
int TriangleSize(int height)
{
  return std::max(4, (height - 2 * CaptionMargin) / 2);
}

}  // namespace

FoldPanel::FoldPanel(FoldPanelBar* bar, const wxString& caption)
    : wxPanel(bar, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_Bar(bar),
      m_CaptionText(caption)
{
  m_Caption = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, "caption");
  m_Caption->SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Multi-line captions take one text line each; the bar is wide enough for
  // the widest line and, after a margin, the triangle.
  const wxSize text = CaptionTextExtent();
  const int height = text.y + 2 * CaptionMargin;
  m_Caption->SetMinSize(wxSize(text.x + 3 * CaptionMargin + 2 * TriangleSize(height) + 1, height));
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
  m_SideSpacings.push_back(leftSpacing + rightSpacing);
  window->Show(m_Expanded);
  m_Bar->RefreshLayout();
}

int FoldPanel::UnfoldedWidth() const
{
  int width = m_Caption->GetMinSize().x;
  for (size_t i = 0; i < m_Windows.size(); ++i)
    width = std::max(width, m_Windows[i]->GetEffectiveMinSize().x + m_SideSpacings[i]);
  return width;
}

wxSize FoldPanel::CaptionTextExtent() const
{
  wxSize extent(0, 0);
  for (const wxString& line : wxSplit(m_CaptionText, '\n', '\0')) {
    int width = 0, height = 0;
    m_Caption->GetTextExtent(line.empty() ? wxString(" ") : line, &width, &height);
    extent.x = std::max(extent.x, width);
    extent.y += height;
  }
  return extent;
}

wxRect FoldPanel::TriangleBox() const
{
  const wxRect area = m_Caption->GetClientRect();
  const int size = TriangleSize(area.height);
  return wxRect(area.GetRight() - CaptionMargin - size * 2, area.y + area.height / 2 - size, size * 2 + 1,
                size * 2 + 1);
}

bool FoldPanel::CaptionTextIsClear() const
{
  const wxRect text(wxPoint(CaptionMargin, CaptionMargin), CaptionTextExtent());
  return m_Caption->GetClientRect().Contains(text) && text.GetRight() + CaptionMargin < TriangleBox().x;
}

void FoldPanel::OnCaptionPaint(wxPaintEvent&)
{
  wxAutoBufferedPaintDC dc(m_Caption);
  const wxRect area = m_Caption->GetClientRect();
  dc.GradientFillLinear(area, CaptionStart, CaptionEnd, wxEAST);
  // A triangle shows the state: pointing down when unfolded.
  const wxRect box = TriangleBox();
  const int size = box.width / 2;
  const int x = box.x;
  const int y = box.y + size;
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

wxSize FoldPanelBar::DoGetBestSize() const
{
  int width = 0;
  for (const FoldPanel* panel : m_Panels) width = std::max(width, panel->UnfoldedWidth());
  return wxSize(width + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), wxScrolledWindow::DoGetBestSize().y);
}

void FoldPanelBar::RefreshLayout()
{
  for (FoldPanel* panel : m_Panels) panel->Layout();
  FitInside();
  Layout();
}
