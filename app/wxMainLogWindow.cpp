#include "app/wxMainLogWindow.h"

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MaxKeptBytes = wxMainLogWindow::MaxKeptCharacters;
// Appends made as the text arrives, between two idle events.
constexpr int DirectAppends = 256;
// Past them, what arrives is appended in one piece at most this often: the
// control lays out each piece, at a cost that grows with its length.
constexpr Clock::duration PieceInterval = std::chrono::milliseconds(1000);
// The text control lays a line out as one paragraph, at a cost that grows
// much faster than its length (a line of 20,000 characters took over a
// minute): longer lines go on in lines of this many characters.
constexpr std::size_t MaxLineCharacters = wxMainLogWindow::MaxLineCharacters;

// The start of the last MaxKeptBytes bytes of text, moved on to the start of
// a line when there is one.
std::size_t keptStart(const std::string& text)
{
  if (text.size() <= MaxKeptBytes) return 0;
  const std::size_t from = text.size() - MaxKeptBytes;
  const std::size_t line = text.find('\n', from);
  return line == std::string::npos ? from : line + 1;
}

// The length of text without the UTF-8 sequence that its last bytes begin
// and do not complete.
std::size_t completeUtf8(const std::string& text)
{
  std::size_t at = text.size();
  for (int back = 0; back < 3 && at > 0; ++back) {
    const unsigned char byte = static_cast<unsigned char>(text[at - 1]);
    if ((byte & 0xC0) == 0x80) {  // a continuation byte: look further back
      --at;
      continue;
    }
    if (byte >= 0xC0) {
      const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return text.size() - (at - 1) < needed ? at - 1 : text.size();
    }
    break;
  }
  return text.size();
}

// The text with a line feed put in wherever a line would pass
// MaxLineCharacters characters (UTF-8 sequences are kept whole); `column`
// counts the characters of the last line so far, across pieces.
std::string wrapLongLines(const std::string& text, std::size_t& column)
{
  std::string wrapped;
  wrapped.reserve(text.size() + text.size() / MaxLineCharacters);
  for (char c : text) {
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    if (c == '\n') {
      column = 0;
    } else if (!continuation) {
      if (column == MaxLineCharacters) {
        wrapped += '\n';
        column = 0;
      }
      ++column;
    }
    wrapped += c;
  }
  return wrapped;
}

}  // namespace

// Makes a stream object write into a text control while it lives, and gives
// the stream its own buffer back when destroyed.  Text from another thread
// waits for the GUI thread's next idle event.
class wxMainLogWindow::Redirector : public std::streambuf
{
public:
  Redirector(wxTextCtrl* text, std::ostream& stream) : m_Text(text), m_Stream(stream), m_Old(stream.rdbuf(this)) {}
  ~Redirector() override { m_Stream.rdbuf(m_Old); }
  Redirector(const Redirector&) = delete;
  Redirector& operator=(const Redirector&) = delete;

  // At an idle event or the window's timer: appends what waits when its
  // time has come.  Returns how long to wait before calling again, zero
  // when nothing waits.
  Clock::duration Idle()
  {
    if (Waiting()) {
      const Clock::time_point now = Clock::now();
      if (now < m_LastPiece + PieceInterval) return m_LastPiece + PieceInterval - now;
      Flush();
      m_LastPiece = now;
    }
    if (!Waiting()) m_Direct = 0;  // the next writes go straight in again
    return Clock::duration::zero();
  }

protected:
  int_type overflow(int_type c) override
  {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char one = traits_type::to_char_type(c);
      Put(&one, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    if (n > 0) Put(s, static_cast<std::size_t>(n));
    return n;
  }

private:
  bool Waiting()
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_Pending.empty();
  }

  void Put(const char* s, std::size_t n)
  {
    bool alone = false, wake = false;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      alone = m_Pending.empty();
      m_Pending.append(s, n);
      // Only the last MaxKeptBytes can be shown: drop the rest now and then.
      if (m_Pending.size() > 2 * MaxKeptBytes) m_Pending.erase(0, keptStart(m_Pending));
      wake = !m_WakeAsked;
      m_WakeAsked = true;
    }
    // The thread first: the counters below belong to the GUI thread.
    if (wxThread::IsMain() && alone && m_Direct < DirectAppends && !m_Flushing) {
      ++m_Direct;
      Flush();
    } else if (wake) {
      wxWakeUpIdle();
    }
  }

  // Appends what waits, in one piece, and cuts the control's text to its
  // last MaxKeptCharacters, at a line start; GUI thread only.
  void Flush()
  {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      const std::size_t complete = completeUtf8(m_Pending);
      text = m_Pending.substr(0, complete);
      m_Pending.erase(0, complete);
      m_WakeAsked = !m_Pending.empty();
    }
    if (text.empty()) return;
    // What the control itself prints meanwhile waits for the next piece.
    m_Flushing = true;
    text = wrapLongLines(text, m_Column);
    text.erase(0, keptStart(text));
    wxString piece = wxString::FromUTF8(text.data(), text.size());
    if (piece.empty()) piece = wxString::From8BitData(text.data(), text.size());
    m_Text->AppendText(piece);
    const long last = m_Text->GetLastPosition();
    if (last > MaxKeptCharacters) {
      long cut = last - MaxKeptCharacters, column = 0, line = 0;
      if (m_Text->PositionToXY(cut, &column, &line) && column > 0) {
        const long next = m_Text->XYToPosition(0, line + 1);
        if (next > 0) cut = next;
      }
      m_Text->Remove(0, cut);
    }
    m_Flushing = false;
  }

  wxTextCtrl* m_Text;
  std::ostream& m_Stream;
  std::streambuf* m_Old;
  std::mutex m_Mutex;
  std::string m_Pending;     // guarded by m_Mutex
  bool m_WakeAsked = false;  // guarded by m_Mutex
  // GUI thread only:
  int m_Direct = 0;
  bool m_Flushing = false;
  std::size_t m_Column = 0;  // characters of the control's last line
  Clock::time_point m_LastPiece;
};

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
    , m_Timer(this)
{
  m_Notebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS);
  m_OutputPanel = makePage(m_Notebook, m_OutputText);
  m_ErrorPanel = makePage(m_Notebook, m_ErrorText);
  m_OutputRedirector = std::make_unique<Redirector>(m_OutputText, std::cout);
  m_ErrorRedirector = std::make_unique<Redirector>(m_ErrorText, std::cerr);
  // The application's idle events come also while this window is hidden.
  if (wxTheApp) wxTheApp->Bind(wxEVT_IDLE, &wxMainLogWindow::OnIdle, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AppendWaitingText(); });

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
  if (wxTheApp) wxTheApp->Unbind(wxEVT_IDLE, &wxMainLogWindow::OnIdle, this);
  m_Timer.Stop();
  // Each redirector gives its stream back the buffer it had before.
  m_OutputRedirector.reset();
  m_ErrorRedirector.reset();
}

void wxMainLogWindow::OnIdle(wxIdleEvent& event)
{
  AppendWaitingText();
  event.Skip();
}

void wxMainLogWindow::AppendWaitingText()
{
  const auto wait = std::max(m_OutputRedirector->Idle(), m_ErrorRedirector->Idle());
  if (wait > wait.zero() && !m_Timer.IsRunning())
    m_Timer.StartOnce(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
}
