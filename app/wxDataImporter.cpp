/*
 * Shows an image in three linked views, lets the user confirm ID, exam date and type, and writes
 * it into the database's folder tree. SetData must come before Run, because Finish takes the image
 * from the first view and the path from m_DatabasePath. When the user presses Finish,
 * OnPageChanging calls the method of that name, which checks the choices, builds the folder and
 * file names and passes them to StoreImage. Unless that succeeds the event is vetoed and the page
 * stays open. The static functions turn a date or description into choice positions.
 */
#include "app/wxDataImporter.h"

#include "app/HeldImage.h"
#include "app/SharedDialogs.h"
#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vox/WordTypeDispatch.h"
#include "vox/imagefile/FileSystem.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <stdexcept>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

const char* const BadCharacters = "Please enter only following characters (A->Z) (a->z) (0->9) ";
// Year item 0 stands for this year: GetYearIndex subtracts it and Finish adds it back, so 2004 is
// item 19 both ways.
const int FirstYear = 1985;

// Plain ranges keep the locale out of it and refuse each byte of a multi-byte UTF-8 character.
bool isIdCharacter(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void showError(wxWindow* parent, const wxString& message)
{
  wxMessageDialog box(parent, message, "ERROR", wxOK);
  box.ShowModal();
}

// The decimal number a field starts with, as the C library reads it: blanks,
// a sign, then digits; 0 when there are none.  Never overflows (fields are
// at most four characters).
int fieldNumber(const std::string& date, std::size_t first, std::size_t count)
{
  // substr throws when first lies past the end; the callers' check for eight characters rules that
  // out.
  const std::string field = date.substr(first, count);
  std::size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  // A date like "2004-1-5" has the month field "-1", which reads as -1 and falls back to item 0 in
  // GetMonthIndex.
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  int value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
}

}  // namespace

// GuessImageType returns positions in these two arrays as plain numbers, so a reordering must
// change all three together: item 3 is "T1-Gado sequence", stored as "T1GD".
const char* const wxDataImporterPage1::TypeNames[5] = {"T1 sequence", "T2 sequence", "PD sequence",
                                                       "T1-Gado sequence", "T2-FLAIR sequence"};
const char* const wxDataImporterPage1::TypeCodes[5] = {"T13D", "FST2", "FSDP", "T1GD", "T2FL"};

wxDataImporterPage1::wxDataImporterPage1(wxWizard* parent) : wxWizardPageSimple(parent)
{
  m_IDLabel = new wxStaticText(this, 0, "Patient's ID :");
  m_DateLabel = new wxStaticText(this, wxID_ANY, "Exam Date :");
  m_TypeLabel = new wxStaticText(this, wxID_ANY, "Image Type :");
  m_IDText = new wxTextCtrl(this, wxID_ANY, wxEmptyString);

  wxArrayString days, months, years, types;
  for (int day = 1; day <= 31; ++day) days.Add(wxString::Format("%d", day));
  for (const char* month : {"January", "February", "March", "April", "May", "June", "July", "August",
                            "September", "October", "November", "December"})
    months.Add(month);
  const int lastYear = wxDateTime::GetCurrentYear();
  for (int year = FirstYear; year <= lastYear; ++year) years.Add(wxString::Format("%d", year));
  for (const char* type : TypeNames) types.Add(type);
  m_Day = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, days);
  m_Month = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, months);
  m_Year = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, years);
  m_Type = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, types);
  m_Day->SetSelection(0);
  m_Month->SetSelection(0);
  m_Year->SetSelection(0);
  m_Type->SetSelection(0);

  const int orientations[3] = {vtkViewImage::AXIAL, vtkViewImage::CORONAL, vtkViewImage::SAGITTAL};
  for (int i = 0; i < 3; ++i) {
    m_Windows[i] =
        new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxSize(240, 240), wxWANTS_CHARS);
    m_Windows[i]->SetMinSize(wxSize(240, 240));
    m_Views[i] = vtkViewImage2D::New();
    vtkRenderer* renderer = vtkRenderer::New();
    m_Windows[i]->GetRenderWindow()->AddRenderer(renderer);
    m_Views[i]->SetRenderWindow(m_Windows[i]->GetRenderWindow());
    m_Views[i]->SetRenderer(renderer);
    // The render window has held its own reference since AddRenderer, so giving up this one does
    // not end the renderer.
    renderer->Delete();
    m_Views[i]->SetBackground(0, 0, 0);
    m_Views[i]->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
    m_Views[i]->SetOrientation(orientations[i]);
    m_Views[i]->SetDownLeftAnnotation("Powered by Lumivex");
    m_Views[i]->SetShowAnnotations(false);
    m_Views[i]->SetShowDirections(false);
    m_Views[i]->SetShowSliceNumber(false);
  }
  // A ring: a change in any view reaches the two others.
  m_Views[0]->AddChild(m_Views[1]);
  m_Views[1]->AddChild(m_Views[2]);
  m_Views[2]->AddChild(m_Views[0]);

  auto* views = new wxBoxSizer(wxHORIZONTAL);
  for (wxVTKRenderWindowInteractor* window : m_Windows) views->Add(window, 0, wxALL, 5);
  auto* idRow = new wxBoxSizer(wxHORIZONTAL);
  idRow->Add(m_IDLabel, 0, wxALL, 5);
  idRow->Add(m_IDText, 0, wxALL, 5);
  auto* dateRow = new wxBoxSizer(wxHORIZONTAL);
  dateRow->Add(m_DateLabel, 0, wxALL, 5);
  dateRow->Add(m_Year, 0, wxALL, 5);
  dateRow->Add(m_Month, 0, wxALL, 5);
  dateRow->Add(m_Day, 0, wxALL, 5);
  auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
  typeRow->Add(m_TypeLabel, 0, wxALL, 5);
  typeRow->Add(m_Type, 0, wxALL, 5);
  auto* page = new wxBoxSizer(wxVERTICAL);
  for (wxBoxSizer* row : {views, idRow, dateRow, typeRow}) page->Add(row, 0, wxEXPAND);
  SetSizerAndFit(page);

  // Text events travel up from m_IDText to the page, so the page can handle them itself.
  Bind(wxEVT_TEXT, &wxDataImporterPage1::OnPatientID, this);
  Bind(wxEVT_WIZARD_PAGE_CHANGING, &wxDataImporterPage1::OnPageChanging, this);
}

wxDataImporterPage1::~wxDataImporterPage1()
{
  // The views refer to one another in a ring, so all links are cut before the first view is
  // deleted.
  for (int i = 0; i < 3; ++i) {
    m_Views[i]->RemoveAllChildren();
  }
  for (int i = 0; i < 3; ++i) {
    m_Views[i]->Detach();
    m_Views[i]->Delete();
    m_Windows[i]->Delete();
  }
}

void wxDataImporterPage1::OnPatientID(wxCommandEvent&)
{
  const std::string text = m_IDText->GetValue().utf8_string();
  // The SetValue below raises this event again; the text then equals m_PatientID, the last
  // accepted one, and the handler stops here.
  if (text == m_PatientID) return;
  // Typing is checked one character at a time; Finish checks the whole ID.
  if (text.empty() || isIdCharacter(text.back())) {
    m_PatientID = text;
    return;
  }
  showError(this, BadCharacters);
  m_IDText->SetValue(wxString::FromUTF8(m_PatientID));
}

void wxDataImporterPage1::OnPageChanging(wxWizardEvent& event)
{
  // Finish succeeds only when the image is written: every other way out,
  // a thrown error included, keeps the wizard open.
  bool stored = false;
  // An exception leaves Finish before the assignment, so stored stays false and the event is
  // vetoed.
  RunGuarded(this, [&] { stored = Finish(); });
  if (!stored) event.Veto();
}

// Every refusal returns before anything is written. m_ExamDate and m_TypeCode change only after
// the ID, the date and the voxel values have passed.
bool wxDataImporterPage1::Finish()
{
  const std::string id = m_IDText->GetValue().utf8_string();
  if (id.empty()) {
    showError(this, "Please enter a Patient's ID");
    return false;
  }
  // A pasted ID is checked whole: nothing but letters and digits may
  // become a folder name (no "..", no "/").
  if (wxDataImporter::FilterPatientID(id) != id) {
    showError(this, BadCharacters);
    return false;
  }
  // Year and day items need an offset, while wxDateTime months start at 0 like the items; the
  // month gets its 1 only when the date is written out.
  const int year = m_Year->GetSelection() + FirstYear;
  const auto month = static_cast<wxDateTime::Month>(m_Month->GetSelection());
  const int day = m_Day->GetSelection() + 1;
  // The day choice offers 31 days for every month.
  if (day > wxDateTime::GetNumberOfDays(month, year)) {
    showError(this, wxString::Format("%s %d has no day %d. Please choose an existing exam date.",
                                     m_Month->GetString(month), year, day));
    return false;
  }
  // SetData gives all three views the same image, so the first can answer for them.
  vtkImageData* image = m_Views[0]->GetImage();
  if (!image) throw std::runtime_error("No image to store.");
  // The database's values: a flattened image is refused, values outside
  // 0 to 65535 are clamped once the user agrees.
  const lumivex::HeldValueCheck values = lumivex::CheckHeldValues(image);
  if (values.flattened) {
    ShowErrorMessage(this, wxString::FromUTF8(lumivex::StoreRefusal(values)));
    return false;
  }
  // Declining ends the attempt; agreeing reaches StoreImage as its clamp argument.
  if (values.outside && !ShowWarningQuestion(this, wxString::FromUTF8(lumivex::StoreClampQuestion(values))))
    return false;
  m_PatientID = id;
  // Year 2004, month item 2 and day 5 give "20040305", the form the index functions read.
  m_ExamDate = wxString::Format("%d%02d%02d", year, month + 1, day).utf8_string();
  const int type = m_Type->GetSelection();
  // With nothing selected GetSelection returns -1, which would read before the array; item 0
  // serves instead.
  m_TypeCode = TypeCodes[type >= 0 && type < 5 ? type : 0];

  // The path is joined without a separator and so must end in one: "/db/" and ID "AB1" give
  // "/db/AB1/20040305/".
  const std::string folder = m_DatabasePath + m_PatientID + "/" + m_ExamDate + "/";
  const std::string name = m_PatientID + "_" + m_ExamDate + "_" + m_TypeCode + ".kes.gz";
  const bool exists = imagefile::IsReadableFile(folder + name, imagefile::Folders::DoNotCount);
  if (exists) {
    if (!ShowWarningQuestion(this, "There is already an image with these parameters in the database. Do you want "
                                   "to replace it ?"))
      return false;
  }
  if (!StoreImage(image, folder, name, exists, values.outside)) return false;
  std::cout << name << (exists ? " has been replaced in the database" : " has been created in the database")
            << std::endl;
  return true;
}

bool wxDataImporterPage1::StoreImage(vtkImageData* image, const std::string& folder, const std::string& name,
                                     bool replacing, bool clamp)
{
  namespace fs = std::filesystem;
  std::string reason;
  // The folders this write creates, outermost first: removed again (when
  // empty) if the image cannot be written, so that no empty exam appears.
  std::vector<fs::path> created;
  try {
    std::error_code error;
    // Climbs from the exam folder to the first one that exists, and must run before
    // create_directories, after which none would be missing. The trailing "/" makes parent_path
    // yield the exam folder itself first. If only "/db" exists, the list becomes "/db/AB1",
    // "/db/AB1/20040305".
    for (fs::path path = fs::path(folder).parent_path(); !path.empty() && !fs::exists(path, error) && !error;
         path = path.parent_path()) {
      created.insert(created.begin(), path);
      // A root is its own parent, so a missing root would otherwise loop forever.
      if (path == path.parent_path()) break;
    }
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error("Cannot create the folder " + folder + ": " + error.message());
    lumivex::WriteHeldImage(image, folder + name, clamp);
    return true;
  } catch (const vox::Exception& e) {
    std::ostringstream text;
    e.print(text);
    reason = text.str();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  std::cerr << reason << std::endl;
  // Innermost first, since a folder still holding another cannot be removed. Errors here are
  // dropped so that the user sees why the write failed.
  for (auto folderPath = created.rbegin(); folderPath != created.rend(); ++folderPath) {
    std::error_code ignored;
    fs::remove(*folderPath, ignored);  // only removes an empty folder
  }
  ShowErrorMessage(this, wxString::FromUTF8("The image " + name + " could not be " +
                                            (replacing ? "replaced" : "written") + " in the database.\n" +
                                            reason));
  return false;
}

wxDataImporter::wxDataImporter(wxWindow* parent)
    : wxWizard(parent, wxID_ANY, "Data Importer Wizard", wxNullBitmap, wxDefaultPosition,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
  // The page is a child window of the wizard, which destroys it.
  m_Page = new wxDataImporterPage1(this);
  const wxSize best = m_Page->GetBestSize();
  // Three quarters as high as wide: the views alone need 3 x (240 + 2 x 5) = 750 pixels, which
  // gives a height of 562.
  SetPageSize(wxSize(best.GetWidth(), static_cast<int>(best.GetWidth() * 0.75)));
  auto nothing = [](wxWizardEvent& event) { event.Skip(); };
  Bind(wxEVT_WIZARD_PAGE_CHANGED, nothing);
  Bind(wxEVT_WIZARD_FINISHED, nothing);
}

void wxDataImporter::SetData(vtkImageData* image, const std::string& databasePath, const std::string& patientName,
                             const std::string& date, const std::string& seriesDescription)
{
  m_Page->m_DatabasePath = databasePath;
  for (vtkViewImage2D* view : m_Page->m_Views) view->SetImage(image);
  // A second loop, because the views are linked: a reset in one can reach the others, which should
  // hold the new image by then.
  for (vtkViewImage2D* view : m_Page->m_Views) {
    view->ResetCurrentPoint();
    view->ResetWindowLevel();
  }
  // SetValue raises the text event, so OnPatientID takes the filtered name into m_PatientID: "AB^C
  // 12" becomes "ABC12".
  m_Page->m_IDText->SetValue(wxString::FromUTF8(FilterPatientID(patientName)));
  m_Page->m_Day->SetSelection(GetDayIndex(date));
  m_Page->m_Month->SetSelection(GetMonthIndex(date));
  // A year after the last one offered shows the last one.
  const int years = static_cast<int>(m_Page->m_Year->GetCount());
  // If the list ends at 2020 it has 36 items, and a date in 2030 gives index 45, cut to 35.
  m_Page->m_Year->SetSelection(std::min(GetYearIndex(date), years - 1));
  m_Page->m_Type->SetSelection(GuessImageType(seriesDescription));
}

int wxDataImporter::Run()
{
  // RunWizard is true only after Finish, which OnPageChanging lets through only once the image is
  // written.
  return RunWizard(m_Page) ? wxID_OK : wxID_CANCEL;
}

// An ID is valid when it comes back unchanged, which is how Finish uses this. The result may be
// empty.
std::string wxDataImporter::FilterPatientID(const std::string& text)
{
  std::string id;
  for (char c : text)
    if (isIdCharacter(c)) id += c;
  return id;
}

// A short date, 1985 and earlier years all give 0. There is no upper limit here; SetData applies
// it.
int wxDataImporter::GetYearIndex(const std::string& date)
{
  if (date.size() < 8) return 0;
  const int year = fieldNumber(date, 0, 4);
  return year > FirstYear ? year - FirstYear : 0;
}

int wxDataImporter::GetMonthIndex(const std::string& date)
{
  if (date.size() < 8) return 0;
  const int month = fieldNumber(date, 4, 2);
  return month >= 1 && month <= 12 ? month - 1 : 0;
}

// Only the range 1 to 31 is checked, not the month's length: "20040230" gives 29, and Finish then
// refuses the date.
int wxDataImporter::GetDayIndex(const std::string& date)
{
  if (date.size() < 8) return 0;
  const int day = fieldNumber(date, 6, 2);
  return day >= 1 && day <= 31 ? day - 1 : 0;
}

// The first match wins, so the order matters: "T2 FLAIR" must give 4 before the T2 test is
// reached. Case counts too: "flair" matches nothing and gives 0.
int wxDataImporter::GuessImageType(const std::string& description)
{
  auto has = [&](const char* text) { return description.find(text) != std::string::npos; };
  if (description.empty()) return 0;
  if (has("FLAIR")) return 4;
  if (has("Gado") || has("post")) return 3;
  if (has("DP") || has("PD")) return 2;
  if (has("T2")) return 1;
  return 0;
}
