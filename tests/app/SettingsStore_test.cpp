// The settings file: types kept, typed reads, atomic rewrites, and a file that cannot be read set
// aside rather than overwritten.
#include "app/SettingsStore.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "BenchEnv.h"
#include "core/Log.h"

using namespace orbelline;

namespace {

// The subfolder does not exist yet in a new temporary folder, so tests that skip writeFile also
// depend on the store creating it when it saves.
QString pathIn(const test::TempDir& dir) {
  return QString::fromStdString((dir.path() / "Orbelline Live" / "settings.json").string());
}

void writeFile(const QString& path, const QByteArray& bytes) {
  // Opening a file for writing does not create its folder, so this comes first. The ASSERT below
  // leaves only this helper, not the calling test.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QStringList asideFiles(const QString& path) {
  const QFileInfo info(path);
  // Matches whatever follows the fixed part of the name, so tests can count the files set aside
  // without knowing their full names.
  return QDir(info.absolutePath()).entryList({info.fileName() + ".unreadable-*"}, QDir::Files);
}

}  // namespace

TEST(SettingsStore, KeepsValueTypesAcrossARestart) {
  test::ScopedHome home;
  test::TempDir dir;
  const QString path = pathIn(dir);
  {
    // The inner scope destroys the first store before the second one opens the file. There is no
    // flush call here, so the values must have been saved by the end of the destructor at the
    // latest.
    SettingsStore store(path);
    EXPECT_FALSE(store.contains("fps"));
    store.setValue("fps", 60);
    store.setValue("systemOn", false);
    store.setValue("systemGain", 0.75);
    store.setValue("cameraID", "usb-cam");
    store.setValue("micChannelsByDevice", QJsonObject{{"mic", QJsonArray{1, 3}}});
  }
  SettingsStore again(path);
  EXPECT_EQ(again.integerValue("fps"), 60);
  EXPECT_EQ(again.boolValue("systemOn"), false);
  EXPECT_EQ(again.doubleValue("systemGain"), 0.75);
  EXPECT_EQ(again.textValue("cameraID"), QString("usb-cam"));
  const auto channels = again.integerListMap("micChannelsByDevice");
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->at("mic"), (std::vector<int64_t>{1, 3}));
}

TEST(SettingsStore, TypedReadsTreatOtherTypesAsAbsent) {
  test::ScopedHome home;
  test::TempDir dir;
  SettingsStore store(pathIn(dir));
  store.setValue("whole", 1080);
  store.setValue("fraction", 1080.5);
  store.setValue("flag", true);
  store.setValue("text", "1080");
  // A whole number, but far beyond the 64-bit integer range of about 9.2e18, so the integer read
  // must give nothing rather than an overflowed value.
  store.setValue("huge", 1e30);
  store.setValue("names", QJsonObject{{"a", "A"}, {"b", 2}});
  store.setValue("delays", QJsonObject{{"a", 150}, {"b", 0.5}});
  store.setValue("lists", QJsonObject{{"a", QJsonArray{0, 1.5}}});

  EXPECT_EQ(store.integerValue("whole"), 1080);
  // A fraction is refused, not cut to 1080.
  EXPECT_EQ(store.integerValue("fraction"), std::nullopt);
  EXPECT_EQ(store.integerValue("flag"), std::nullopt);  // a boolean is not a number
  EXPECT_EQ(store.integerValue("text"), std::nullopt);
  EXPECT_EQ(store.integerValue("huge"), std::nullopt);
  EXPECT_EQ(store.doubleValue("whole"), 1080.0);          // any number reads as a double
  EXPECT_EQ(store.boolValue("whole"), std::nullopt);      // a number is not a boolean
  EXPECT_EQ(store.textValue("whole"), std::nullopt);
  EXPECT_EQ(store.integerValue("missing"), std::nullopt);
  EXPECT_EQ(store.textMap("names"), std::nullopt);        // one entry of another type
  // Whole numbers and fractions may be mixed in a map of doubles, unlike the text map above, where
  // one number makes the whole map absent.
  EXPECT_TRUE(store.doubleMap("delays"));
  EXPECT_EQ(store.integerListMap("lists"), std::nullopt);  // 1.5 is no channel
  EXPECT_EQ(store.textMap("whole"), std::nullopt);
}

TEST(SettingsStore, AnUnreadableFileIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  // The second case is valid JSON but has an array at the top instead of an object. The binary
  // case gives its length of 3 explicitly, because its first byte is zero and would otherwise end
  // the string at once.
  for (const Case& c : {Case{"broken JSON", "{\"fps\": 60,"}, Case{"not an object", "[1, 2]"},
                        Case{"binary", QByteArray("\x00\xff\x10", 3)}}) {
    SCOPED_TRACE(c.what);
    // A new home and folder for each case, so the count of files set aside starts from zero.
    test::ScopedHome home;
    test::TempDir dir;
    const QString path = pathIn(dir);
    writeFile(path, c.bytes);
    SettingsStore store(path);
    EXPECT_FALSE(store.contains("fps"));
    const QStringList aside = asideFiles(path);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + "/" + aside.front());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), c.bytes);  // what the user had is kept as it was

    store.setValue("fps", 25);
    // The next line reads the file through a second store while this one is still open, so the
    // value has to be on disk by now.
    store.flush();
    EXPECT_EQ(SettingsStore(path).integerValue("fps"), 25);
    // Still one: the rewritten file parses, so opening it again set nothing aside.
    EXPECT_EQ(asideFiles(path).size(), 1);
  }
}

TEST(SettingsStore, EveryWriteLeavesACompleteFile) {
  test::ScopedHome home;
  test::TempDir dir;
  const QString path = pathIn(dir);
  SettingsStore store(path);
  // Each round adds one new key, so after the round with i = 4 the file must hold five entries.
  // Reading the file directly, not through a store, would reveal a half-written or outdated
  // version.
  for (int i = 0; i < 20; ++i) {
    store.setValue("n" + QString::number(i), i);
    store.flush();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    ASSERT_TRUE(document.isObject());
    EXPECT_EQ(document.object().size(), i + 1);
  }
  // No temporary files are left beside it.
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files).size(), 1);
}

TEST(SettingsStore, AFileThatCannotBeWrittenIsLoggedOnceAndTheValuesStay) {
  test::ScopedHome home;  // its own log
  test::TempDir dir;
  const QString path = pathIn(dir);
  SettingsStore store(path);
  // This first save succeeds, which also creates the parent folder, so the later failures come
  // only from the folder put in the file's place.
  store.setValue("fps", 25);
  store.flush();
  // A folder in the file's place: no user, root included, can replace it with a file.
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkpath(path));
  // Reads the log afresh on each call and adds 1 for each line with the failure message, so the
  // result is the total since the test began.
  auto failures = [] {
    std::ifstream in(logFilePath());
    int count = 0;
    for (std::string line; std::getline(in, line);)
      count += line.find("Beállítások nem írhatók") != std::string::npos;
    return count;
  };
  // Five rounds of failing saves must give one log line, not five. The values in memory keep
  // changing meanwhile, and n ends at 4.
  for (int i = 0; i < 5; ++i) {
    store.setValue("fps", 60);
    store.setValue("n", i);
    store.flush();
  }
  EXPECT_EQ(failures(), 1);
  EXPECT_EQ(store.integerValue("fps"), 60);
  EXPECT_EQ(store.integerValue("n"), 4);

  // Writable again: the newest values reach the file, and a later failure is said again.
  ASSERT_TRUE(QDir().rmdir(path));
  // rmdir removes only an empty folder, so the step above also shows that the failed saves left
  // nothing inside it. This save succeeds, which is what allows the next failure to be logged
  // again.
  store.setValue("n", 5);
  store.flush();
  EXPECT_EQ(SettingsStore(path).integerValue("n"), 5);
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkpath(path));
  store.setValue("n", 6);
  store.flush();
  // One line from the first series of failures and one from the failure after the successful save.
  EXPECT_EQ(failures(), 2);
}
