// The commands that bring images into the editor: open (database or files),
// DICOM import, alignment of the exam's sequences on its T2, and the
// reorientation of every open image.
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/DisplayCopy.h"
#include "app/SharedDialogs.h"
#include "app/TabNotebook.h"
#include "dicom/wxVtkDICOMImporter.h"
#include "itkAddOn/OutsideImageFile.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "tarn/Matrix4.h"
#include "tarn/Registration.h"
#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vox/imagefile/FileSystem.h"
#include "vtkDataManagement/ItkVtkImageBridge.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkImageFlip.h"
#include "wxVtk/wxVtkPageView.h"

#include <itkCastImageFilter.h>
#include <itkImage.h>
#include <itkNiftiImageIOFactory.h>

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkLookupTable.h>
#include <vtkSmartPointer.h>

#include <wx/progdlg.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

namespace
{

const char* const ImageWildcard =
    "Image File (*.kes;*.kes.gz;*.hdr;*.gipl;*.mha;*.jpg;*.tif)|*.hdr;*.kes;*.kes.gz;*.gipl;*.mha;*.jpg;*.tif|"
    "Kestrane (*.kes;*.kes.gz)|*.kes;*.kes.gz|Analyze (*.hdr)|*.hdr|Gipl (*.gipl)|*.gipl|Metafile "
    "(*.mha)|*.mha|Jpeg (*.jpg;*.jpeg)|*.jpg;*.jpeg|Tiff (*.tif;*.tiff)|*.tif;*.tiff|All (*.*)|*.*";
// Each code names an image by its floating sequence, "on", and its reference: BuildAlignedImage
// takes the first four and the last four characters apart again, so both parts must stay four
// characters long.
const char* const AlignedCodes[] = {"T13DonFST2", "T1GDonFST2", "T2FLonFST2"};
const char* const SequenceCodes[] = {"T13D", "T1GD", "T2FL"};

bool EndsWith(const std::string& text, const std::string& end)
{
  // The size test comes first because the subtraction is unsigned: "a.hdr" has 5 characters
  // against the 7 of ".kes.gz", and 5 - 7 would wrap to a huge position.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads an image of the exam; null after an error box naming the file.
std::unique_ptr<vox::Kestrane> ReadExamImage(wxWindow* parent, const std::string& name)
{
  try {
    return std::make_unique<vox::Kestrane>(TclString(name.c_str()));
  } catch (const std::exception& error) {
    // The reason of the failure goes to the error stream only; the box names just the file, and
    // callers need only test the pointer.
    std::cerr << error.what() << std::endl;
    ShowErrorMessage(parent, wxString::FromUTF8("Cannot read the image " + name));
    return nullptr;
  }
}

// The image of the display copy, converted for an ROI entry (the caller
// owns it; it borrows the copy's voxels).
std::unique_ptr<vox::Kestrane> ToKestrane(vtkImageData* display)
{
  tarn::VTKImageDataToKestrane convert;
  convert.SetInput(display);
  convert.Update();
  // The raw output passes into the unique_ptr. Because the voxels are borrowed, callers keep the
  // display image alive for as long as they use the result.
  return std::unique_ptr<vox::Kestrane>(convert.GetOutput());
}


}  // namespace

void wxLesionSegmentationEditorInteractor::RemoveFileIfExists(const std::string& fileName)
{
  // A missing file is no error, and a removal that fails goes unreported, so callers can use this
  // for cleanup without testing first.
  if (imagefile::IsReadableFile(fileName)) std::remove(fileName.c_str());
}

wxString wxLesionSegmentationEditorInteractor::FileTitle(const std::string& fileName) const
{
  std::string title = fileName;
  // Both separators are cut in turn, so a mixed path works: "a\b/c.hdr" becomes "b/c.hdr" here and
  // "c.hdr" after the slash step.
  const size_t backslash = title.find_last_of('\\');
  if (backslash != std::string::npos) title = title.substr(backslash + 1);
  const size_t slash = title.find_last_of('/');
  if (slash != std::string::npos) title = title.substr(slash + 1);
  if (m_Config.DatabaseMode) {
    // Database images are titled without the 7 characters of ".kes.gz": "X_FST2.kes.gz" gives
    // "X_FST2". A name with another ending keeps it and only leaves a trace.
    if (EndsWith(title, ".kes.gz"))
      title.resize(title.size() - 7);
    else
      std::cout << "Something wrong in Filename" << std::endl;
  }
  return wxString::FromUTF8(title);
}

bool wxLesionSegmentationEditorInteractor::BuildAlignedImage(const std::string& fileName,
                                                             const std::string& transformation)
{
  const std::string type = m_Config.GetImageType1();
  // A shorter type would make type.size() - 4 wrap below, and substr would throw.
  if (type.size() < 4) return false;
  const std::string exam = DatabaseImagePrefix(m_Config.GetDatabasePath(), m_Config.GetPatientID1(), m_Config.GetExamDate1());
  // For the type "T13DonFST2" the first four characters give the floating image "T13D" and the
  // last four the reference "FST2", both from the same patient and exam.
  const std::string floatingName = exam + type.substr(0, 4) + ".kes.gz";
  const std::string referenceName = exam + type.substr(type.size() - 4) + ".kes.gz";
  std::unique_ptr<vox::Kestrane> floating = ReadExamImage(this, floatingName);
  if (!floating) return false;
  std::unique_ptr<vox::Kestrane> reference = ReadExamImage(this, referenceName);
  if (!reference) return false;
  // The result takes the reference's dimensions and voxel sizes, so the resampled image lies on
  // the reference's grid, voxel for voxel.
  vox::Kestrane result(reference->xdim, reference->ydim, reference->zdim, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR,
                       reference->vx, reference->vy, reference->vz);
  tarn::Matrix4 matrix;
  // Nothing has been written yet, so leaving here, as after a failed read above, leaves no file to
  // remove.
  if (!matrix.Read(transformation)) {
    ShowErrorMessage(this, wxString::FromUTF8("Cannot read the transformation file " + transformation));
    return false;
  }
  tarn::resampleKes(floating.get(), &result, matrix.get());
  try {
    result.write(fileName.c_str());
  } catch (...) {
    // A partly written file must not stay: OnToolBarOpenVol opens any readable file of this name
    // without rebuilding it. The exception then goes on to the caller.
    RemoveFileIfExists(fileName);
    throw;
  }
  return true;
}

bool wxLesionSegmentationEditorInteractor::OpenImageFile(const std::string& fileName)
{
  using ImageType = itk::Image<float, 3>;
  vtkSmartPointer<vtkImageData> display;
  // Taken before the read: a file written during it no longer matches.
  const imagefile::FileIdentity opened = imagefile::IdentifyFile(fileName);
  try {
    // The guarded read: a damaged DICOM file or a file cut short is refused
    // with its reason, never handed to a reader that would stop the program.
    ImageType::Pointer read = lumivex::ReadOutsideImage<ImageType>(fileName);
    display = ZeroOriginCopy(lumivex::ToVTKImage(read.GetPointer()));
  } catch (const itk::ExceptionObject& error) {
    // Only ITK's own exceptions are turned into a message and false here; any other kind passes to
    // the caller.
    std::cerr << error << std::endl;
    ShowErrorMessage(this, "Error while reading file.\n(check the log window for more details)");
    return false;
  }
  std::unique_ptr<vox::Kestrane> image = ToKestrane(display);
  // The page is looked up as the last one of the notebook, so this must run straight after
  // AcceptImage, before another page is added. Files picked outside database mode are not
  // recorded.
  if (AcceptImage(*image, display, FileTitle(fileName)) && m_Config.DatabaseMode)
    m_PageFiles[m_TabNotebook->GetPage(m_TabNotebook->GetPageCount() - 1)] = {fileName, opened};
  // True means that the file was read, even when AcceptImage turned the image down; the caller
  // then goes on with the next file.
  return true;
}

void wxLesionSegmentationEditorInteractor::ApplyThumbnailOrientation()
{
  vtkViewImage2DWithTracer* big = m_Thumbnail->GetBigView();
  big->SetOrientation(m_Config.ThumbnailOrientation);
  // The big view may have no image yet and is updated only once it has one; the thumbnails are
  // updated without that test.
  if (big->GetImage()) big->Update();
  for (wxToBigView* item : m_Thumbnail->GetItems()) {
    item->GetView()->SetOrientation(m_Config.ThumbnailOrientation);
    item->GetView()->Update();
  }
}

void wxLesionSegmentationEditorInteractor::OnToolBarOpenVol(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    std::vector<std::string> files;
    std::string built;
    if (m_Config.DatabaseMode) {
      // The configuration is brought up to date with the database before the file name is built
      // from it.
      FollowDatabase();
      const std::string fileName = m_Config.GetImageFileName1();
      // A stored image is opened as it is. Otherwise a ".trsf" file of the same prefix and type
      // lets the image be built first; with neither, the command ends without a message.
      if (imagefile::IsReadableFile(fileName)) {
        files.push_back(fileName);
      } else {
        const std::string transformation = m_Config.GetImagePrefix1() + m_Config.GetImageType1() + ".trsf";
        if (!imagefile::IsReadableFile(transformation)) return;
        if (!BuildAlignedImage(fileName, transformation)) return;
        // Set only after a successful build, so a failed read further down removes a file made by
        // this command and leaves a stored one alone.
        built = fileName;
        files.push_back(fileName);
      }
    } else {
      files = ShowOpenFilesDialog(this, "Choose an image", ImageWildcard);
    }
    if (files.empty()) return;
    // ITK finds its readers through registered factories, so these two must be in place before the
    // first file is read.
    itk::NiftiImageIOFactory::RegisterOneFactory();
    itk::KestraneImageIOFactory::RegisterOneFactory();
    for (const std::string& fileName : files) {
      // The first unreadable file ends the command: if the second of three fails, the third is not
      // tried, and the page of the first stays.
      if (!OpenImageFile(fileName)) {
        // The image built from a transformation never stays behind, so a
        // later open rebuilds it from the current transformation.
        if (!built.empty()) RemoveFileIfExists(built);
        return;
      }
    }
    if (m_Config.DatabaseMode)
      for (const char* code : AlignedCodes) {
        // An aligned image is made again from its transformation at each
        // open: its page is tied to no stored file.
        const std::string aligned = m_Config.GetImagePrefix1() + code + ".kes.gz";
        RemoveFileIfExists(aligned);
        // The loop header has no increment because erase already returns the entry after the
        // removed one; a page of another file is stepped over with next.
        for (auto page = m_PageFiles.begin(); page != m_PageFiles.end();)
          page = page->second.path == aligned ? m_PageFiles.erase(page) : std::next(page);
      }
    // The last page is selected before RefreshCurrentPage, which works on whichever page is
    // current.
    m_TabNotebook->SetSelection(m_TabNotebook->GetPageCount() - 1);
    for (int tool : {FlipId, LoadRoiId, SelectId, WindowLevelId, ZoomId, CoronalId, AxialId, SagittalId,
                     FullScreen3DId, VolumeRenderingId})
      EnableTool(tool, true);
    // These three are switched off at each successful open, even if they were enabled for an image
    // opened earlier.
    for (int tool : {Roi3DId, StatsId, SaveId}) EnableTool(tool, false);
    RefreshCurrentPage();
    ApplyThumbnailOrientation();
  });
}

void wxLesionSegmentationEditorInteractor::OnToolBarOpenDICOM(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    auto* wizard = new wxVtkDICOMImporter(this);
    // The importer must live until the loop below is done, since volumes and names are fetched
    // from it by index; each way out of this block then calls Destroy, as wxWidgets expects for a
    // dialog.
    const std::vector<wxVtkDICOMImporter::ImagePointer> outputs = wizard->GetOutputs();
    if (wizard->GetReturnCode() != wxID_OK || outputs.empty()) {
      wizard->Destroy();
      return;
    }
    wxProgressDialog progress("Please wait", "Loading volumes...", 100, this,
                              wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
    // Update returns false once the user presses Abort; the loop then stops, and the volumes
    // accepted so far stay open.
    bool going = progress.Update(0);
    const size_t n = outputs.size();
    std::cout << n << std::endl;
    using ImageType = wxVtkDICOMImporter::ImageType;
    using ShortImage = itk::Image<short, 3>;
    for (size_t i = 0; i < n && going; ++i) {
      const wxVtkDICOMImporter::ImagePointer volume = wizard->GetOutput(static_cast<unsigned>(i));
      // An empty output is skipped without renumbering, so the index i still pairs each volume
      // with its own name.
      if (!volume) continue;
      // Imported volumes are converted to short voxels before display, whereas OpenImageFile reads
      // files as float.
      auto cast = itk::CastImageFilter<ImageType, ShortImage>::New();
      cast->SetInput(volume);
      cast->Update();
      vtkSmartPointer<vtkImageData> display = ZeroOriginCopy(lumivex::ToVTKImage(cast->GetOutput()));
      std::unique_ptr<vox::Kestrane> image = ToKestrane(display);
      const wxString title = wxString::FromUTF8(wizard->GetOutputName(static_cast<unsigned>(i)));
      // Progress moves only for accepted volumes and counts from i = 0: four volumes give 0, 25,
      // 50 and 75. The dialog closes when it goes out of scope, not by reaching 100.
      if (AcceptImage(*image, display, title))
        going = progress.Update(static_cast<int>(static_cast<double>(i) * (100.0 / static_cast<double>(n))));
    }
    m_TabNotebook->SetSelection(m_TabNotebook->GetPageCount() - 1);
    RefreshCurrentPage();
    wizard->Destroy();
  });
}

void wxLesionSegmentationEditorInteractor::OnToolBarAlign(wxCommandEvent&)
{
  std::cout << "wxLesionSegmentationEditorInteractor::OnToolBarAlign() NOT overwritten" << std::endl;
  RunGuarded(this, [this] {
    FollowDatabase();
    const std::string prefix = m_Config.GetImagePrefix1();
    const std::string referenceName = prefix + "FST2.kes.gz";
    // Every registration needs the T2 image, so its absence ends the command with advice rather
    // than with a read error.
    if (!imagefile::IsReadableFile(referenceName)) {
      ShowErrorMessage(this, "Please import the T2 sequence first into the database");
      return;
    }
    std::unique_ptr<vox::Kestrane> reference = ReadExamImage(this, referenceName);
    if (!reference) return;
    // One buffer on the reference's grid serves all the registrations. Its voxels are not saved:
    // only the matrix is, and BuildAlignedImage resamples from that later.
    vox::Kestrane result(reference->xdim, reference->ydim, reference->zdim, vox::WT_FLOAT, 1, VM_SCALAR,
                         reference->vx, reference->vy, reference->vz);
    for (const char* code : SequenceCodes) {
      // The code "T13D" gives "T13DonFST2.trsf" after the prefix, the very name that
      // OnToolBarOpenVol looks for when the type is "T13DonFST2".
      const std::string transformation = prefix + code + "onFST2.trsf";
      // A sequence that already has a transformation is left alone, so a second run does only the
      // missing ones; deleting the file makes it register again.
      if (imagefile::IsReadableFile(transformation)) continue;
      std::cout << code << std::endl;
      std::unique_ptr<vox::Kestrane> floating = ReadExamImage(this, prefix + code + ".kes.gz");
      // ReadExamImage has already shown its error box; the remaining sequences still get their
      // turn.
      if (!floating) continue;
      // Declared inside the loop so that no sequence starts from the matrix of the one before it.
      tarn::Matrix4 matrix;
      try {
        tarn::registerKes(reference.get(), floating.get(), &result, matrix.get(), 5, 0, 7, 1);
      } catch (const std::exception& error) {
        // No transformation file: a later run registers this sequence again.
        std::cerr << error.what() << std::endl;
        ShowErrorMessage(this, wxString::FromUTF8(std::string("The registration of ") + code +
                                                  " on the T2 sequence failed"));
        continue;
      }
      if (!matrix.Write(transformation))
        ShowErrorMessage(this, wxString::FromUTF8("Cannot write the transformation file " + transformation));
    }
  });
}

void wxLesionSegmentationEditorInteractor::OnToolBarFlip(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    auto* dialog = new wxVtkImageFlip(this, -1, "Radiologic conventions", wxDefaultPosition, wxSize(400, 400),
                                      wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    // The dialog goes whatever happens below.
    std::unique_ptr<wxVtkImageFlip, void (*)(wxVtkImageFlip*)> owner(dialog,
                                                                     [](wxVtkImageFlip* d) { d->Destroy(); });
    const int current = GetCurrentPage();
    wxVtkPageView* view = GetPageView(current);
    if (!view) return;
    dialog->SetImage(view->GetImage());
    if (dialog->ShowModal() != wxID_OK) return;
    // Puts one reoriented image in all the places that hold it: page, thumbnail and ROI entry.
    // Page 0 has no image of its own, so page 1 goes with thumbnail 0 and ROI 0, hence page - 1.
    const auto replace = [this](int page, vtkImageData* reoriented) {
      // The single reslice filter delivers every result in the same output object, so each page
      // needs its own copy before the next run.
      vtkSmartPointer<vtkImageData> copy = ZeroOriginCopy(reoriented);
      GetPageView(page)->SetImage(copy, true);
      m_Thumbnail->SetItemImage(page - 1, copy);
      std::unique_ptr<vox::Kestrane> image = ToKestrane(copy);
      m_Rois->ReplaceRoi(page - 1, image.get());
      // A reorientation can swap axes, for example 256 x 256 x 60 into 256 x 60 x 256, so the
      // reference sizes are taken again from the new image.
      m_Config.ReferenceDimensions[0] = static_cast<int>(image->xdim);
      m_Config.ReferenceDimensions[1] = static_cast<int>(image->ydim);
      m_Config.ReferenceDimensions[2] = static_cast<int>(image->zdim);
      m_Config.ReferenceVoxelSizes[0] = image->vx;
      m_Config.ReferenceVoxelSizes[1] = image->vy;
      m_Config.ReferenceVoxelSizes[2] = image->vz;
    };
    // Every image shares the current one's size, so the same reslice axes
    // reorient each of them, and each paint mask with them: a lesion
    // painted before the flip stays on its anatomy.
    vtkImageReslice* reslice = dialog->GetReslice();
    // Keyed by the original mask, so a mask shared by several views is flipped once and stays
    // shared afterwards.
    std::map<vtkImageData*, vtkSmartPointer<vtkImageData>> flippedMasks;
    const auto flipMask = [&](vtkImageData* mask) -> vtkImageData* {
      if (!mask) return nullptr;
      vtkSmartPointer<vtkImageData>& flipped = flippedMasks[mask];
      // The lookup above inserts a null entry for a mask not met before; only then does the
      // reslice run.
      if (!flipped) {
        reslice->SetInputData(mask);
        reslice->Update();
        flipped = ZeroOriginCopy(reslice->GetOutput());
      }
      return flipped;
    };
    const std::vector<wxToBigView*>& items = m_Thumbnail->GetItems();
    // Masks, their lookup tables and the shown item are gathered while the views still hold the
    // old images, before replace changes them.
    std::vector<std::pair<vtkImageData*, vtkLookupTable*>> masks;
    for (wxToBigView* item : items)
      masks.emplace_back(flipMask(item->GetView()->GetMaskImage()), item->GetView()->GetMaskLookupTable());
    const int shown = m_Thumbnail->GetShownItem();

    reslice->SetInputData(view->GetImage());
    reslice->Update();
    replace(current, reslice->GetOutput());
    for (int page = 1; page < static_cast<int>(m_TabNotebook->GetPageCount()); ++page) {
      // The current page was done first and must not be turned a second time; pages without an
      // image view are passed over.
      if (page == current || !GetPageView(page)) continue;
      reslice->SetInputData(GetPageView(page)->GetImage());
      reslice->Update();
      replace(page, reslice->GetOutput());
    }
    for (size_t i = 0; i < items.size() && i < masks.size(); ++i) {
      // Masks go back by position, so the order of the thumbnails must not change between
      // gathering and this loop. A view that had no mask gets none.
      if (masks[i].first) items[i]->GetView()->SetMaskImage(masks[i].first, masks[i].second);
      items[i]->GetRenderWindowInteractor()->Refresh(false);
    }
    // Showing the item again brings its new image and mask into the big view; a negative index
    // means that none was shown.
    if (shown >= 0) items[static_cast<size_t>(shown)]->ShowInBigView();
    RefreshCurrentPage();
  });
}
