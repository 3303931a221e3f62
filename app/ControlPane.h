// The pane of a module's window that holds its control notebook.
#pragma once

class wxAuiManager;
class wxWindow;

// Docks the pane at the notebook's best width, the width of its widest row,
// so that every control of its pages shows whole; the pane keeps the
// minimum width it was given, down to which the user may still narrow it.
// Call once the notebook holds its pages.
void PlaceControlPaneSash(wxAuiManager& manager, wxWindow* notebook);
