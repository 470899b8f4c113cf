// The maintenance banner on an offscreen overlay: its size for the
// screen's density, its place, the highlight drawn in its own colour, the
// close button and its removal.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "Logic/Notice/GameNoticeBannerWidget.h"

namespace {

// The platform variable has to be set before QApplication is constructed, as it picks its platform
// plugin then. argc and argv are static because QApplication keeps references to them for its
// whole life, and the application is left undeleted until the process ends.
void EnsureBannerApp() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "crgame_banner_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// Compares the colour channels only: the mask drops the alpha byte, so 0xff2facc8 and 0x002facc8
// count as the same colour.
int PixelsOf(const QImage& image, QRgb colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
  }
  return count;
}

TEST(NoticeBannerWidget, SizePlaceHighlightAndClose) {
  EnsureBannerApp();
  struct Case {
    QSizeF millimetres;
    int height;
  };
  // An unknown size keeps the plain height of 42; a screen 200 mm wide scales it by 1920 / 200 /
  // 5.6, about 1.714, which gives 72.
  const Case cases[] = {{{0, 0}, 42}, {{200, 120}, 72}};
  for (const auto& c : cases) {
    QWidget overlay;
    overlay.resize(1280, 720);
    int closed = 0;
    // The overlay is the banner's parent and deletes it at the end of each round.
    auto* banner = new GameNoticeBannerWidget(&overlay, [&c] { return c.millimetres; }, [&closed] { ++closed; });
    overlay.show();
    const auto content = crgame::WeakTipsContent(true, 1800000000, 1800003600, QTimeZone::utc());
    banner->setTipsContent(content);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->height(), c.height);
    EXPECT_EQ(banner->y(), 10);
    // Doubling x avoids halving an odd remainder; the one pixel of tolerance covers its rounding.
    EXPECT_LE(std::abs(banner->x() * 2 + banner->width() - overlay.width()), 1) << "centred";
    EXPECT_GT(banner->width(), c.height) << "text, margins and the close button";

    const QImage drawn = banner->grab().toImage();
    EXPECT_GT(PixelsOf(drawn, qRgb(0x2f, 0xac, 0xc8)), 0) << "the times in the highlight colour";

    auto* close = banner->findChild<QPushButton*>("GameNoticeClose");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    close->click();
    EXPECT_EQ(closed, 1);

    // A banner without highlight or close button.
    banner->setTipsContent(crgame::LoopTipsContent(false, 5400));
    // The pointer found earlier is still used here, so the button must be hidden, not deleted,
    // when the content changes.
    EXPECT_FALSE(close->isVisible());
    banner->setTipsContent(crgame::ChangeToOnlineContent(true));
    EXPECT_EQ(PixelsOf(banner->grab().toImage(), qRgb(0x2f, 0xac, 0xc8)), 0);
    overlay.resize(800, 600);
    EXPECT_LE(std::abs(banner->x() * 2 + banner->width() - 800), 1) << "follows the overlay";
    banner->removeBanner();
    EXPECT_FALSE(banner->isVisible());
  }
}

}  // namespace
