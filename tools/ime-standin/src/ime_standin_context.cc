#include "ime_standin_context.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QWidget>

namespace {

QString CompositionText(const QString& letters) {
  if (letters == "nihao") return QString::fromUtf8("你好");
  if (letters == "zhongwen") return QString::fromUtf8("中文");
  return letters;
}

bool IsLowerLetter(const QString& text) { return text.size() == 1 && text[0] >= 'a' && text[0] <= 'z'; }
bool IsUpperLetter(const QString& text) { return text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z'; }

void WriteJournalLine(const QJsonObject& line) {
  const QByteArray path = qgetenv("ORBION_IME_STANDIN_JOURNAL");
  if (path.isEmpty()) return;
  QFile file(QString::fromLocal8Bit(path));
  if (file.open(QIODevice::Append)) file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
}

}  // namespace

bool ImeStandinContext::filterEvent(const QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (!inputMethodAccepted() || QGuiApplication::focusObject() == nullptr) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  if (event->type() == QEvent::KeyRelease) return takenKeys_.erase(key->nativeScanCode()) > 0;
  if (!takeKeyPress(key->key(), key->text(), key->modifiers())) return false;
  takenKeys_.insert(key->nativeScanCode());
  return true;
}

bool ImeStandinContext::takeKeyPress(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
  const bool plain = (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier;
  if (!preedit_.isEmpty()) {
    if (plain && IsLowerLetter(text)) {
      preedit_ += text;
      sendPreedit();
    } else if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
      const QString committed = CompositionText(preedit_);
      preedit_.clear();
      sendCommit(committed);
    } else if (key == Qt::Key_Backspace) {
      preedit_.chop(1);
      sendPreedit();
    } else if (key == Qt::Key_Escape) {
      preedit_.clear();
      sendPreedit();
    }
    return true;
  }
  if (!plain) return false;
  if (IsLowerLetter(text)) {
    preedit_ = text;
    sendPreedit();
    return true;
  }
  if (IsUpperLetter(text)) {
    sendCommit(text);
    return true;
  }
  if (text == ",") {
    sendCommit(QString::fromUtf8("，"));
    return true;
  }
  if (text == ".") {
    sendCommit(QString::fromUtf8("。"));
    return true;
  }
  return false;
}

void ImeStandinContext::sendPreedit() {
  QObject* target = QGuiApplication::focusObject();
  if (target == nullptr) return;
  QList<QInputMethodEvent::Attribute> attributes;
  attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, static_cast<int>(preedit_.size()), 1);
  QInputMethodEvent event(preedit_, attributes);
  QCoreApplication::sendEvent(target, &event);
  journal("preedit", preedit_);
}

void ImeStandinContext::sendCommit(const QString& text) {
  QObject* target = QGuiApplication::focusObject();
  if (target == nullptr) return;
  QInputMethodEvent event;
  event.setCommitString(text);
  QCoreApplication::sendEvent(target, &event);
  journal("commit", text);
}

void ImeStandinContext::setFocusObject(QObject* object) {
  if (object == nullptr) preedit_.clear();
  WriteJournalLine({{"event", "focus"}, {"accepts", object != nullptr && inputMethodAccepted()}});
}

void ImeStandinContext::reset() { preedit_.clear(); }

void ImeStandinContext::journal(const char* event, const QString& text) const {
  QJsonObject line{{"event", event}, {"text", text}};
  if (const auto* widget = qobject_cast<const QWidget*>(QGuiApplication::focusObject())) {
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    line["x"] = at.x();
    line["y"] = at.y();
    line["width"] = widget->width();
    line["height"] = widget->height();
  }
  WriteJournalLine(line);
}
