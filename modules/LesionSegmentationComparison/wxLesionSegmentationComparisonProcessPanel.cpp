/*
 * Lets the user pick two images from the database by patient, exam date and type, and drives the
 * blend opacity of the fusion view. The three lists of an image form a chain: a choice is written
 * to the shared config, the next list is filled from it, and so on down to the type. The number 1
 * or 2 tells the common methods which image is meant. Opacity changes from the slider and from a
 * timer-driven animation meet in ApplyOpacity, which updates the interactor's fusion filter and
 * redraws.
 */
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonProcessPanel.h"

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"

#include "app/FolderEntries.h"
#include "app/FoldPanelBar.h"
#include "app/PassedWheel.h"
#include "app/SharedDialogs.h"
#include "app/SortedChoice.h"
#include "vox/imagefile/FileSystem.h"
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

// These texts stand in an otherwise empty list. SelectionValue recognises them by comparing the
// text, so they must not equal a real entry.
const char* const NoPatient = "No patient in the database";
const char* const NoDate = "No date of exam in the database";
const char* const NoImage = "No image in the database";
// Animation: one frame at least every 30 ms, 0.02 of opacity per frame,
// two minutes of frame time at most.
const int FrameMilliseconds = 30;
// A full sweep from 0 to 1 takes 50 frames, so about 1.5 seconds or more at 30 ms each.
const double FractionStep = 0.02;
// Compared with the time spent inside the steps, not with the time since the start.
const double AnimationLimitSeconds = 120.0;


}  // namespace

// Builds the controls first, then binds the handlers and fills the lists. FillChoices writes into
// the choices and reads the interactor's config, so both must exist by then.
wxLesionSegmentationComparisonProcessPanel::wxLesionSegmentationComparisonProcessPanel(
    wxLesionSegmentationComparisonInteractor* interactor, wxWindowID id, const wxPoint& position, const wxSize& size,
    long style, const wxString& name, wxWindow* parent)
    : wxPanel(parent, id, position, size, style, name), m_Interactor(interactor), m_AnimationTimer(this)
{
  // The panel depends on the interactor everywhere, so a null one ends the program here instead of
  // failing at a later use.
  if (!m_Interactor) {
    std::cerr << "Error: Cannot reinterpret as wxLesionSegmentationComparisonInteractor" << std::endl;
    std::abort();
  }
  m_FoldBar = new FoldPanelBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
  // The order of these three calls gives the folds the indexes 0, 1 and 2, which Expand and
  // Collapse use further down.
  FoldPanel* fold1 = m_FoldBar->AddFoldPanel("Image 1 Selection\n(Image of reference in binary comparison)", true);
  FoldPanel* fold2 = m_FoldBar->AddFoldPanel("Image 2 Selection\n(Image to be compared in binary comparison)", true);
  FoldPanel* fold3 = m_FoldBar->AddFoldPanel("Fusion mode", true);
  // Each fold gets a plain panel in between, so that its controls can have a sizer of their own.
  const auto makePanel = [](FoldPanel* fold) {
    return new wxPanel(fold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  };
  m_Image1Panel = makePanel(fold1);
  m_Image2Panel = makePanel(fold2);
  m_FusionPanel = makePanel(fold3);
  m_FoldBar->AddFoldPanelWindow(fold1, m_Image1Panel, 8, 5, 10);
  m_FoldBar->AddFoldPanelWindow(fold2, m_Image2Panel, 8, 5, 10);
  m_FoldBar->AddFoldPanelWindow(fold3, m_FusionPanel, 8, 5, 10);

  const auto label = [](wxWindow* parent, const char* text) {
    return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
  };
  const auto choice = [](wxWindow* parent, int id, const char* placeholder) {
    auto* control = new SortedChoice(parent, id, wxDefaultPosition, wxDefaultSize, "choice");
    // The list starts with its placeholder and so has an entry before the database is read.
    control->Append(placeholder);
    return control;
  };
  m_PatientLabel1 = label(m_Image1Panel, " Patient ID: ");
  m_DateLabel1 = label(m_Image1Panel, " Date of Exam: ");
  m_TypeLabel1 = label(m_Image1Panel, " Type of Image: ");
  m_PatientChoice1 = choice(m_Image1Panel, PatientChoice1Id, NoPatient);
  m_DateChoice1 = choice(m_Image1Panel, DateChoice1Id, NoDate);
  m_TypeChoice1 = choice(m_Image1Panel, TypeChoice1Id, NoImage);
  m_PatientLabel2 = label(m_Image2Panel, " Patient ID: ");
  m_DateLabel2 = label(m_Image2Panel, " Date of Exam: ");
  m_TypeLabel2 = label(m_Image2Panel, " Type of Image: ");
  m_PatientChoice2 = choice(m_Image2Panel, PatientChoice2Id, NoPatient);
  m_DateChoice2 = choice(m_Image2Panel, DateChoice2Id, NoDate);
  m_TypeChoice2 = choice(m_Image2Panel, TypeChoice2Id, NoImage);
  m_TypeChoice2->SetSelection(0);

  m_OpacityLabel = label(m_FusionPanel, "Blend Opacity (fixed -> moving):");
  // The position is a percentage from 0 to 100; the starting value 50 stands for an opacity of
  // 0.5.
  m_OpacitySlider = new WheelSlider(m_FusionPanel, OpacitySliderId, 50, 0, 100, wxDefaultPosition, wxDefaultSize,
                               wxSL_HORIZONTAL | wxSL_LABELS, wxDefaultValidator, "slider");
  m_AnimateButton = new wxButton(m_FusionPanel, AnimateButtonId, "Animate", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "button");
  // The slider and the button stay disabled until FuseModeAvaibility finds that a fusion is
  // available.
  m_OpacitySlider->Disable();
  // A wheel that scrolls the panel past the slider leaves the opacity.
  PassWheelUnlessFocused(m_OpacitySlider);
  m_AnimateButton->Disable();

  m_PatientChoice1->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoicePatient1, this);
  m_DateChoice1->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceDate1, this);
  m_TypeChoice1->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceType1, this);
  m_PatientChoice2->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoicePatient2, this);
  m_DateChoice2->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceDate2, this);
  m_TypeChoice2->Bind(wxEVT_CHOICE, &wxLesionSegmentationComparisonProcessPanel::OnChoiceType2, this);
  const auto onScroll = &wxLesionSegmentationComparisonProcessPanel::OnFuseImage;
  // wxWidgets reports keys, clicks on the track and dragging as separate events, so each is bound.
  // One drag can therefore apply the opacity several times.
  m_OpacitySlider->Bind(wxEVT_SCROLL_TOP, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_BOTTOM, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_LINEUP, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_LINEDOWN, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_PAGEUP, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_PAGEDOWN, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_THUMBTRACK, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_THUMBRELEASE, onScroll, this);
  m_OpacitySlider->Bind(wxEVT_SCROLL_CHANGED, onScroll, this);
  m_AnimateButton->Bind(wxEVT_BUTTON, &wxLesionSegmentationComparisonProcessPanel::OnFuseAnimate, this);
  // The timer was given this panel as its owner, so its ticks arrive here.
  Bind(wxEVT_TIMER, &wxLesionSegmentationComparisonProcessPanel::OnAnimationTimer, this);

  FillChoices();
  DoLayout();
  m_Animating = false;
  // Opens the two image folds only; the fusion fold is left to FuseModeAvaibility.
  m_FoldBar->Expand(0);
  m_FoldBar->Expand(1);
  m_FoldBar->RefreshLayout();
}

// Stopped first, so that no tick reaches a panel being destroyed.
wxLesionSegmentationComparisonProcessPanel::~wxLesionSegmentationComparisonProcessPanel()
{
  m_AnimationTimer.Stop();
}

// Gives each panel its own sizer, which the panel then owns. It needs the controls to exist
// already.
void wxLesionSegmentationComparisonProcessPanel::DoLayout()
{
  const auto imageSizer = [](wxWindow* panel, wxWindow* patientLabel, wxWindow* patient, wxWindow* dateLabel,
                             wxWindow* date, wxWindow* typeLabel, wxWindow* type) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Labels and lists share the height equally, having the same proportion of 1. In the fusion
    // panel the button has 0 and keeps its own height.
    sizer->Add(patientLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
    sizer->Add(patient, 1, wxALL | wxEXPAND, 5);
    sizer->Add(dateLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
    sizer->Add(date, 1, wxALL | wxEXPAND, 5);
    sizer->Add(typeLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
    sizer->Add(type, 1, wxALL | wxEXPAND, 5);
    panel->SetSizer(sizer, true);
    sizer->Fit(panel);
  };
  imageSizer(m_Image1Panel, m_PatientLabel1, m_PatientChoice1, m_DateLabel1, m_DateChoice1, m_TypeLabel1,
             m_TypeChoice1);
  imageSizer(m_Image2Panel, m_PatientLabel2, m_PatientChoice2, m_DateLabel2, m_DateChoice2, m_TypeLabel2,
             m_TypeChoice2);
  auto* fusion = new wxBoxSizer(wxVERTICAL);
  fusion->Add(m_OpacityLabel, 1, wxALL | wxFIXED_MINSIZE, 5);
  fusion->Add(m_OpacitySlider, 1, wxEXPAND | wxLEFT, 5);
  fusion->Add(m_AnimateButton, 0, wxEXPAND | wxALL, 5);
  m_FusionPanel->SetSizer(fusion, true);
  fusion->Fit(m_FusionPanel);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_FoldBar, 1, wxEXPAND, 0);
  SetSizer(top, true);
  SetAutoLayout(true);
  Layout();
}

// Turns a placeholder into an empty string, so that callers only have to test for empty. The text
// is UTF-8, matching the FromUTF8 used when a kept value is selected again.
std::string wxLesionSegmentationComparisonProcessPanel::SelectionValue(SortedChoice* choice)
{
  const std::string value(choice->GetStringSelection().utf8_str());
  if (value == NoPatient || value == NoDate || value == NoImage) return std::string();
  return value;
}

// Lists the entries of the database folder as patients and stores the selected one in the config.
// With keep, the patient already in the config is offered for selection again; without it, an
// empty text is passed. When patients exist, the dates and through them the types are refilled
// too.
void wxLesionSegmentationComparisonProcessPanel::FillPatients(int selection, bool keep)
{
  wxLesionSegmentationComparisonConfig* config = m_Interactor->GetConfig();
  SortedChoice* choice = GetPatientChoice(selection);
  const std::vector<wxString> entries = ShownFolderEntries(config->GetDatabasePath());
  // Read before the config is written below, which would replace the value to be kept.
  const std::string kept = keep ? (selection == 1 ? config->GetPatientID1() : config->GetPatientID2()) : "";
  choice->Clear();
  if (!entries.empty()) {
    // The patient is taken once the whole list stands.
    wxArrayString items;
    for (const wxString& entry : entries) items.Add(entry);
    choice->Append(items);
    choice->SelectKeptOrFirst(wxString::FromUTF8(kept));
    const std::string id = SelectionValue(choice);
    if (selection == 1)
      config->SetPatientID1(id);
    else
      config->SetPatientID2(id);
    // FillDates reads the patient from the config, so this must follow the lines that store it.
    FillDates(selection, keep);
  } else {
    // An empty database leaves the patient in the config untouched here; RefreshChoices clears it
    // for its own case.
    choice->Append(NoPatient);
    choice->SetSelection(0);
  }
}

// Takes the patient from the config, not from the list on screen, and lists the entries of that
// patient's folder as dates. The config must therefore be up to date before the call.
void wxLesionSegmentationComparisonProcessPanel::FillDates(int selection, bool keep)
{
  wxLesionSegmentationComparisonConfig* config = m_Interactor->GetConfig();
  const std::string patient = selection == 1 ? config->GetPatientID1() : config->GetPatientID2();
  const std::string kept = keep ? (selection == 1 ? config->GetExamDate1() : config->GetExamDate2()) : "";
  SortedChoice* choice = GetDateChoice(selection);
  std::vector<wxString> entries;
  // Without a patient there is no folder to list, so the entries stay empty and the placeholder is
  // shown.
  if (!patient.empty()) entries = ShownFolderEntries(imagefile::JoinPath(config->GetDatabasePath(), patient));
  choice->Clear();
  // The exam date in the config is not changed on this path. After a choice by the user,
  // OnChoiceDate follows and stores the empty date.
  if (entries.empty()) {
    choice->Append(NoDate);
    choice->SetSelection(0);
    // A refresh shows no type of the exam it no longer lists.
    if (keep) FillTypes(selection, keep);
    return;
  }
  wxArrayString items;
  for (const wxString& entry : entries) items.Add(entry);
  choice->Append(items);
  choice->SelectKeptOrFirst(wxString::FromUTF8(kept));
  const std::string date = SelectionValue(choice);
  if (selection == 1)
    config->SetExamDate1(date);
  else
    config->SetExamDate2(date);
  // Comes after the date is stored, since the types are looked up with prefixes taken from the
  // config.
  FillTypes(selection, keep);
}

// Offers only the image types for which a file exists. The list shows descriptions while the
// config holds codes, so values are translated in both directions.
void wxLesionSegmentationComparisonProcessPanel::FillTypes(int selection, bool keep)
{
  wxLesionSegmentationComparisonConfig* config = m_Interactor->GetConfig();
  SortedChoice* choice = GetTypeChoice(selection);
  choice->Clear();
  const auto setType = [&](const std::string& code) {
    if (selection == 1)
      config->SetImageType1(code);
    else
      config->SetImageType2(code);
  };
  // Looks at the date list on screen, not at the config, so that list has to be filled first. The
  // placeholder there means no exam: the type is cleared and no files are looked up.
  if (SelectionValue(GetDateChoice(selection)).empty()) {
    setType(std::string());
    choice->Append(NoImage);
    choice->SetSelection(0);
    return;
  }
  const DatabasePaths& paths = config->GetPaths();
  // The kept code must be fetched before setType overwrites it, and is then turned into the
  // description that the list can select.
  const std::string keptCode = keep ? (selection == 1 ? config->GetImageType1() : config->GetImageType2()) : "";
  const std::string kept = keptCode.empty() ? std::string() : paths.GetTypeDescription(keptCode);
  bool appended = false;
  for (int i = 0; i < paths.GetNumberOfImageTypes(); ++i) {
    const ImageTypeEntry& row = paths.GetImageType(i);
    // The call stands left of the || on purpose: with appended first, the test would stop at the
    // first type found and leave the rest out of the list.
    appended = AppendTypeIfExists(selection, row.Code, row.Description) || appended;
  }
  if (!appended) choice->Append(NoImage);
  choice->SelectKeptOrFirst(wxString::FromUTF8(kept));
  setType(paths.GetTypeCode(std::string(choice->GetStringSelection().utf8_str())));
}

// Adds the description when the file for the code can be read, and tells the caller whether it
// did.
bool wxLesionSegmentationComparisonProcessPanel::AppendTypeIfExists(int selection, const std::string& code,
                                                                    const std::string& description)
{
  wxLesionSegmentationComparisonConfig* config = m_Interactor->GetConfig();
  // Other helpers treat anything but 1 as image 2; this one refuses other numbers.
  if (selection != 1 && selection != 2) return false;
  const std::string prefix = selection == 1 ? config->GetImagePrefix1() : config->GetImagePrefix2();
  // The file name is the config's prefix, the type code and the ending, joined without a
  // separator.
  if (!imagefile::IsReadableFile(prefix + code + ".kes.gz")) return false;
  GetTypeChoice(selection)->Append(wxString::FromUTF8(description));
  return true;
}

// FillPatients goes on to dates and types only when it finds patients. The separate calls make
// sure that the lower lists also show their placeholders for an empty database.
void wxLesionSegmentationComparisonProcessPanel::FillChoices()
{
  FillPatients1();
  FillDates1();
  FillTypes1();
  FillPatients2();
  FillDates2();
  FillTypes2();
}

// Reads the database again while trying to keep the user's selections, unlike FillChoices, which
// passes no values to keep.
void wxLesionSegmentationComparisonProcessPanel::RefreshChoices()
{
  for (int selection : {1, 2}) {
    FillPatients(selection, true);
    // An empty database lists no patient: nothing of the old one stays.
    if (SelectionValue(GetPatientChoice(selection)).empty()) {
      if (selection == 1)
        m_Interactor->GetConfig()->SetPatientID1(std::string());
      else
        m_Interactor->GetConfig()->SetPatientID2(std::string());
      // With the patient now empty, FillDates finds nothing and shows its placeholder, and the
      // type is cleared after it.
      FillDates(selection, true);
      FillTypes(selection, true);
    }
  }
}

void wxLesionSegmentationComparisonProcessPanel::FillPatients1() { FillPatients(1); }
void wxLesionSegmentationComparisonProcessPanel::FillPatients2() { FillPatients(2); }
void wxLesionSegmentationComparisonProcessPanel::FillDates1() { FillDates(1); }
void wxLesionSegmentationComparisonProcessPanel::FillDates2() { FillDates(2); }
void wxLesionSegmentationComparisonProcessPanel::FillTypes1() { FillTypes(1); }
void wxLesionSegmentationComparisonProcessPanel::FillTypes2() { FillTypes(2); }

// Stores the patient, refills the dates and then acts as if the new date had been chosen. The
// chain runs from patient to date to type, so changing the patient updates everything below it.
void wxLesionSegmentationComparisonProcessPanel::OnChoicePatient(int selection)
{
  RunGuarded(this, [this, selection] {
    wxLesionSegmentationComparisonConfig* config = m_Interactor->GetConfig();
    const std::string id = SelectionValue(GetPatientChoice(selection));
    if (selection == 1)
      config->SetPatientID1(id);
    else
      config->SetPatientID2(id);
    FillDates(selection);
  });
  // Repeats the storing for the date now selected. This matters when the patient has no exams: the
  // placeholder is read as empty and replaces the previous patient's date.
  OnChoiceDate(selection);
}

// Also runs as the second link after a patient change. It stores the date before FillTypes, which
// depends on it.
void wxLesionSegmentationComparisonProcessPanel::OnChoiceDate(int selection)
{
  RunGuarded(this, [this, selection] {
    wxLesionSegmentationComparisonConfig* config = m_Interactor->GetConfig();
    const std::string date = SelectionValue(GetDateChoice(selection));
    if (selection == 1)
      config->SetExamDate1(date);
    else
      config->SetExamDate2(date);
    FillTypes(selection);
  });
  OnChoiceType(selection);
}

// The last link, reached after a change at any of the three levels, so the printed lines show the
// complete selection.
void wxLesionSegmentationComparisonProcessPanel::OnChoiceType(int selection)
{
  RunGuarded(this, [this, selection] {
    wxLesionSegmentationComparisonConfig* config = m_Interactor->GetConfig();
    const std::string description = SelectionValue(GetTypeChoice(selection));
    // The placeholder gives an empty description, which becomes an empty code without a lookup.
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

// Brings the fusion controls in line with the config: enabled and unfolded when a fusion is
// available, otherwise disabled and folded. To be called after that state changes, as the panel
// does not watch it. Returns the state it applied.
bool wxLesionSegmentationComparisonProcessPanel::FuseModeAvaibility()
{
  std::cout << "wxLesionSegmentationComparisonProcessPanel::FuseModeAvaibility" << std::endl;
  const bool available = m_Interactor->GetConfig()->GetFusionAvailable();
  m_OpacitySlider->Enable(available);
  m_AnimateButton->Enable(available);
  if (available)
    m_FoldBar->Expand(2);
  else
    m_FoldBar->Collapse(2);
  // Folding changes the heights, so the bar is laid out again afterwards.
  m_FoldBar->RefreshLayout();
  return available;
}

// The common end of slider moves and animation frames. It prints the position under the name
// OnFuseImage in both cases.
void wxLesionSegmentationComparisonProcessPanel::ApplyOpacity(int position)
{
  std::cout << "wxLesionSegmentationComparisonProcessPanel::OnFuseImage" << std::endl;
  std::cout << " value : " << position << std::endl;
  vtkImageFuse* filter = m_Interactor->GetFusionFilter();
  // The fusion page this filter fed has closed: nothing to drive.
  if (!filter || !m_Interactor->GetFusionView()) return;
  // Position 25 becomes an alpha of 0.25. The filter is updated before Render, so that the redraw
  // uses the new blend.
  filter->SetBlendAlpha(position / 100.0);
  filter->UpdateInformation();
  filter->Update();
  m_Interactor->Render();
}

// Uses the position carried by the event rather than asking the slider.
void wxLesionSegmentationComparisonProcessPanel::OnFuseImage(wxScrollEvent& event)
{
  RunGuarded(this, [this, &event] { ApplyOpacity(event.GetPosition()); });
}

// One button both starts and stops: a click while running ends the animation, otherwise it starts
// if a fusion view exists.
void wxLesionSegmentationComparisonProcessPanel::OnFuseAnimate(wxCommandEvent&)
{
  std::cout << "wxLesionSegmentationComparisonProcessPanel::OnFuseAnimate" << std::endl;
  if (m_Animating) {
    StopAnimation();
    return;
  }
  if (!m_Interactor->GetFusionView()) return;
  m_AnimationSeconds = 0.0;
  // Starts from where the slider stands, so the picture does not jump, and moves upwards first.
  m_Fraction = m_OpacitySlider->GetValue() / 100.0;
  m_Direction = 1.0;
  m_Animating = true;
  m_AnimateButton->SetLabel("Stop");
  // The timer repeats until StopAnimation stops it.
  m_AnimationTimer.Start(FrameMilliseconds);
}

// May be called when nothing is running: the timer is stopped in any case, and the label is reset
// only if an animation was on. The slider and the blend stay at the last frame.
void wxLesionSegmentationComparisonProcessPanel::StopAnimation()
{
  m_AnimationTimer.Stop();
  if (!m_Animating) return;
  m_Animating = false;
  m_AnimateButton->SetLabel("Animate");
}

// Shows the current fraction first and then computes the next one, so the first frame repeats the
// starting position.
void wxLesionSegmentationComparisonProcessPanel::AnimationStep()
{
  wxStopWatch watch;
  // The fraction can pass the ends by part of a step. From 0.99 the next value is 1.01, which
  // would be 101 percent and is held at 100.
  const int position = std::clamp(static_cast<int>(m_Fraction * 100.0), 0, 100);
  m_OpacitySlider->SetValue(position);
  // Called directly, so the frame does not depend on SetValue raising a scroll event.
  RunGuarded(this, [this, position] { ApplyOpacity(position); });
  m_Fraction += m_Direction * FractionStep;
  // Turns round at either end. After 1.01 the direction is down and the following value is 0.99
  // again.
  if (m_Fraction >= 1.0)
    m_Direction = -1.0;
  else if (m_Fraction <= 0.0)
    m_Direction = 1.0;
  // Adds only the time this step took, not the wait between ticks. With steps of 10 ms, the limit
  // of 120 seconds is reached after 12000 frames.
  m_AnimationSeconds += watch.Time() / 1000.0;
}

// Checks the view on each tick, because the fusion page can be closed while the animation runs;
// the animation then ends and the button gets its label back.
void wxLesionSegmentationComparisonProcessPanel::OnAnimationTimer(wxTimerEvent&)
{
  if (!m_Animating || !m_Interactor->GetFusionView()) {
    StopAnimation();
    return;
  }
  AnimationStep();
  // Tested after the step, so the last frame may run slightly past the limit.
  if (m_AnimationSeconds >= AnimationLimitSeconds) StopAnimation();
}
