/*
 * Turns a flat list of comparison figures into labelled text groups and shows each group as a
 * white box in a dialog. SetResults has BuildComparisonStatisticsGroups cut the list into groups,
 * creates a box, a backing panel and a text for each, and ends with DoLayout. The three member
 * vectors are filled in step, so one index names the parts of one group, and DoLayout relies on
 * that.
 */
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonStatistics.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <iostream>

wxBEGIN_EVENT_TABLE(wxLesionSegmentationComparisonStatistics, wxDialog)
  EVT_CLOSE(wxLesionSegmentationComparisonStatistics::OnClose)
wxEND_EVENT_TABLE()

std::vector<ComparisonStatisticsGroup> BuildComparisonStatisticsGroups(const std::vector<int32_t>& results)
{
  std::vector<ComparisonStatisticsGroup> groups;
  if (results.empty()) return groups;
  const auto& v = results;
  const auto number = [](int32_t value) { return std::to_string(value); };
  // The first value picks the form of the list, and the size tests keep the indexing below in
  // range: {1, 87} gives one group reading "Sensitivity: 87 %", while {1, 87, 90} gives none. The
  // error branch reads only v[0], so a list of any length may take it.
  if (v[0] < 1) {
    groups.push_back({"ERROR", "\nNO BINARY OBJECT IN THE IMAGE OF REFERENCE" + number(v[0]) + "\n\n"});
  } else if (v[0] == 1) {
    if (v.size() == 2) groups.push_back({"Criteria: ", "\nSensitivity: " + number(v[1]) + " %\n\n"});
  } else if (v.size() == 9) {
    groups.push_back({"Detection: ", "\nNumber of lesions in image of reference: " + number(v[1]) +
                                         "\n\nNumber of lesions in image to be compared: " + number(v[2]) +
                                         "\n\n\nNumber of detected lesions in image of reference: " + number(v[3]) +
                                         "\n\nNumber of detected lesions in image to be compared: " + number(v[4]) +
                                         "\n\n\nSensitivity: " + number(v[5]) +
                                         " %\n\nPositive Predictive value: " + number(v[6]) + " %\n\n"});
    groups.push_back({"Delineation: ", "\nSensitivity: " + number(v[7]) + " %\n\nPositive Predictive value: " +
                                           number(v[8]) + " %\n\n"});
  }
  return groups;
}

wxLesionSegmentationComparisonStatistics::wxLesionSegmentationComparisonStatistics(wxWindow* parent, wxWindowID id,
                                                                                   const wxString& title,
                                                                                   const wxPoint& position,
                                                                                   const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, "dialog"), m_Parent(parent)
{
}

wxLesionSegmentationComparisonStatistics::~wxLesionSegmentationComparisonStatistics()
{
  // Only the pointers are dropped here. The windows are children of the dialog, or of a backing
  // panel, and wxWidgets deletes them with their parents.
  m_Boxes.clear();
  m_Texts.clear();
  m_Backings.clear();
}

void wxLesionSegmentationComparisonStatistics::SetResults(std::vector<int32_t> results)
{
  if (results.empty()) return;
  // Lists that are not the error list report their length.
  if (results[0] >= 1) std::cout << results.size() << std::endl;
  for (const ComparisonStatisticsGroup& group : BuildComparisonStatisticsGroups(results)) {
    auto* box = new wxStaticBox(this, wxID_ANY, wxString::FromUTF8(group.Label), wxDefaultPosition, wxDefaultSize,
                                0, "groupBox");
    box->SetOwnBackgroundColour(wxColour(255, 255, 255));
    // GTK themes draw no background for a group box (nor for a label): a
    // white panel under the text fills the inside of the box.
    auto* backing = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel");
    backing->SetOwnBackgroundColour(wxColour(255, 255, 255));
    // The text is a child of the backing panel, not of the dialog, so it moves with the panel and
    // is drawn over its white.
    auto* text = new wxStaticText(backing, wxID_ANY, wxString::FromUTF8(group.Text), wxDefaultPosition,
                                  wxDefaultSize, 0, "staticText");
    text->SetOwnBackgroundColour(wxColour(255, 255, 255));
    auto* inside = new wxBoxSizer(wxVERTICAL);
    inside->Add(text, 1, wxEXPAND | wxALL, 0);
    backing->SetSizer(inside, true);
    m_Boxes.push_back(box);
    m_Texts.push_back(text);
    m_Backings.push_back(backing);
  }
  // Every list with a first value runs the layout, even one that gave no
  // group.
  DoLayout();
}

void wxLesionSegmentationComparisonStatistics::DoLayout()
{
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* filler = new wxBoxSizer(wxVERTICAL);
  std::vector<wxBoxSizer*> columns;
  for (size_t i = 0; i < m_Boxes.size(); ++i) {
    auto* group = new wxStaticBoxSizer(m_Boxes[i], wxVERTICAL);
    group->Add(m_Backings[i], 1, wxEXPAND | wxALL, 5);
    // Each column takes three groups: 0 and 3 open one, while 1 and 2 go under 0. Since i = 0
    // opens the first column, columns.back() is valid in the other branch. Only the opening group
    // has a proportion of 1 and takes the spare height.
    if (i % 3 == 0) {
      columns.push_back(new wxBoxSizer(wxVERTICAL));
      columns.back()->Add(group, 1, wxEXPAND | wxALL, 5);
    } else {
      columns.back()->Add(group, 0, wxALL, 5);
    }
  }
  // The empty filler is the one item of the row that stretches, so it pushes the columns to the
  // right edge when the dialog is widened.
  row->Add(filler, 1, wxEXPAND | wxALL, 5);
  for (wxBoxSizer* column : columns) row->Add(column, 0, wxALL, 5);
  top->Add(row, 1, wxEXPAND | wxALL, 5);
  SetAutoLayout(true);
  SetSizer(top, true);
  top->Fit(this);
  Layout();
}

void wxLesionSegmentationComparisonStatistics::OnClose(wxCloseEvent&)
{
  // Destroy deletes the dialog once pending events are handled, so it has to be created with new,
  // and pointers to it must not be used after closing.
  Destroy();
}
