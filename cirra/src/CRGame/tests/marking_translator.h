#pragma once

// A translator for the tests, installed for its lifetime: every text of the
// named contexts comes back marked ("<English>"), so a test sees which
// texts went through the program's translation lookup.

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

#include <set>
#include <string>

namespace crgame_test {

class MarkingTranslator : public QTranslator {
 public:
  explicit MarkingTranslator(std::set<std::string> contexts) : contexts_(std::move(contexts)) {
    QCoreApplication::installTranslator(this);
  }
  ~MarkingTranslator() override { QCoreApplication::removeTranslator(this); }

  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char*, int) const override {
    if (context == nullptr || contexts_.count(context) == 0) return QString();
    return "<" + QString::fromUtf8(sourceText) + ">";
  }

 private:
  std::set<std::string> contexts_;
};

}  // namespace crgame_test
