/*
 * Moves the cursor and reads the player's motions, keeping the filter told of both. Each global
 * position goes to filter_, which judges whether a motion is the player's. When it asks for the
 * cursor to go back, warp() runs before the delta is returned.
 */
#include "UI/GamePointerLayer.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

namespace {

// Waits until the display server has handled every request sent so far
// (a warp among them); nothing on platforms other than X11.
void SyncWithDisplayServer() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  // Only the wait matters: X11 handles a connection's requests in order, so this reply means the
  // earlier ones are done. The caller owns the reply and frees it.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

crgame::PixelPoint PointerPixelOf(const QPoint& point) { return {point.x(), point.y()}; }

}  // namespace

void GamePointerLayer::warp(QScreen* screen, const QPoint& global) {
  if (QCursor::pos(screen) == global) return;
  // Registered before the move, so the filter knows the target when the resulting motion arrives.
  filter_.warped(PointerPixelOf(global));
  QCursor::setPos(screen, global);
  SyncWithDisplayServer();
}

void GamePointerLayer::associateMouseAndMouseCursorPosition(bool associated, QScreen* screen, const QRect& area) {
  if (associated) {
    filter_.associate();
    return;
  }
  if (!filter_.associated()) return;  // the anchor stays where it was
  const QPoint now = QCursor::pos(screen);
  filter_.dissociate(area.contains(now) ? std::optional<crgame::PixelPoint>(PointerPixelOf(now)) : std::nullopt);
}

std::optional<QPoint> GamePointerLayer::motion(QScreen* screen, const QPoint& global) {
  const crgame::PointerMotionFilter::Motion motion = filter_.motion(PointerPixelOf(global));
  if (!motion.byPlayer) return std::nullopt;
  if (motion.warpBackTo) warp(screen, QPoint(motion.warpBackTo->x, motion.warpBackTo->y));
  return QPoint(motion.delta.x, motion.delta.y);
}

void GamePointerLayer::entered(const QPoint& global) { filter_.entered(PointerPixelOf(global)); }
