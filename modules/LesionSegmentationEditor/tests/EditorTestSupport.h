// The lesion editor inside a real main frame, as the program runs it: the
// wx application (named "Lumivex", so the editor runs in database mode, with
// HOME a scratch folder), the frame with the module added and shown, small
// images, screenshots of render windows and of the screen.
#pragma once

#include "app/tests/support/WxTestSupport.h"
#include "app/wxMainFrame.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorModule.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vox/Kestrane.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkImageFlip.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>
#include <vtkWindowToImageFilter.h>

#include <wx/choice.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/tglbtn.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace editor_test {

// Settings go to the scratch folder, never to the user's home.
inline const bool homeIsScratch = (::setenv("HOME", LUMIVEX_TEST_TMP_BASE, 1), true);

inline void pump(int milliseconds)
{
  for (int i = 0; i < milliseconds / 5; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
}

inline bool settleUntil(const std::function<bool()>& done, int milliseconds = 3000)
{
  for (int i = 0; i < milliseconds / 5 && !done(); ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
  return done();
}

// The main frame of the program with the editor as its only module.
class EditorFrame
{
public:
  EditorFrame()
  {
    Frame = new wxMainFrame(nullptr, wxID_ANY, "Welcome to Lumivex", wxPoint(0, 0), wxSize(1200, 900));
    Module = static_cast<wxLesionSegmentationEditorModule*>(CreateLesionSegmentationEditorModule(
        Frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Lesion Segmentation Edition"));
    Frame->AddModule(Module);
    Frame->AddQuitItem();
    Frame->SetActiveModule(0);
    Frame->SetSize(1200, 900);
    Frame->Show();
    Module->Activate();
    Editor = Module->GetInteractor();
    pump(100);
  }
  ~EditorFrame()
  {
    if (Frame) Destroy();
  }
  void Destroy()
  {
    Frame->Destroy();
    Frame = nullptr;
    lumivex_test::settle();
    pump(50);
  }

  wxMainFrame* Frame = nullptr;
  wxLesionSegmentationEditorModule* Module = nullptr;
  wxLesionSegmentationEditorInteractor* Editor = nullptr;
};

// An unsigned 16-bit image whose voxels grow along x (so that windows and
// slices show), with a bright block in the middle.
inline std::unique_ptr<vox::Kestrane> makeImage(unsigned nx, unsigned ny, unsigned nz, float vx = 1.0f,
                                                float vy = 1.0f, float vz = 2.0f, unsigned short base = 100)
{
  auto image = std::make_unique<vox::Kestrane>(nx, ny, nz, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, vx, vy, vz);
  auto* voxels = static_cast<unsigned short*>(image->data);
  for (unsigned z = 0; z < nz; ++z)
    for (unsigned y = 0; y < ny; ++y)
      for (unsigned x = 0; x < nx; ++x) {
        const bool block = x > nx / 4 && x < 3 * nx / 4 && y > ny / 4 && y < 3 * ny / 4;
        voxels[(static_cast<size_t>(z) * ny + y) * nx + x] =
            static_cast<unsigned short>(block ? base + 1000 : base + 10 * x);
      }
  return image;
}

// Opens an image page as the open commands do once an image is accepted.
inline bool openImage(wxLesionSegmentationEditorInteractor* editor, vox::Kestrane& image, const wxString& title)
{
  vtkImageData* display = wxLesionSegmentationEditorInteractor::NewDisplayCopy(image);
  const bool accepted = editor->AcceptImage(image, display, title);
  display->Delete();
  return accepted;
}

// Waits until every shown render host has been painted once.
inline bool waitForPaint(const std::vector<wxVTKRenderWindowInteractor*>& windows)
{
  return settleUntil([&] {
    for (auto* window : windows)
      if (window->IsShownOnScreen() && !window->GetBoundHandle()) return false;
    return true;
  });
}

// The render window's last frame.
inline vtkSmartPointer<vtkImageData> screenshot(vtkRenderWindow* window)
{
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->SetInputBufferTypeToRGB();
  grab->Update();
  vtkSmartPointer<vtkImageData> image = grab->GetOutput();
  return image;
}

inline std::array<int, 3> pixel(vtkImageData* image, int x, int y)
{
  auto* rgb = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
  return {rgb[0], rgb[1], rgb[2]};
}

// What the screen shows of a window (X server contents).
inline wxImage grabWindow(wxWindow* window)
{
  const wxRect rect = window->GetScreenRect();
  wxBitmap bitmap(rect.width, rect.height, 24);
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage();
}

// A scratch database in the test's folder, named by the settings store
// before the editor starts.
inline std::string makeDatabase()
{
  namespace fs = std::filesystem;
  const std::string database = (fs::current_path() / "Database").string() + "/";
  fs::remove_all(database);
  fs::create_directories(database);
  wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database));
  wxConfigBase::Get()->Flush();
  return database;
}

// Makes the exam's folder; returns the prefix of its image names.
inline std::string examPrefix(const std::string& database, const std::string& patient, const std::string& date)
{
  std::filesystem::create_directories(database + patient + "/" + date);
  return database + patient + "/" + date + "/" + patient + "_" + date + "_";
}

// A tool's command event, as a click on the tool sends it; `pressed` is
// the state a check tool is left in.
inline void sendTool(wxWindow* window, int id, bool pressed = false)
{
  wxCommandEvent event(wxEVT_TOOL, id);
  event.SetEventObject(window);
  event.SetInt(pressed ? 1 : 0);
  window->ProcessWindowEvent(event);
}

// Presses the thumbnail item as a click does.
inline void pressItem(wxLesionSegmentationEditorInteractor* editor, int index)
{
  wxToggleButton* toggle = editor->GetThumbnail()->GetItem(index)->GetToggle();
  toggle->SetValue(true);
  wxCommandEvent pressed(wxEVT_TOGGLEBUTTON, toggle->GetId());
  pressed.SetEventObject(toggle);
  pressed.SetInt(1);
  toggle->ProcessWindowEvent(pressed);
}

// Chooses the item of the label choice as a click does.
inline void chooseLabel(wxLesionSegmentationEditorInteractor* editor, int item)
{
  wxChoice* choice = editor->GetLabelChoice();
  choice->SetSelection(item);
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetEventObject(choice);
  event.SetInt(item);
  event.SetString(choice->GetString(item));
  choice->ProcessWindowEvent(event);
}

// Answers the reorientation dialog: optionally mirrors right-left first.
struct ShownFlip {
  std::string title;
  int shown = 0;
};
class ExpectFlip : public wxExpectModalBase<wxVtkImageFlip, ExpectFlip>
{
public:
  ExpectFlip(int answer, bool flipRL, ShownFlip& record) : m_Answer(answer), m_FlipRL(flipRL), m_Record(&record)
  {
  }

protected:
  int OnInvoked(wxVtkImageFlip* dialog) const override
  {
    m_Record->title = dialog->GetTitle().utf8_str();
    ++m_Record->shown;
    wxCommandEvent event;
    if (m_FlipRL) dialog->OnFlipRL(event);
    return m_Answer;
  }

private:
  int m_Answer;
  bool m_FlipRL;
  ShownFlip* m_Record;
};

}  // namespace editor_test
