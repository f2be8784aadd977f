#pragma once
// The user's settings: one JSON object in settings.json under the XDG config folder, keeping value
// types (bool, number, text, dictionary, list). Every write replaces the file atomically (QSaveFile),
// so a crash leaves either the old or the new file. A file that cannot be read as a JSON object is
// renamed aside (never overwritten), logged, and the store starts empty.
//
// Threads: the values are read and written on the main thread (the application state's store);
// the file is written on the store's own queue ("orbellinelive.settings"), so the main thread never
// waits for the disk (an fsync can take tens of milliseconds). The queue gets a copy of the whole
// contents; a burst of writes is written once, with the newest contents, when the queue is free.
// pendingLock_ guards pendingBytes_; writeFailing_ is the queue's own. Writes are not checked: a
// file that cannot be written is logged once (and once more when writing works again) and the
// values stay in memory.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ScreenAccess.h"

namespace orbelline {

class SerialQueue;

class SettingsStore : public RestoreTokenStore {
 public:
  // Reads filePath now (a missing file is an empty store).
  explicit SettingsStore(QString filePath);
  // Finishes the pending write.
  ~SettingsStore() override;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // $XDG_CONFIG_HOME/Orbelline Live/settings.json (default ~/.config).
  static QString standardFilePath();

  const QString& filePath() const { return filePath_; }
  // Undefined when the key is absent.
  QJsonValue value(const QString& key) const { return values_.value(key); }
  bool contains(const QString& key) const { return values_.contains(key); }
  // Stores the value and writes the file.
  void setValue(const QString& key, const QJsonValue& value);
  void remove(const QString& key);

  // The desktop portal's restore token, under kScreenCastRestoreTokenKey.
  std::string screenCastRestoreToken() const override;
  void setScreenCastRestoreToken(const std::string& token) override;
  // Waits until the file holds every write made so far (quitting, tests).
  void flush();

  // Typed reads: absent when the key is missing or holds another type. JSON has one number type:
  // an integer reads a whole number within the type's range, a double reads any number; a number
  // where a boolean belongs (or the reverse) is another type.
  std::optional<bool> boolValue(const QString& key) const;
  std::optional<int64_t> integerValue(const QString& key) const;
  std::optional<double> doubleValue(const QString& key) const;
  std::optional<QString> textValue(const QString& key) const;
  // Dictionaries whose every entry has the listed type; absent otherwise.
  std::optional<std::map<QString, QString>> textMap(const QString& key) const;
  std::optional<std::map<QString, double>> doubleMap(const QString& key) const;
  std::optional<std::map<QString, std::vector<int64_t>>> integerListMap(const QString& key) const;

 private:
  void write();
  void writePending();  // on queue_

  QString filePath_;
  QJsonObject values_;
  std::mutex pendingLock_;
  std::optional<QByteArray> pendingBytes_;  // contents not yet taken by the queue
  bool writeFailing_ = false;  // on queue_: the last write failed and was logged
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace orbelline
