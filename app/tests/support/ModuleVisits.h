// A module that only takes its turn in the main frame, and the visits
// elsewhere after which a module fills its lists again.
#pragma once

#include "app/tests/support/WxTestSupport.h"

#include "app/wxMainFrame.h"
#include "app/wxModuleBase.h"

#include <wx/aui/auibook.h>
#include <wx/panel.h>

#include <functional>
#include <vector>

namespace lumivex_test {

class OtherModule : public wxModuleBase
{
public:
  explicit OtherModule(wxWindow* parent)
  {
    m_Window = new wxPanel(parent);
    m_Window->Hide();
    m_Title = m_Name = "Other";
  }
};

struct Visit {
  const char* how;
  std::function<void()> go;
};

// For the module at index 0 of the frame, another at index 1: its
// "Database" page shown and then its "Processing" page again, and the other
// module shown and then this one again.
inline std::vector<Visit> visitsElsewhere(wxMainFrame* frame, wxAuiNotebook* controlPages)
{
  return {{"the Database page shown",
           [=] {
             controlPages->SetSelection(0);
             controlPages->SetSelection(1);
             settle();
           }},
          {"another module shown", [=] {
             frame->SelectModule(1);
             frame->SelectModule(0);
             settle();
           }}};
}

}  // namespace lumivex_test
