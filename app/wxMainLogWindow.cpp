#include "app/wxMainLogWindow.h"

#include <wx/aui/auibook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <iostream>

namespace {

wxPanel* makePage(wxAuiNotebook* notebook, wxTextCtrl*& text)
{
  auto* panel = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
  text = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                        wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text, 1, wxEXPAND, 0);
  panel->SetSizer(sizer);
  return panel;
}

}  // namespace

wxMainLogWindow::wxMainLogWindow(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxPoint(0, 0), wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
  m_Notebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS);
  m_OutputPanel = makePage(m_Notebook, m_OutputText);
  m_ErrorPanel = makePage(m_Notebook, m_ErrorText);
  m_OutputRedirector = std::make_unique<wxStreamToTextRedirector>(m_OutputText, &std::cout);
  m_ErrorRedirector = std::make_unique<wxStreamToTextRedirector>(m_ErrorText, &std::cerr);

  m_Notebook->AddPage(m_OutputPanel, "std::cout", false);
  m_Notebook->AddPage(m_ErrorPanel, "std::cerr", false);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_Notebook, 1, wxEXPAND, 0);
  SetSizer(sizer);
  SetSize(500, 300);
  Layout();
}

wxMainLogWindow::~wxMainLogWindow()
{
  // Each redirector gives its stream back the buffer it had before.
  m_OutputRedirector.reset();
  m_ErrorRedirector.reset();
}
