#pragma once
// Shows no file manager: keeps every path it was asked to show, in order. Main thread.
#include <QString>

#include <vector>

#include "app/FileReveal.h"

namespace orbelline::test {

class FakeFileReveal : public FileReveal {
 public:
  std::vector<QString> revealed;
  void reveal(const QString& filePath) override { revealed.push_back(filePath); }
};

}  // namespace orbelline::test
