#pragma once
// The developer tools' options, read by QCommandLineParser: `--name value` (or `--name=value`)
// options and positional arguments. A problem (an unknown option, a missing value, a bad number)
// goes to the tool's usage function, which prints it with the usage line and ends the program
// with exit status 2.
#include <QCommandLineParser>
#include <QStringList>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orbelline::tools {

class ToolOptions {
 public:
  // Reports a problem and ends the program.
  using Usage = void (*)(const std::string& problem);

  explicit ToolOptions(Usage usage) : usage_(usage) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  }

  // An option that takes a value; name without the dashes.
  void add(const char* name) {
    parser_.addOption(QCommandLineOption(QString::fromUtf8(name), QString(), QStringLiteral("value")));
  }
  // An option without a value.
  void addFlag(const char* name) { parser_.addOption(QCommandLineOption(QString::fromUtf8(name))); }
  // Reads argv; a problem ends the program.
  void parse(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser_.parse(arguments)) usage(parser_.errorText().toStdString());
  }

  bool isSet(const char* name) const { return parser_.isSet(QString::fromUtf8(name)); }
  // The option's value (the last one given); none when the option is absent.
  std::optional<std::string> text(const char* name) const {
    if (!isSet(name)) return std::nullopt;
    return parser_.value(QString::fromUtf8(name)).toStdString();
  }
  std::string text(const char* name, const std::string& fallback) const {
    return text(name).value_or(fallback);
  }
  // The option's value as a number: the whole value must be one, and not below zero unless
  // allowNegative. The fallback when the option is absent.
  double number(const char* name, double fallback, bool allowNegative = false) const {
    const auto value = text(name);
    if (!value) return fallback;
    char* end = nullptr;
    const double number = std::strtod(value->c_str(), &end);
    if (value->empty() || *end != '\0' || (!allowNegative && number < 0)) {
      usage("bad number for --" + std::string(name));
    }
    return number;
  }
  std::vector<std::string> positional() const {
    std::vector<std::string> out;
    for (const QString& argument : parser_.positionalArguments()) out.push_back(argument.toStdString());
    return out;
  }

  [[noreturn]] void usage(const std::string& problem) const {
    usage_(problem);
    std::exit(2);
  }

 private:
  const Usage usage_;
  QCommandLineParser parser_;
};

}  // namespace orbelline::tools
