// The atrophy configuration's names, settings and the data store's
// fractions, under a console wx application whose name each test chooses.
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorConfig.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"

#include "app/wxLumivexApp.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/sstream.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// A console application named `name`, with HOME in the test's scratch folder
// so that the settings store starts empty.
class ConfigTest : public ::testing::Test
{
protected:
  // Each test calls this first, before it touches a configuration or a store, since wx names the
  // default store after the application. A failed assertion in here leaves only this function, not
  // the test that called it.
  void start(const char* name)
  {
    // The home folder has to be in place before the first store is created, because wx looks for
    // the user's settings file there.
    setenv("HOME", LUMIVEX_TEST_TMP_DIR, 1);
    initializer_ = std::make_unique<wxInitializer>();
    ASSERT_TRUE(initializer_->IsOk());
    wxTheApp->SetAppName(name);
    wxTheApp->SetVendorName("TAVRO - Velsor");
  }
  // Set hands back the current store together with its ownership, so it is deleted here, while wx
  // is still initialized. After a test that made no store the pointer is null and the delete does
  // nothing.
  void TearDown() override
  {
    delete wxConfigBase::Set(nullptr);
    initializer_.reset();
  }
  std::unique_ptr<wxInitializer> initializer_;
};

TEST_F(ConfigTest, DerivedNamesUseTheDatabaseFolderAndSlashes)
{
  start("Other");
  wxBrainAtrophyEvaluatorConfig config;
  config.GetDatabasePaths().SetDatabasePath("/d/");
  config.SetPatientID("P1");
  config.SetExamDate("20080115");
  // A prefix is the database folder, which brings its own closing slash, then the patient and date
  // as folders, then both again joined by underscores.
  EXPECT_EQ(config.GetImagePrefix(), "/d/P1/20080115/P1_20080115_");
  EXPECT_EQ(config.GetPatientFolder(), "/d/P1/");
  config.SetImageType("FST2");
  EXPECT_EQ(config.GetImageFileName(), "/d/P1/20080115/P1_20080115_FST2.kes.gz");

  // Each date's prefix follows its own setter only.
  config.SetExamDate2("20070101");
  EXPECT_EQ(config.GetImagePrefix(), "/d/P1/20080115/P1_20080115_");
  EXPECT_EQ(config.GetImagePrefix2(), "/d/P1/20070101/P1_20070101_");
  config.SetExamDate("20090303");
  EXPECT_EQ(config.GetImagePrefix2(), "/d/P1/20070101/P1_20070101_");
  EXPECT_EQ(config.GetImagePrefix(), "/d/P1/20090303/P1_20090303_");

  // A new database folder shows only after the next setter.
  config.GetDatabasePaths().SetDatabasePath("/e/");
  EXPECT_EQ(config.GetImagePrefix(), "/d/P1/20090303/P1_20090303_");
  // Setting the same patient again is enough: the setter rebuilds the prefix even when its value
  // has not changed.
  config.SetPatientID("P1");
  EXPECT_EQ(config.GetImagePrefix(), "/e/P1/20090303/P1_20090303_");
  for (const std::string& name : {config.GetImagePrefix(), config.GetImagePrefix2(), config.GetPatientFolder(),
                                  config.GetImageFileName()})
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
}

// Under this application name the object keeps the values it was constructed with, 2, 1 and 1,
// where a fresh Lumivex store gives 100, 0 and 0. ApplicationFlag is true in both cases, so it
// does not tell them apart.
TEST_F(ConfigTest, AnotherApplicationReadsNoSettings)
{
  start("Vizud Azavizi Reziruvir");
  wxBrainAtrophyEvaluatorConfig config;
  EXPECT_TRUE(config.ApplicationFlag);
  EXPECT_EQ(config.GetImaRef(), " No Image have been selected ");
  EXPECT_EQ(config.Max, 2);
  EXPECT_EQ(config.Third, 1);
  EXPECT_EQ(config.Lateral, 1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(config.ImageSetShown[i]);
    EXPECT_FALSE(config.ImageSetAvailable[i]);
  }
  // Seven is neither the constructed 2 nor the store's default 100, so a Load that touched Max
  // would show.
  config.Max = 7;
  config.Load();
  EXPECT_EQ(config.Max, 7);
  // The false argument matters: a plain Get() would create the very store whose absence is
  // checked.
  EXPECT_FALSE(wxConfigBase::Get(false));  // no store was made
}

TEST_F(ConfigTest, FreshStoreGetsTheModuleDefaults)
{
  start("Lumivex");
  OpenLumivexSettings();  // as the shell starts: defaults written back
  {
    wxBrainAtrophyEvaluatorConfig config;
    EXPECT_TRUE(config.ApplicationFlag);
    EXPECT_EQ(config.GetImaRef(), " No Image have been selected ");
    EXPECT_EQ(config.Max, 100);
    EXPECT_EQ(config.Third, 0);
    EXPECT_EQ(config.Lateral, 0);
    EXPECT_EQ(wxConfigBase::Get()->GetPath(), "/LumivexBAE");
  }
  CloseLumivexSettings();  // writes the file

  std::ifstream file(std::string(LUMIVEX_TEST_TMP_DIR) + "/.Lumivex");
  ASSERT_TRUE(file) << "no settings file in HOME";
  std::stringstream text;
  text << file.rdbuf();
  wxStringInputStream stream(wxString::FromUTF8(text.str()));
  // A second wxFileConfig parses the file's text, so the checks see what reached the disk and not
  // the values held in memory.
  wxFileConfig stored(stream);
  stored.SetPath("/LumivexBAE");
  // The fallbacks, "absent" and -1, differ from the expected values, so a key missing from the
  // file fails the check.
  EXPECT_EQ(stored.Read("ImaRef", "absent"), " No Image have been selected ");
  EXPECT_EQ(stored.ReadLong("Max", -1), 100);
  EXPECT_EQ(stored.ReadLong("Third", -1), 0);
  EXPECT_EQ(stored.ReadLong("Lateral", -1), 0);
}

TEST_F(ConfigTest, StoredSettingsAreRead)
{
  start("Lumivex");
  wxConfigBase* store = wxConfigBase::Get();
  // The values go in before the configuration is constructed, because its constructor reads them.
  // Third and Lateral differ, 12 and 13, so that a swap of the two would be noticed.
  store->Write("/LumivexGlobal/DatabasePath", "/data/base/");
  store->Write("/LumivexGlobal/NeededFilesPath", "/data/needed/");
  store->Write("/LumivexBAE/ImaRef", "/data/ref_FST2.kes.gz");
  store->Write("/LumivexBAE/Max", 40L);
  store->Write("/LumivexBAE/Third", 12L);
  store->Write("/LumivexBAE/Lateral", 13L);
  wxBrainAtrophyEvaluatorConfig config;
  EXPECT_EQ(config.GetDatabasePath(), "/data/base/");
  EXPECT_EQ(config.GetNeededFilesPath(), "/data/needed/");
  EXPECT_EQ(config.GetImaRef(), "/data/ref_FST2.kes.gz");
  EXPECT_EQ(config.Max, 40);
  EXPECT_EQ(config.Third, 12);
  EXPECT_EQ(config.Lateral, 13);
  config.SetPatientID("P2");
  config.SetExamDate("20100101");
  EXPECT_EQ(config.GetImagePrefix(), "/data/base/P2/20100101/P2_20100101_");
}

TEST(DataStore, FractionsDatesAndClear)
{
  wxBrainAtrophyEvaluatorData data;
  data.SetBPF("20080115", 0.5);
  data.SetBPF("20070101", 0.7);
  // A second value for the same date replaces the first: 0.8 takes the place of 0.5 and the map
  // keeps two entries.
  data.SetBPF("20080115", 0.8);
  const std::map<std::string, double> values = data.GetBPFValues();
  ASSERT_EQ(values.size(), 2u);
  // The map sorts by its text keys, and dates written year first sort by time, so 20070101 leads
  // although it was stored second.
  EXPECT_EQ(values.begin()->first, "20070101");
  EXPECT_DOUBLE_EQ(values.at("20080115"), 0.8);

  data.ValidDates = {"20080115", "20070101"};
  EXPECT_EQ(data.GetValidDates(), data.ValidDates);  // kept in the choice's order
  // Six slots are allocated and only slot 0 gets an image. Clear drops the image but keeps the
  // slots, so the count stays 6 and slot 0 reads null.
  data.AtlasSet.allocate(6);
  data.AtlasSet.create(0, 2, 2, 2, vox::WT_UNSIGNED_CHAR, 1, VM_INTERLACED, 1, 1, 1);
  data.TimePointImages.push_back(std::make_unique<vox::Kestrane>(2, 2, 2, vox::WT_UNSIGNED_CHAR));
  data.Clear();
  EXPECT_TRUE(data.GetBPFValues().empty());
  EXPECT_TRUE(data.GetValidDates().empty());
  EXPECT_EQ(data.AtlasSet.count(), 6);
  EXPECT_EQ(data.AtlasSet.image(0), nullptr);
  EXPECT_EQ(data.TimePointImages.size(), 1u);  // left to the page reset
}

}  // namespace
