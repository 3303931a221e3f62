/*
 * Draws a square tool tile in memory: a rounded coloured block with a darker rim and the mark
 * centred on it in white.
 */
#include "modules/LesionSegmentationEditor/LesionEditorPictures.h"

#include <wx/dcmemory.h>
#include <wx/font.h>

wxBitmap MakeLesionToolPicture(const wxString& mark, const wxColour& colour, int size)
{
  wxBitmap picture(size, size, 24);
  wxMemoryDC dc(picture);
  dc.SetBackground(wxBrush(wxColour(235, 235, 235)));
  dc.Clear();
  dc.SetPen(wxPen(colour.ChangeLightness(60), 1));
  dc.SetBrush(wxBrush(colour));
  dc.DrawRoundedRectangle(1, 1, size - 2, size - 2, size / 6);
  dc.SetFont(wxFont(wxFontInfo(size > 24 ? 8 : 6).Family(wxFONTFAMILY_SWISS).Bold()));
  dc.SetTextForeground(*wxWHITE);
  const wxSize extent = dc.GetTextExtent(mark);
  dc.DrawText(mark, (size - extent.x) / 2, (size - extent.y) / 2);
  // Deselecting the bitmap detaches it from the drawing context before it is handed to the caller.
  dc.SelectObject(wxNullBitmap);
  return picture;
}
