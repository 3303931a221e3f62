// The dialog of the detection and delineation figures of one comparison of
// two segmentations: one white group box of text per group of figures.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <string>
#include <vector>

class wxStaticBox;
class wxStaticText;

// One group of figures: its box label and its text.
struct ComparisonStatisticsGroup {
  std::string Label;
  std::string Text;
};

// The groups a result list of the comparison gives (no display needed):
// [0] "ERROR", [1, s] "Criteria: ", [n >= 2, 8 more] "Detection: " and
// "Delineation: "; a length that does not match its first value gives none.
std::vector<ComparisonStatisticsGroup> BuildComparisonStatisticsGroups(const std::vector<int32_t>& results);

class wxLesionSegmentationComparisonStatistics : public wxDialog
{
public:
  wxLesionSegmentationComparisonStatistics(wxWindow* parent, wxWindowID id, const wxString& title,
                                           const wxPoint& position = wxDefaultPosition,
                                           const wxSize& size = wxDefaultSize,
                                           long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~wxLesionSegmentationComparisonStatistics() override;

  // Builds the boxes and texts of the list, then lays them out; an empty
  // list does nothing.
  void SetResults(std::vector<int32_t> results);
  void DoLayout();
  virtual void OnClose(wxCloseEvent& event);

  const std::vector<wxStaticBox*>& GetBoxes() const { return m_Boxes; }
  const std::vector<wxStaticText*>& GetTexts() const { return m_Texts; }
  const std::vector<wxWindow*>& GetBackings() const { return m_Backings; }

private:
  wxWindow* m_Parent;
  std::vector<wxStaticBox*> m_Boxes;
  std::vector<wxStaticText*> m_Texts;
  // The white panel under each text (the box's inside).
  std::vector<wxWindow*> m_Backings;

  wxDECLARE_EVENT_TABLE();
};
