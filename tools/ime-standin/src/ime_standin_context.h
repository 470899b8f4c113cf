#pragma once

// The input method's context: composes text from the keys of the focus
// widget (see README.md). Main thread, as Qt calls it.

#include <QString>
#include <qpa/qplatforminputcontext.h>

#include <set>

class ImeStandinContext : public QPlatformInputContext {
 public:
  bool isValid() const override { return true; }
  bool filterEvent(const QEvent* event) override;
  void setFocusObject(QObject* object) override;
  void reset() override;

 private:
  // What a key press does; true when the input method took it.
  bool takeKeyPress(int key, const QString& text, Qt::KeyboardModifiers modifiers);
  void sendPreedit();
  void sendCommit(const QString& text);
  void journal(const char* event, const QString& text) const;

  QString preedit_;
  // Keys whose presses were taken: their releases are taken too.
  std::set<quint32> takenKeys_;
};
