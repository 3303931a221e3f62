// The program's application object and its start-up: the main frame, the
// modules (all of them, or the one chosen by "-mod"), the settings store and
// the usage text.
#pragma once

#include <wx/app.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <ostream>
#include <string>
#include <vector>

class wxMainFrame;
class wxModuleBase;
class wxWindow;

// Makes one module: parent, identifier, position, size, style and title.
using StartupModuleFactory = wxModuleBase* (*)(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                               const wxSize& size, long style, const wxString& title);

// One row of the start-up table.  "Create" stays null until the module's
// class is part of the program; start-up skips such a row.
struct StartupModule {
  const char* ClassName;
  const char* Title;
  StartupModuleFactory Create;
};

// The four modules in start-up order: edition, comparison, automatic
// segmentation, atrophy.
const std::vector<StartupModule>& GetStartupModules();
// Fills the factory of the row of that class name; false for a name the
// table does not hold.  The program calls it for every module it links.
bool SetStartupModuleFactory(const std::string& className, StartupModuleFactory factory);
// The row a command-line module name selects (exact, case-sensitive), or
// nullptr for a name no module answers to.
const StartupModule* FindCommandLineModule(const std::string& name);

// The settings store: "Lumivex" under the user's home folder, recording the
// defaults of every key read while absent.  Reads the two global folders so
// that a first run writes them.
void OpenLumivexSettings();
// Writes the settings store (through a temporary file and a rename) and
// deletes it.
void CloseLumivexSettings();

class wxLumivexApp : public wxApp
{
public:
  bool OnInit() override;

  // Steps after the application names and the settings store: settles the
  // database the store names, builds the frame and the modules, and shows
  // what could not be settled in a box over the frame; nullptr when the
  // program is to end at once (the frame is then already destroyed, and what
  // could not be settled is written on the standard error stream).
  static wxMainFrame* Start(const std::vector<std::string>& arguments);

  // The name after "-mod" or "--module": empty when neither is present,
  // "none" when it has no value; prints the usage text in both cases.
  static std::string ParseCommandLine(const std::vector<std::string>& arguments, std::ostream& out);
  static void Usage(const std::string& program, std::ostream& out);

  static const char* const ApplicationName;
  static const char* const VendorName;
};

