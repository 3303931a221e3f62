#include "app/wxLumivexApp.h"

#include "app/CommandLineParser.h"
#include "app/DatabasePaths.h"
#include "app/LumivexLogo.h"
#include "app/SharedDialogs.h"
#include "app/wxMainFrame.h"
#include "app/wxModuleBase.h"
#include "vox/imagefile/SetCommit.h"

#include <wx/config.h>
#include <wx/splash.h>

#include <clocale>
#include <iostream>
#include <memory>

const char* const wxLumivexApp::ApplicationName = "Lumivex";
const char* const wxLumivexApp::VendorName = "TAVRO - Velsor";

namespace {

const char* const Credits =
    "Project management:\n"
    "- The Lumivex developers, project lead, example.org\n"
    "Scientific direction:\n"
    "- The Lumivex developers, neuroimaging research, example.org\n"
    "External Collaborators:\n"
    "- The Lumivex developers, clinical evaluation, example.org\n"
    "This program comes with ABSOLUTELY NO WARRANTY; see the file LICENSE for details.";

const char* Developers[] = {"Lumivex developer (shell and database)", "Lumivex developer (DICOM)",
                                  "Lumivex developer (segmentation)", "Lumivex developer (views)"};

// Module classes join the program by filling their row's factory
// (SetStartupModuleFactory, called by the program before start-up, possibly
// from another file's static initialisation: hence a table made on first
// use).
std::vector<StartupModule>& startupTable()
{
  static std::vector<StartupModule> table = {
      {"wxLesionSegmentationEditorModule", "Lesion Segmentation Edition", nullptr},
      {"wxLesionSegmentationComparisonModule", "Image or Segmentation Comparison", nullptr},
      {"wxAutomaticLesionsSegmentorModule", "Automatic Lesion Segmentation", nullptr},
      {"wxBrainAtrophyEvaluatorModule", "Brain Atrophy Evaluation", nullptr},
  };
  return table;
}

wxModuleBase* createModule(const StartupModule& row, wxMainFrame* frame)
{
  if (!row.Create) return nullptr;
  return row.Create(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                    wxString::FromUTF8(row.Title));
}

// The frame owns a module it holds; one it refuses (and reports) is deleted.
void addModule(wxMainFrame* frame, wxModuleBase* module)
{
  frame->AddModule(module);
  const std::vector<wxModuleBase*>& held = frame->GetModules();
  if (module && (held.empty() || held.back() != module)) delete module;
}

void showSplash(wxMainFrame* frame)
{
  new wxSplashScreen(GetLumivexLogo(), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, 4000, frame, wxID_ANY,
                     wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER | wxSTAY_ON_TOP);
  // Let it paint before the modules are built.
  wxTheApp->Yield(true);
}

// Hands a module its command line: the program name, then the arguments
// from the fourth on (the first two are taken as the option and the name).
int forwardCommandLine(wxModuleBase& module, const std::vector<std::string>& arguments)
{
  std::vector<std::string> forwarded{arguments[0]};
  forwarded.insert(forwarded.end(), arguments.begin() + 3, arguments.end());
  std::vector<char*> list;
  for (std::string& argument : forwarded) list.push_back(argument.data());
  list.push_back(nullptr);
  return module.ProcessCommandLine(static_cast<int>(forwarded.size()), list.data());
}

}  // namespace

const std::vector<StartupModule>& GetStartupModules()
{
  return startupTable();
}

bool SetStartupModuleFactory(const std::string& className, StartupModuleFactory factory)
{
  for (StartupModule& row : startupTable())
    if (className == row.ClassName) {
      row.Create = factory;
      return true;
    }
  return false;
}

const StartupModule* FindCommandLineModule(const std::string& name)
{
  if (name == "LesionSegmentationEditor" || name == "LSE") return &startupTable()[0];
  if (name == "LesionSegmentationComparator" || name == "LSC") return &startupTable()[1];
  return nullptr;
}

void OpenLumivexSettings()
{
  wxConfigBase* config = wxConfigBase::Get();
  config->SetRecordDefaults(true);
  // Every module reads these two; reading them here writes their defaults on
  // a first run and leaves values already stored (or edited by hand) alone.
  const DatabasePaths defaults;
  config->Read("/LumivexGlobal/DatabasePath", wxString::FromUTF8(defaults.GetDatabasePath()));
  config->Read("/LumivexGlobal/NeededFilesPath", wxString::FromUTF8(defaults.GetNeededFilesPath()));
  config->Flush();
}

void CloseLumivexSettings()
{
  delete wxConfigBase::Set(nullptr);
}

void wxLumivexApp::Usage(const std::string& program, std::ostream& out)
{
  out << program << " usage: " << std::endl;
  out << program << " -mod [--module]" << std::endl;
  out << "Currently supported module: " << std::endl;
  out << "LesionSegmentationEditor (or LSE)" << std::endl;
  out << "LesionSegmentationComparator (or LSC)" << std::endl;
  out << "Type: '" << program << " -mod [module name] --help' for a list of commands." << std::endl;
}

std::string wxLumivexApp::ParseCommandLine(const std::vector<std::string>& arguments, std::ostream& out)
{
  const std::string program = arguments.empty() ? std::string() : arguments[0];
  CommandLineParser parser(arguments);
  if (!parser.search({"-mod", "--module"})) {
    Usage(program, out);
    return std::string();
  }
  const std::string name = parser.next("none");
  if (name == "none") Usage(program, out);
  return name;
}

wxMainFrame* wxLumivexApp::Start(const std::vector<std::string>& arguments)
{
  // What a crash left in the database (a commit cut short, temporaries of
  // an ended process) is settled before anything reads it; what could not
  // be settled is shown once the main window is there, or written on the
  // standard error stream when the program ends without one.
  const std::string unsettled = imagefile::SettleDatabase(
      std::string(wxConfigBase::Get()->Read("/LumivexGlobal/DatabasePath", wxString()).utf8_str()));
  const auto endWithoutWindow = [&unsettled](wxMainFrame* frame) -> wxMainFrame* {
    std::cerr << unsettled << std::flush;
    frame->Destroy();
    return nullptr;
  };
  auto* frame = new wxMainFrame(nullptr, wxID_ANY, "Welcome to Lumivex");
  if (arguments.size() <= 1) {
    frame->SetCredits(Credits);
    frame->GetAbout().SetVersion(1, 8, 0);
    frame->GetAbout().SetDevelopers(wxArrayString(std::size(Developers), Developers));
    showSplash(frame);
    std::vector<wxModuleBase*> modules;
    for (const StartupModule& row : startupTable())
      if (row.Create) modules.push_back(createModule(row, frame));
    for (wxModuleBase* module : modules) addModule(frame, module);
    frame->AddQuitItem();
    frame->SetActiveModule(0);
  } else {
    const std::string name = ParseCommandLine(arguments, std::cout);
    if (name.empty()) return endWithoutWindow(frame);
    const StartupModule* row = FindCommandLineModule(name);
    if (!row) {
      std::cerr << "Error: Wrong module: " << name << std::endl;
      Usage(arguments[0], std::cout);
      return endWithoutWindow(frame);
    }
    std::unique_ptr<wxModuleBase> module(createModule(*row, frame));
    if (arguments.size() >= 4) {
      // A module whose class is not part of the program answers as the
      // module base does.
      wxModuleBase base;
      if (forwardCommandLine(module ? *module : base, arguments) == -1) {
        module.reset();
        return endWithoutWindow(frame);
      }
    }
    addModule(frame, module.release());
    frame->AddQuitItem();
    frame->SetActiveModule(0);
  }

  frame->CreateLogWindow();
  wxTheApp->SetTopWindow(frame);
  wxModuleBase* active = frame->GetCurrentModule();
  // Without a module the frame keeps the size it was built with.
  if (active) frame->SetSize(active->GetDefaultSize());
  frame->Show();
  if (active) active->Activate();
  ShowUnsettledFiles(frame, unsettled);
  return frame;
}

bool wxLumivexApp::OnInit()
{
  // After GTK's own locale set-up: every text file is read and written in C.
  std::setlocale(LC_ALL, "C");
  SetAppName(ApplicationName);
  SetVendorName(VendorName);
  OpenLumivexSettings();
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i].utf8_str());
  if (!Start(arguments)) {
    // wx skips OnExit, which would delete (and so write) the settings.
    CloseLumivexSettings();
    return false;
  }
  return true;
}
