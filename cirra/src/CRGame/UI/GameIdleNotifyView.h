#pragma once

// The overlay's warning to an inactive player: how long they have been
// away, and a live countdown to the game's end with the seconds in cyan.
// The idle watch decides when it shows and what it counts. Main thread.

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;

class GameIdleNotifyView : public QWidget {
 public:
  explicit GameIdleNotifyView(QWidget* parent = nullptr);

  // The idle limit in minutes, for the message.
  void updateIdleLimit(int32_t minutes);
  // Seconds left; the countdown line follows.
  void updateCountdownSeconds(int32_t seconds);

  int32_t timeLimitInSecond() const { return _timeLimitInSecond; }
  QLabel* messageLabel() const { return _messageLabel; }
  QLabel* countdownLabel() const { return _countdownLabel; }

  // The countdown sentence and where its seconds text lies in it.
  struct CountdownText {
    QString text;
    qsizetype secondsStart = 0;
    qsizetype secondsLength = 0;
  };
  static CountdownText CountdownTextFor(int32_t seconds);
  // The sentence as rich text: the seconds text (its first occurrence) in
  // cyan, the rest as the label draws it.
  static QString CountdownHtml(int32_t seconds);

 private:
  void updateDescriptionText();

  int32_t _timeLimitInSecond = 0;
  QLabel* _messageLabel;
  QLabel* _countdownLabel;
};
