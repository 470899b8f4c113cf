#pragma once

// A button that shows another image while the pointer is over it and puts
// its own image back when the pointer leaves.

#include <QIcon>
#include <QPushButton>

class CRHoverButton : public QPushButton {
 public:
  explicit CRHoverButton(QWidget* parent = nullptr);

  void setHoverImage(const QIcon& image) { _hoverImage = image; }
  const QIcon& hoverImage() const { return _hoverImage; }
  void setImageTmp(const QIcon& image) { _imageTmp = image; }
  const QIcon& imageTmp() const { return _imageTmp; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Saves the image shown now, to be put back on leaving.
  void updateImages();

  QIcon _hoverImage;
  QIcon _imageTmp;
};
