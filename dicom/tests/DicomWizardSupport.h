// Shared pieces of the DICOM wizard tests: small generated series, the
// wizard run modally with a script inside its modal loop, and its pages'
// own events.
#pragma once

#include "app/tests/support/WxTestSupport.h"
#include "dicom/tests/StartupLog.h"
#include "itkAddOn/tests/DicomFixtures.h"

#include "dicom/wxVtkDICOMImporter.h"
#include "dicom/wxVtkDICOMImporterPage2.h"

#include <itkCommand.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dicom_wizard_test
{

// Writes count slices of one series: positions 0, 2, 4... along z unless
// given, instance numbers from 1, voxel values from base, and any further
// attributes given.
inline void
WriteSeries(const std::string &folder, const std::string &prefix, const std::string &uid, const std::string &sequence,
            int count, int rows = 8, int columns = 8, int base = 100, std::vector<int> positions = {},
            const std::map<std::pair<uint16_t, uint16_t>, std::string> &extra = {})
{
  for (int i = 0; i < count; ++i)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = uid;
    slice.text[{ 0x0008, 0x0021 }] = "20240102";
    slice.text[{ 0x0008, 0x0020 }] = "20240102";
    slice.text[{ 0x0018, 0x0024 }] = sequence;
    slice.text[{ 0x0008, 0x103E }] = "T2 " + sequence;
    slice.text[{ 0x0010, 0x0010 }] = "DOE^JOHN 1";
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    const int z = positions.empty() ? 2 * i : positions[i];
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(z);
    slice.rows = rows;
    slice.columns = columns;
    slice.pixelBase = base + i;
    for (const auto &attribute : extra)
      slice.text[attribute.first] = attribute.second;
    ASSERT_TRUE(dicom_fixture::WriteSlice(folder + "/" + prefix + std::to_string(i) + ".dcm", slice));
  }
}

// Runs a command on every event of one kind that an ITK object fires.
class Probe : public itk::Command
{
public:
  using Self = Probe;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self)
  std::function<void()> Action;
  void
  Execute(itk::Object *, const itk::EventObject &) override
  {
    if (Action)
      Action();
  }
  void
  Execute(const itk::Object *, const itk::EventObject &) override
  {}
};

inline void
Probing(itk::Object *object, std::function<void()> action)
{
  auto probe = Probe::New();
  probe->Action = std::move(action);
  object->AddObserver(itk::ProgressEvent(), probe);
}

struct WizardDeleter
{
  void
  operator()(wxWizard *wizard) const
  {
    wizard->Destroy();
    lumivex_test::settle();
  }
};
using WizardHolder = std::unique_ptr<wxVtkDICOMImporter, WizardDeleter>;

inline WizardHolder
MakeWizard(wxWindow *parent = nullptr)
{
  return WizardHolder(new wxVtkDICOMImporter(parent, true));
}

// A button event from the button itself, as a click sends it.
inline void
Click(wxWindow *window, int id)
{
  wxWindow *button = window->FindWindow(id);
  ASSERT_NE(button, nullptr) << "no control " << id;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

inline void
Menu(wxWindow *page, int id)
{
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(page);
  page->ProcessWindowEvent(event);
}

// Next (Finish on the last page) as the wizard's own button sends it.
inline void
Forward(wxWizard *wizard)
{
  Click(wizard, wxID_FORWARD);
}

// Runs the wizard modally from page 1; the script runs inside the modal
// loop, and a wizard it leaves open is cancelled.  Returns the return code.
inline int
RunScripted(wxVtkDICOMImporter *wizard, const std::function<void()> &script)
{
  wizard->CallAfter([wizard, script] {
    script();
    if (wizard->IsModal())
      Click(wizard, wxID_CANCEL);
  });
  wizard->RunWizard(wizard->GetFirstPage());
  return wizard->GetReturnCode();
}

// Opens a folder through page 2's Open button and its folder chooser.
inline void
OpenFolder(wxVtkDICOMImporterPage2 *page, const std::string &folder)
{
  lumivex_test::ShownDirDialog chooser;
  wxTEST_DIALOG(Click(page, wxVtkDICOMImporterPage2::ID_Open), lumivex_test::ExpectDir(folder, chooser));
  EXPECT_EQ(chooser.message, "Choose the DICOM directory");
}

inline std::vector<wxTreeItemId>
Branches(wxTreeCtrl *tree)
{
  std::vector<wxTreeItemId> items;
  wxTreeItemIdValue         cookie;
  for (wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie); item.IsOk();
       item = tree->GetNextChild(tree->GetRootItem(), cookie))
    items.push_back(item);
  return items;
}

inline std::vector<wxTreeItemId>
Leaves(wxTreeCtrl *tree, const wxTreeItemId &branch)
{
  std::vector<wxTreeItemId> items;
  wxTreeItemIdValue         cookie;
  for (wxTreeItemId item = tree->GetFirstChild(branch, cookie); item.IsOk(); item = tree->GetNextChild(branch, cookie))
    items.push_back(item);
  return items;
}

inline std::vector<std::string>
VolumeNames(const itk::GDCMImporter *importer)
{
  std::vector<std::string> names;
  for (const auto &volume : importer->GetDICOMVolumeList())
    names.push_back(volume->GetName());
  return names;
}

// The branch whose label starts with the volume name ending in suffix.
inline wxTreeItemId
BranchOf(wxTreeCtrl *tree, const std::string &suffix)
{
  for (const wxTreeItemId &item : Branches(tree))
  {
    const std::string label = tree->GetItemText(item).utf8_string();
    const std::string name = label.substr(0, label.find(' '));
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return item;
  }
  return wxTreeItemId();
}

inline bool
Enabled(wxWindow *page, int id)
{
  return page->FindWindow(id)->IsThisEnabled();
}

} // namespace dicom_wizard_test
