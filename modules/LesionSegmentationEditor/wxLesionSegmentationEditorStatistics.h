// The per-label lesion statistics of one ROI: a dialog with one coloured box
// per label (number of lesions and volume), and its one-page printout.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORSTATISTICS_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORSTATISTICS_H

#include <vtkSmartPointer.h>

#include <wx/dialog.h>
#include <wx/prntbase.h>

#include <vector>

class vtkLookupTable;
class wxButton;
class wxPanel;
class wxPrintData;
class wxSizer;
class wxStaticBox;
class wxStaticBoxSizer;
class wxStaticText;

// The print settings the module keeps: each new statistics dialog replaces
// them by fresh A4 settings; a confirmed print keeps what its dialog chose.
wxPrintData& GetLesionStatisticsPrintData();

// The first footer sentence of the printout.
extern const char* const LesionStatisticsFooter1;
extern const char* const LesionStatisticsFooter2;

// Colour of entry `label` of the table (clamped to the table), opaque, each
// component times 255 truncated.
wxColour LesionLabelColour(vtkLookupTable* table, int label);

class wxLesionSegmentationEditorStatistics : public wxDialog
{
public:
  wxLesionSegmentationEditorStatistics(wxWindow* parent, wxWindowID id, const wxString& title,
                                       const wxPoint& position = wxDefaultPosition,
                                       const wxSize& size = wxDefaultSize,
                                       long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER |
                                                    wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
  ~wxLesionSegmentationEditorStatistics() override;

  void SetLUT(vtkLookupTable* table);
  // L, V, then V values per label (lesions, volume); see the source.
  void SetResults(std::vector<int> statistics);
  void DoLayout();

  void OnPrint(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  wxButton* GetPrintButton() const { return m_PrintButton; }
  const std::vector<int>& GetStatistics() const { return m_Statistics; }
  const std::vector<wxStaticBox*>& GetBoxes() const { return m_Boxes; }
  const std::vector<wxStaticText*>& GetTexts() const { return m_Texts; }
  // The coloured panel under each box's text (GTK draws no box background).
  const std::vector<wxPanel*>& GetColourPanels() const { return m_Panels; }
  vtkLookupTable* GetLUT() const { return m_LUT; }
  // The columns of the last layout, each a list of box indexes.
  const std::vector<std::vector<int>>& GetColumns() const { return m_Columns; }

private:
  void AddBox(const wxString& label, const wxString& text, const wxColour& colour);

  wxButton* m_PrintButton = nullptr;
  std::vector<int> m_Statistics;
  wxWindow* m_Parent = nullptr;
  std::vector<wxStaticBox*> m_Boxes;
  std::vector<wxStaticText*> m_Texts;
  std::vector<wxPanel*> m_Panels;
  vtkSmartPointer<vtkLookupTable> m_LUT;
  std::vector<std::vector<int>> m_Columns;
  std::vector<wxStaticBoxSizer*> m_BoxSizers;
  std::vector<wxSizer*> m_ColumnSizers;

  wxDECLARE_EVENT_TABLE();
};

class MyPrintout : public wxPrintout
{
public:
  MyPrintout(const wxString& title, const std::vector<int>& statistics, vtkLookupTable* table);
  ~MyPrintout() override;

  bool OnBeginDocument(int startPage, int endPage) override;
  bool HasPage(int page) override;
  bool OnPrintPage(int page) override;
  void GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) override;

  void DrawPage2();

private:
  std::vector<int> m_Statistics;
  vtkSmartPointer<vtkLookupTable> m_LUT;
};

#endif
