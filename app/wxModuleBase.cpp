/*
 * Supplies the defaults a module inherits: its sizes and a command line that is turned down.
 */
#include "app/wxModuleBase.h"

#include <iostream>

wxSize wxModuleBase::GetDefaultSize()
{
  return wxSize(1024, 768);
}

int wxModuleBase::ProcessCommandLine(int, char**)
{
  std::cout << "No command line implemented yet for this module." << std::endl;
  return -1;
}

wxSize wxModuleBase::GetWindowDefaultSize()
{
  // The qualified call bypasses overrides, so a GetDefaultSize that calls this method cannot
  // recurse.
  if (!m_Window) return wxModuleBase::GetDefaultSize();
  const int width = m_Window->GetBestSize().GetWidth();
  // A width of 1000 gives a height of 750.
  return wxSize(width, static_cast<int>(width * 3 * 0.25));
}
