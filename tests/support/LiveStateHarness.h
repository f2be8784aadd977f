#pragma once
// A LiveState on the shared fakes (tests/fakes): displays, cameras and sound inputs the test lists,
// microphone captures on fake inputs, real engines on a still screen without a frame clock (the
// test ticks them), the settings file, work folder and Desktop in a temporary home, a finalizer
// the test scripts, and a tray item that counts. The fakes keep the observers, so the test can
// fire them (inputsChanged(), cameraDevices->plug()).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "fakes/FakeAudioInput.h"
#include "fakes/FakeCameraDevices.h"
#include "fakes/FakeFileReveal.h"
#include "fakes/FakeInputDevices.h"
#include "fakes/FakeScreenAccess.h"
#include "fakes/FakeSoundInputs.h"
#include "BenchEnv.h"
#include "MovieProbe.h"
#include "app/LiveState.h"
#include "app/StatusItem.h"
#include "engine/LiveEngine.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Errors.h"
#include "sound/MicCapture.h"

namespace orbelline::test {

// Screens whose stream delivers only when the test hands it a frame (StillScreens::deliver), on the
// queue the engine started the stream with, as a real stream does. One mutex guards the started
// stream's queue and sink (the engine starts it on its queue, the test delivers from its own).
class StillScreens : public ScreenSource {
 public:
  std::vector<DisplayInfo> list{{7, "Virtual-1", 1920, 1080, true}};
  bool fails = false;    // displays() throws
  bool allowed = true;   // canCapture()
  std::vector<DisplayInfo> displays() override {
    if (fails) throw PlatformError("no display server");
    return list;
  }
  bool canCapture() override { return allowed; }
  std::unique_ptr<ScreenStream> makeStream(const DisplayInfo&, const ScreenStreamConfig&) override {
    return std::make_unique<Stream>(this);
  }
  // Runs the started stream's sink with a complete frame on its queue and waits for it.
  void deliver(PixelBufferRef frame) {
    ScreenFrameSink sink;
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard guard(mutex_);
      sink = sink_;
      queue = queue_.lock();
    }
    if (sink && queue) queue->sync([&] { sink(std::move(frame), FrameStatus::complete); });
  }

 private:
  class Stream : public ScreenStream {
   public:
    explicit Stream(StillScreens* screens) : screens_(screens) {}
    void start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink, ScreenStopHandler) override {
      std::lock_guard guard(screens_->mutex_);
      screens_->queue_ = queue;
      screens_->sink_ = std::move(sink);
    }
    void stop() override {}

   private:
    StillScreens* screens_;
  };

  std::mutex mutex_;
  std::weak_ptr<SerialQueue> queue_;
  ScreenFrameSink sink_;
};

class CountingStatusItem : public StatusItem {
 public:
  void show() override { ++shows; }
  void update(double elapsedSeconds) override { updates.push_back(elapsedSeconds); }
  void hide() override { ++hides; }
  QImage snapshot() const override { return {}; }
  int shows = 0, hides = 0;
  std::vector<double> updates;
};

inline AudioInputDevice inputDevice(uint32_t id, std::string uid, std::string name,
                                    int channels = 2) {
  AudioInputDevice device;
  device.id = id;
  device.uid = std::move(uid);
  device.name = std::move(name);
  for (int c = 1; c <= channels; ++c) device.channelNames.push_back("Input " + std::to_string(c));
  return device;
}

inline CameraDevice cameraDevice(std::string id, std::string name) {
  return CameraDevice{std::move(id), std::move(name), "/dev/null", false};
}

// Runs the event loop until cond holds or timeoutMs passes; returns cond().
inline bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!cond() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return cond();
}

// Counts the emissions of one signal of the state.
class SignalCount {
 public:
  template <typename Signal>
  SignalCount(LiveState* state, Signal signal) {
    connection_ = QObject::connect(state, signal, [this] { ++count_; });
  }
  ~SignalCount() { QObject::disconnect(connection_); }
  SignalCount(const SignalCount&) = delete;
  SignalCount& operator=(const SignalCount&) = delete;
  int count() const { return count_; }

 private:
  int count_ = 0;
  QMetaObject::Connection connection_;
};

inline void pump(int ms) {
  waitUntil([] { return false; }, ms);
}

template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

class LiveStateHarness {
 public:
  LiveStateHarness() { application(); }

  // --- The fakes ---
  std::shared_ptr<StillScreens> screens = std::make_shared<StillScreens>();
  std::shared_ptr<FakeScreenAccess> screenAccess = std::make_shared<FakeScreenAccess>(screens);
  std::shared_ptr<FakeCameraDevices> cameraDevices = std::make_shared<FakeCameraDevices>();
  std::shared_ptr<FakeInputDevices> inputDevices = std::make_shared<FakeInputDevices>();
  std::shared_ptr<FakeSoundInputs> soundInputs = std::make_shared<FakeSoundInputs>();
  std::shared_ptr<FakeFileReveal> fileReveal = std::make_shared<FakeFileReveal>();

  // --- What the fakes answer ---
  std::vector<DisplayInfo>& displays = screens->list;
  bool& displaysFail = screens->fails;
  bool& screenAllowed = screens->allowed;
  bool requestGrantsScreen = false;  // a request for the screen makes screenAllowed true
  std::vector<bool>& screenRequests = screenAccess->requests;  // askAgain of each request
  std::vector<CameraDevice>& cameras = cameraDevices->cameras;
  bool& cameraAllowed = cameraDevices->allowed;
  bool& cameraOpenFails = cameraDevices->openFails;
  std::vector<AudioInputDevice>& inputs = inputDevices->devices;
  std::map<std::string, double> micRates;  // uid → rate; 48 kHz when absent
  std::set<std::string> micFails;          // uids whose capture cannot open
  std::function<QCoro::Task<>(std::filesystem::path, std::filesystem::path,
                              std::function<void(double)>)>
      finalize;
  QStringList arguments;
  bool workFolderFails = false;
  std::string workName;                  // the work movie's name; Paths' stamped name when empty
  std::set<std::string> lockedByAnother;  // work movie names whose lock another process holds
  double nowSeconds = 5000;
  CountingStatusItem status;

  // --- What the state did ---
  struct EngineMade {
    uint32_t displayID;
    int outputHeight, fps;
    std::string camera;
    std::weak_ptr<LiveEngine> engine;
  };
  std::vector<EngineMade> engines;
  std::vector<std::string> micOpens;  // uids, in order
  std::map<std::string, std::shared_ptr<FakeAudioInput::State>> micInputs;  // latest per uid
  std::vector<QString>& revealed = fileReveal->revealed;
  std::vector<QString> lockedWorkMovies;
  int releasedLocks = 0;
  std::optional<QString> recovered;  // what the recovery answers
  // The list of input devices / the default output changed.
  void inputsChanged() { inputDevices->change(); }
  void defaultOutputChanged() { inputDevices->outputChanged(); }

  ScopedHome home;
  std::filesystem::path desktopDir() const { return home.path() / "Desktop"; }
  std::filesystem::path workDir() const { return home.path() / "data" / "Orbelline Live" / "Work"; }
  QString settingsFile() const {
    return QString::fromStdString((home.path() / "config" / "settings.json").string());
  }

  LiveServices services() {
    LiveServices s;
    screenAccess->onRequest = [this] {
      if (requestGrantsScreen) screenAllowed = true;
    };
    s.screen = screenAccess;
    s.cameras = cameraDevices;
    s.inputDevices = inputDevices;
    soundInputs->onOpen = [this](const AudioInputDevice& device,
                                 const std::shared_ptr<FakeAudioInput::State>& state) {
      micOpens.push_back(device.uid);
      auto rate = micRates.find(device.uid);
      state->format = {rate != micRates.end() ? rate->second : 48000.0,
                       static_cast<int>(std::max<size_t>(1, device.channelNames.size()))};
      if (micFails.count(device.uid)) state->bindFailure = AudioInputError(AudioInputError::Kind::unavailable, 0, "no server");
      micInputs[device.uid] = state;
    };
    s.sound = soundInputs;
    s.makeEngine = [this](const EngineRequest& request) {
      EngineServices engineServices;
      engineServices.screens = screens;
      engineServices.frameClock = false;
      engineServices.clock = HostClock([this] { return std::llround(engineNow.load() * 1e9); });
      auto engine = std::make_shared<LiveEngine>(request.display, request.excludedProcessIds,
                                                 request.outputHeight, request.fps, request.camera,
                                                 engineServices);
      engines.push_back({request.display.id, request.outputHeight, request.fps,
                         request.camera ? request.camera->name() : "", engine});
      return engine;
    };
    s.settingsFile = settingsFile();
    s.newWorkURL = [this] {
      if (workFolderFails) throw PlatformError("Could not create the folder: Permission denied");
      if (workName.empty()) return Paths::newWorkURL();
      std::filesystem::create_directories(workDir());
      return workDir() / workName;
    };
    s.finishedURL = [this](const std::string& ext, const std::string& suffix) {
      return Paths::firstFreeName(desktopDir(), "2026-12-16 at 10.00.00", ext, suffix);
    };
    s.desktop = [this] { return desktopDir(); };
    s.finalize = [this](std::filesystem::path source, std::filesystem::path output,
                        std::function<void(double)> progress) {
      if (finalize) return finalize(std::move(source), std::move(output), std::move(progress));
      return copyFinalize(std::move(source), std::move(output), std::move(progress));
    };
    s.follow = nullptr;  // the stand-in engine writes no movie to follow: finalize runs after the stop
    s.nowSeconds = [this] { return nowSeconds; };
    s.arguments = [this] { return arguments; };
    s.statusItem = &status;
    s.fileReveal = fileReveal;
    s.lockWorkMovie = [this](const QString& path) {
      if (lockedByAnother.count(std::filesystem::path(path.toStdString()).filename().string()))
        return std::shared_ptr<void>();
      lockedWorkMovies.push_back(path);
      return std::shared_ptr<void>(new int(0), [this](void* p) {
        ++releasedLocks;
        delete static_cast<int*>(p);
      });
    };
    s.recoverInterruptedRecordings = [this] { return answer(recovered); };
    return s;
  }

  static QCoro::Task<std::optional<QString>> answer(std::optional<QString> value) {
    co_return value;
  }
  static QCoro::Task<bool> answerBool(bool value) { co_return value; }

  // A finalizer that copies the movie (the tests look at the tracks of the source).
  static QCoro::Task<> copyFinalize(std::filesystem::path source, std::filesystem::path output,
                                    std::function<void(double)> progress) {
    progress(0.5);
    std::filesystem::create_directories(output.parent_path());
    std::filesystem::copy_file(source, output);
    progress(1.0);
    co_return;
  }

  std::unique_ptr<LiveState> make() {
    auto state = std::make_unique<LiveState>(services());
    made = state.get();
    return state;
  }
  QPointer<LiveState> made;  // the state made last: storedSettings() waits for its writes

  // Writes a settings file before the state is made.
  void storeSettings(const QJsonObject& values) {
    std::filesystem::create_directories(home.path() / "config");
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(values).toJson());
  }
  QJsonObject storedSettings() const {
    if (made) made->defaults().flush();
    QFile file(settingsFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }

  // The log's lines so far (without their time stamps).
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logFilePath());
    std::string line;
    while (std::getline(in, line)) {
      // "2025-01-31 14:05:09 +0000 message"
      lines.push_back(line.size() > 26 ? line.substr(26) : line);
    }
    return lines;
  }
  std::string logText() const {
    std::string text;
    for (const auto& line : logLines()) text += line + "\n";
    return text;
  }
  bool logged(const std::string& text) const {
    for (const auto& line : logLines())
      if (line == text) return true;
    return false;
  }
  bool loggedStartingWith(const std::string& prefix) const {
    for (const auto& line : logLines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Lets the pending engine start run (the 150 ms pause and the start).
  bool settleEngine(LiveState& state) {
    pump(200);
    return waitUntil([&] { return state.engine() != nullptr; }, 3000);
  }

  // Hands the running engine n screen frames and ticks it once after each.
  void recordFrames(LiveState& state, int n) {
    auto engine = state.engine();
    ASSERT_TRUE(engine);
    for (int i = 0; i < n; ++i) {
      engineNow = engineNow + 1.0 / 30;
      engine->engineQueue()->sync([&] {});
      screens->deliver(PixelBuffer::allocate(PixelFormat::bgra, 1920, 1080));
      engineNow = engineNow + 0.5 / 30;
      engine->engineQueue()->sync([&] { engine->tick(); });
    }
  }

  // The engine's clock, moved by the test. It starts at the host clock's reading: sound that comes
  // stamped by the real clock (the system sound tap on the bench, the fake microphones) must land
  // near the engine's session start, not hours of silence away from it.
  std::atomic<double> engineNow{static_cast<double>(hostNowNs()) / 1e9};
};

}  // namespace orbelline::test
