#include "app/ControlPane.h"

#include <wx/aui/framemanager.h>

#include <algorithm>

void PlaceControlPaneSash(wxAuiManager& manager, wxWindow* notebook)
{
  wxAuiPaneInfo& pane = manager.GetPane(notebook);
  if (!pane.IsOk()) return;
  const wxSize minimum = pane.min_size;
  const int width = std::max(minimum.x, notebook->GetBestSize().x);
  // A dock keeps the width it was laid out at: a minimum of the best width
  // widens it once, and the pane's own minimum then applies again.
  pane.BestSize(width, -1).MinSize(width, minimum.y);
  manager.Update();
  pane.MinSize(minimum);
  manager.Update();
}
