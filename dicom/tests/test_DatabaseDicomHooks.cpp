// What the database import takes from the DICOM wizard: the attributes of
// the volume that produced each image, also when a volume failed to build.
#include "dicom/tests/DicomWizardSupport.h"

#include "dicom/DatabaseDicomHooks.h"

#include <cstdio>

using namespace dicom_wizard_test;

namespace
{

// Drives the wizard run by the hook: Next, scan, then the script, Finish.
class DriveWizard : public wxExpectModalBase<wxVtkDICOMImporter, DriveWizard>
{
public:
  // With finish false the script still scans and refreshes, but reports a cancel where it would
  // have pressed Finish.
  DriveWizard(std::string folder, std::function<void(wxVtkDICOMImporter *)> beforeFinish, bool finish = true)
    : m_Folder(std::move(folder))
    , m_BeforeFinish(std::move(beforeFinish))
    , m_Finish(finish)
  {}

protected:
  // wxTEST_DIALOG calls this in place of the wizard's modal loop, and the returned value becomes
  // the result of that modal run.
  int
  OnInvoked(wxVtkDICOMImporter *wizard) const override
  {
    Forward(wizard);
    // The folder goes straight to the importer, past page 2's folder chooser. The page is
    // therefore not told of the scan, and its tree has to be refreshed by hand before Finish.
    wizard->GetImporter()->SetInputDirectory(m_Folder);
    wizard->GetImporter()->Scan();
    wizard->GetSecondPage()->RefreshTree();
    if (m_BeforeFinish)
      m_BeforeFinish(wizard);
    if (!m_Finish)
      return wxID_CANCEL;
    Forward(wizard);
    return wizard->GetReturnCode();
  }

private:
  std::string                                m_Folder;
  std::function<void(wxVtkDICOMImporter *)> m_BeforeFinish;
  bool                                       m_Finish;
};

} // namespace

TEST(DatabaseDicomHooks, AttributesComeFromTheVolumeThatBuiltTheImage)
{
  const std::string folder = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/three");
  // Patient name and study date are the same in all three series; the sequence letter, which also
  // ends up in the description, tells them apart.
  WriteSeries(folder, "a", "1.2.826.0.5.1", "A", 2);
  WriteSeries(folder, "b", "1.2.826.0.5.2", "B", 2);
  WriteSeries(folder, "c", "1.2.826.0.5.3", "C", 2);
  std::vector<DicomImportedImage> images;
  bool                            imported = false;
  // B's files change under the wizard: the box after Finish names it.
  wxTEST_DIALOG(imported = lumivex::ImportDicomImages(nullptr, images),
                DriveWizard(folder, [&](wxVtkDICOMImporter *) { std::remove((folder + "/b1.dcm").c_str()); }),
                wxExpectModal<wxMessageDialog>(wxID_OK));
  ASSERT_TRUE(imported);
  // B has lost one of its two files and does not build. The outputs are then 0 = A and 1 = C,
  // against the volumes A, B, C.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NE(images[0].name.find("_A"), std::string::npos);
  EXPECT_NE(images[1].name.find("_C"), std::string::npos);
  // This check catches a lookup by position: output 1 would take volume 1's "T2 B" instead of "T2
  // C".
  EXPECT_EQ(images[1].seriesDescription, "T2 C");
  EXPECT_EQ(images[1].patientName, "DOE^JOHN 1");
  EXPECT_EQ(images[1].studyDate, "20240102");
  // Each trace line begins with the tag's index, so the test searches for the rest of the line
  // instead of comparing the whole text.
  EXPECT_NE(images[1].trace.find("Name : DOE^JOHN 1\n"), std::string::npos) << images[1].trace;
  EXPECT_NE(images[1].trace.find("Type : T2 C\n"), std::string::npos) << images[1].trace;
  ASSERT_TRUE(images[1].image);
  EXPECT_EQ(images[1].image->GetLargestPossibleRegion().GetSize()[2], 2u);
}

TEST(DatabaseDicomHooks, CancelledOrEmptyWizardImportsNothing)
{
  // Two complete series are on disk, so the first empty result below is due to the cancel and not
  // to an empty folder.
  const std::string folder = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/one");
  WriteSeries(folder, "a", "1.2.826.0.6.1", "A", 2);
  WriteSeries(folder, "n", "1.2.826.0.6.2", "N", 2);
  std::vector<DicomImportedImage> images;
  // Starts as true so that the false checked below must have come from the call.
  bool                            imported = true;
  wxTEST_DIALOG(imported = lumivex::ImportDicomImages(nullptr, images), DriveWizard(folder, {}, false));
  EXPECT_FALSE(imported);
  EXPECT_TRUE(images.empty());
  // Finished with every volume removed.
  wxTEST_DIALOG(imported = lumivex::ImportDicomImages(nullptr, images),
                DriveWizard(folder, [](wxVtkDICOMImporter *wizard) { wizard->GetImporter()->ClearVolumes(); }));
  EXPECT_FALSE(imported);
  EXPECT_TRUE(images.empty());
  // Installing fills both of the panel's hooks.
  lumivex::InstallDatabaseDicomHooks();
  EXPECT_TRUE(GetDatabaseDicomHooks().importImages);
  EXPECT_TRUE(GetDatabaseDicomHooks().exportImage);
}
