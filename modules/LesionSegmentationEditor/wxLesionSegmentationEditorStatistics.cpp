/*
 * Shows the lesion count and volume of each label in a dialog of coloured boxes, and prints the
 * same figures on a single page. Both work from one flat list of integers: the number of labels,
 * the number of values per label, then the values label by label. SetLUT comes first, as
 * SetResults takes the box colours from the copied table; SetResults then stores the list, makes
 * the boxes and has DoLayout arrange them. Printing hands the list and table to a printout that
 * keeps its own copies. The print settings live outside the dialog, in one object for the whole
 * program, which each new dialog resets.
 */
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorStatistics.h"

#include <vtkLookupTable.h>

#include <wx/button.h>
#include <wx/cmndata.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/print.h>
#include <wx/printdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <iostream>
#include <memory>

const char* const LesionStatisticsFooter1 = "Results computed with Lumivex (https://example.org/lumivex)";
const char* const LesionStatisticsFooter2 =
    "They have been computed for research use and do not have to be use for any other purpose.";

namespace
{

constexpr int PrintButtonId = 0;
// Limits the boxes in the dialog, which would otherwise grow too large for the screen with a mask
// that was never thresholded.
constexpr int MaxShownLabels = 12;

// Created on first use and kept until the program ends. The pointer itself is returned by
// reference so that the dialog's constructor can put a new object in its place.
std::unique_ptr<wxPrintData>& PrintDataHolder()
{
  static std::unique_ptr<wxPrintData> data = std::make_unique<wxPrintData>();
  return data;
}

// A deep copy keeps the colours as they were, whatever is done to the source table later. The
// result is never null, even for a null source.
vtkSmartPointer<vtkLookupTable> CopyTable(vtkLookupTable* table)
{
  auto copy = vtkSmartPointer<vtkLookupTable>::New();
  if (table) copy->DeepCopy(table);
  return copy;
}

// The list holds its L labels of V values each.
bool HoldsEveryLabel(const std::vector<int>& statistics)
{
  if (statistics.size() < 2) return false;
  // The counts are widened before they are multiplied, since the product of two large ints could
  // overflow. For {2, 2, 3, 40, 1, 15} the list needs 2 * 2 + 2 = 6 entries and has them.
  const long long labels = statistics[0], values = statistics[1];
  if (labels < 0 || values < 0) return false;
  return static_cast<long long>(statistics.size()) >= labels * values + 2;
}

// Labels count from 1; `which` is 0 for the number of lesions and 1 for the volume. In {2, 2, 3,
// 40, 1, 15}, label 2's volume is at 2 + 1 * 2 + 1 = 5, which is 15. A position past the end reads
// as 0, but the two leading counts must be there.
int Value(const std::vector<int>& statistics, int label, int which)
{
  const size_t index = 2 + static_cast<size_t>(label - 1) * static_cast<size_t>(statistics[1]) + which;
  return index < statistics.size() ? statistics[index] : 0;
}

unsigned char ToByte(double component)
{
  // Clamping comes before the cast because converting a double outside the byte's range is
  // undefined.
  const double scaled = std::clamp(component, 0.0, 1.0) * 255.0;
  return static_cast<unsigned char>(scaled);
}

// A panel that fills itself with its background colour: GTK 3 leaves the
// background of some panels to the theme.
class ColourPanel : public wxPanel
{
public:
  ColourPanel(wxWindow* parent, const wxColour& colour) : wxPanel(parent, wxID_ANY)
  {
    SetBackgroundColour(colour);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      // A paint handler has to create a wxPaintDC even if it draws little, or the window keeps
      // asking to be repainted on some platforms.
      wxPaintDC dc(this);
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(GetBackgroundColour()));
      const wxSize size = GetClientSize();
      dc.DrawRectangle(0, 0, size.x, size.y);
    });
  }
};

}  // namespace

wxPrintData& GetLesionStatisticsPrintData() { return *PrintDataHolder(); }

// Used for the boxes and the printed page alike, so that a label has the same colour in both.
// Without a usable table it is black; a label past the end takes the last entry, as label 12 does
// in a table of 10.
wxColour LesionLabelColour(vtkLookupTable* table, int label)
{
  if (!table || table->GetNumberOfTableValues() <= 0) return *wxBLACK;
  const vtkIdType index = std::clamp<vtkIdType>(label, 0, table->GetNumberOfTableValues() - 1);
  double rgba[4];
  table->GetTableValue(index, rgba);
  return wxColour(ToByte(rgba[0]), ToByte(rgba[1]), ToByte(rgba[2]));
}

wxBEGIN_EVENT_TABLE(wxLesionSegmentationEditorStatistics, wxDialog)
  EVT_CLOSE(wxLesionSegmentationEditorStatistics::OnClose)
  EVT_BUTTON(PrintButtonId, wxLesionSegmentationEditorStatistics::OnPrint)
wxEND_EVENT_TABLE()

wxLesionSegmentationEditorStatistics::wxLesionSegmentationEditorStatistics(
    wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position, const wxSize& size,
    long style)
    : wxDialog(parent, id, title, position, size, style, "dialog"), m_Parent(parent),
      m_LUT(vtkSmartPointer<vtkLookupTable>::New())
{
  // Every new dialog starts from fresh A4 settings; choices made while printing from an earlier
  // dialog are dropped.
  auto fresh = std::make_unique<wxPrintData>();
  fresh->SetPaperId(wxPAPER_A4);
  PrintDataHolder() = std::move(fresh);
  // The button must exist before DoLayout, which adds it to the sizer.
  m_PrintButton = new wxButton(this, PrintButtonId, "Print", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "button");
  DoLayout();
}

wxLesionSegmentationEditorStatistics::~wxLesionSegmentationEditorStatistics() = default;

void wxLesionSegmentationEditorStatistics::SetLUT(vtkLookupTable* table) { m_LUT = CopyTable(table); }

// Only makes the windows and records them; they get their place in the next DoLayout. The four
// lists grow together, so index i means the same box in each of them.
void wxLesionSegmentationEditorStatistics::AddBox(const wxString& label, const wxString& text,
                                                  const wxColour& colour)
{
  auto* box = new wxStaticBox(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, "groupBox");
  box->SetBackgroundColour(colour);
  // GTK 3 draws no background for a static box: a panel of the colour
  // inside the box carries the text.
  auto* panel = new ColourPanel(this, colour);
  auto* staticText =
      new wxStaticText(panel, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
  staticText->SetBackgroundColour(colour);
  staticText->SetForegroundColour(*wxBLACK);
  auto* inner = new wxBoxSizer(wxVERTICAL);
  inner->Add(staticText, 1, wxEXPAND | wxALL, 5);
  panel->SetSizer(inner);
  auto* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
  boxSizer->Add(panel, 1, wxEXPAND | wxALL, 5);
  m_Boxes.push_back(box);
  m_Texts.push_back(staticText);
  m_Panels.push_back(panel);
  m_BoxSizers.push_back(boxSizer);
}

// A list without its two leading counts is ignored. One shorter than its counts promise is stored
// but gets no boxes.
void wxLesionSegmentationEditorStatistics::SetResults(std::vector<int> statistics)
{
  if (statistics.size() < 2) return;
  m_Statistics.insert(m_Statistics.end(), statistics.begin(), statistics.end());
  if (!HoldsEveryLabel(statistics)) return;
  const int labels = statistics[0];
  if (labels == 0) {
    AddBox("", "Error: No label in the mask", wxColour(255, 0, 0));
  } else {
    if (labels > MaxShownLabels)
      AddBox("",
             "Warning: Image label are \n bigger than 12. Please apply \n a threshold on your \n "
             "segmentation first. Statistics\n     will be computed only\n for labels between 0 and 12.",
             wxColour(255, 0, 0));
    // With 15 labels this makes boxes 1 to 12, after the red warning.
    for (int c = 1; c <= std::min(labels, MaxShownLabels); ++c) {
      const wxString text = wxString::Format("\nNumber of Lesions: %d\n\nVolume: %d mm3\n",
                                             Value(statistics, c, 0), Value(statistics, c, 1));
      AddBox(wxString::Format("Label %d", c), text, LesionLabelColour(m_LUT, c));
    }
  }
  DoLayout();
}

void wxLesionSegmentationEditorStatistics::DoLayout()
{
  // The boxes and the button leave the previous layout before joining the
  // new one; the box sizers are kept (deleting one destroys its box).
  for (wxSizer* column : m_ColumnSizers)
    for (wxStaticBoxSizer* boxSizer : m_BoxSizers) column->Detach(boxSizer);
  // The column sizers are deleted together with the old top sizer just below, so their pointers
  // must not be kept.
  m_ColumnSizers.clear();
  // Deletes the old sizer tree. The box sizers were detached before and live on, and the button
  // stays because a sizer does not destroy the plain windows it manages.
  SetSizer(nullptr, true);
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* filler = new wxBoxSizer(wxVERTICAL);
  std::vector<wxBoxSizer*> columns;
  m_Columns.clear();
  for (size_t i = 0; i < m_Boxes.size(); ++i) {
    wxStaticBoxSizer* boxSizer = m_BoxSizers[i];
    // Each column takes three boxes: 7 boxes make columns of 3, 3 and 1. The first box of a column
    // stretches to take up its spare height.
    if (i % 3 == 0) {
      columns.push_back(new wxBoxSizer(wxVERTICAL));
      m_Columns.emplace_back();
      columns.back()->Add(boxSizer, 1, wxEXPAND | wxALL, 5);
    } else {
      columns.back()->Add(boxSizer, 0, wxALL, 5);
    }
    m_Columns.back().push_back(static_cast<int>(i));
  }
  // The empty filler is the only stretching part of the row, so it takes the spare width and keeps
  // the columns at the right.
  row->Add(filler, 1, wxEXPAND | wxALL, 5);
  for (auto* column : columns) row->Add(column, 0, wxALL, 5);
  m_ColumnSizers.assign(columns.begin(), columns.end());
  top->Add(row, 1, wxEXPAND | wxALL, 5);
  top->Add(m_PrintButton, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
  SetAutoLayout(true);
  SetSizer(top, true);
  top->Fit(this);
  Layout();
}

void wxLesionSegmentationEditorStatistics::OnPrint(wxCommandEvent&)
{
  wxPrintDialogData dialogData(GetLesionStatisticsPrintData());
  wxPrinter printer(&dialogData);
  MyPrintout printout(GetTitle(), m_Statistics, m_LUT);
  // The settings chosen in the print dialog are kept only after a successful print. Cancelling is
  // not an error and shows no message.
  if (printer.Print(this, &printout, true)) {
    GetLesionStatisticsPrintData() = printer.GetPrintDialogData().GetPrintData();
  } else if (wxPrinter::GetLastError() == wxPRINTER_ERROR) {
    wxMessageBox("There was a problem printing.\nPerhaps your current printer is not set correctly?",
                 "Printing", wxOK, this);
  }
}

// The dialog is shown modeless and nobody else deletes it, so closing has to destroy it.
void wxLesionSegmentationEditorStatistics::OnClose(wxCloseEvent&) { Destroy(); }

MyPrintout::MyPrintout(const wxString& title, const std::vector<int>& statistics, vtkLookupTable* table)
    : wxPrintout(title), m_Statistics(statistics), m_LUT(CopyTable(table))
{
}

MyPrintout::~MyPrintout() = default;

bool MyPrintout::OnBeginDocument(int startPage, int endPage)
{
  std::cout << "MyPrintout::OnBeginDocument " << startPage << " " << endPage << std::endl;
  // The base method starts the document on the printer's device context; without it the job would
  // not go ahead.
  return wxPrintout::OnBeginDocument(startPage, endPage);
}

void MyPrintout::GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo)
{
  std::cout << "MyPrintout::GetPageInfo" << std::endl;
  *minPage = 1;
  *maxPage = 1;
  *selPageFrom = 1;
  *selPageTo = 1;
}

bool MyPrintout::HasPage(int page)
{
  std::cout << "MyPrintout::HasPage" << std::endl;
  return page == 1;
}

bool MyPrintout::OnPrintPage(int page)
{
  std::cout << "MyPrintout::OnPrintPage" << std::endl;
  wxDC* dc = GetDC();
  if (!dc) return false;
  DrawPage2();
  // Replaces the scale DrawPage2 has set, so it must follow it. The origin is then put back to the
  // corner, where the page number is drawn.
  MapScreenSizeToPage();
  dc->SetDeviceOrigin(0, 0);
  dc->DrawText(wxString::Format("PAGE %d", page), 0, 0);
  return true;
}

void MyPrintout::DrawPage2()
{
  std::cout << "MyPrintout::DrawPage2()" << std::endl;
  wxDC* dc = GetDC();
  if (!dc) return;
  int ppiScreenX = 0, ppiScreenY = 0, ppiPrinterX = 0, ppiPrinterY = 0;
  GetPPIScreen(&ppiScreenX, &ppiScreenY);
  GetPPIPrinter(&ppiPrinterX, &ppiPrinterY);
  if (ppiScreenX <= 0 || ppiPrinterX <= 0) return;
  // Printer pixels per screen pixel: 600 dpi against 100 dpi gives 6.
  const double s = static_cast<double>(ppiPrinterX) / ppiScreenX;
  int pageWidthPixels = 0, pageHeightPixels = 0, pageWidthMM = 0, pageHeightMM = 0;
  GetPageSizePixels(&pageWidthPixels, &pageHeightPixels);
  GetPageSizeMM(&pageWidthMM, &pageHeightMM);
  int dcWidth = 0, dcHeight = 0;
  dc->GetSize(&dcWidth, &dcHeight);
  if (pageWidthPixels <= 0) return;
  // In a context smaller than the page, such as a preview, the drawing shrinks in proportion: 1200
  // of 4800 pixels turns 6 into 1.5.
  const double scale = s * (static_cast<double>(dcWidth) / pageWidthPixels);
  dc->SetUserScale(scale, scale);

  // Logical units per millimetre, in effect the screen resolution over 25.4. At 100 dpi that is
  // about 3.94, so the 20 mm margin is at 78 and, on a page 210 mm wide, the right edge is at 748.
  const double f = ppiPrinterX / (s * 25.4);
  const int left = static_cast<int>(20 * f);
  const int top = left;
  const int right = static_cast<int>((pageWidthMM - 20) * f);
  const int bottom = top + 50;

  dc->SetFont(wxFont(15, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc->SetBrush(*wxTRANSPARENT_BRUSH);
  dc->SetPen(*wxBLACK_PEN);
  // The title stands centred in its frame.  Half the page width in printer
  // pixels is no position in these logical units (on GTK it lies past the
  // page's right edge): the frame's middle is, less half the title's width.
  wxCoord titleWidth = 0, titleHeight = 0;
  dc->GetTextExtent(GetTitle(), &titleWidth, &titleHeight);
  // With edges at 78 and 748 and a title 300 wide, the text starts at 263. A title wider than the
  // frame starts at the left edge instead of before it.
  dc->DrawText(GetTitle(), std::max(left, (left + right - titleWidth) / 2), top + 15);
  dc->DrawLine(left, top, right, top);
  dc->DrawLine(left, bottom, right, bottom);
  dc->DrawLine(left, top, left, bottom);
  dc->DrawLine(right, top, right, bottom);

  dc->SetFont(wxFont(15, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc->SetBrush(*wxTRANSPARENT_BRUSH);
  if (!HoldsEveryLabel(m_Statistics)) return;
  const int labels = m_Statistics[0];
  int y = top;
  for (int c = 1; c <= labels; ++c) {
    // Each label takes 100 units, and the first starts 50 below the title frame.
    y = top + 100 * c;
    dc->SetTextForeground(LesionLabelColour(m_LUT, c));
    dc->DrawText(wxString::Format("Label %d", c), left + 150, y);
    dc->DrawText(wxString::Format("Number of Lesions: %d", Value(m_Statistics, c, 0)), left + 200, y + 30);
    dc->DrawText(wxString::Format("Volume: %d mm3", Value(m_Statistics, c, 1)), left + 200, y + 60);
  }
  // The text colour is still that of the last label and has to be reset for the footer.
  dc->SetTextForeground(*wxBLACK);
  dc->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  // Placed relative to the last label: after three labels y is top + 300, so the two lines stand
  // at top + 430 and top + 460.
  dc->DrawText(LesionStatisticsFooter1, left, y + 130);
  dc->DrawText(LesionStatisticsFooter2, left, y + 160);
}
