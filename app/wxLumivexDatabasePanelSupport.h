// What the database panel's two source files share: the handlers' report
// of a failure and the one-use dialogs.  Not for other callers.
#pragma once

#include "app/SharedDialogs.h"
#include "vox/Exception.h"

#include <itkMacro.h>

#include <wx/window.h>

#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

namespace lumivex::databasepanel {

// A window made for one use, destroyed on every way out.
template <typename T>
struct DestroyWindow {
  void operator()(T* window) const { window->Destroy(); }
};
template <typename T>
using OneUse = std::unique_ptr<T, DestroyWindow<T>>;

// What the panel says when a handler's work fails, for RunGuarded: the
// image library's, ITK's and VTK's failures (the dataset classes throw VTK
// error codes) become one error box in the panel's own words.
inline std::function<void(const std::exception_ptr&)> ReportFailureIn(wxWindow* parent)
{
  return [parent](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const vox::Exception& e) {
      std::ostringstream text;
      e.print(text);
      std::cerr << text.str() << std::endl;
      ShowErrorMessage(parent, wxString::FromUTF8(text.str()));
    } catch (const itk::ExceptionObject& e) {
      std::cerr << e.GetDescription() << std::endl;
      ShowErrorMessage(parent, wxString::FromUTF8(e.GetDescription()));
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      ShowErrorMessage(parent, wxString::FromUTF8(e.what()));
    } catch (int code) {
      std::cerr << "Error code " << code << std::endl;
      ShowErrorMessage(parent, ReadErrorMessage);
    } catch (...) {
      ShowErrorMessage(parent, "Unknown error.");
    }
  };
}

}  // namespace lumivex::databasepanel
