// One click on "Lesion segmentation" on a phantom exam runs the whole
// pipeline from the first missing result and shows every group.
#include "modules/AutomaticLesionsSegmentor/tests/GuiTestSupport.h"

#include "tools/phantom/Exam.h"
#include "tools/phantom/Signal.h"

#include <iostream>

using lumivex_test::StreamCapture;

namespace {

class GuiPipeline : public als_test::PhantomModuleTest
{
protected:
  // The unmoved phantom (with lesions) as the four sequences of P01's exam
  // and its six atlases in the needed-files folder.
  void SetUp() override
  {
    PhantomModuleTest::SetUp();
    prefix = exam("P01", "20200101");
    als_test::makeFolder(needed);
    using namespace phantom;
    const Grid grid{48, 56, 44, 4.0, 4.0, 4.0};
    ExamOptions options;
    options.lesions = LesionOptions{4, 7.0, 9.0, 3};
    options.signal.noiseSigma = 20.0;
    options.signal.seed = 7;
    als_test::writePhantomExam(grid, makeExam(grid, options), prefix, needed);
  }
  std::string prefix;
};

TEST_F(GuiPipeline, OneClickRunsEveryStepAndShowsEveryGroup)
{
  start();
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, true));
  StreamCapture out(std::cout);
  clickTool(12);
  EXPECT_NE(out.text().find("wxAutomaticLesionsSegmentorInteractor::OnToolBarResuLes\n"), std::string::npos);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"T1 on T2", "T2-FLAIR on T2", "Brain mask", "T2 unbias", "PD unbias",
                                              "T1 unbias", "CSF", "WM", "GM", "Lesions"}));
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, false));
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, true));
  EXPECT_EQ(boxesEnabled(), std::vector<bool>(6, true));
  EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
  for (wxWindow* window : wxTopLevelWindows) EXPECT_TRUE(window->IsEnabled()) << window->GetName();
  struct stat info;
  EXPECT_EQ(::stat((prefix + "FST2ROIAUTO.kes.gz").c_str(), &info), 0);

  // The lesion page shows the mask, which the phantom's lesions fill.
  wxVtkPageView* lesions = interactor->GetPageView("Lesions");
  ASSERT_NE(lesions, nullptr);
  double range[2];
  lesions->GetImage()->GetScalarRange(range);
  EXPECT_GT(range[1], 0.0);

  // Choosing the exam again: every result is on disk, nothing to compute,
  // every group offered unticked, the pages closed and the sets emptied.
  choose(panel->GetDateChoice(), "20200101");
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(heldImages(), 0);
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, false));
  EXPECT_EQ(boxesEnabled(), std::vector<bool>(6, true));
  EXPECT_EQ(boxesTicked(), std::vector<bool>(6, false));
}

}  // namespace
