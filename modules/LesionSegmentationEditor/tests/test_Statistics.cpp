// The statistics dialog inside the running editor: its boxes, texts and
// label colours as the screen shows them, the columns of its layout, and
// "Print" through GTK's print dialog onto its "Print to File" printer, the
// PDF read back with poppler's tools.
#include "modules/LesionSegmentationEditor/tests/EditorTestSupport.h"

#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorStatistics.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include <vtkLookupTable.h>

#include <wx/button.h>
#include <wx/cmndata.h>
#include <wx/dcps.h>
#include <wx/gtk/print.h>
#include <wx/imagpng.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

// The few GTK calls the tests make (GTK's headers are not installed here;
// the test links libgtk-3 itself).  Widgets and dialogs are passed as the
// windows they are here: one opaque pointer type.
extern "C" {
typedef struct _GtkWindow GtkWindow;
void gtk_dialog_response(GtkWindow* dialog, int response);
void gtk_print_settings_set(GtkPrintSettings* settings, const char* key, const char* value);
GtkWindow* gtk_grab_get_current(void);
GtkWindow* gtk_widget_get_toplevel(GtkWindow* widget);
const char* gtk_window_get_title(GtkWindow* window);
int gtk_widget_get_visible(GtkWindow* widget);
void gtk_window_present(GtkWindow* window);
void gtk_window_get_position(GtkWindow* window, int* x, int* y);
void gtk_window_get_size(GtkWindow* window, int* width, int* height);
}

namespace {

// GTK loads its "file" and "cups" print backends for every print.  With no
// print server and no D-Bus system bus here, the cups backend never says
// its printer list is complete, and a print without its dialog waits for it
// for ever (GTK's dialog-less printer search also skips virtual printers
// such as "Print to File", so that route cannot print to a file at all).
// The tests' GTK therefore reads a settings.ini of their own that keeps the
// "file" backend only: GTK's print dialog then lists "Print to File" alone.
// Written before GTK starts (the application starts in main).
const bool fileBackendOnly = [] {
  const std::filesystem::path config = std::filesystem::path(LUMIVEX_TEST_TMP_BASE) / "xdg-config";
  std::filesystem::create_directories(config / "gtk-3.0");
  std::ofstream(config / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-print-backends = file\n";
  return ::setenv("XDG_CONFIG_HOME", config.c_str(), 1) == 0;
}();

using editor_test::EditorFrame;

class StatisticsTest : public ::testing::Test {
protected:
  void SetUp() override { frame = std::make_unique<EditorFrame>(); }
  wxLesionSegmentationEditorStatistics* makeDialog(const std::vector<int>& list)
  {
    auto* dialog = new wxLesionSegmentationEditorStatistics(frame->Editor, wxID_ANY, "Lesions Statistics: P1_D_FST2");
    dialog->SetLUT(frame->Editor->GetThumbnail()->GetBigView()->GetLUT());
    dialog->SetResults(list);
    dialog->Show();
    editor_test::settleUntil([&] { return dialog->IsShownOnScreen(); });
    editor_test::pump(200);
    return dialog;
  }
  // The colour the screen shows in the corner of box i's coloured panel.
  // (The screen may take a moment to show a new dialog: wait up to 2 s
  // for the expected colour.)
  wxColour shownColour(wxLesionSegmentationEditorStatistics* dialog, size_t i, const wxColour& expected)
  {
    wxColour shown;
    for (int attempt = 0; attempt < 40; ++attempt) {
      dialog->Raise();
      wxImage shot = editor_test::grabWindow(dialog->GetColourPanels()[i]);
      shown = wxColour(shot.GetRed(1, 1), shot.GetGreen(1, 1), shot.GetBlue(1, 1));
      if (shown == expected) break;
      editor_test::pump(50);
    }
    return shown;
  }
  std::unique_ptr<EditorFrame> frame;
};

std::vector<size_t> columnSizes(wxLesionSegmentationEditorStatistics* dialog)
{
  std::vector<size_t> sizes;
  for (const auto& column : dialog->GetColumns()) sizes.push_back(column.size());
  return sizes;
}

TEST_F(StatisticsTest, BoxesShowEachLabelOnItsColour)
{
  auto* dialog = makeDialog({2, 2, 3, 150, 1, 42});
  ASSERT_EQ(2u, dialog->GetBoxes().size());
  EXPECT_EQ("Label 1", dialog->GetBoxes()[0]->GetLabel());
  EXPECT_EQ("\nNumber of Lesions: 3\n\nVolume: 150 mm3\n", dialog->GetTexts()[0]->GetLabel());
  EXPECT_EQ("Label 2", dialog->GetBoxes()[1]->GetLabel());
  EXPECT_EQ("\nNumber of Lesions: 1\n\nVolume: 42 mm3\n", dialog->GetTexts()[1]->GetLabel());
  EXPECT_EQ("groupBox", dialog->GetBoxes()[0]->GetName());
  EXPECT_EQ("staticText", dialog->GetTexts()[0]->GetName());
  EXPECT_EQ((std::vector<size_t>{2}), columnSizes(dialog));
  EXPECT_EQ(wxColour(255, 0, 0), shownColour(dialog, 0, wxColour(255, 0, 0)));
  EXPECT_EQ(wxColour(0, 255, 0), shownColour(dialog, 1, wxColour(0, 255, 0)));
  // The second box sits below the first, in one column, above "Print".
  EXPECT_GT(dialog->GetBoxes()[1]->GetScreenRect().y, dialog->GetBoxes()[0]->GetScreenRect().GetBottom());
  EXPECT_GT(dialog->GetPrintButton()->GetScreenRect().y, dialog->GetColourPanels()[1]->GetScreenRect().GetBottom());
  EXPECT_EQ((std::vector<int>{2, 2, 3, 150, 1, 42}), dialog->GetStatistics());
  dialog->Close();
}

TEST_F(StatisticsTest, EmptyTooShortAndTooManyLabels)
{
  struct Row {
    const char* name;
    std::vector<int> list;
    size_t boxes;
    std::vector<size_t> columns;
    const char* firstText;
  };
  std::vector<int> thirteen{13, 2};
  for (int c = 1; c <= 13; ++c) {
    thirteen.push_back(c);
    thirteen.push_back(10 * c);
  }
  const Row rows[] = {
      {"no label", {0, 0}, 1, {1}, "Error: No label in the mask"},
      {"too short", {2, 2, 3, 150}, 0, {}, nullptr},
      {"one value", {4}, 0, {}, nullptr},
      {"five labels", {5, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 5, {3, 2}, "\nNumber of Lesions: 1\n\nVolume: 1 mm3\n"},
      {"thirteen labels", thirteen, 13, {3, 3, 3, 3, 1},
       "Warning: Image label are \n bigger than 12. Please apply \n a threshold on your \n segmentation first. "
       "Statistics\n     will be computed only\n for labels between 0 and 12."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* dialog = makeDialog(row.list);
    EXPECT_EQ(row.boxes, dialog->GetBoxes().size());
    EXPECT_EQ(row.columns, columnSizes(dialog));
    if (row.firstText) {
      ASSERT_FALSE(dialog->GetTexts().empty());
      EXPECT_EQ(row.firstText, dialog->GetTexts()[0]->GetLabel());
    }
    if (row.list.size() < 2) {
      EXPECT_TRUE(dialog->GetStatistics().empty());
    }
    if (row.list == std::vector<int>{0, 0}) {
      EXPECT_EQ("", dialog->GetBoxes()[0]->GetLabel());
      EXPECT_EQ(wxColour(255, 0, 0), dialog->GetColourPanels()[0]->GetBackgroundColour());
    }
    if (row.boxes == 13) {
      EXPECT_EQ(wxColour(255, 0, 0), dialog->GetColourPanels()[0]->GetBackgroundColour()) << "the warning is red";
      EXPECT_EQ("Label 12", dialog->GetBoxes()[12]->GetLabel());
      EXPECT_EQ(wxColour(0, 0, 255), dialog->GetColourPanels()[3]->GetBackgroundColour()) << "label 3 blue";
    }
    dialog->Close();
    lumivex_test::settle();
  }
}

TEST_F(StatisticsTest, NoLabelShowsOneRedBox)
{
  auto* dialog = makeDialog({0, 0});
  ASSERT_EQ(1u, dialog->GetBoxes().size());
  EXPECT_EQ("Error: No label in the mask", dialog->GetTexts()[0]->GetLabel());
  // The screen shows the red panel inside the dialog (counted over the
  // dialog, whose place on the screen the window system may still adjust).
  const wxSize panel = dialog->GetColourPanels()[0]->GetSize();
  int red = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    wxImage shot = editor_test::grabWindow(dialog);
    red = 0;
    for (int y = 0; y < shot.GetHeight(); ++y)
      for (int x = 0; x < shot.GetWidth(); ++x)
        if (shot.GetRed(x, y) == 255 && shot.GetGreen(x, y) == 0 && shot.GetBlue(x, y) == 0) ++red;
    if (red > panel.x * panel.y / 3) break;
    editor_test::pump(50);
  }
  EXPECT_GT(red, panel.x * panel.y / 3);
  dialog->Close();
}

TEST_F(StatisticsTest, NewDialogMakesFreshA4PrintSettings)
{
  GetLesionStatisticsPrintData().SetPaperId(wxPAPER_LETTER);
  auto* dialog = makeDialog({0, 0});
  EXPECT_EQ(wxPAPER_A4, GetLesionStatisticsPrintData().GetPaperId());
  dialog->Close();
}

// A word of pdftotext's -bbox output, in PDF points from the top left.
struct Word {
  std::string text;
  double x, y, xMax, yMax;
};

std::vector<Word> readWords(const std::string& pdf, int& pages)
{
  const std::string html = pdf + ".html";
  const std::string command = "pdftotext -bbox '" + pdf + "' '" + html + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(html);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  pages = 0;
  for (size_t at = all.find("<page "); at != std::string::npos; at = all.find("<page ", at + 1)) ++pages;
  std::vector<Word> words;
  const std::regex word(
      R"re(<word xMin="(-?[0-9.]+)" yMin="(-?[0-9.]+)" xMax="(-?[0-9.]+)" yMax="(-?[0-9.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(all.begin(), all.end(), word), end; it != end; ++it)
    words.push_back({(*it)[5].str(), std::stod((*it)[1].str()), std::stod((*it)[2].str()),
                     std::stod((*it)[3].str()), std::stod((*it)[4].str())});
  return words;
}

const Word* findWord(const std::vector<Word>& words, const std::string& text, int occurrence = 0)
{
  for (const Word& word : words)
    if (word.text == text && occurrence-- == 0) return &word;
  return nullptr;
}

// GTK's own print dialog ("Print"), once it shows: it is given the keyboard
// (and the pointer: without a window manager the focus may follow it), then
// the key.  Checked every 300 ms; the key goes every third check while the
// dialog stays open (the first may come before it has chosen its printer).
class PrintDialogKey : public wxTimer {
public:
  explicit PrintDialogKey(int key) : Key(key) { Start(300); }
  void Notify() override
  {
    GtkWindow* dialog = shownPrintDialog();
    if (!dialog) return;
    if (++Seen > 40) {  // the keys never answered: fail, do not hang
      GaveUp = true;
      gtk_dialog_response(dialog, -6 /* GTK_RESPONSE_CANCEL */);
      return;
    }
    if (Seen % 3 != 0) return;
    gtk_window_present(dialog);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(dialog, &x, &y);
    gtk_window_get_size(dialog, &width, &height);
    wxUIActionSimulator simulator;
    simulator.MouseMove(x + width / 2, y + height / 2);
    simulator.Char(Key);
    ++Sent;
  }
  // The print dialog is modal: it holds GTK's grab while it shows.
  static GtkWindow* shownPrintDialog()
  {
    GtkWindow* grab = gtk_grab_get_current();
    GtkWindow* window = grab ? gtk_widget_get_toplevel(grab) : nullptr;
    const char* title = window ? gtk_window_get_title(window) : nullptr;
    return title && std::string(title) == "Print" && gtk_widget_get_visible(window) ? window : nullptr;
  }
  int Key;
  int Seen = 0;
  int Sent = 0;
  bool GaveUp = false;
};

// GTK's "Print to File" printer writing the PDF `pdf`.  A file left by an
// earlier run goes first: GTK would ask before replacing it.
void choosePrintToFile(const std::string& pdf)
{
  std::filesystem::remove(pdf);
  const std::string uri = "file://" + pdf;
  // wx hands its printer name to GTK's settings on each conversion; the
  // output file is a GTK setting of its own.
  wxPrintData& data = GetLesionStatisticsPrintData();
  data.SetPrinterName("Print to File");
  data.ConvertToNative();
  auto* native = static_cast<wxGtkPrintNativeData*>(data.GetNativeData());
  gtk_print_settings_set(native->GetPrintConfig(), "output-uri", uri.c_str());
  gtk_print_settings_set(native->GetPrintConfig(), "output-file-format", "pdf");
}

// Presses the dialog's "Print" button; the GTK print dialog gets `key`.
// True when GTK's dialog was seen and answered the key.
bool pressPrint(wxLesionSegmentationEditorStatistics* dialog, int key)
{
  PrintDialogKey answer(key);
  wxCommandEvent press(wxEVT_BUTTON, dialog->GetPrintButton()->GetId());
  press.SetEventObject(dialog->GetPrintButton());
  dialog->GetPrintButton()->ProcessWindowEvent(press);
  answer.Stop();
  return answer.Sent > 0 && !answer.GaveUp;
}

// "Print" through GTK's print dialog, confirmed with Return, onto its
// "Print to File" printer.
TEST_F(StatisticsTest, PrintWritesOneA4PageThroughGtkPrintDialog)
{
  auto* dialog = makeDialog({2, 2, 3, 150, 1, 42});
  const std::string pdf = std::string(LUMIVEX_TEST_TMP_DIR) + "/stats.pdf";
  choosePrintToFile(pdf);
  {
    lumivex_test::StreamCapture out(std::cout);
    EXPECT_TRUE(pressPrint(dialog, WXK_RETURN)) << "GTK's print dialog never showed or never answered";
    EXPECT_NE(std::string::npos, out.text().find("MyPrintout::DrawPage2()")) << out.text();
  }
  EXPECT_EQ(wxPRINTER_NO_ERROR, wxPrinter::GetLastError());
  editor_test::settleUntil([&] { return std::ifstream(pdf).good(); }, 5000);
  editor_test::pump(300);
  int pages = 0;
  const std::vector<Word> words = readWords(pdf, pages);
  ASSERT_FALSE(words.empty()) << "no PDF written at " << pdf;
  EXPECT_EQ(1, pages);

  const Word* label1 = findWord(words, "Label");
  const Word* label2 = findWord(words, "Label", 1);
  const Word* number = findWord(words, "Number");
  const Word* volume = findWord(words, "Volume:");
  const Word* page = findWord(words, "PAGE");
  const Word* footer = findWord(words, "Results");
  const Word* footer2 = findWord(words, "They");
  ASSERT_TRUE(label1 && label2 && number && volume && page && footer && footer2);
  // Row spacing is 100 units: the scale from the context's units to points.
  const double unit = (label2->y - label1->y) / 100.0;
  ASSERT_GT(unit, 0.0);
  EXPECT_NEAR(30.0, (number->y - label1->y) / unit, 3.0);
  EXPECT_NEAR(60.0, (volume->y - label1->y) / unit, 3.0);
  EXPECT_NEAR(50.0, (number->x - label1->x) / unit, 3.0);
  EXPECT_NEAR(130.0, (footer->y - label2->y) / unit, 4.0);
  EXPECT_NEAR(160.0, (footer2->y - label2->y) / unit, 4.0);
  EXPECT_LT(page->x, 40.0);
  EXPECT_LT(page->y, 40.0);
  EXPECT_NE(nullptr, findWord(words, "(https://example.org/lumivex)"));
  EXPECT_NE(nullptr, findWord(words, "150"));
  // The title, centred in its frame: 20 mm from the page's edges, 50 units
  // high, on an A4 page 595 points wide.
  const Word* titleStart = findWord(words, "Lesions");
  const Word* titleEnd = findWord(words, "P1_D_FST2");
  ASSERT_TRUE(titleStart && titleEnd) << "the page names no image";
  EXPECT_NE(nullptr, findWord(words, "Statistics:"));
  const double frameTop = 20 * 72 / 25.4;
  EXPECT_NEAR(595.0 / 2, (titleStart->x + titleEnd->xMax) / 2, 6.0);
  EXPECT_GT(titleStart->x, frameTop);
  EXPECT_GT(titleStart->y, frameTop);
  EXPECT_LT(titleStart->yMax, frameTop + 50 * unit);

  // An A4 page: 595 x 842 points.
  const std::string info = pdf + ".info";
  ASSERT_EQ(0, std::system(("pdfinfo '" + pdf + "' > '" + info + "'").c_str()));
  std::ifstream infoIn(info);
  std::stringstream infoText;
  infoText << infoIn.rdbuf();
  EXPECT_NE(std::string::npos, infoText.str().find("595")) << infoText.str();

  // The page in colour, rendered by pdftoppm: label 1's texts red, label 2's
  // green, the footer black.
  ASSERT_EQ(0, std::system(("pdftoppm -r 100 -png -singlefile '" + pdf + "' '" + pdf + "'").c_str()));
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage page1;
  ASSERT_TRUE(page1.LoadFile(pdf + ".png", wxBITMAP_TYPE_PNG));
  int red = 0, green = 0, dark = 0;
  for (int y = 0; y < page1.GetHeight(); ++y)
    for (int x = 0; x < page1.GetWidth(); ++x) {
      const int r = page1.GetRed(x, y), g = page1.GetGreen(x, y), b = page1.GetBlue(x, y);
      red += r > 200 && g < 80 && b < 80;
      green += g > 200 && r < 80 && b < 80;
      dark += r < 60 && g < 60 && b < 60;
    }
  EXPECT_GT(red, 100);
  EXPECT_GT(green, 100);
  EXPECT_GT(dark, 100);
  dialog->Close();
}

TEST_F(StatisticsTest, CancelledPrintShowsNothing)
{
  auto* dialog = makeDialog({1, 2, 1, 5});
  const std::string pdf = std::string(LUMIVEX_TEST_TMP_DIR) + "/cancel.pdf";
  choosePrintToFile(pdf);
  EXPECT_TRUE(pressPrint(dialog, WXK_ESCAPE)) << "GTK's print dialog never showed or never answered";
  editor_test::pump(300);
  EXPECT_EQ(wxPRINTER_CANCELLED, wxPrinter::GetLastError());
  EXPECT_FALSE(std::ifstream(pdf).good());
  dialog->Close();
}

}  // namespace

namespace {

// The printout drawn onto a PostScript context of an A4 page (the fallback
// route of the print path): each text with the position it was drawn at.
TEST(Printout, DrawsTheTableAndFooterAtTheirOffsets)
{
  std::vector<int> statistics{2, 2, 3, 150, 1, 42};
  vtkNew<vtkLookupTable> table;
  table->SetNumberOfTableValues(3);
  table->SetTableValue(1, 1, 0, 0, 0.5);
  table->SetTableValue(2, 0, 1, 0, 0.5);
  const std::string path = std::string(LUMIVEX_TEST_TMP_DIR) + "/stats.ps";
  wxPrintData data;
  data.SetPaperId(wxPAPER_A4);
  data.SetFilename(path);
  data.SetPrintMode(wxPRINT_MODE_FILE);
  {
    wxPostScriptDC dc(data);
    ASSERT_TRUE(dc.IsOk());
    MyPrintout printout("Lesions Statistics: P1", statistics, table);
    printout.SetDC(&dc);
    printout.SetPPIScreen(96, 96);
    const wxSize ppi = dc.GetPPI();
    printout.SetPPIPrinter(ppi.x, ppi.y);
    const wxSize pixels = dc.GetSize();
    printout.SetPageSizePixels(pixels.x, pixels.y);
    printout.SetPageSizeMM(210, 297);
    int minPage, maxPage, from, to;
    printout.GetPageInfo(&minPage, &maxPage, &from, &to);
    EXPECT_EQ(1, maxPage);
    EXPECT_TRUE(printout.HasPage(1));
    EXPECT_FALSE(printout.HasPage(2));
    ASSERT_TRUE(dc.StartDoc("stats"));
    dc.StartPage();
    lumivex_test::StreamCapture out(std::cout);
    EXPECT_TRUE(printout.OnPrintPage(1));
    dc.EndPage();
    dc.EndDoc();
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string ps = text.str();
  // Positions of the texts, from the moveto that precedes each show.
  std::map<std::string, std::pair<double, double>> at;
  const std::regex shown(
      R"re((-?[0-9.]+) (-?[0-9.]+) moveto\s*(?:[0-9. ]+setrgbcolor\s*)?\(((?:\\.|[^)\\])*)\) )re");
  for (std::sregex_iterator it(ps.begin(), ps.end(), shown), end; it != end; ++it) {
    std::string name;
    const std::string raw = (*it)[3].str();
    for (size_t i = 0; i < raw.size(); ++i) name += raw[i] == '\\' && i + 1 < raw.size() ? raw[++i] : raw[i];
    at.emplace(name, std::make_pair(std::stod((*it)[1].str()), std::stod((*it)[2].str())));
  }
  ASSERT_TRUE(at.count("Label 1") && at.count("Label 2")) << at.size();
  ASSERT_TRUE(at.count("Number of Lesions: 3") && at.count("Volume: 150 mm3"));
  ASSERT_TRUE(at.count(LesionStatisticsFooter1) && at.count(LesionStatisticsFooter2) && at.count("PAGE 1"));
  const auto label1 = at["Label 1"], label2 = at["Label 2"];
  // PostScript y grows upwards; rows are 100 units apart.
  const double unit = std::fabs(label1.second - label2.second) / 100.0;
  ASSERT_GT(unit, 0.0);
  const auto offset = [&](const std::string& name, std::pair<double, double> from) {
    return std::make_pair((at[name].first - from.first) / unit, std::fabs(at[name].second - from.second) / unit);
  };
  EXPECT_NEAR(50.0, offset("Number of Lesions: 3", label1).first, 1.0);
  EXPECT_NEAR(30.0, offset("Number of Lesions: 3", label1).second, 1.0);
  EXPECT_NEAR(60.0, offset("Volume: 150 mm3", label1).second, 1.0);
  EXPECT_NEAR(30.0, offset("Number of Lesions: 1", label2).second, 1.0);
  // The footer's smaller font puts its baseline a few units higher.
  EXPECT_NEAR(130.0, offset(LesionStatisticsFooter1, label2).second, 8.0);
  EXPECT_NEAR(30.0, offset(LesionStatisticsFooter2, at[LesionStatisticsFooter1]).second, 1.0);
  EXPECT_EQ(1u, at.count("Lesions Statistics: P1"));
}

}  // namespace
