// The module's settings (read from the settings store, selection and image
// prefix) and its six image sets.
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorImages.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorConfig.h"

#include <gtest/gtest.h>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/init.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Starts wx once before the first test and stops it after the last, because the tests below use
// wx's file and configuration classes, which need an initialised library.
class WxBase : public ::testing::Environment
{
public:
  void SetUp() override { init_ = new wxInitializer; ASSERT_TRUE(init_->IsOk()); }
  // The installed store goes first, while wx is still up; deleting the null pointer that Set
  // returns when no store is installed does nothing.
  void TearDown() override { delete wxConfigBase::Set(nullptr); delete init_; }

private:
  wxInitializer* init_ = nullptr;
};
// Registered during static initialisation, so it is in place before the tests run without a main
// function of its own; gtest owns and deletes the object.
const ::testing::Environment* const wxBase = ::testing::AddGlobalTestEnvironment(new WxBase);

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::string& name)
{
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A settings store in the test's scratch folder, installed as the
// application's store for the test's duration.
class SettingsStore
{
public:
  explicit SettingsStore(const std::string& content, bool recordDefaults = false)
  {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // wxFileConfig reads it in its constructor.
    std::ofstream("settings.ini") << content;
    store_ = new wxFileConfig("Lumivex", "", wxGetCwd() + "/settings.ini", "", wxCONFIG_USE_LOCAL_FILE);
    store_->SetRecordDefaults(recordDefaults);
    // Set returns the store installed before, which then belongs to the caller and must be deleted
    // here.
    delete wxConfigBase::Set(store_);
  }
  ~SettingsStore() { delete wxConfigBase::Set(nullptr); }
  wxFileConfig* store() const { return store_; }

private:
  // Owned by wx's global slot once installed; this pointer only gives the tests access and is not
  // deleted through it.
  wxFileConfig* store_;
};

TEST(Config, ReadsBothFoldersFromTheStoreAndBuildsThePrefixFromTheSelection)
{
  SettingsStore settings("[LumivexGlobal]\nDatabasePath=/data/db/\nNeededFilesPath=/data/needed/\n");
  wxAutomaticLesionsSegmentorConfig config;
  EXPECT_EQ(config.GetDatabasePath(), "/data/db/");
  EXPECT_EQ(config.GetNeededFilesPath(), "/data/needed/");
  EXPECT_TRUE(config.Trace);
  const std::array<bool, 6> defaults{{false, true, true, true, true, true}};
  EXPECT_EQ(config.ViewDefaults, defaults);

  config.SetPatientID("P01");
  config.SetExamDate("20200102");
  EXPECT_EQ(config.GetPatientID(), "P01");
  EXPECT_EQ(config.GetExamDate(), "20200102");
  EXPECT_EQ(config.GetImagePrefix(), "/data/db/P01/20200102/P01_20200102_");
  // The database panel works on the same paths.
  EXPECT_EQ(config.GetDatabasePaths()->GetImagePrefix(), config.GetImagePrefix());

  // Load reads again on every call: a folder changed in another module shows.
  settings.store()->Write("/LumivexGlobal/DatabasePath", "/other/db/");
  config.Load();
  // Load replaces the folder but keeps the selection: patient P01 and date 20200102 still follow
  // the new "/other/db/".
  EXPECT_EQ(config.GetImagePrefix(), "/other/db/P01/20200102/P01_20200102_");
  // The store's path is left at its root for the next reader.
  EXPECT_EQ(settings.store()->GetPath(), "");
}

// Each block has its own store; the first is removed at its closing brace before the second one
// overwrites settings.ini.
TEST(Config, AbsentKeysKeepTheDefaultsAndLoadWritesNothingItself)
{
  const DatabasePaths defaults;
  {
    SettingsStore settings("");
    wxAutomaticLesionsSegmentorConfig config;
    EXPECT_EQ(config.GetDatabasePath(), defaults.GetDatabasePath());
    EXPECT_EQ(config.GetNeededFilesPath(), defaults.GetNeededFilesPath());
    // Flush writes pending entries to disk, so a key stored by the constructor or by Load would
    // show up in the file read next.
    settings.store()->Flush();
    EXPECT_EQ(readFile("settings.ini").find("DatabasePath"), std::string::npos);
  }
  {
    // A store that records defaults (as the program's does) keeps them.
    SettingsStore settings("", true);
    wxAutomaticLesionsSegmentorConfig config;
    settings.store()->Flush();
    // With recording on, wx itself stores the default passed to a read of an absent key, so the
    // key appears although the module wrote nothing.
    EXPECT_NE(readFile("settings.ini").find("NeededFilesPath"), std::string::npos);
  }
}

TEST(Config, WithoutAStoreItKeepsTheDefaults)
{
  delete wxConfigBase::Set(nullptr);
  // Otherwise wx would create a store at the first request for one. The setting lasts for the rest
  // of the program, but stores installed with Set still work.
  wxConfigBase::DontCreateOnDemand();
  wxAutomaticLesionsSegmentorConfig config;
  EXPECT_EQ(config.GetDatabasePath(), DatabasePaths().GetDatabasePath());
  EXPECT_EQ(wxConfigBase::Get(false), nullptr);
}

TEST(Images, SlotCountsSurviveClearAndClearDeletesEveryImage)
{
  LesionsSegmentorImages images;
  EXPECT_EQ(images.Results.count(), 0);
  images.AllocateSlots();
  const struct { const char* name; tarn::KestraneSet* set; int slots; } rows[] = {
      {"Sequences", &images.Sequences, 4},   {"Atlases", &images.Atlases, 6},
      {"Registered", &images.Registered, 2}, {"Unbiased", &images.Unbiased, 3},
      {"RegisteredAtlases", &images.RegisteredAtlases, 3}, {"Results", &images.Results, 13},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.set->count(), row.slots);
    // Fills the last slot, for Results index 12 of 13, so that Clear has an image to delete in
    // each set and the highest index is proven usable.
    row.set->create(row.slots - 1, 2, 2, 2, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
  }
  images.ResultsPass = 2;
  images.Clear();
  EXPECT_EQ(images.ResultsPass, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.set->count(), row.slots);
    // Clear empties the slots but keeps their number, so code may go on using the same indices
    // without calling AllocateSlots again.
    for (int i = 0; i < row.slots; ++i) EXPECT_EQ(row.set->image(i), nullptr);
  }
}

// Three zeros mean that no reference is set yet and match whatever the image holds; a single zero
// is compared like another value.
TEST(Images, SameSizeAndSameVoxelSize)
{
  vox::Kestrane image(10, 20, 30, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 0.5f, 1.0f, 1.5f);
  const struct { const char* name; unsigned x, y, z; bool same; } sizes[] = {
      {"all zero: no reference yet", 0, 0, 0, true}, {"equal", 10, 20, 30, true},
      {"x differs", 11, 20, 30, false},              {"z differs", 10, 20, 29, false},
      {"one zero is a value", 0, 20, 30, false},
  };
  for (const auto& row : sizes) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LesionsSegmentorImages::SameSize(image, row.x, row.y, row.z), row.same);
  }
  // Voxel sizes are compared without tolerance: 1.5000001f is the next float above 1.5f and
  // already counts as different.
  const struct { const char* name; float vx, vy, vz; bool same; } voxels[] = {
      {"all zero", 0, 0, 0, true},
      {"equal", 0.5f, 1.0f, 1.5f, true},
      {"compared exactly", 0.5f, 1.0f, 1.5000001f, false},
      {"y differs", 0.5f, 2.0f, 1.5f, false},
  };
  for (const auto& row : voxels) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LesionsSegmentorImages::SameVoxelSize(image, row.vx, row.vy, row.vz), row.same);
  }
}

}  // namespace
