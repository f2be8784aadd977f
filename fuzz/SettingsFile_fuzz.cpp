// Feeds arbitrary bytes, as settings.json, to the settings store and to every reading the program
// makes of it at launch: the typed values, the remembered dictionaries, the layout texts and the
// sound delay handed to the writer. Besides crashes and undefined behaviour it checks that the
// store never loses what it could read: a file that is set aside keeps its bytes, and values
// written back read the same. Seed corpus: fuzz/corpus/settings.
#include <unistd.h>

#include <QJsonValue>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/SettingsStore.h"
#include "compositor/Layout.h"
#include "core/MediaTime.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path scratchFolder() {
  static const fs::path folder = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path made = base / ("orbelline-settings-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(made);
    ::setenv("XDG_STATE_HOME", (made / "state").c_str(), 1);
    return made;
  }();
  return folder;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "settings: %s\n", what);
  std::abort();
}

// What the application state reads at launch, the way it reads it.
void readLikeTheProgram(const orbelline::SettingsStore& store) {
  using namespace orbelline;
  (void)cornerFromText(store.textValue("corner").value_or(QString()).toStdString());
  (void)sizeFromText(store.textValue("pipSize").value_or(QString()).toStdString());
  (void)store.textValue("main");
  (void)store.boolValue("pipOn");
  for (const char* key : {"displayID", "outputHeight", "fps"}) (void)store.integerValue(key);
  const std::string cameraID = store.textValue("cameraID").value_or(QString()).toStdString();
  for (const char* prefix : {"system", "mic", "cameraSound"}) {
    (void)store.boolValue(QString(prefix) + "On");
    const auto slider = store.doubleValue(QString(prefix) + "Gain");
    if (slider) (void)std::pow(10.0, (*slider * 60.0 - 36.0) / 20.0);
  }
  (void)store.textValue("micUID");
  (void)store.textMap("cameraNames");
  (void)store.textMap("cameraSoundByCamera");
  (void)store.integerListMap("micChannelsByDevice");
  // A remembered picture delay becomes the writer's sound delay, added to every sound time.
  for (const char* key : {"pictureDelayByCamera", "soundSyncBySetup"}) {
    const auto delays = store.doubleMap(key);
    if (!delays) continue;
    for (const auto& [name, milliseconds] : *delays) {
      (void)name;
      // As the recording start and the writer do: seconds, then ticks of 1/48000 s added to the
      // sound's host-clock times (a day after boot here).
      const double seconds = std::isfinite(milliseconds) ? milliseconds / 1000.0 : 0;
      const MediaTime delay = MediaTime::fromSeconds(seconds, 48000);
      const MediaTime soundTime{int64_t{86400} * 48000, 48000};
      (void)(soundTime + delay);
    }
  }
  (void)cameraID;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbelline;
  const fs::path folder = scratchFolder();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (entry.path().filename() != "state") fs::remove_all(entry.path(), ignored);
  const fs::path file = folder / "settings.json";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::vector<uint8_t> original(data, data + size);

  bool setAside = false;
  {
    SettingsStore store(QString::fromStdString(file.string()));
    readLikeTheProgram(store);
    setAside = !fs::exists(file);
    if (setAside) {
      // The unreadable file keeps every byte under its new name.
      bool found = false;
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos)
          found = found || readAll(entry.path()) == original;
      if (!found) fail("an unreadable file was not kept");
    } else if (readAll(file) != original) {
      fail("reading changed the file");
    }
    // A write keeps every other value: the file read back holds the same values.
    store.setValue("fps", 60);
    store.flush();
    SettingsStore again(QString::fromStdString(file.string()));
    if (again.integerValue("fps") != 60) fail("a written value did not read back");
    for (const char* key : {"main", "corner", "pipSize", "pipOn", "cameraID", "micUID",
                            "systemGain", "cameraNames", "micChannelsByDevice",
                            "soundSyncBySetup"}) {
      if (store.value(key) != again.value(key)) fail("a value changed on the way through the file");
    }
  }
  return 0;
}
