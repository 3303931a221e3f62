// Landmarks and their manager in real 2-D and 3-D views under Xvfb: glyphs,
// naming, colours, selection, the helper line, landmark files (byte for
// byte, in both layouts, under a decimal-comma locale) and the mouse
// handling driven through the interactors' own events.
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkLandmark.h"
#include "vtkVisuManagement/vtkLandmarkManager.h"
#include "vtkVisuManagement/vtkLandmarkManagerCallback.h"

#include "../../vtkRenderingAddOn/tests/ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCellPicker.h>
#include <vtkCollection.h>
#include <vtkErrorCode.h>
#include <vtkPlaneSource.h>
#include <vtkPoints.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSphereWidget.h>

#include <clocale>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using namespace viewtest;
using View2D = Shown<vtkViewImage2D>;

namespace
{
// Spans 0..100 on x, 0..80 on y, 0..60 on z.
vtkSmartPointer<vtkImageData> volume()
{
  // The extents are (26 - 1) * 4 = 100, (21 - 1) * 4 = 80 and (16 - 1) * 4 = 60. The value is i +
  // j, so all slices along z look the same.
  return makeImage<short>(26, 21, 16, VTK_SHORT, [](int i, int j, int) { return i + j; },
                          { 4, 4, 4 });
}

// The starting point (40, 40, 32) falls exactly on voxel (10, 10, 8). Tests rely on it: a landmark
// made before the current point moves is expected at these coordinates.
void load(View2D& v, int orientation = vtkViewImage::AXIAL)
{
  v.view->SetImage(volume());
  v.view->SetOrientation(orientation);
  v.view->SetCurrentPoint(40, 40, 32);
  v.show();
}

void load(Shown<vtkViewImage3D>& v)
{
  v.view->SetImage(volume());
  v.show();
}

// An axial and a 3-D view of the volume under one manager.
struct AxialAndThreeDimensional
{
  AxialAndThreeDimensional()
  {
    load(v);
    load(v3);
    m->AddView(v.view);
    m->AddView(v3.view);
  }
  // Members are destroyed in reverse order, so the manager goes first, while both views still
  // exist.
  View2D v;
  Shown<vtkViewImage3D> v3;
  vtkNew<vtkLandmarkManager> m;
};

// Binary mode keeps line ends as stored, which the byte comparisons need. A file that cannot be
// opened gives an empty string, just as an empty file does.
std::string slurp(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& name, const std::string& text)
{
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the caller lets a manager read the file. An existing file of that name is replaced.
  std::ofstream(name, std::ios::binary) << text;
}

// Two handlers are needed because a catch clause does not convert: an enumerator thrown as
// vtkErrorCode::ErrorIds would pass the unsigned long handler by. A result of 0 means that f
// returned normally; an exception of another type goes on to the caller.
unsigned long raisedBy(const std::function<void()>& f)
{
  try
  {
    f();
  }
  catch (unsigned long code)
  {
    return code;
  }
  catch (vtkErrorCode::ErrorIds code)
  {
    return code;
  }
  return 0;
}

std::array<double, 3> positionOf(vtkLandmark* l)
{
  // Copies the coordinates, so the result can be compared as a whole and keeps its values when the
  // landmark moves later.
  return { l->GetPosition()[0], l->GetPosition()[1], l->GetPosition()[2] };
}

std::array<double, 3> colorOf(vtkLandmark* l)
{
  return { l->GetColor()[0], l->GetColor()[1], l->GetColor()[2] };
}

// Display position of a world point in an axial, radiological view: the
// slice frame shows (X, -Y).
std::array<int, 2> displayOf(View2D& v, const double world[3])
{
  v.w.renderer->SetWorldPoint(world[0], -world[1], 0, 1);
  v.w.renderer->WorldToDisplay();
  const double* d = v.w.renderer->GetDisplayPoint();
  // Adding 0.5 before the cast rounds a non-negative coordinate to the nearest pixel: 79.6 becomes
  // 80.1 and then 80, where the cast alone would give 79.
  return { static_cast<int>(d[0] + 0.5), static_cast<int>(d[1] + 0.5) };
}

// Goes the other way from displayOf, but stops at the slice frame: the returned Y is not turned
// back, so callers negate it before comparing it with a world Y.
std::array<double, 2> frameAt(View2D& v, int x, int y)
{
  v.w.renderer->SetDisplayPoint(x, y, 0);
  v.w.renderer->DisplayToWorld();
  const double* w = v.w.renderer->GetWorldPoint();
  // DisplayToWorld leaves homogeneous coordinates, hence the division by the fourth one.
  return { w[0] / w[3], w[1] / w[3] };
}

void button(View2D& v, unsigned long event, int x, int y, bool shift = false, bool control = false,
            int repeat = 0)
{
  // The interactor takes control before shift, the reverse of this function's parameters. The
  // position, the modifiers and the repeat count are stored before the event is raised, because
  // handlers read them from the interactor. A repeat of 1 stands for the second press of a double
  // click.
  v.w.interactor->SetEventInformation(x, y, control ? 1 : 0, shift ? 1 : 0, 0, repeat);
  v.w.interactor->InvokeEvent(event);
}
} // namespace

TEST(Landmark, GlyphFlagsTypeAndSelectionColours)
{
  vtkNew<vtkLandmark> l;
  EXPECT_STREQ(l->GetName(), "Landmark#0");
  EXPECT_TRUE(l->IsA("vtkPolyData"));
  EXPECT_TRUE(l->IsA("vtkPointSet"));
  l->SetScale(3);
  l->SetPosition(10, 20, 30);
  ASSERT_EQ(l->GetNumberOfPoints(), 13);
  ASSERT_EQ(l->GetNumberOfCells(), 3);
  // The outline is the position plus or minus the scale, along x and along y: 10 - 3 = 7, 20 + 3 =
  // 23, 10 + 3 = 13 and 20 - 3 = 17, all at z 30. It begins at point 1 of the glyph, hence the i +
  // 1 in the comparison.
  const double diamond[4][3] = { { 7, 20, 30 }, { 10, 23, 30 }, { 13, 20, 30 }, { 10, 17, 30 } };
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(l->GetPoints()->GetPoint(i + 1)[k], diamond[i][k]);

  l->SetFlag("zeta", 1);
  l->SetFlag("alpha", 2);
  EXPECT_FALSE(l->HasFlag("mid"));
  // Asking for the value of an unknown flag creates it with the value 0. The order of these checks
  // therefore matters: HasFlag is false before this call and true after it.
  EXPECT_EQ(l->GetFlag("mid"), 0);
  EXPECT_TRUE(l->HasFlag("mid"));
  // Names come back in alphabetical order, not in the order of setting, where zeta was first.
  EXPECT_EQ(l->GetFlagNames(), (std::vector<std::string>{ "alpha", "mid", "zeta" }));

  l->SetLandmarkType(5);
  EXPECT_EQ(l->GetLandmarkType(), 1u);
  l->SetPosition(1, 2, 3);
  double bounds[6];
  l->GetBounds(bounds);
  // The shape of type 1 reaches one scale from the position: 1 - 3 = -2 at the low end of x and 3
  // + 3 = 6 at the high end of z.
  EXPECT_NEAR(bounds[0], -2, 0.1);
  EXPECT_NEAR(bounds[5], 6, 0.1);
  EXPECT_GT(l->GetNumberOfPoints(), 13);

  vtkNew<vtkActor> actor3D, actor2D;
  l->AddActor(actor3D);
  l->AddActor2D(actor2D);
  l->Select(true);
  // Green is the component that tells the two states apart: the default yellow (1, 1, 0) loses it
  // when selection paints the actor red, and it is 1 again after UnSelect.
  EXPECT_EQ(actor3D->GetProperty()->GetColor()[1], 0);
  EXPECT_EQ(actor2D->GetProperty()->GetLineWidth(), 7);
  EXPECT_EQ(actor2D->GetProperty()->GetAmbient(), 1);
  l->UnSelect();
  EXPECT_EQ(actor3D->GetProperty()->GetColor()[1], 1);
  EXPECT_EQ(actor3D->GetProperty()->GetLineWidth(), 4);
  // Without the selected colour only the width changes.
  l->Select(false);
  // The landmark's own colour stays yellow during selection; the selected look is applied to the
  // actors.
  EXPECT_EQ(colorOf(l), (std::array<double, 3>{ 1, 1, 0 }));
  EXPECT_EQ(actor3D->GetProperty()->GetColor()[1], 1);
  EXPECT_EQ(actor3D->GetProperty()->GetLineWidth(), 7);
}

TEST(LandmarkManager, NamingRefusalColoursAndClamping)
{
  View2D v;
  load(v);
  vtkNew<vtkLandmarkManager> m;
  EXPECT_EQ(m->CreateAndAddLandmark(), nullptr); // no view yet
  m->AddView(v.view);
  // Adding a view a second time has no effect: the list still holds one item.
  m->AddView(v.view);
  EXPECT_EQ(m->GetViewList()->GetNumberOfItems(), 1);
  auto added = observe(m, vtkLandmarkManager::LandmarkAddedEvent);

  vtkLandmark* first = m->CreateAndAddLandmark();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName(), "Landmark#0");
  EXPECT_EQ(positionOf(first), (std::array<double, 3>{ 40, 40, 32 }));
  // With a spacing of 4 the voxel index on x is 40 / 4 = 10.
  EXPECT_EQ(first->GetVoxelCoord()[0], 10);
  EXPECT_NE(v.view->FindDataSetActor(first), nullptr);
  // Default colour yellow, red while selected (AutoSelect is on).
  EXPECT_EQ(colorOf(first), (std::array<double, 3>{ 1, 1, 0 }));
  EXPECT_EQ(v.view->FindDataSetActor(first)->GetProperty()->GetColor()[1], 0);
  EXPECT_EQ(m->GetLastPickedLandmark(), first);
  // Same current point: refused.
  EXPECT_EQ(m->CreateAndAddLandmark(), nullptr);
  EXPECT_EQ(m->GetNumberOfLandmarks(), 1);
  // The refused call raised no event, so the count is still that of the first landmark.
  EXPECT_EQ(added->Count, 1);

  // Numbers 0 and 2 taken: the next is 1.
  v.view->SetCurrentPoint(50, 40, 32);
  // This landmark is renamed to number 2, which leaves 1 free for the following one. A name built
  // from the length of the list would be Landmark#2 a second time.
  m->CreateAndAddLandmark()->SetName("Landmark#2");
  v.view->SetCurrentPoint(60, 40, 32);
  EXPECT_STREQ(m->CreateAndAddLandmark()->GetName(), "Landmark#1");
  EXPECT_EQ(m->GetLandmarkByName("Landmark#2"), m->GetLandmark(1));
  // Valid indices are 0 to 2 here; one past the end gives null instead of an error.
  EXPECT_EQ(m->GetLandmark(3), nullptr);
  EXPECT_EQ(m->UpdateVoxelCoordinates(), 3);

  // Settings out of range are pulled to the nearest limit: colour mode 7 becomes 2, landmark type
  // 5 becomes 1 and AutoSelect -3 becomes 0.
  m->SetColorMode(7);
  EXPECT_EQ(m->GetColorMode(), 2u);
  m->SetLandmarkType(5);
  EXPECT_EQ(m->GetLandmarkType(), 1u);
  m->SetLandmarkType(0);
  m->SetAutoSelect(-3);
  EXPECT_EQ(m->GetAutoSelect(), 0);

  // Label colours by the number already in the list.
  m->RemoveAllLandmarks();
  m->SetColorMode(1);
  const std::array<double, 3> expected[] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  for (int i = 0; i < 12; ++i)
  {
    // The point moves by 4 units, one voxel, in each round and runs from 0 to 44 on x. Left in
    // place, it would make the manager refuse the second landmark.
    v.view->SetCurrentPoint(4.0 * i, 8, 32);
    vtkLandmark* l = m->CreateAndAddLandmark();
    ASSERT_NE(l, nullptr);
    if (i < 3) { EXPECT_EQ(colorOf(l), expected[i]) << i; }
    // At index 11 the label colours are back at red, so the colour number wraps round instead of
    // running past the last colour.
    if (i == 11) { EXPECT_EQ(colorOf(l), expected[0]); }
  }
  // Random colours: one component is 1, the others in 0.01 .. 1.
  m->RemoveAllLandmarks();
  m->SetColorMode(0);
  // The current point is still (44, 8, 32), but the list was emptied, so no landmark there blocks
  // the new one.
  vtkLandmark* r = m->CreateAndAddLandmark();
  const auto c = colorOf(r);
  EXPECT_TRUE(c[0] == 1 || c[1] == 1 || c[2] == 1);
  for (double x : c) EXPECT_TRUE(x >= 0.01 && x <= 1) << x;
}

TEST(LandmarkManager, HelperLineFollowsTheLandmarks)
{
  View2D v;
  load(v);
  vtkNew<vtkLandmarkManager> m;
  m->AddView(v.view);
  m->ShowHelperPolyData();
  m->CreateAndAddLandmark();
  // A single landmark has nothing to be joined to, so the helper is kept out of the view until the
  // second one arrives.
  EXPECT_FALSE(v.view->HasDataSet(m->GetHelperPolyData()));
  v.view->SetCurrentPoint(60, 20, 32);
  m->CreateAndAddLandmark();
  EXPECT_TRUE(v.view->HasDataSet(m->GetHelperPolyData()));
  // Each further landmark adds one line to its predecessor: two landmarks give one line, three
  // give two.
  EXPECT_EQ(m->GetHelperPolyData()->GetNumberOfLines(), 1);
  v.view->SetCurrentPoint(60, 60, 32);
  m->CreateAndAddLandmark();
  EXPECT_EQ(m->GetHelperPolyData()->GetNumberOfLines(), 2);
  m->HideLandmarks();
  // Hiding turns the actor's visibility off but leaves the data set in the view. The lookup still
  // finds the actor, and ShowLandmarks turns the same one on again.
  EXPECT_FALSE(v.view->FindDataSetActor(m->GetLandmark(0))->GetVisibility());
  m->ShowLandmarks();
  EXPECT_TRUE(v.view->FindDataSetActor(m->GetLandmark(0))->GetVisibility());
  vtkLandmark* kept = m->GetLandmark(0);
  m->RemoveAllLandmarks();
  // Emptying the list also takes the helper out of the view and clears the last picked landmark,
  // which would otherwise name a landmark that is no longer in the list.
  EXPECT_FALSE(v.view->HasDataSet(m->GetHelperPolyData()));
  EXPECT_EQ(m->GetNumberOfLandmarks(), 0);
  EXPECT_EQ(m->GetLastPickedLandmark(), nullptr);
  (void)kept;
}

TEST(LandmarkFile, WrittenToTheByteInAnyLocale)
{
  vtkNew<vtkLandmarkManager> m;
  m->WriteFile("empty.txt");
  // Writing needs neither a view nor a landmark: the result is the header and a count of 0.
  EXPECT_EQ(slurp("empty.txt"), "LANDMARK MANAGER FILE 1.4\n0\n");

  vtkNew<vtkLandmark> l;
  l->SetPosition(12.5, 40, 33);
  l->SetScale(3);
  l->SetFlag("flag-0", 1);
  m->AddLandmark(l);
  vtkNew<vtkLandmark> b;
  b->SetName("B");
  // Numbers are written with six significant digits, as a stream does by default: 123.456789 turns
  // into 123.457 and 1e7 into 1e+07.
  b->SetPosition(123.456789, -0.01, 1e7);
  b->SetColor(0.5, 0.25, 1);
  b->SetFlag("z", 2.5);
  b->SetFlag("a", -1);
  m->AddLandmark(b);
  // The layout is the count and then, for each landmark, its name, position, colour, scale, number
  // of flags, one line per flag and a blank line. B was given no scale and shows the default 2.
  // Its flags are sorted, a before z, although z was set first.
  const std::string expected = "LANDMARK MANAGER FILE 1.4\n2\n"
                               "Landmark#0\n12.5 40 33 \n1 1 0 \n3\n1\nflag-0 1\n\n"
                               "B\n123.457 -0.01 1e+07 \n0.5 0.25 1 \n2\n2\na -1\nz 2.5\n\n";
  m->WriteFile("two.txt");
  EXPECT_EQ(slurp("two.txt"), expected);

  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.utf8"), nullptr);
  // The C library and the C++ streams each have a locale setting, and either could turn 12.5 into
  // 12,5, so both are switched. The std::locale constructor throws when the locale is not
  // installed; the ASSERT above ends the test before that.
  const std::locale previous = std::locale::global(std::locale("de_DE.utf8"));
  m->WriteFile("comma.txt");
  EXPECT_EQ(slurp("comma.txt"), expected);
  vtkNew<vtkLandmarkManager> back;
  back->ReadFile("comma.txt");
  // Both locales are restored before the next ASSERT, which leaves the test on failure and would
  // hand the decimal comma on to later tests.
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(back->GetNumberOfLandmarks(), 2);
  // The digits dropped on writing are lost: 123.457 comes back, not 123.456789.
  EXPECT_EQ(positionOf(back->GetLandmark(1)), (std::array<double, 3>{ 123.457, -0.01, 1e7 }));
  EXPECT_EQ(back->GetLandmark(1)->GetScale(), 2);
  EXPECT_EQ(back->GetLandmark(1)->GetFlag("z"), 2.5);

  // Failures keep the stored file whole.
  EXPECT_EQ(raisedBy([&] { m->WriteFile("no/such/folder/l.txt"); }), vtkErrorCode::CannotOpenFileError);
  // The trailing slash asks for a folder while two.txt is a plain file, so it cannot be opened.
  // The text written earlier must survive the attempt.
  EXPECT_EQ(raisedBy([&] { m->WriteFile("two.txt/"); }), vtkErrorCode::CannotOpenFileError);
  EXPECT_EQ(slurp("two.txt"), expected);
}

TEST(LandmarkFile, BothLayoutsReadBackIntoTheViews)
{
  View2D v;
  load(v);
  vtkNew<vtkLandmarkManager> m;
  m->AddView(v.view);
  m->CreateAndAddLandmark();
  vtkLandmark* before = m->GetLandmark(0);
  // ReadFile drops the landmarks already in the manager. The extra reference keeps this one alive,
  // so the view can still be asked about it; UnRegister below gives the reference back.
  before->Register(nullptr);
  // The observer is attached after the first landmark was made, so the count of 2 below covers
  // just the landmarks read from the file.
  auto added = observe(m, vtkLandmarkManager::LandmarkAddedEvent);

  // With these line ends a reader that kept the carriage return would name the first landmark
  // "A\r". The second one stops after its colour line.
  put("crlf.txt", "LANDMARK MANAGER FILE 1.4\r\n2\r\nA\r\n12.5 40 33 \r\n0 1 0 \r\n3\r\n1\r\n"
                  "flag-0 1\r\n\r\nB\r\n20 30 40 \r\n1 0 0 \r\n\r\n");
  m->ReadFile("crlf.txt");
  ASSERT_EQ(m->GetNumberOfLandmarks(), 2);
  EXPECT_FALSE(v.view->HasDataSet(before));
  before->UnRegister(nullptr);
  EXPECT_EQ(added->Count, 2);
  vtkLandmark* a = m->GetLandmark(0);
  EXPECT_STREQ(a->GetName(), "A");
  EXPECT_EQ(positionOf(a), (std::array<double, 3>{ 12.5, 40, 33 }));
  EXPECT_EQ(colorOf(a), (std::array<double, 3>{ 0, 1, 0 }));
  EXPECT_EQ(a->GetScale(), 3);
  EXPECT_EQ(a->GetFlag("flag-0"), 1);
  // 12.5 / 4 = 3.125, which belongs to voxel 3.
  EXPECT_EQ(a->GetVoxelCoord()[0], 3);
  EXPECT_NE(v.view->FindDataSetActor(a), nullptr);
  // Missing scale and flag count default to 2 and 0.
  EXPECT_EQ(m->GetLandmark(1)->GetScale(), 2);
  EXPECT_TRUE(m->GetLandmark(1)->GetFlagNames().empty());
  // Reading this layout selects nothing, and the pointer to the replaced landmark is cleared. The
  // older layout below behaves differently.
  EXPECT_EQ(m->GetLastPickedLandmark(), nullptr);

  // Older layout, also with a landmark at the view's current point and with
  // every landmark at the same place: all come back, the last selected.
  const double current[3] = { 10, 20, 30 };
  v.view->SetCurrentPoint(current);
  // The older layout starts with the number of landmarks and the number of flags for each,
  // followed by the coordinates and flag values: (10, 20, 30) with 5 and (11, 21, 31) with 6. It
  // stores no names, so landmarks and flags are numbered while reading.
  put("old.txt", "2 1\n10 20 30 5\n11 21 31 6\n");
  // Three landmarks without flags, each at (7, 7, 7), all on one line: line breaks carry no
  // meaning in this layout.
  put("same.txt", "3 0 7 7 7 7 7 7 7 7 7");
  m->ReadFile("old.txt");
  ASSERT_EQ(m->GetNumberOfLandmarks(), 2);
  EXPECT_STREQ(m->GetLandmark(1)->GetName(), "Landmark#1");
  EXPECT_EQ(positionOf(m->GetLandmark(0)), (std::array<double, 3>{ 10, 20, 30 }));
  EXPECT_EQ(positionOf(m->GetLandmark(1)), (std::array<double, 3>{ 11, 21, 31 }));
  EXPECT_EQ(m->GetLandmark(1)->GetFlagNames(), std::vector<std::string>{ "flag-0" });
  EXPECT_EQ(m->GetLandmark(1)->GetFlag("flag-0"), 6);
  EXPECT_EQ(m->GetLastPickedLandmark(), m->GetLandmark(1));
  // Reading works without a view too, where CreateAndAddLandmark would return null.
  vtkNew<vtkLandmarkManager> alone;
  alone->ReadFile("same.txt");
  EXPECT_EQ(alone->GetNumberOfLandmarks(), 3);

  // Trailing blanks after the header, or other text: the older reader.
  put("blank.txt", "LANDMARK MANAGER FILE 1.4 \n1\nA\n1 2 3 \n1 1 1 \n2\n0\n\n");
  put("text.txt", "some notes\n1 2 3\n");
  for (const char* name : { "blank.txt", "text.txt" })
  {
    SCOPED_TRACE(name);
    // The header has to match exactly. The older reader finds no number at the start of either
    // text and ends with an empty list rather than an exception. In the first round this also
    // drops the two landmarks from old.txt.
    m->ReadFile(name);
    EXPECT_EQ(m->GetNumberOfLandmarks(), 0);
  }
}

TEST(LandmarkFile, BrokenFilesLeaveTheManagerUnchanged)
{
  View2D v;
  load(v);
  vtkNew<vtkLandmarkManager> m;
  m->AddView(v.view);
  m->CreateAndAddLandmark();
  // In order: no count, a negative count, a second landmark cut off inside its position, a letter
  // in place of a coordinate, a colour of two components, and a count too large for a 32-bit int.
  // The third text begins with a complete landmark, which must not be added either.
  const struct
  {
    const char* text;
  } rows[] = {
    { "LANDMARK MANAGER FILE 1.4\n" },
    { "LANDMARK MANAGER FILE 1.4\n-1\n" },
    { "LANDMARK MANAGER FILE 1.4\n2\nA\n1 2 3 \n1 0 0 \n2\n0\n\nB\n1 2\n" },
    { "LANDMARK MANAGER FILE 1.4\n1\nA\n1 x 3 \n1 0 0 \n" },
    { "LANDMARK MANAGER FILE 1.4\n1\nA\n1 2 3 \n1 0\n" },
    { "LANDMARK MANAGER FILE 1.4\n999999999999\nA\n1 2 3 \n1 0 0 \n" },
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.text);
    put("bad.txt", row.text);
    EXPECT_EQ(raisedBy([&] { m->ReadFile("bad.txt"); }), vtkErrorCode::CannotOpenFileError);
    // This has to stop the test on failure, because the next lines use landmark 0 without a null
    // check.
    ASSERT_EQ(m->GetNumberOfLandmarks(), 1);
    EXPECT_EQ(positionOf(m->GetLandmark(0)), (std::array<double, 3>{ 40, 40, 32 }));
    EXPECT_TRUE(v.view->HasDataSet(m->GetLandmark(0)));
  }
  EXPECT_EQ(raisedBy([&] { m->ReadFile("missing.txt"); }), vtkErrorCode::CannotOpenFileError);
  EXPECT_EQ(m->GetNumberOfLandmarks(), 1);

  // Older layout cut short: the landmarks before the cut stay.
  put("short.txt", "3 0 1 2 3 4 5");
  EXPECT_EQ(raisedBy([&] { m->ReadFile("short.txt"); }), vtkErrorCode::CannotOpenFileError);
  ASSERT_EQ(m->GetNumberOfLandmarks(), 1);
  EXPECT_EQ(positionOf(m->GetLandmark(0)), (std::array<double, 3>{ 1, 2, 3 }));
}

TEST(LandmarkInteraction, CreateSelectAndDragWithTheMouse)
{
  View2D v;
  load(v);
  vtkNew<vtkLandmarkManager> m;
  m->AddView(v.view);
  m->SetScale(3);
  m->InteractionOn();
  // Interaction is switched on twice; the checks below still expect one selection event and one
  // moved event per gesture.
  m->InteractionOn();
  // The view's own middle button action is switched off while landmarks are dragged with that
  // button.
  EXPECT_EQ(v.view->GetMiddleButtonInteractionStyle(), vtkViewImage2D::NO_INTERACTION);
  auto moved = observe(m, vtkLandmarkManager::LandmarkMovedEvent);
  auto selected = observe(m, vtkLandmarkManager::SelectionChangedEvent);

  // Shift with the right button creates a landmark under the mouse.
  button(v, vtkCommand::RightButtonPressEvent, 80, 120, true);
  button(v, vtkCommand::RightButtonReleaseEvent, 80, 120, true);
  ASSERT_EQ(m->GetNumberOfLandmarks(), 1);
  vtkLandmark* l = m->GetLandmark(0);
  const auto frame = frameAt(v, 80, 120);
  EXPECT_NEAR(l->GetPosition()[0], frame[0], 0.5);
  // The frame shows minus the world Y, so the sign is turned. The click has no depth of its own; z
  // 32 is that of the current point.
  EXPECT_NEAR(l->GetPosition()[1], -frame[1], 0.5);
  EXPECT_DOUBLE_EQ(l->GetPosition()[2], 32);
  // A second Shift click elsewhere makes another: the first left the
  // current point.
  button(v, vtkCommand::RightButtonPressEvent, 150, 60, true);
  EXPECT_EQ(m->GetNumberOfLandmarks(), 2);
  vtkLandmark* other = m->GetLandmark(1);
  v.render();

  // A right click away from any landmark selects nothing.
  button(v, vtkCommand::RightButtonPressEvent, 20, 180);
  EXPECT_EQ(selected->Count, 0);
  // The press in empty space does not clear the choice either: the newest landmark, selected when
  // it was created, remains the last picked one.
  EXPECT_EQ(m->GetLastPickedLandmark(), other);

  // Right click on the first selects it.
  const auto at = displayOf(v, l->GetPosition());
  button(v, vtkCommand::RightButtonPressEvent, at[0], at[1]);
  EXPECT_EQ(selected->Count, 1);
  EXPECT_EQ(m->GetLastPickedLandmark(), l);
  // A plain right press selects but starts no drag; that takes the middle button or Control.
  EXPECT_EQ(m->GetCallback()->GetMovingLandmark(), nullptr);

  // Middle drag: press on it, release elsewhere.
  button(v, vtkCommand::MiddleButtonPressEvent, at[0], at[1]);
  EXPECT_EQ(m->GetCallback()->GetMovingLandmark(), l);
  // No mouse move is sent in between: the place of the release alone decides where the landmark
  // goes.
  button(v, vtkCommand::MiddleButtonReleaseEvent, 100, 100);
  const auto target = frameAt(v, 100, 100);
  EXPECT_EQ(moved->Count, 1);
  EXPECT_NEAR(l->GetPosition()[0], target[0], 0.5);
  EXPECT_NEAR(l->GetPosition()[1], -target[1], 0.5);
  EXPECT_TRUE(l->GetSelected());
  EXPECT_EQ(m->GetCallback()->GetMovingLandmark(), nullptr);
  v.render();

  // Control with the right button drags too.  A release where the pick
  // finds nothing keeps the drag pending; one on a prop beyond the image is
  // clamped inside it.
  const auto at2 = displayOf(v, l->GetPosition());
  button(v, vtkCommand::RightButtonPressEvent, at2[0], at2[1], false, true);
  button(v, vtkCommand::RightButtonReleaseEvent, 199, 199);
  EXPECT_EQ(moved->Count, 1);
  EXPECT_EQ(m->GetCallback()->GetMovingLandmark(), l);
  vtkNew<vtkPlaneSource> floor;
  // The plane is 800 by 800 units and lies just below z 0, so a pick in the corner of the window
  // now hits something, although the image does not reach that far.
  floor->SetOrigin(-400, -400, -1);
  floor->SetPoint1(400, -400, -1);
  floor->SetPoint2(-400, 400, -1);
  vtkNew<vtkPolyDataMapper> floorMapper;
  floorMapper->SetInputConnection(floor->GetOutputPort());
  vtkNew<vtkActor> floorActor;
  floorActor->SetMapper(floorMapper);
  v.view->AddActor(floorActor);
  v.render();
  // No new press is sent: this release completes the drag that the previous one left pending.
  button(v, vtkCommand::RightButtonReleaseEvent, 199, 199);
  EXPECT_EQ(moved->Count, 2);
  EXPECT_EQ(m->GetCallback()->GetMovingLandmark(), nullptr);
  const auto beyond = frameAt(v, 199, 199);
  // Above the image in the frame: Y below 0.
  EXPECT_GT(beyond[1], 0);
  EXPECT_NEAR(l->GetPosition()[0], beyond[0], 0.5);
  // The image begins at Y 0, and the position is held 0.0005 inside that edge. X is within the
  // image and stays as picked.
  EXPECT_DOUBLE_EQ(l->GetPosition()[1], 0 + 0.0005);
  // The plane is taken away again so that the picks below meet the image and the landmarks, not
  // the floor.
  v.view->RemoveActor(floorActor);
  v.render();

  // A double click sends the views to the landmark; Shift clicks then create
  // nothing until the current point moves.
  const auto at3 = displayOf(v, l->GetPosition());
  button(v, vtkCommand::RightButtonPressEvent, at3[0], at3[1], false, false, 1);
  EXPECT_DOUBLE_EQ(v.view->GetCurrentPoint()[0], l->GetPosition()[0]);
  button(v, vtkCommand::RightButtonPressEvent, 30, 40, true);
  EXPECT_EQ(m->GetNumberOfLandmarks(), 2);

  m->InteractionOff();
  // Switching interaction off gives the middle button the view's general style back.
  EXPECT_EQ(v.view->GetMiddleButtonInteractionStyle(), v.view->GetInteractionStyle());
  button(v, vtkCommand::RightButtonPressEvent, 30, 40, true);
  EXPECT_EQ(m->GetNumberOfLandmarks(), 2);
}

TEST(LandmarkInteraction, DragEndedInAThreeDimensionalViewUnselects)
{
  AxialAndThreeDimensional views;
  View2D& v = views.v;
  Shown<vtkViewImage3D>& v3 = views.v3;
  vtkLandmarkManager* m = views.m;
  m->InteractionOn();
  m->CreateAndAddLandmark();
  vtkLandmark* l = m->GetLandmark(0);
  v.render();
  auto moved = observe(m, vtkLandmarkManager::LandmarkMovedEvent);
  const auto at = displayOf(v, l->GetPosition());
  button(v, vtkCommand::MiddleButtonPressEvent, at[0], at[1]);
  ASSERT_EQ(m->GetCallback()->GetMovingLandmark(), l);
  // The press went to the axial view, but the release comes from the 3-D view's interactor. The
  // manager's callback serves both, so the drag ends there without a new position: the landmark
  // stays put and no moved event is raised.
  v3.w.interactor->SetEventInformation(100, 100);
  v3.w.interactor->InvokeEvent(vtkCommand::MiddleButtonReleaseEvent);
  EXPECT_EQ(m->GetCallback()->GetMovingLandmark(), nullptr);
  EXPECT_FALSE(l->GetSelected());
  EXPECT_EQ(moved->Count, 0);
  EXPECT_EQ(positionOf(l), (std::array<double, 3>{ 40, 40, 32 }));
}

// A drag left pending (released where nothing is picked) ends when its
// landmark leaves the manager: a later release moves nothing.
TEST(LandmarkInteraction, APendingDragEndsWhenItsLandmarkLeavesTheManager)
{
  // The landmark in both files lies at (12, 40, 32), away from the starting point (40, 40, 32).
  // The files are written before the loop because the last two rows read them.
  put("one.txt", "LANDMARK MANAGER FILE 1.4\n1\nA\n12 40 32 \n0 1 0 \n3\n0\n\n");
  put("one-old.txt", "1 0\n12 40 32\n");
  const struct
  {
    const char* removal;
    std::function<void(vtkLandmarkManager*)> remove;
  } rows[] = {
    { "RemoveAllLandmarks", [](vtkLandmarkManager* m) { m->RemoveAllLandmarks(); } },
    { "Reset", [](vtkLandmarkManager* m) { m->Reset(); } },
    { "ReadFile", [](vtkLandmarkManager* m) { m->ReadFile("one.txt"); } },
    { "ReadFileOldVersion", [](vtkLandmarkManager* m) { m->ReadFileOldVersion("one-old.txt"); } },
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.removal);
    // View and manager are new in each round, so a drag left over from one way of removal cannot
    // affect the next.
    View2D v;
    load(v);
    vtkNew<vtkLandmarkManager> m;
    m->AddView(v.view);
    m->InteractionOn();
    vtkLandmark* l = m->CreateAndAddLandmark();
    ASSERT_NE(l, nullptr);
    v.render();
    auto moved = observe(m, vtkLandmarkManager::LandmarkMovedEvent);
    const auto at = displayOf(v, l->GetPosition());
    button(v, vtkCommand::RightButtonPressEvent, at[0], at[1], false, true);
    button(v, vtkCommand::RightButtonReleaseEvent, 199, 199);
    // The drag has to be pending here; otherwise the checks after the removal would hold without
    // testing anything.
    ASSERT_EQ(m->GetCallback()->GetMovingLandmark(), l);

    // The local pointer to the landmark must not be followed after this call, as the manager may
    // have released the object.
    row.remove(m);
    EXPECT_EQ(m->GetCallback()->GetMovingLandmark(), nullptr);
    v.render();
    button(v, vtkCommand::MiddleButtonReleaseEvent, 100, 100);
    // After the two rows that read a file, the manager holds a landmark again, so a count of 0
    // also shows that the drag did not pass to the newcomer.
    EXPECT_EQ(moved->Count, 0);
  }
}

// The mouse point of a new landmark is the point a click picks, under
// either convention.
TEST(LandmarkInteraction, ANewLandmarkLiesWhereAClickPicksUnderEitherConvention)
{
  for (const int conventions : { vtkViewImage2D::RADIOLOGICAL, vtkViewImage2D::NEUROLOGICAL })
  {
    SCOPED_TRACE(conventions);
    View2D v;
    load(v);
    if (conventions == vtkViewImage2D::NEUROLOGICAL)
      v.view->SetNeurologicalConventions();
    else
      v.view->SetRadiologicalConventions();
    v.render();
    vtkNew<vtkLandmarkManager> m;
    m->AddView(v.view);
    m->InteractionOn();
    button(v, vtkCommand::RightButtonPressEvent, 60, 120, true);
    button(v, vtkCommand::RightButtonReleaseEvent, 60, 120, true);
    ASSERT_EQ(m->GetNumberOfLandmarks(), 1);
    const auto landmark = positionOf(m->GetLandmark(0));
    m->InteractionOff();

    // With this style a left click sets the view's current point. The click goes to the same pixel
    // as the Shift click before, so the picked point serves as the expected position.
    v.view->SetLeftButtonInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
    button(v, vtkCommand::LeftButtonPressEvent, 60, 120);
    button(v, vtkCommand::LeftButtonReleaseEvent, 60, 120);
    const double* picked = v.view->GetCurrentPoint();
    EXPECT_NEAR(landmark[0], picked[0], 0.001);
    EXPECT_NEAR(landmark[1], picked[1], 0.001);
    EXPECT_NE(landmark[0], 40); // the click left the starting point
  }
}

TEST(LandmarkInteraction, SphereWidgetDragMovesTheLandmark)
{
  // The sphere widget goes to the view at index 3: three 2-D views first.
  View2D axial, sagittal, coronal;
  load(axial);
  load(sagittal, vtkViewImage::SAGITTAL);
  load(coronal, vtkViewImage::CORONAL);
  Shown<vtkViewImage3D> v3;
  load(v3);
  vtkNew<vtkLandmarkManager> m;
  m->AddView(axial.view);
  m->AddView(sagittal.view);
  m->AddView(coronal.view);
  m->AddView(v3.view);
  // Without automatic selection the new landmark starts unselected, so the selected state checked
  // below comes from the press on the sphere.
  m->AutoSelectOff();
  m->SetLandmarkType(1);
  m->ShowHelperPolyData();
  m->InteractionOn();
  vtkLandmark* l = m->CreateAndAddLandmark();
  ASSERT_NE(l, nullptr);
  vtkSphereWidget* widget = l->GetSphereWidget();
  ASSERT_EQ(widget->GetInteractor(), v3.w.interactor.GetPointer());
  EXPECT_TRUE(widget->GetEnabled());

  auto selected = observe(m, vtkLandmarkManager::SelectionChangedEvent);
  std::vector<void*> movedData;
  vtkNew<vtkCallbackCommand> movedWatch;
  movedWatch->SetClientData(&movedData);
  // A lambda without captures converts to the plain function pointer that VTK expects, so the
  // vector travels as client data. The event's call data is the landmark that moved.
  movedWatch->SetCallback([](vtkObject*, unsigned long, void* client, void* data) {
    static_cast<std::vector<void*>*>(client)->push_back(data);
  });
  m->AddObserver(vtkLandmarkManager::LandmarkMovedEvent, movedWatch);

  // Press on the sphere: it is selected, the views stay where they are.
  v3.w.interactor->SetEventInformation(100, 100, 0, 0, 0, 0);
  // The event is raised on the widget itself, so no mouse pick has to hit the sphere; just the
  // repeat count is taken from the interactor.
  widget->InvokeEvent(vtkCommand::StartInteractionEvent);
  EXPECT_EQ(selected->Count, 1);
  EXPECT_TRUE(l->GetSelected());
  EXPECT_EQ(m->GetLastPickedLandmark(), l);
  EXPECT_TRUE(movedData.empty());

  // Each move of the sphere moves the landmark, its voxel and the helper
  // line, and tells the listeners which landmark moved.
  const std::array<std::array<double, 3>, 2> steps = { { { 50, 30, 20 }, { 70.5, 10, 44 } } };
  for (size_t s = 0; s < steps.size(); ++s)
  {
    SCOPED_TRACE(s);
    widget->SetCenter(steps[s][0], steps[s][1], steps[s][2]);
    // As in a real drag, the widget already has its new centre when the event arrives, and the
    // landmark takes its position from there.
    widget->InvokeEvent(vtkCommand::InteractionEvent);
    EXPECT_EQ(positionOf(l), steps[s]);
    ASSERT_EQ(movedData.size(), s + 1);
    EXPECT_EQ(movedData[s], l);
    int voxel[3] = { 0, 0, 0 };
    // The expected voxel comes from the view's own conversion; the cast is there because that
    // method takes a non-const pointer.
    axial.view->GetVoxelCoordinates(const_cast<double*>(steps[s].data()), voxel);
    EXPECT_EQ(l->GetVoxelCoord()[0], voxel[0]);
    EXPECT_EQ(l->GetVoxelCoord()[1], voxel[1]);
    EXPECT_EQ(l->GetVoxelCoord()[2], voxel[2]);
    double helper[3];
    // The helper has one point per landmark in list order, so point 0 belongs to the sole
    // landmark.
    m->GetHelperPolyData()->GetPoint(0, helper);
    EXPECT_EQ((std::array<double, 3>{ helper[0], helper[1], helper[2] }), steps[s]);
  }
  widget->InvokeEvent(vtkCommand::EndInteractionEvent);
  // Letting go adds no moved event beyond the two of the steps.
  EXPECT_EQ(movedData.size(), 2u);
  EXPECT_EQ(positionOf(l), steps[1]);
  EXPECT_TRUE(l->GetSelected());
  // Dragging leaves the views at the starting point; a double click is what moves them.
  EXPECT_DOUBLE_EQ(axial.view->GetCurrentPoint()[0], 40);

  // A double click on the sphere sends the linked views to the landmark.
  v3.w.interactor->SetEventInformation(100, 100, 0, 0, 0, 1);
  widget->InvokeEvent(vtkCommand::StartInteractionEvent);
  // The event is raised again although the landmark was already selected.
  EXPECT_EQ(selected->Count, 2);
  // The tolerance is half a voxel of 4, so a current point snapped to the grid passes too: 70.5 is
  // 1.5 away from 72, and 10 is 2 away from 8 and 12.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(axial.view->GetCurrentPoint()[i], steps[1][i], 2.0);
  widget->InvokeEvent(vtkCommand::EndInteractionEvent);
  m->InteractionOff();
}

TEST(LandmarkInteraction, ShiftRightClickInTheThreeDimensionalViewPicksAPoint)
{
  AxialAndThreeDimensional views;
  Shown<vtkViewImage3D>& v3 = views.v3;
  vtkLandmarkManager* m = views.m;
  m->ShowHelperPolyData();
  m->InteractionOn();

  // Background in a corner: nothing picked, nothing made.
  v3.w.interactor->SetEventInformation(1, 1, 0, 1);
  v3.w.interactor->InvokeEvent(vtkCommand::RightButtonPressEvent);
  v3.w.interactor->InvokeEvent(vtkCommand::RightButtonReleaseEvent);
  EXPECT_EQ(m->GetNumberOfLandmarks(), 0);

  // The middle of the window shows the image: the landmark lands where an
  // independent pick meets it, inside the image's bounds.
  vtkNew<vtkCellPicker> check;
  ASSERT_TRUE(check->Pick(100, 100, 0, v3.w.renderer));
  ASSERT_GT(check->GetPickedPositions()->GetNumberOfPoints(), 0);
  double expected[3];
  check->GetPickedPositions()->GetPoint(0, expected);
  v3.w.interactor->SetEventInformation(100, 100, 0, 1);
  v3.w.interactor->InvokeEvent(vtkCommand::RightButtonPressEvent);
  v3.w.interactor->InvokeEvent(vtkCommand::RightButtonReleaseEvent);
  ASSERT_EQ(m->GetNumberOfLandmarks(), 1);
  vtkLandmark* l = m->GetLandmark(0);
  const double high[3] = { 100, 80, 60 };
  for (int i = 0; i < 3; ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_NEAR(l->GetPosition()[i], expected[i], 1e-6);
    EXPECT_GE(l->GetPosition()[i], -1e-6);
    EXPECT_LE(l->GetPosition()[i], high[i] + 1e-6);
  }
  int voxel[3] = { 0, 0, 0 };
  v3.view->GetVoxelCoordinates(expected, voxel);
  EXPECT_EQ(l->GetVoxelCoord()[0], voxel[0]);
  EXPECT_EQ(l->GetVoxelCoord()[1], voxel[1]);
  EXPECT_EQ(l->GetVoxelCoord()[2], voxel[2]);
  // The first landmark already has its point in the helper, although no line can be drawn yet.
  EXPECT_EQ(m->GetHelperPolyData()->GetNumberOfPoints(), 1);
}

TEST(Landmark, DrawnInItsColourAtItsPlace)
{
  View2D v;
  load(v);
  vtkNew<vtkLandmarkManager> m;
  m->AddView(v.view);
  // With automatic selection on, the new landmark would be painted red and the search for green
  // would fail.
  m->AutoSelectOff();
  // Away from the cursor lines through the current point.
  const double position[3] = { 70, 20, 32 };
  const auto at = displayOf(v, position);
  const std::array<int, 3> green = { 0, 255, 0 };
  // Counts the green pixels in a square of 7 by 7 around the expected place. A few are enough,
  // because the glyph is drawn as thin lines and its pixels need not match the rounded centre.
  auto greenNear = [&](vtkImageData* shot) {
    int found = 0;
    for (int y = at[1] - 3; y <= at[1] + 3; ++y)
      for (int x = at[0] - 3; x <= at[0] + 3; ++x)
        if (near(pixel(shot, x, y), green, 60)) ++found;
    return found;
  };
  v.render();
  // The empty scene is checked first, so that green found later must come from the landmark.
  EXPECT_EQ(greenNear(screenshot(v.w.window)), 0);

  vtkLandmark* l = m->CreateAndAddLandmark();
  ASSERT_NE(l, nullptr);
  // The landmark is created at the current point and then moved. Its z stays at 32, in the slice
  // being shown.
  l->SetPosition(position);
  l->SetColor(0, 1, 0);
  v.render();
  auto shot = screenshot(v.w.window);
  EXPECT_GT(greenNear(shot), 0);
  // Far from the landmark the image is left as it was.
  EXPECT_FALSE(near(pixel(shot, 5, 5), green, 60));
}
