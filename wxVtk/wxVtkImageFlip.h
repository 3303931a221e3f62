// The dialog in which the user brings an image into the radiological layout:
// the acquisition orientation (axial, sagittal, coronal) and mirrors along
// the right-left, anterior-posterior and inferior-superior directions.  A
// reslice reorders and mirrors the image's axes; three linked 2-D previews
// show its output, which callers take from AxialView after OK (and copy:
// it belongs to the reslice).  "Save..." writes that output through ITK.
#ifndef LUMIVEX_WXVTK_WXVTKIMAGEFLIP_H
#define LUMIVEX_WXVTK_WXVTKIMAGEFLIP_H

#include <vtkSmartPointer.h>

#include <wx/dialog.h>

class vtkImageData;
class vtkImageReslice;
class vtkViewImage2D;
class wxComboBox;
class wxCommandEvent;
class wxVTKRenderWindowInteractor;

class wxVtkImageFlip : public wxDialog
{
public:
  // Identifiers of the controls.
  enum
  {
    ID_ORIENTATION = 0,
    ID_FLIP_RL = 1,
    ID_FLIP_IS = 2,
    ID_FLIP_AP = 3,
    ID_CANCEL = 4,
    ID_OK = 5,
    ID_SAVE = 6
  };

  wxVtkImageFlip(wxWindow* parent, wxWindowID id, const wxString& title,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~wxVtkImageFlip() override;

  // A null image is ignored.  Orientation and flips are kept.
  void SetImage(vtkImageData* image);
  // For an image whose axes are in the axial layout already: the
  // orientation becomes AXIAL and its choice is disabled; the flips stay.
  void KeepAxialOrientation();
  vtkImageData* GetImage() const { return Image; }

  void OnFlipRL(wxCommandEvent& event);
  void OnFlipAP(wxCommandEvent& event);
  void OnFlipIS(wxCommandEvent& event);
  void OnOrientationChanged(wxCommandEvent& event);
  void OnSave(wxCommandEvent& event);

  int GetOrientation() const { return Orientation; }
  bool GetFlipRL() const { return FlipRL; }
  bool GetFlipAP() const { return FlipAP; }
  bool GetFlipIS() const { return FlipIS; }
  vtkImageReslice* GetReslice() const { return Reslice; }

  // Another image (a mask drawn on the image) reoriented as the previews
  // show the image now: the same axis order and flips, about its own extent.
  vtkSmartPointer<vtkImageData> Reorient(vtkImageData* image) const;

  // The image axes along which R-L, A-P and I-S run for an orientation.
  static void GetAxesOfOrientation(int orientation, int& rl, int& ap, int& is);

  vtkViewImage2D* AxialView = nullptr;
  vtkViewImage2D* CoronalView = nullptr;
  vtkViewImage2D* SagittalView = nullptr;
  wxVTKRenderWindowInteractor* AxialWindow = nullptr;
  wxVTKRenderWindowInteractor* CoronalWindow = nullptr;
  wxVTKRenderWindowInteractor* SagittalWindow = nullptr;

private:
  // Reorders and mirrors the axes of an image of that geometry as the
  // choices say.
  void SetResliceAxes(vtkImageReslice* reslice, const double imageOrigin[3], const double spacing[3],
                      const int extent[6]) const;
  void UpdateResliceAxes();
  void UpdatePreviews();
  void Toggle(bool& flag);
  template <typename T>
  void WriteImage(vtkImageData* image, const wxString& path);
  void ReportWriteError();

  vtkImageData* Image = nullptr;
  vtkImageReslice* Reslice = nullptr;
  wxComboBox* OrientationBox = nullptr;
  double Origin[3] = {0, 0, 0};
  double Spacing[3] = {1, 1, 1};
  int WholeExtent[6] = {0, -1, 0, -1, 0, -1};
  int Orientation = 0;
  bool FlipRL = false;
  bool FlipAP = false;
  bool FlipIS = false;
};

#endif
