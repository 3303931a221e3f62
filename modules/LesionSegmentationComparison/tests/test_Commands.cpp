// The commands on a loaded pair, run through their tools inside the main
// frame over a scratch database: registration, difference, statistics and
// the fusion page with its opacity slider and animation.
#include "ComparisonTestSupport.h"

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonProcessPanel.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonStatistics.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonThumbnail.h"

#include "app/FoldPanelBar.h"
#include "tarn/SegmentationComparison.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkVisuManagement/vtkImageFuse.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVtkPageView.h"

#include <itkImage.h>
#include <itkLabelOverlapMeasuresImageFilter.h>

#include <wx/button.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <cmath>

using namespace comparison_test;
using lumivex_test::ExpectMessage;
using lumivex_test::settle;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

// The helpers are called in the order load, registerPair, statistics, each needing what the one
// before left in the program. registerPair expects the question asked for two images of one
// geometry, so a test with unequal grids clicks the registration tool itself.
class ComparisonCommands : public DatabaseTest
{
protected:
  // Writes the pair as FST2 and FST2ROIMANU of P1/20080115, loads it and
  // answers the alignment question.
  void load(Program& program, vox::Kestrane& image1, vox::Kestrane& image2)
  {
    writeDatabaseImage(database, "P1", "20080115", "FST2", image1);
    writeDatabaseImage(database, "P1", "20080115", "FST2ROIMANU", image2);
    // The program may have been built while the database was still empty, with no patient in its
    // lists, so the selection is put straight into the configuration.
    select(program, "FST2", "FST2ROIMANU");
    quietly([&] { program.click(Frame::OpenVolId); });
    // An ASSERT in a helper leaves only the helper; the calling test runs on and meets the missing
    // pages in its own checks.
    ASSERT_EQ(program.titles().size(), 2u);
  }
  void registerPair(Program& program, int answer)
  {
    ShownMessage question;
    // The hook answers the dialog with answer and records its text in question: wxID_YES keeps
    // image 2 as it is, wxID_NO runs the rigid registration.
    wxTEST_DIALOG(program.click(Frame::RegistrationId), ExpectMessage(answer, question));
    EXPECT_EQ(question.message,
              "Image 1 and Image 2 share the same size and voxel size. Are they already aligned ?");
    EXPECT_EQ(question.caption, "Question");
  }
  // The newest statistics dialog after tool 14: its boxes and texts.
  std::vector<std::pair<std::string, std::string>> statistics(Program& program)
  {
    quietly([&] { program.click(Frame::StatisticsId); });
    wxLesionSegmentationComparisonStatistics* dialog = nullptr;
    // No break here: wxWidgets appends new top-level windows to this list, so the last match is
    // the latest dialog.
    for (wxWindow* window : wxTopLevelWindows)
      if (auto* found = dynamic_cast<wxLesionSegmentationComparisonStatistics*>(window)) dialog = found;
    std::vector<std::pair<std::string, std::string>> groups;
    if (!dialog) return groups;
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_FALSE(dialog->IsModal());
    EXPECT_EQ(dialog->GetTitle(), "Statistics");
    for (size_t i = 0; i < dialog->GetBoxes().size(); ++i)
      groups.emplace_back(dialog->GetBoxes()[i]->GetLabel().utf8_str(),
                          dialog->GetTexts()[i]->GetLabel().utf8_str());
    // Destroy on a top-level window only queues the deletion, so events must run before the next
    // call searches the window list.
    dialog->Destroy();
    settle();
    return groups;
  }
};

// Masks of 10 x 3 x 3 whose objects lie on row y = 1, z = 1.
vox::Kestrane rowMask(const std::vector<unsigned>& xs)
{
  // Neighbouring x values form one object: {0, 1, 2, 6, 7} gives two, 0 to 2 and 6 to 7, parted by
  // the zeros at 3 to 5. An empty list gives a mask of zeros.
  return makeImage(10, 3, 3, vox::WT_UNSIGNED_CHAR, [xs](unsigned x, unsigned y, unsigned z) {
    return y == 1 && z == 1 && std::find(xs.begin(), xs.end(), x) != xs.end() ? 1.0 : 0.0;
  });
}

TEST_F(ComparisonCommands, AlignedMasksGiveTheDetectionAndDelineationFigures)
{
  Program program;
  // The reference objects are 0 to 2 and 6 to 7, the compared ones 1 to 3 and the single voxel 9.
  // Only 0 to 2 and 1 to 3 meet, so one object of two is detected on each side, 50 % both ways.
  vox::Kestrane reference = rowMask({0, 1, 2, 6, 7}), compared = rowMask({1, 2, 3, 9});
  load(program, reference, compared);
  registerPair(program, wxID_YES);
  EXPECT_EQ(program.currentTitle(), "Comparison of Images");
  EXPECT_TRUE(program.interactor->IsToolChecked(Frame::AxialId));
  EXPECT_EQ(program.toolStates(12, 15), "0111");
  // Image 2 was taken unchanged: no registration ran.
  const vox::Kestrane* registered = program.interactor->GetFactory()->Ima2Reg();
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->wordType, vox::WT_FLOAT);
  // Voxel 9 stands alone beside a zero at 8, so a resampling that moved it by a fraction of a
  // voxel would spread it over both.
  EXPECT_FLOAT_EQ(registered->row<float>(1, 1)[9], 1.0f);
  EXPECT_FLOAT_EQ(registered->row<float>(1, 1)[8], 0.0f);
  // The comparison page shows image 1 on the left, image 2 on the right,
  // and the registration linked the two sides.
  wxLesionSegmentationComparisonThumbnail* page = program.interactor->GetComparisonPage();
  ASSERT_NE(page, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(page->GetReferenceView(i)->GetImage(), nullptr);
    ASSERT_NE(page->GetComparedView(i)->GetImage(), nullptr);
  }
  EXPECT_EQ(page->GetReferenceView(0)->GetParent(), page->GetComparedView(0));
  EXPECT_EQ(page->GetComparedView(1)->GetParent(), page->GetReferenceView(2));

  const auto groups = statistics(program);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, "Detection: ");
  EXPECT_EQ(groups[0].second,
            "\nNumber of lesions in image of reference: 2\n\nNumber of lesions in image to be compared: 2\n\n\n"
            "Number of detected lesions in image of reference: 1\n\nNumber of detected lesions in image to be "
            "compared: 1\n\n\nSensitivity: 50 %\n\nPositive Predictive value: 50 %\n\n");
  EXPECT_EQ(groups[1].first, "Delineation: ");
  // Delineation counts voxels of the detected pair only: 1 and 2 are shared out of three on either
  // side, 66.7 %, cut to 66. Over all voxels it would be 2 of 5 and 2 of 4, 40 % and 50 %.
  EXPECT_EQ(groups[1].second, "\nSensitivity: 66 %\n\nPositive Predictive value: 66 %\n\n");
}

TEST_F(ComparisonCommands, OneReferenceObjectGivesTheCriteriaAndAnEmptyComparedImageGivesZero)
{
  {
    Program program;
    // The shared voxels 2 and 3 are half of the four reference voxels but only 40 % of the five
    // compared ones, so the 50 % below shows that the reference is the divisor.
    vox::Kestrane reference = rowMask({0, 1, 2, 3}), compared = rowMask({2, 3, 4, 5, 6});
    load(program, reference, compared);
    registerPair(program, wxID_YES);
    const auto groups = statistics(program);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].first, "Criteria: ");
    EXPECT_EQ(groups[0].second, "\nSensitivity: 50 %\n\n");
  }
  {
    Program program;
    // Two reference objects bring back the two groups. With nothing in the compared image a
    // predictive value has a divisor of zero, and the answer expected is 0 % rather than a failed
    // division.
    vox::Kestrane reference = rowMask({0, 1, 5, 6}), compared = rowMask({});
    load(program, reference, compared);
    registerPair(program, wxID_YES);
    const auto groups = statistics(program);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_NE(groups[0].second.find("Sensitivity: 0 %"), std::string::npos);
    EXPECT_NE(groups[1].second.find("Positive Predictive value: 0 %"), std::string::npos);
  }
}

TEST_F(ComparisonCommands, DelineationMatchesItkLabelOverlapWhenEveryLesionIsDetected)
{
  Program program;
  // Half-open cube: size voxels along each axis from x0 and y0, and from z = 2 for every box.
  const auto inBox = [](unsigned x, unsigned y, unsigned z, unsigned x0, unsigned y0, unsigned size) {
    return x >= x0 && x < x0 + size && y >= y0 && y < y0 + size && z >= 2 && z < 2 + size;
  };
  vox::Kestrane reference = makeImage(24, 24, 10, vox::WT_UNSIGNED_CHAR, [&](unsigned x, unsigned y, unsigned z) {
    return inBox(x, y, z, 2, 2, 5) || inBox(x, y, z, 14, 12, 6) ? 1.0 : 0.0;
  });
  // The reference cubes hold 125 and 216 voxels, 341 in all; these hold 125 and 64, 189 in all.
  // The first pair shares 3 x 4 x 5 = 60 voxels and the second 4 x 3 x 4 = 48, so 108 are common.
  vox::Kestrane compared = makeImage(24, 24, 10, vox::WT_UNSIGNED_CHAR, [&](unsigned x, unsigned y, unsigned z) {
    return inBox(x, y, z, 4, 3, 5) || inBox(x, y, z, 15, 15, 4) ? 1.0 : 0.0;
  });
  load(program, reference, compared);
  registerPair(program, wxID_YES);
  const std::vector<int32_t> results = program.interactor->GetFactory()->CompareSeg();
  ASSERT_EQ(results.size(), 9u);
  // Entries 3 and 4 are the detected lesions of each side. ITK measures the whole label while
  // delineation leaves undetected lesions out, so the two agree only when both lesions are found
  // on both sides.
  ASSERT_EQ(results[3], 2);
  ASSERT_EQ(results[4], 2);

  using ImageType = itk::Image<unsigned char, 3>;
  const auto toItk = [](const vox::Kestrane& mask) {
    auto image = ImageType::New();
    ImageType::SizeType size = {{mask.xdim, mask.ydim, mask.zdim}};
    image->SetRegions(size);
    image->Allocate();
    // The copy reads the voxels as bytes, x fastest, so the mask must still be of type
    // WT_UNSIGNED_CHAR; ITK's buffer has the same order.
    std::copy_n(static_cast<const unsigned char*>(mask.data), mask.voxelCount(), image->GetBufferPointer());
    return image;
  };
  auto overlap = itk::LabelOverlapMeasuresImageFilter<ImageType>::New();
  // Source and target are not interchangeable: the target overlap divides by the reference, 108 /
  // 341, and the false positives are counted among the compared voxels, 81 of 189.
  overlap->SetSourceImage(toItk(compared));
  overlap->SetTargetImage(toItk(reference));
  overlap->Update();
  // Percentages are cut to whole numbers, 31.67 to 31 and 57.14 to 57. The 1e-9 keeps a quotient
  // that should be whole, such as 100 * 0.29 = 28.999999999999996, from falling to the number
  // below.
  EXPECT_EQ(results[7], static_cast<int>(std::floor(100.0 * overlap->GetTargetOverlap(1) + 1e-9)));
  EXPECT_EQ(results[8], static_cast<int>(std::floor(100.0 * (1.0 - overlap->GetFalsePositiveError(1)) + 1e-9)));
}

// A smooth texture in [0, 1000].
double texture(unsigned x, unsigned y, unsigned z)
{
  // The two terms reach 250 and 200 at most, so values lie between 50 and 950 and fit an unsigned
  // 16-bit image without clamping.
  return 500.0 + 250.0 * std::sin(x / 2.5) * std::cos(y / 3.0) + 200.0 * std::sin(z / 2.0 + x / 5.0);
}

TEST_F(ComparisonCommands, RegistrationAnsweredNoKeepsFractionsAndGivesTheDifference)
{
  Program program;
  vox::Kestrane image1 = makeImage(32, 32, 24, vox::WT_FLOAT, texture);
  // The registration works on copies cut to whole numbers, so this half survives only if the kept
  // image is resampled from image 2 as read.
  vox::Kestrane image2 = makeImage(32, 32, 24, vox::WT_FLOAT, [](unsigned x, unsigned y, unsigned z) {
    return texture(x, y, z) + 0.5;
  });
  load(program, image1, image2);
  registerPair(program, wxID_NO);
  EXPECT_EQ(program.currentTitle(), "Comparison of Images");
  quietly([&] { program.click(Frame::DifferenceId); });
  EXPECT_EQ(program.currentTitle(), "Image of difference");
  EXPECT_EQ(program.toolStates(13, 13), "0");
  const vox::Kestrane* difference = program.interactor->GetFactory()->Difference();
  ASSERT_NE(difference, nullptr);
  std::vector<float> interior;
  for (unsigned z = 6; z < 18; ++z)
    for (unsigned y = 8; y < 24; ++y)
      for (unsigned x = 8; x < 24; ++x) interior.push_back(difference->row<float>(y, z)[x]);
  // The median of the 3072 differences, image 2 minus image 1: a few voxels changed by
  // interpolation do not move it, while a lost fraction would.
  std::nth_element(interior.begin(), interior.begin() + interior.size() / 2, interior.end());
  EXPECT_NEAR(interior[interior.size() / 2], 0.5, 0.05);
}

TEST_F(ComparisonCommands, DifferentGeometriesRegisterWithoutAQuestion)
{
  Program program;
  vox::Kestrane image1 = makeImage(32, 32, 24, vox::WT_UNSIGNED_SHORT, texture);
  // A width of 30 against 32 rules out images already aligned, so quietly fails the test if the
  // question comes up.
  vox::Kestrane image2 = makeImage(30, 32, 24, vox::WT_UNSIGNED_SHORT, texture);
  load(program, image1, image2);
  quietly([&] { program.click(Frame::RegistrationId); });
  const vox::Kestrane* registered = program.interactor->GetFactory()->Ima2Reg();
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->xdim, 32u);
  EXPECT_EQ(program.toolStates(12, 15), "0111");
}

// Two lesion masks of other grids: the registration finds nothing to match,
// and its box gives the reason the failure holds.
TEST_F(ComparisonCommands, AFailedRegistrationGivesItsReason)
{
  Program program;
  vox::Kestrane mask1 = makeImage(16, 16, 12, vox::WT_UNSIGNED_CHAR, [](unsigned x, unsigned y, unsigned z) {
    return x >= 3 && x < 8 && y > 4 && y < 10 && z > 3 && z < 8 ? 1.0 : 0.0;
  });
  vox::Kestrane mask2 = makeImage(14, 16, 12, vox::WT_UNSIGNED_CHAR, [](unsigned, unsigned, unsigned) { return 0.0; });
  load(program, mask1, mask2);
  ShownMessage error;
  StreamCapture err(std::cerr);
  wxTEST_DIALOG(program.click(Frame::RegistrationId), ExpectMessage(wxID_OK, error));
  ASSERT_EQ(error.shown, 1);
  EXPECT_EQ(error.caption, "ERROR");
  // rfind from position 0 tests only the start of the message; the size check below then proves
  // that a reason follows the fixed words.
  EXPECT_EQ(error.message.rfind("The registration of Image 2 on Image 1 failed:\n", 0), 0u) << error.message;
  EXPECT_EQ(error.message.find("vox::Exception"), std::string::npos) << error.message;
  EXPECT_GT(error.message.size(), std::string("The registration of Image 2 on Image 1 failed:\n").size());
  EXPECT_EQ(program.interactor->GetComparisonPage(), nullptr);
  EXPECT_EQ(program.toolStates(12, 15), "1000");
}

// A 32 x 32 x 120 volume nearly all background: f on the box x 4..27,
// y 12..19 of the four middle axial slices (0.6 % of the voxels), 0 beyond.
vox::Kestrane sparseVolume(const std::function<double(unsigned)>& f)
{
  // Only 24 x 8 x 4 = 768 of the 122880 voxels are set, so a display window taken from, say, the
  // 99th percentile would find nothing but 0.
  return makeImage(32, 32, 120, vox::WT_UNSIGNED_CHAR, [f](unsigned x, unsigned y, unsigned z) {
    return x >= 4 && x < 28 && y >= 12 && y < 20 && z >= 58 && z < 62 ? f(x) : 0.0;
  });
}

// The grey drawn by the view over the middle of column x (y 15.5) of the
// box, in the window's next frame.
int greyAt(vtkViewImage2D* view, wxVTKRenderWindowInteractor* window, double x)
{
  vtkSmartPointer<vtkImageData> shot = screenshot(window);
  if (!shot) {
    ADD_FAILURE() << "no frame drawn";
    return -1;
  }
  const std::array<int, 3> drawn = drawnAt(view, window, shot, x, 15.5);
  EXPECT_TRUE(drawn[0] == drawn[1] && drawn[1] == drawn[2]) << drawn[0] << " " << drawn[1] << " " << drawn[2];
  return drawn[0];
}

// A label image opens over its value range, 0 to 12, wherever a reset
// windows it: on its image pages and on the comparison page every label is
// drawn in a grey of its own, none black.
TEST_F(ComparisonCommands, LabelImagesOpenWithEveryLabelDrawn)
{
  Program program;
  // Labels 1 to 12 in stripes two voxels wide.
  vox::Kestrane labels = sparseVolume([](unsigned x) { return 1.0 + (x - 4) / 2; });
  load(program, labels, labels);
  const auto expectEveryLabel = [](vtkViewImage2D* view, wxVTKRenderWindowInteractor* window) {
    EXPECT_DOUBLE_EQ(view->GetWindow(), 12.0);
    EXPECT_DOUBLE_EQ(view->GetLevel(), 6.0);
    // The views' grey ramp rises from black at 0 to near white at 12.
    int below = 0;
    for (int label = 1; label <= 12; ++label) {
      // The middle of the label's stripe: label 1 fills x 4 and 5, middle 4.5, and label 12 fills
      // 26 and 27, middle 26.5.
      const int grey = greyAt(view, window, 2 * label + 2.5);
      // Starting at 0 and rising strictly, the greys are all different and none is black.
      EXPECT_GT(grey, below) << "label " << label;
      below = grey;
    }
    EXPECT_GE(below, 250);
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(program.titles()[i]);
    program.notebook()->SetSelection(i);
    settle();
    auto* page = static_cast<wxVtkPageView*>(program.notebook()->GetPage(i));
    expectEveryLabel(page->AxialView, page->AxialWindow);
  }
  registerPair(program, wxID_YES);
  wxLesionSegmentationComparisonThumbnail* comparison = program.interactor->GetComparisonPage();
  ASSERT_NE(comparison, nullptr);
  settle();
  for (int i : {0, 3}) {
    SCOPED_TRACE(i);
    expectEveryLabel(comparison->GetViews()[i], comparison->GetWindows()[i]);
  }
}

// The fusion of two masks opens over the blend's value range: where one
// mask lies alone it is drawn grey, not black.
TEST_F(ComparisonCommands, AMaskFusionShowsEachMask)
{
  Program program;
  vox::Kestrane mask1 = sparseVolume([](unsigned x) { return x < 16 ? 1.0 : 0.0; });
  // The masks cover x 4 to 15 and 10 to 21. The four samples below fall in the first alone, in
  // both, in the second alone and in neither.
  vox::Kestrane mask2 = sparseVolume([](unsigned x) { return x >= 10 && x < 22 ? 1.0 : 0.0; });
  load(program, mask1, mask2);
  registerPair(program, wxID_YES);
  quietly([&] { program.click(Frame::FusionId); });
  wxVtkPageView* page = program.interactor->GetFusionView();
  ASSERT_NE(page, nullptr);
  settle();
  EXPECT_GT(page->AxialView->GetWindow(), 0.0);
  const int first = greyAt(page->AxialView, page->AxialWindow, 6.5);
  const int both = greyAt(page->AxialView, page->AxialWindow, 12.5);
  const int second = greyAt(page->AxialView, page->AxialWindow, 19.5);
  const int none = greyAt(page->AxialView, page->AxialWindow, 25.5);
  EXPECT_EQ(none, 0);
  EXPECT_GT(first, 60);
  EXPECT_GT(second, 60);
  // At the opening blend of one half a mask alone gives about half the value of both together, so
  // the greys should lie far apart; 60 leaves room for the drawing.
  EXPECT_GT(both, std::max(first, second) + 60);
}

TEST_F(ComparisonCommands, FusionFollowsTheSliderAndTheAnimationStopsWithItsPage)
{
  Program program;
  vox::Kestrane image1 = makeImage(16, 16, 8, vox::WT_UNSIGNED_SHORT, texture);
  vox::Kestrane image2 = makeImage(16, 16, 8, vox::WT_UNSIGNED_SHORT, texture);
  load(program, image1, image2);
  registerPair(program, wxID_YES);
  wxLesionSegmentationComparisonProcessPanel* panel = program.interactor->GetProcessPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->GetOpacitySlider()->IsEnabled());
  quietly([&] { program.click(Frame::FusionId); });
  // A second click adds a page of the same title; the slider and the animation then drive the
  // newest one.
  quietly([&] { program.click(Frame::FusionId); });
  const std::vector<std::string> titles = program.titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Image Fusion"), 2);
  EXPECT_TRUE(panel->GetOpacitySlider()->IsEnabled());
  EXPECT_TRUE(panel->GetAnimateButton()->IsEnabled());
  EXPECT_TRUE(panel->GetFoldBar()->GetFoldPanel(2)->IsExpanded());
  vtkImageFuse* filter = program.interactor->GetFusionFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_DOUBLE_EQ(filter->GetBlendAlpha(), 0.5);
  EXPECT_EQ(filter->GetFuseMode(), 1);

  // The slider at 37.
  panel->GetOpacitySlider()->SetValue(37);
  // SetValue on a wxSlider sends no event, so the scroll event is built and sent by hand.
  wxScrollEvent scroll(wxEVT_SCROLL_THUMBTRACK, wxLesionSegmentationComparisonProcessPanel::OpacitySliderId, 37);
  scroll.SetEventObject(panel->GetOpacitySlider());
  {
    StreamCapture out(std::cout);
    quietly([&] { panel->GetOpacitySlider()->ProcessWindowEvent(scroll); });
    EXPECT_NE(out.text().find(" value : 37\n"), std::string::npos);
  }
  EXPECT_DOUBLE_EQ(filter->GetBlendAlpha(), 0.37);

  // The animation sweeps up, turns at 1 and comes back.
  wxCommandEvent animate(wxEVT_BUTTON, wxLesionSegmentationComparisonProcessPanel::AnimateButtonId);
  animate.SetEventObject(panel->GetAnimateButton());
  // Starting at 90 leaves ten points to the top, so twelve steps are enough to reach the turn and
  // come back from it.
  panel->GetOpacitySlider()->SetValue(90);
  quietly([&] { panel->GetAnimateButton()->ProcessWindowEvent(animate); });
  EXPECT_TRUE(panel->IsAnimating());
  EXPECT_EQ(panel->GetAnimateButton()->GetLabel(), "Stop");
  std::vector<int> positions;
  quietly([&] {
    for (int i = 0; i < 12; ++i) {
      // The steps are called directly, with no events handled between them, so the timer cannot
      // add steps of its own.
      panel->AnimationStep();
      positions.push_back(panel->GetOpacitySlider()->GetValue());
    }
  });
  const auto top = std::max_element(positions.begin(), positions.end());
  // 99 is accepted as well as 100, for a fraction cut or rounded to the slider's whole numbers.
  EXPECT_GE(*top, 99);
  EXPECT_LE(*top, 100);
  EXPECT_TRUE(std::is_sorted(positions.begin(), top));
  EXPECT_TRUE(std::is_sorted(top, positions.end(), std::greater<int>()));
  EXPECT_LT(positions.back(), *top);
  EXPECT_DOUBLE_EQ(filter->GetBlendAlpha(), positions.back() / 100.0);
  // The timer steps it too.
  const double before = panel->GetAnimationFraction();
  quietly([&] {
    for (int i = 0; i < 40 && panel->GetAnimationFraction() == before; ++i) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
  });
  EXPECT_NE(panel->GetAnimationFraction(), before);

  // Closing the newest fusion page stops it; the controls then do nothing.
  const std::vector<std::string> now = program.titles();
  // base() of a reverse iterator points one past the element found, hence the - 1: with five pages
  // and the last one a fusion, 5 - 1 = 4.
  const size_t last = std::find(now.rbegin(), now.rend(), "Image Fusion").base() - now.begin() - 1;
  quietly([&] { program.notebook()->ClosePage(last); });
  settle();
  EXPECT_FALSE(panel->IsAnimating());
  EXPECT_EQ(panel->GetAnimateButton()->GetLabel(), "Animate");
  // The older fusion page is still open, yet no view is given: the controls do not fall back to
  // it.
  EXPECT_EQ(program.interactor->GetFusionView(), nullptr);
  quietly([&] {
    panel->GetOpacitySlider()->ProcessWindowEvent(scroll);
    panel->GetAnimateButton()->ProcessWindowEvent(animate);
  });
  EXPECT_FALSE(panel->IsAnimating());
}

TEST_F(ComparisonCommands, StopEndsTheAnimation)
{
  Program program;
  vox::Kestrane image1 = makeImage(8, 8, 4, vox::WT_UNSIGNED_SHORT, texture);
  load(program, image1, image1);
  registerPair(program, wxID_YES);
  quietly([&] { program.click(Frame::FusionId); });
  wxLesionSegmentationComparisonProcessPanel* panel = program.interactor->GetProcessPanel();
  wxCommandEvent animate(wxEVT_BUTTON, wxLesionSegmentationComparisonProcessPanel::AnimateButtonId);
  animate.SetEventObject(panel->GetAnimateButton());
  quietly([&] { panel->GetAnimateButton()->ProcessWindowEvent(animate); });
  EXPECT_TRUE(panel->IsAnimating());
  quietly([&] { panel->GetAnimateButton()->ProcessWindowEvent(animate); });
  EXPECT_FALSE(panel->IsAnimating());
  EXPECT_EQ(panel->GetAnimateButton()->GetLabel(), "Animate");
  const int value = panel->GetOpacitySlider()->GetValue();
  quietly([&] {
    // A timer left running gets about 100 ms to move the slider.
    for (int i = 0; i < 10; ++i) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
  });
  EXPECT_EQ(panel->GetOpacitySlider()->GetValue(), value);
}

}  // namespace
