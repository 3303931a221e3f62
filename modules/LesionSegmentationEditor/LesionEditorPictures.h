// The built-in pictures of the lesion editor's tools: a coloured tile with
// a short mark, drawn once per tool.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_LESIONEDITORPICTURES_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_LESIONEDITORPICTURES_H

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/string.h>

wxBitmap MakeLesionToolPicture(const wxString& mark, const wxColour& colour, int size = 32);

#endif
