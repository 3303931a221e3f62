/*
 * Runs a two-page wizard and turns the volumes left on its second page into ITK images. The
 * constructor links the pages and, unless told otherwise, runs the wizard before it returns. Going
 * forward from the second page passes through OnPageChanging, which can veto the step; after that
 * OnWizardFinished builds the volumes through the page's importer and fills two parallel lists,
 * images and names. GetOutput and GetOutputName read those lists by index, so they give null and
 * empty results until the wizard has finished.
 */
#include "dicom/wxVtkDICOMImporter.h"

#include "app/SharedDialogs.h"
#include "dicom/DicomText.h"
#include "dicom/wxVtkDICOMImporterPage2.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <iostream>

const char *const wxVtkDICOMImporterPage1::Text =
  "This wizard will guide you through the importation of a DICOM folder.\n\n\n"
  "You will be asked to input the DICOM root directory.\n"
  "This importer will reconstruct all possible 3D volumes.\n"
  "It is a fully automatic procedure, although you can manually split a volume if it contains more than one "
  "image (interlaced acquisition), and choose which images you would like to import.\n\n\n"
  "Please click Next to proceed.";

wxVtkDICOMImporterPage1::wxVtkDICOMImporterPage1(wxWizard *parent)
  : wxWizardPageSimple(parent)
{
  m_Text = new wxStaticText(this, wxID_ANY, Text, wxPoint(5, 5));
}

wxVtkDICOMImporter::wxVtkDICOMImporter(wxWindow *parent, bool doNotRun)
  : wxWizard(parent, wxID_ANY, "DICOM Importer Wizard", wxNullBitmap, wxDefaultPosition,
             wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
  m_Page1 = new wxVtkDICOMImporterPage1(this);
  m_Page2 = new wxVtkDICOMImporterPage2(this);
  // Both links are needed: the first serves Next and the second serves Back. A page without a next
  // page shows Finish instead of Next.
  m_Page1->SetNext(m_Page2);
  m_Page2->SetPrev(m_Page1);

  // The second page sets the size for both, at a ratio of 4 to 3: a best width of 800 gives pages
  // of 800x600 and wraps the text at 790.
  const int width = m_Page2->GetBestSize().GetWidth();
  SetPageSize(wxSize(width, static_cast<int>(width * 0.75)));
  m_Page1->GetText()->Wrap(width - 10);

  // The handlers have to be bound before RunWizard, which returns only when the wizard has been
  // closed.
  Bind(wxEVT_WIZARD_FINISHED, &wxVtkDICOMImporter::OnWizardFinished, this);
  Bind(wxEVT_WIZARD_PAGE_CHANGING, &wxVtkDICOMImporter::OnPageChanging, this);
  if (!doNotRun)
    RunWizard(m_Page1);
}

wxVtkDICOMImporter::~wxVtkDICOMImporter()
{
  // The pages are child windows: destroy them (the second holds the
  // importer and the preview) before the outputs go.
  delete m_Page1;
  delete m_Page2;
  m_Page1 = nullptr;
  m_Page2 = nullptr;
  m_Outputs.clear();
  m_OutputNames.clear();
}

wxVtkDICOMImporter::ImagePointer
wxVtkDICOMImporter::GetOutput(unsigned int index) const
{
  return index < m_Outputs.size() ? m_Outputs[index] : ImagePointer();
}

std::string
wxVtkDICOMImporter::GetOutputName(unsigned int index) const
{
  return index < m_OutputNames.size() ? m_OutputNames[index] : std::string();
}

itk::GDCMImporter::Pointer
wxVtkDICOMImporter::GetImporter() const
{
  return m_Page2 ? m_Page2->GetImporter() : itk::GDCMImporter::Pointer();
}

void
wxVtkDICOMImporter::OnWizardFinished(wxWizardEvent &)
{
  // The wizard has ended its modal run already: the build runs with every
  // other window disabled, so that nothing starts a second import meanwhile.
  itk::GDCMImporter::Pointer importer = GetImporter();
  if (!importer)
    return;
  // An exception in the build is printed inside RunWithProgress, which then returns, so the loop
  // below still collects the volumes that did get an image.
  m_Page2->RunWithProgress(this, "Building volumes...", [&] { importer->UpdateVolumes(); });
  try
  {
    wxString failed;
    for (const itk::DICOMVolume::Pointer &volume : importer->GetDICOMVolumeList())
    {
      ImagePointer image = volume->GetImage();
      // A mosaic, or a series one volume cannot place, was named before the
      // build, as left out.
      if (!image && !volume->IsLeftOutWhole() && !volume->GetBuildError().empty())
      {
        // FromUTF8 gives an empty string for bytes that are not valid UTF-8; the same bytes then
        // go through DicomTextToWx, so that the line does not lose its reason.
        const std::string &reason = volume->GetBuildError();
        wxString           text = wxString::FromUTF8(reason.c_str());
        if (text.empty())
          text = lumivex::DicomTextToWx(reason, false);
        failed += lumivex::DicomTextToWx(volume->GetName(), false) + ": " + text + "\n";
      }
      // Skipping shifts the later indexes: if volume 1 of 0, 1 and 2 has no image, volume 2
      // becomes output 1.
      if (!image)
        continue;
      m_Outputs.push_back(image);
      m_OutputNames.push_back(volume->GetName());
    }
    // This comes after the loop because m_Outputs then holds its own references, which keep the
    // images alive whatever the importer lets go of.
    importer->ReleaseImages();
    // The volumes built are imported; those that could not be are named
    // with their reason.
    if (!failed.empty())
      ShowErrorMessage(this, "These volumes could not be built and are not imported:\n\n" + failed);
  }
  catch (const std::exception &e)
  {
    std::cerr << e.what() << std::endl;
  }
}

wxString
wxVtkDICOMImporter::ProblemsText(const itk::GDCMImporter *importer)
{
  // Enough lines to see what is wrong, not so many that the box outgrows
  // the screen.
  constexpr std::size_t kShown = 25;
  std::vector<wxString> lines;
  for (const std::string &line : importer->GetScanNotes())
    lines.push_back(lumivex::DicomTextToWx(line, true));
  for (const itk::DICOMVolume::Pointer &volume : importer->GetDICOMVolumeList())
  {
    // The tag manager can be null, so it is tested before its tags are read; such a volume's lines
    // are converted as not UTF-8.
    const bool utf8 = volume->GetTagManager() && lumivex::IsUtf8CharacterSet(volume->GetTagManager()->GetTagList());
    for (const std::string &line : volume->DescribeProblems())
      lines.push_back(lumivex::DicomTextToWx(line, utf8));
  }
  if (lines.empty())
    return wxString();
  wxString text = "Some volumes will not be imported, or not as their DICOM files were acquired:\n\n";
  // With 30 lines, 25 are shown and the text ends its list with "... and 5 more."
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i)
    text += lines[i] + "\n";
  if (lines.size() > kShown)
    text += wxString::Format("... and %zu more.\n", lines.size() - kShown);
  text += "\nPress OK to import the volumes that can be built, or Cancel to go back to the list.";
  return text;
}

void
wxVtkDICOMImporter::OnPageChanging(wxWizardEvent &event)
{
  // Back, and the step from the first page to the second, pass without a message.
  if (!event.GetDirection() || event.GetPage() != m_Page2 || m_Page2->IsBusy())
    return;
  RunGuarded(this, [&] {
    const wxString text = ProblemsText(GetImporter());
    // A veto keeps the wizard on the volume page, so the finished event is not sent and nothing is
    // built.
    if (!text.empty() && ShowBeAwareMessage(this, text) != wxID_OK)
      event.Veto();
  });
}
