#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonProcessPanel.h"

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"

#include "app/FolderEntries.h"
#include "app/FoldPanelBar.h"
#include "app/SharedDialogs.h"
#include "app/SortedChoice.h"
#include "vtkVisuManagement/vtkImageFuse.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

const char* const NoPatient = "No patient in the database";
const char* const NoDate = "No date of exam in the database";
const char* const NoImage = "No image in the database";
// Animation: one frame at least every 30 ms, 0.02 of opacity per frame,
// two minutes of frame time at most.
const int FrameMilliseconds = 30;
const double FractionStep = 0.02;
const double AnimationLimitSeconds = 120.0;


}  // namespace

wxLesionSegmentationComparisonProcessPanel::wxLesionSegmentationComparisonProcessPanel(
    wxLesionSegmentationComparisonInteractor* interactor, wxWindowID id, const wxPoint& position, const wxSize& size,
    long style, const wxString& name, wxWindow* parent)
    : wxPanel(parent, id, position, size, style, name), Interactor(interactor), AnimationTimer(this)
{
  if (!Interactor) {
    std::cerr << "Error: Cannot reinterpret as wxLesionSegmentationComparisonInteractor" << std::endl;
    std::abort();
  }
  FoldBar = new FoldPanelBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
  FoldPanel* fold1 = FoldBar->AddFoldPanel("Image 1 Selection\n(Image of reference in binary comparison)", true);
  FoldPanel* fold2 = FoldBar->AddFoldPanel("Image 2 Selection\n(Image to be compared in binary comparison)", true);
  FoldPanel* fold3 = FoldBar->AddFoldPanel("Fusion mode", true);
  const auto makePanel = [](FoldPanel* fold) {
    return new wxPanel(fold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  };
  Image1Panel = makePanel(fold1);
  Image2Panel = makePanel(fold2);
  FusionPanel = makePanel(fold3);
  FoldBar->AddFoldPanelWindow(fold1, Image1Panel, 8, 5, 10);
  FoldBar->AddFoldPanelWindow(fold2, Image2Panel, 8, 5, 10);
  FoldBar->AddFoldPanelWindow(fold3, FusionPanel, 8, 5, 10);

  const auto label = [](wxWindow* parent, const char* text) {
    return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
  };
  const auto choice = [](wxWindow* parent, int id, const char* placeholder) {
    auto* control = new SortedChoice(parent, id, wxDefaultPosition, wxDefaultSize, "choice");
    control->Append(placeholder);
    return control;
  };
  PatientLabel1 = label(Image1Panel, " Patient ID: ");
  DateLabel1 = label(Image1Panel, " Date of Exam: ");
  TypeLabel1 = label(Image1Panel, " Type of Image: ");
  PatientChoice1 = choice(Image1Panel, PatientChoice1Id, NoPatient);
  DateChoice1 = choice(Image1Panel, DateChoice1Id, NoDate);
  TypeChoice1 = choice(Image1Panel, TypeChoice1Id, NoImage);
  PatientLabel2 = label(Image2Panel, " Patient ID: ");
  DateLabel2 = label(Image2Panel, " Date of Exam: ");
  TypeLabel2 = label(Image2Panel, " Type of Image: ");
  PatientChoice2 = choice(Image2Panel, PatientChoice2Id, NoPatient);
  DateChoice2 = choice(Image2Panel, DateChoice2Id, NoDate);
  TypeChoice2 = choice(Image2Panel, TypeChoice2Id, NoImage);
  TypeChoice2->SetSelection(0);

  OpacityLabel = label(FusionPanel, "Blend Opacity (fixed -> moving):");
  OpacitySlider = new wxSlider(FusionPanel, OpacitySliderId, 50, 0, 100, wxDefaultPosition, wxDefaultSize,
                               wxSL_HORIZONTAL | wxSL_LABELS, wxDefaultValidator, "slider");
  AnimateButton = new wxButton(FusionPanel, AnimateButtonId, "Animate", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "button");
  OpacitySlider->Disable();
  AnimateButton->Disable();

  PatientChoice1->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoicePatient1, this);
  DateChoice1->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceDate1, this);
  TypeChoice1->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceType1, this);
  PatientChoice2->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoicePatient2, this);
  DateChoice2->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceDate2, this);
  TypeChoice2->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceType2, this);
  const auto onScroll = &wxLesionSegmentationComparisonProcessPanel::OnFuseImage;
  OpacitySlider->Bind(wxEVT_SCROLL_TOP, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_BOTTOM, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_LINEUP, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_LINEDOWN, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_PAGEUP, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_PAGEDOWN, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_THUMBTRACK, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_THUMBRELEASE, onScroll, this);
  OpacitySlider->Bind(wxEVT_SCROLL_CHANGED, onScroll, this);
  AnimateButton->Bind(wxEVT_BUTTON, &wxLesionSegmentationComparisonProcessPanel::OnFuseAnimate, this);
  Bind(wxEVT_TIMER, &wxLesionSegmentationComparisonProcessPanel::OnAnimationTimer, this);

  FillPatients1();
  FillDates1();
  FillTypes1();
  FillPatients2();
  FillDates2();
  FillTypes2();
  DoLayout();
  Animating = false;
  FoldBar->Expand(0);
  FoldBar->Expand(1);
  FoldBar->RefreshLayout();
}

wxLesionSegmentationComparisonProcessPanel::~wxLesionSegmentationComparisonProcessPanel()
{
  AnimationTimer.Stop();
}

void wxLesionSegmentationComparisonProcessPanel::DoLayout()
{
  const auto imageSizer = [](wxWindow* panel, wxWindow* patientLabel, wxWindow* patient, wxWindow* dateLabel,
                             wxWindow* date, wxWindow* typeLabel, wxWindow* type) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(patientLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
    sizer->Add(patient, 1, wxALL | wxEXPAND, 5);
    sizer->Add(dateLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
    sizer->Add(date, 1, wxALL | wxEXPAND, 5);
    sizer->Add(typeLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
    sizer->Add(type, 1, wxALL | wxEXPAND, 5);
    panel->SetSizer(sizer, true);
    sizer->Fit(panel);
  };
  imageSizer(Image1Panel, PatientLabel1, PatientChoice1, DateLabel1, DateChoice1, TypeLabel1, TypeChoice1);
  imageSizer(Image2Panel, PatientLabel2, PatientChoice2, DateLabel2, DateChoice2, TypeLabel2, TypeChoice2);
  auto* fusion = new wxBoxSizer(wxVERTICAL);
  fusion->Add(OpacityLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
  fusion->Add(OpacitySlider, 1, wxEXPAND | wxLEFT, 5);
  fusion->Add(AnimateButton, 0, wxEXPAND | wxALL, 5);
  FusionPanel->SetSizer(fusion, true);
  fusion->Fit(FusionPanel);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(FoldBar, 1, wxEXPAND, 0);
  SetSizer(top, true);
  SetAutoLayout(true);
  Layout();
}

std::string wxLesionSegmentationComparisonProcessPanel::SelectionValue(SortedChoice* choice)
{
  const std::string value(choice->GetStringSelection().utf8_str());
  if (value == NoPatient || value == NoDate || value == NoImage) return std::string();
  return value;
}

void wxLesionSegmentationComparisonProcessPanel::FillPatients(int selection)
{
  wxLesionSegmentationComparisonConfig* config = Interactor->GetConfig();
  SortedChoice* choice = GetPatientChoice(selection);
  const std::vector<wxString> entries = ShownFolderEntries(config->GetDatabasePath());
  choice->Clear();
  if (!entries.empty()) {
    for (const wxString& entry : entries) {
      choice->Append(entry);
      choice->SetSelection(0);
      const std::string id = SelectionValue(choice);
      if (selection == 1)
        config->SetPatientID1(id);
      else
        config->SetPatientID2(id);
      FillDates(selection);
    }
  } else {
    choice->Append(NoPatient);
    choice->SetSelection(0);
  }
}

void wxLesionSegmentationComparisonProcessPanel::FillDates(int selection)
{
  wxLesionSegmentationComparisonConfig* config = Interactor->GetConfig();
  const std::string patient = selection == 1 ? config->GetPatientID1() : config->GetPatientID2();
  SortedChoice* choice = GetDateChoice(selection);
  std::vector<wxString> entries;
  if (!patient.empty()) entries = ShownFolderEntries(config->GetDatabasePath() + "/" + patient);
  choice->Clear();
  if (entries.empty()) {
    choice->Append(NoDate);
    choice->SetSelection(0);
    return;
  }
  for (const wxString& entry : entries) {
    choice->Append(entry);
    choice->SetSelection(0);
    const std::string date = SelectionValue(choice);
    if (selection == 1)
      config->SetExamDate1(date);
    else
      config->SetExamDate2(date);
    FillTypes(selection);
  }
}

void wxLesionSegmentationComparisonProcessPanel::FillTypes(int selection)
{
  wxLesionSegmentationComparisonConfig* config = Interactor->GetConfig();
  SortedChoice* choice = GetTypeChoice(selection);
  choice->Clear();
  const auto setType = [&](const std::string& code) {
    if (selection == 1)
      config->SetImageType1(code);
    else
      config->SetImageType2(code);
  };
  if (SelectionValue(GetDateChoice(selection)).empty()) {
    setType(std::string());
    choice->Append(NoImage);
    choice->SetSelection(0);
    return;
  }
  const DatabasePaths& paths = config->GetPaths();
  bool appended = false;
  for (int i = 0; i < paths.GetNumberOfImageTypes(); ++i) {
    const ImageTypeEntry& row = paths.GetImageType(i);
    appended = AppendTypeIfExists(selection, row.Code, row.Description) || appended;
  }
  if (!appended) choice->Append(NoImage);
  choice->SetSelection(0);
  setType(paths.GetTypeCode(std::string(choice->GetStringSelection().utf8_str())));
}

bool wxLesionSegmentationComparisonProcessPanel::AppendTypeIfExists(int selection, const std::string& code,
                                                                    const std::string& description)
{
  wxLesionSegmentationComparisonConfig* config = Interactor->GetConfig();
  if (selection != 1 && selection != 2) return false;
  const std::string prefix = selection == 1 ? config->GetImagePrefix1() : config->GetImagePrefix2();
  if (!wxLesionSegmentationComparisonConfig::IsReadable(prefix + code + ".kes.gz")) return false;
  GetTypeChoice(selection)->Append(wxString::FromUTF8(description));
  return true;
}

void wxLesionSegmentationComparisonProcessPanel::FillPatients1() { FillPatients(1); }
void wxLesionSegmentationComparisonProcessPanel::FillPatients2() { FillPatients(2); }
void wxLesionSegmentationComparisonProcessPanel::FillDates1() { FillDates(1); }
void wxLesionSegmentationComparisonProcessPanel::FillDates2() { FillDates(2); }
void wxLesionSegmentationComparisonProcessPanel::FillTypes1() { FillTypes(1); }
void wxLesionSegmentationComparisonProcessPanel::FillTypes2() { FillTypes(2); }

void wxLesionSegmentationComparisonProcessPanel::OnChoicePatient(int selection)
{
  RunGuarded(this, [this, selection] {
    wxLesionSegmentationComparisonConfig* config = Interactor->GetConfig();
    const std::string id = SelectionValue(GetPatientChoice(selection));
    if (selection == 1)
      config->SetPatientID1(id);
    else
      config->SetPatientID2(id);
    FillDates(selection);
  });
  OnChoiceDate(selection);
}

void wxLesionSegmentationComparisonProcessPanel::OnChoiceDate(int selection)
{
  RunGuarded(this, [this, selection] {
    wxLesionSegmentationComparisonConfig* config = Interactor->GetConfig();
    const std::string date = SelectionValue(GetDateChoice(selection));
    if (selection == 1)
      config->SetExamDate1(date);
    else
      config->SetExamDate2(date);
    FillTypes(selection);
  });
  OnChoiceType(selection);
}

void wxLesionSegmentationComparisonProcessPanel::OnChoiceType(int selection)
{
  RunGuarded(this, [this, selection] {
    wxLesionSegmentationComparisonConfig* config = Interactor->GetConfig();
    const std::string description = SelectionValue(GetTypeChoice(selection));
    const std::string code = description.empty() ? std::string() : config->GetPaths().GetTypeCode(description);
    if (selection == 1) {
      config->SetImageType1(code);
      std::cout << "Selected Pat1 :" << config->GetPatientID1() << std::endl;
      std::cout << "Selected Ex1 :" << config->GetExamDate1() << std::endl;
      std::cout << "Selected Ima1 :" << config->GetImageType1() << std::endl;
    } else {
      config->SetImageType2(code);
      std::cout << "Selected Pat2 :" << config->GetPatientID2() << std::endl;
      std::cout << "Selected Ex2 :" << config->GetExamDate2() << std::endl;
      std::cout << "Selected Ima2 :" << config->GetImageType2() << std::endl;
    }
  });
}

void wxLesionSegmentationComparisonProcessPanel::OnChoicePatient1(wxCommandEvent&) { OnChoicePatient(1); }
void wxLesionSegmentationComparisonProcessPanel::OnChoiceDate1(wxCommandEvent&) { OnChoiceDate(1); }
void wxLesionSegmentationComparisonProcessPanel::OnChoiceType1(wxCommandEvent&) { OnChoiceType(1); }
void wxLesionSegmentationComparisonProcessPanel::OnChoicePatient2(wxCommandEvent&) { OnChoicePatient(2); }
void wxLesionSegmentationComparisonProcessPanel::OnChoiceDate2(wxCommandEvent&) { OnChoiceDate(2); }
void wxLesionSegmentationComparisonProcessPanel::OnChoiceType2(wxCommandEvent&) { OnChoiceType(2); }

bool wxLesionSegmentationComparisonProcessPanel::FuseModeAvaibility()
{
  std::cout << "wxLesionSegmentationComparisonProcessPanel::FuseModeAvaibility" << std::endl;
  const bool available = Interactor->GetConfig()->GetFusionAvailable();
  OpacitySlider->Enable(available);
  AnimateButton->Enable(available);
  if (available)
    FoldBar->Expand(2);
  else
    FoldBar->Collapse(2);
  FoldBar->RefreshLayout();
  return available;
}

void wxLesionSegmentationComparisonProcessPanel::ApplyOpacity(int position)
{
  std::cout << "wxLesionSegmentationComparisonProcessPanel::OnFuseImage" << std::endl;
  std::cout << " value : " << position << std::endl;
  vtkImageFuse* filter = Interactor->GetFusionFilter();
  // The fusion page this filter fed has closed: nothing to drive.
  if (!filter || !Interactor->GetFusionView()) return;
  filter->SetBlendAlpha(position / 100.0);
  filter->UpdateInformation();
  filter->Update();
  Interactor->Render();
}

void wxLesionSegmentationComparisonProcessPanel::OnFuseImage(wxScrollEvent& event)
{
  RunGuarded(this, [this, &event] { ApplyOpacity(event.GetPosition()); });
}

void wxLesionSegmentationComparisonProcessPanel::OnFuseAnimate(wxCommandEvent&)
{
  std::cout << "wxLesionSegmentationComparisonProcessPanel::OnFuseAnimate" << std::endl;
  if (Animating) {
    StopAnimation();
    return;
  }
  if (!Interactor->GetFusionView()) return;
  AnimationSeconds = 0.0;
  Fraction = OpacitySlider->GetValue() / 100.0;
  Direction = 1.0;
  Animating = true;
  AnimateButton->SetLabel("Stop");
  AnimationTimer.Start(FrameMilliseconds);
}

void wxLesionSegmentationComparisonProcessPanel::StopAnimation()
{
  AnimationTimer.Stop();
  if (!Animating) return;
  Animating = false;
  AnimateButton->SetLabel("Animate");
}

void wxLesionSegmentationComparisonProcessPanel::AnimationStep()
{
  wxStopWatch watch;
  const int position = std::clamp(static_cast<int>(Fraction * 100.0), 0, 100);
  OpacitySlider->SetValue(position);
  RunGuarded(this, [this, position] { ApplyOpacity(position); });
  Fraction += Direction * FractionStep;
  if (Fraction >= 1.0)
    Direction = -1.0;
  else if (Fraction <= 0.0)
    Direction = 1.0;
  AnimationSeconds += watch.Time() / 1000.0;
}

void wxLesionSegmentationComparisonProcessPanel::OnAnimationTimer(wxTimerEvent&)
{
  if (!Animating || !Interactor->GetFusionView()) {
    StopAnimation();
    return;
  }
  AnimationStep();
  if (AnimationSeconds >= AnimationLimitSeconds) StopAnimation();
}
