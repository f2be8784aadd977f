/*
 * Keeps settings in memory as one JSON object and mirrors them to a file. The constructor loads
 * the file or sets an unusable one aside; afterwards reads are answered from memory alone. Each
 * change serialises the whole object on the calling thread and leaves the bytes in a one-place
 * buffer, from which a task on the store's queue takes and writes them. The typed reads check the
 * stored type first and return nothing on a mismatch instead of converting.
 */
#include "app/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cmath>
#include <limits>
#include <utility>

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SerialQueue.h"

namespace orbelline {
namespace {

// A number that is whole and within [min, max]; JSON keeps every number as a double.
std::optional<int64_t> wholeNumber(const QJsonValue& value, double min, double max) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  if (number < min || number > max) return std::nullopt;
  return static_cast<int64_t>(number);
}

// The first "<name>.unreadable-<stamp>[-n]" beside the file that does not exist yet.
QString asideName(const QString& filePath) {
  const QString base =
      filePath + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  QString candidate = base;
  // The stamp is only precise to a second, so names can collide: the second file gets "-2", the
  // third "-3". QFile::rename refuses an existing target, hence the search for a free name.
  for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = base + "-" + QString::number(n);
  return candidate;
}

}  // namespace

SettingsStore::SettingsStore(QString filePath)
    : filePath_(std::move(filePath)),
      queue_(SerialQueue::make("orbellinelive.settings", QueuePriority::utility)) {
  QFile file(filePath_);
  if (!file.exists()) return;
  QJsonParseError parseError{};
  QJsonDocument document;
  QString problem;
  if (!file.open(QIODevice::ReadOnly)) {
    problem = file.errorString();
  } else {
    document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (parseError.error != QJsonParseError::NoError)
      problem = parseError.errorString();
    else if (!document.isObject())
      problem = "nem JSON objektum";
  }
  // An empty problem text is the sign of success: a failed open, a parse error and a document that
  // is not an object, such as "[1, 2]", each fill it.
  if (problem.isEmpty()) {
    values_ = document.object();
    return;
  }
  // Set the file aside so that nothing the user had is overwritten, and start empty.
  const QString aside = asideName(filePath_);
  const bool moved = QFile::rename(filePath_, aside);
  logLine("Beállítások olvashatatlanok (" + problem.toStdString() + "): " +
          (moved ? "félretéve: " + aside.toStdString() : "nem sikerült félretenni") +
          ", alapértékekkel indulunk");
}

QString SettingsStore::standardFilePath() {
  return QString::fromStdString((Paths::configFolder() / "settings.json").string());
}

void SettingsStore::setValue(const QString& key, const QJsonValue& value) {
  values_.insert(key, value);
  write();
}

void SettingsStore::remove(const QString& key) {
  values_.remove(key);
  write();
}

// Queued tasks hold a bare pointer to this store, so they must have run before its members are
// destroyed.
SettingsStore::~SettingsStore() { flush(); }

// An empty task run synchronously on the serial queue returns only after the writes queued before
// it are done.
void SettingsStore::flush() { queue_->sync([] {}); }

void SettingsStore::write() {
  // Serialised here and not on the queue, because values_ has no lock and belongs to the calling
  // thread.
  QByteArray bytes = QJsonDocument(values_).toJson(QJsonDocument::Indented);
  {
    std::lock_guard guard(pendingLock_);
    // Bytes still present mean that a queued task has not taken them yet. Three quick changes thus
    // queue one task, which writes the third contents. Once the task has taken its bytes the
    // buffer is empty, so the next change queues a new task and is not lost.
    const bool queued = pendingBytes_.has_value();
    pendingBytes_ = std::move(bytes);
    if (queued) return;  // the write already queued takes the newer contents
  }
  queue_->async([this] { writePending(); });
}

void SettingsStore::writePending() {
  std::optional<QByteArray> bytes;
  {
    std::lock_guard guard(pendingLock_);
    // Taking the bytes and emptying the buffer is one step under the lock; the slow disk work
    // follows outside it, so write() is never held up by the disk.
    bytes = std::exchange(pendingBytes_, std::nullopt);
  }
  if (!bytes) return;
  // QSaveFile does not create missing folders, and on a first run this one may not exist.
  QDir().mkpath(QFileInfo(filePath_).absolutePath());
  QSaveFile file(filePath_);
  bool written = file.open(QIODevice::WriteOnly);
  if (written) {
    // The result needs no check of its own: after a failed write commit() returns false and leaves
    // the old file in place.
    file.write(*bytes);
    written = file.commit();
  }
  if (written) {
    // The exchange clears the flag and returns its old state, so the message appears only on the
    // first success after a failure.
    if (std::exchange(writeFailing_, false))
      logLine("Beállítások újra írhatók: " + filePath_.toStdString());
    return;
  }
  // Said once: every change would fail the same way, and the values stay in memory.
  if (!std::exchange(writeFailing_, true)) {
    logLine("Beállítások nem írhatók (" + file.errorString().toStdString() +
            "): a változások csak a program futásáig élnek: " + filePath_.toStdString());
  }
}

std::optional<bool> SettingsStore::boolValue(const QString& key) const {
  const QJsonValue value = values_.value(key);
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

std::optional<int64_t> SettingsStore::integerValue(const QString& key) const {
  // 2^63 is the first double above the int64 range.
  return wholeNumber(values_.value(key), -9223372036854775808.0, 9223372036854774784.0);
}

std::optional<double> SettingsStore::doubleValue(const QString& key) const {
  const QJsonValue value = values_.value(key);
  if (!value.isDouble()) return std::nullopt;
  return value.toDouble();
}

std::optional<QString> SettingsStore::textValue(const QString& key) const {
  const QJsonValue value = values_.value(key);
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

std::optional<std::map<QString, QString>> SettingsStore::textMap(const QString& key) const {
  const QJsonValue value = values_.value(key);
  if (!value.isObject()) return std::nullopt;
  std::map<QString, QString> result;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // One entry of another type rejects the whole dictionary: {"a": "x", "b": 1} reads as absent,
    // not as a map with "a" alone. An empty object is still a valid, empty map.
    if (!it.value().isString()) return std::nullopt;
    result[it.key()] = it.value().toString();
  }
  return result;
}

std::optional<std::map<QString, double>> SettingsStore::doubleMap(const QString& key) const {
  const QJsonValue value = values_.value(key);
  if (!value.isObject()) return std::nullopt;
  std::map<QString, double> result;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isDouble()) return std::nullopt;
    result[it.key()] = it.value().toDouble();
  }
  return result;
}

std::optional<std::map<QString, std::vector<int64_t>>> SettingsStore::integerListMap(
    const QString& key) const {
  const QJsonValue value = values_.value(key);
  if (!value.isObject()) return std::nullopt;
  std::map<QString, std::vector<int64_t>> result;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isArray()) return std::nullopt;
    std::vector<int64_t> list;
    for (const QJsonValue& entry : it.value().toArray()) {
      // Entries are returned as int64_t but must fit an int: a single 2147483648 makes the entire
      // map absent.
      const auto number = wholeNumber(entry, std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max());
      if (!number) return std::nullopt;
      list.push_back(*number);
    }
    result[it.key()] = std::move(list);
  }
  return result;
}

std::string SettingsStore::screenCastRestoreToken() const {
  return textValue(kScreenCastRestoreTokenKey).value_or(QString()).toStdString();
}

void SettingsStore::setScreenCastRestoreToken(const std::string& token) {
  // An empty token is stored as no key at all, which screenCastRestoreToken() reads back as empty
  // text.
  if (token.empty())
    remove(kScreenCastRestoreTokenKey);
  else
    setValue(kScreenCastRestoreTokenKey, QString::fromStdString(token));
}

}  // namespace orbelline
