// A library whose "CreateModule" makes no module.
#include "app/wxModuleBase.h"

extern "C" __attribute__((visibility("default"))) wxModuleBase* CreateModule(wxWindow*, wxWindowID, const wxPoint&,
                                                                              const wxSize&, long)
{
  return nullptr;
}
