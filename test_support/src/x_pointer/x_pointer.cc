/*
 * Reads the mouse pointer's position and its current cursor image from the X display named by
 * DISPLAY. The constructor opens one connection and checks for XFixes, which Cursor needs; both
 * queries then use that connection until the object is destroyed.
 */
#include "test_support/x_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <stdexcept>

namespace test_support {

struct XPointer::Connection {
  Display* display = nullptr;
  // Also closes the display when the XPointer constructor throws for want of XFixes, since
  // connection_ is already complete by then.
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

XPointer::XPointer() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
  if (connection_->display == nullptr) throw std::runtime_error("cannot open the X display");
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(connection_->display, &event_base, &error_base)) {
    throw std::runtime_error("the X display has no XFixes");
  }
}

// Defined here, where Connection is a complete type, as unique_ptr needs to delete it.
XPointer::~XPointer() = default;

PointerPosition XPointer::Position() const {
  Display* display = connection_->display;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  // Relative to the root window, not to the window under the pointer.
  return {root_x, root_y};
}

std::optional<CursorImage> XPointer::Cursor() const {
  XFixesCursorImage* image = XFixesGetCursorImage(connection_->display);
  if (image == nullptr) return std::nullopt;
  CursorImage cursor{image->width, image->height, image->xhot, image->yhot, {}};
  const size_t count = static_cast<size_t>(image->width) * image->height;
  cursor.pixels.reserve(count);
  // Xlib hands each 32-bit pixel in an unsigned long.
  for (size_t i = 0; i < count; ++i) cursor.pixels.push_back(static_cast<uint32_t>(image->pixels[i]));
  // The pixels belong to the image's own allocation, so they are copied before this.
  XFree(image);
  return cursor;
}

}  // namespace test_support
