#pragma once

// One row of the setting menu: an icon, a title, a detail text on the right
// (a shortcut) and the row's action. It keeps its frame in the menu's
// natural (unscaled) bounds, bottom-left coordinates; the menu places it
// for Qt and it paints itself scaled to the size it is given. Main thread.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

class MenuItemView : public QWidget {
 public:
  // Runs with the row's title at the time of the click.
  using Block = std::function<void(const QString& title)>;

  static constexpr double kIconX = 16, kIconY = 10, kIconSide = 20;
  static constexpr double kTitleX = 45, kTitleWidth = 120, kFieldHeight = 29;
  static constexpr double kDetailWidth = 70, kDetailRightInset = 14;
  static constexpr double kTitleGap = 6;
  static constexpr int kFontPixelSize = 12;
  static constexpr unsigned kHighlightColour = 0x393939;

  MenuItemView(const QRectF& frame, QWidget* parent);

  const QRectF& frame() const { return frame_; }

  void setHighlightStyle(bool highlight);
  bool isHighlightStyle() const { return _flagsHight; }

  void setTitle(const QString& title);
  QString title() const { return title_; }
  void setDetail(const QString& detail);
  QString detail() const { return detail_; }
  void setIcon(const QImage& icon);
  void setBlock(Block block) { _block = std::move(block); }
  const Block& block() const { return _block; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF frame_;
  bool _flagsHight = false;
  QString title_;
  QString detail_;
  QImage icon_;
  Block _block;
};
