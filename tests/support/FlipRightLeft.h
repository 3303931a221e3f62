// Test support: answers the flip dialog that Rotate opens with a right-left
// flip, then OK (for wxTEST_DIALOG).
#ifndef LUMIVEX_TESTS_SUPPORT_FLIPRIGHTLEFT_H
#define LUMIVEX_TESTS_SUPPORT_FLIPRIGHTLEFT_H

#include "wxVtk/wxVtkImageFlip.h"

#include <wx/testing.h>

namespace lumivex_test {

class FlipRightLeft : public wxExpectModalBase<wxVtkImageFlip, FlipRightLeft>
{
protected:
  int OnInvoked(wxVtkImageFlip* dialog) const override
  {
    wxCommandEvent event;
    dialog->OnFlipRL(event);
    return wxID_OK;
  }
};

}  // namespace lumivex_test

#endif
