#pragma once
// The user's settings: one JSON object in settings.json under the XDG config folder, keeping value
// types (bool, number, text, dictionary, list). Every write replaces the file atomically (QSaveFile),
// so a crash leaves either the old or the new file. A file that cannot be read as a JSON object is
// renamed aside (never overwritten), logged, and the store starts empty.
//
// Main thread only (the application state's store). Writes are not checked: a file that cannot be
// written is logged and the values stay in memory.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orbelline {

class SettingsStore {
 public:
  // Reads filePath now (a missing file is an empty store).
  explicit SettingsStore(QString filePath);

  // $XDG_CONFIG_HOME/Orbelline Live/settings.json (default ~/.config).
  static QString standardFilePath();

  const QString& filePath() const { return filePath_; }
  // Undefined when the key is absent.
  QJsonValue value(const QString& key) const { return values_.value(key); }
  bool contains(const QString& key) const { return values_.contains(key); }
  // Stores the value and writes the file.
  void setValue(const QString& key, const QJsonValue& value);
  void remove(const QString& key);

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

  QString filePath_;
  QJsonObject values_;
};

}  // namespace orbelline
