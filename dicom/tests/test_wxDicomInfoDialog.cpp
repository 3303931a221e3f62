// The DICOM information dialog: its table of attributes, filled and
// refilled, with texts in the character set the attributes declare.
#include "app/tests/support/WxTestSupport.h"
#include "dicom/tests/StartupLog.h"

#include "dicom/DicomText.h"
#include "dicom/wxDicomInfoDialog.h"

#include <wx/listctrl.h>

#include <string>
#include <vector>

namespace
{

DicomTag
Tag(uint16_t group, uint16_t element, const std::string &vr, const std::string &name, const std::string &value)
{
  DicomTag tag;
  tag.group = group;
  tag.element = element;
  tag.vr = vr;
  tag.name = name;
  tag.value = value;
  return tag;
}

// Joins the three columns of each row with bars, so one string comparison covers a row. An empty
// last column still leaves its bar, as in "Sequence Name|SH|".
std::vector<std::string>
Rows(wxListCtrl *list)
{
  std::vector<std::string> rows;
  for (long row = 0; row < list->GetItemCount(); ++row)
    rows.push_back((list->GetItemText(row, 0) + "|" + list->GetItemText(row, 1) + "|" + list->GetItemText(row, 2))
                     .utf8_string());
  return rows;
}

} // namespace

TEST(DicomInfoDialog, ColumnsRowsAndRefill)
{
  wxDicomInfoDialog dialog(nullptr, wxID_ANY, "#0_20240102_MR_T2", wxDefaultPosition, wxSize(400, 400));
  EXPECT_EQ(dialog.GetName(), "dialog");
  // The dialog was asked for 400 by 400 but comes out 300 high: the height passed in is not the
  // one it ends up with.
  EXPECT_EQ(dialog.GetSize(), wxSize(400, 300));
  wxListCtrl *list = dialog.GetListCtrl();
  EXPECT_EQ(list->GetName(), "listCtrl");
  EXPECT_TRUE(list->InReportView());
  ASSERT_EQ(list->GetColumnCount(), 3);
  const char *headers[] = { "Description", "Type", "Value" };
  for (int column = 0; column < 3; ++column)
  {
    wxListItem item;
    // GetColumn fills in only the fields named by the mask; without the text bit the header would
    // come back empty.
    item.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(list->GetColumn(column, item));
    EXPECT_EQ(item.GetText(), headers[column]);
    EXPECT_GT(list->GetColumnWidth(column), 0);
  }
  EXPECT_EQ(dialog.FindWindow(wxDicomInfoDialog::ID_Cancel)->GetLabel(), "Cancel");
  EXPECT_EQ(dialog.FindWindow(wxDicomInfoDialog::ID_OK)->GetLabel(), "OK");

  // Rows keep the given order (nothing sorted); an empty value keeps its row.
  dialog.SetTags({ Tag(0x0010, 0x0010, "PN", "Patient's Name", "DOE^JOHN"),
                   Tag(0x0008, 0x0060, "CS", "Modality", "MR"),
                   Tag(0x0018, 0x0024, "SH", "Sequence Name", "") });
  // The tags were given as groups 0010, 0008, 0018. Sorting by tag number would move Modality to
  // the top, so this order shows that the list leaves them alone.
  EXPECT_EQ(Rows(list), (std::vector<std::string>{ "Patient's Name|PN|DOE^JOHN", "Modality|CS|MR", "Sequence Name|SH|" }));
  dialog.SetTags({ Tag(0x0008, 0x103E, "LO", "Series Description", "T2 TSE") });
  // One row after three: SetTags replaces the earlier rows and does not add to them.
  EXPECT_EQ(Rows(list), (std::vector<std::string>{ "Series Description|LO|T2 TSE" }));
  dialog.SetTags({});
  EXPECT_TRUE(Rows(list).empty());
  // Emptying the table must remove the rows alone. Clearing the control completely would take the
  // columns too, and the next SetTags would have nowhere to put its texts.
  EXPECT_EQ(list->GetColumnCount(), 3);
}

// Every byte shows: Latin-1 unless (0008,0005) says UTF-8; UTF-8 that does
// not decode falls back to Latin-1 instead of vanishing.
TEST(DicomInfoDialog, ValuesFollowTheDeclaredCharacterSet)
{
  struct Row
  {
    const char *name;
    std::string characterSet;
    std::string value;
    std::string shown; // UTF-8
  };
  // The Latin-1 byte FC is the character U+00FC, which is C3 BC in UTF-8. The first, second and
  // last rows start from that single byte, the third from the two-byte form, and all four must
  // show the same name.
  const Row rows[] = {
    { "latin-1 by default", "", "M\xFCller", "M\xC3\xBCller" },
    { "latin-1 declared", "ISO_IR 100", "M\xFCller", "M\xC3\xBCller" },
    { "utf-8 declared", "ISO_IR 192", "M\xC3\xBCller", "M\xC3\xBCller" },
    { "utf-8 among several", "\\ISO_IR 192", "\xE6\x9D\xB1", "\xE6\x9D\xB1" },
    { "invalid utf-8", "ISO_IR 192", "M\xFCller", "M\xC3\xBCller" },
  };
  // One dialog serves all rows, so each SetTags call has to settle the character set afresh; the
  // Latin-1 choice of the second row must not carry over to the third.
  wxDicomInfoDialog dialog(nullptr, wxID_ANY, "tags");
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    std::vector<DicomTag> tags;
    // An empty characterSet stands for a list without the (0008,0005) tag, not for a tag with an
    // empty value.
    if (!row.characterSet.empty())
      tags.push_back(Tag(0x0008, 0x0005, "CS", "Specific Character Set", row.characterSet));
    tags.push_back(Tag(0x0010, 0x0010, "PN", "Patient's Name", row.value));
    dialog.SetTags(tags);
    // The name is the last tag added: row 0 when no character set is declared, row 1 when one is.
    EXPECT_EQ(dialog.GetListCtrl()->GetItemText(static_cast<long>(tags.size() - 1), 2).utf8_string(), row.shown);
  }
}

TEST(DicomInfoDialog, ButtonsEndTheModalRun)
{
  for (const int id : { int(wxDicomInfoDialog::ID_OK), int(wxDicomInfoDialog::ID_Cancel) })
  {
    SCOPED_TRACE(id);
    wxDicomInfoDialog dialog(nullptr, wxID_ANY, "tags");
    // Queued before ShowModal, the call is handled once the modal loop runs, so the button finds a
    // dialog it can end. Capturing by reference is enough because ShowModal returns before dialog
    // and id go out of scope.
    dialog.CallAfter([&] {
      wxCommandEvent event(wxEVT_BUTTON, id);
      event.SetEventObject(dialog.FindWindow(id));
      dialog.FindWindow(id)->ProcessWindowEvent(event);
    });
    // The dialog's own button ids are translated: callers compare the result with wxID_OK and
    // wxID_CANCEL.
    EXPECT_EQ(dialog.ShowModal(), id == wxDicomInfoDialog::ID_OK ? wxID_OK : wxID_CANCEL);
  }
}
