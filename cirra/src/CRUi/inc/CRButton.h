#pragma once

// A push button drawn by the library: a background image when one is set
// (the blue style of the alerts), else a dark rounded face; the title in its
// own colour (white unless told otherwise); and, when given, its own cursor
// over the whole button.

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPushButton>

#include <optional>

class CRButton : public QPushButton {
 public:
  explicit CRButton(QWidget* parent = nullptr);
  explicit CRButton(const QString& title, QWidget* parent = nullptr);

  void setTitleColor(const QColor& color);
  QColor titleColor() const { return _titleColor; }
  // Sets the title and recolours it.
  void setTitle(const QString& title);
  void updateTitltColor();

  // The cursor over the button; none gives the widget's usual one.
  void setCursor(const std::optional<QCursor>& cursor);
  const std::optional<QCursor>& cursor() const { return _cursor; }

  // The face; a null image draws the default face.
  void setBackgroundImage(const QImage& image);
  const QImage& backgroundImage() const { return _backgroundImage; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setupButton();

  QColor _titleColor;
  std::optional<QCursor> _cursor;
  QImage _backgroundImage;
};
