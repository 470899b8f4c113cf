#pragma once

// The setting button's and the menu rows' images, painted in code and
// looked up by their resource names ("btn_setting_normal",
// "btn_setting_hover", "btn_closed_normal", "btn_closed_hover" for the
// button; "icon-screen-setting", "icon_screen", "unlock_mouse",
// "icon_feedback", "icon_quit" for the rows). An unknown name gives a null
// image.

#include <QImage>
#include <QString>

namespace crgame {

constexpr int kSettingButtonImageSide = 40;
constexpr int kMenuIconSide = 20;

QImage SettingImageNamed(const QString& name);

}  // namespace crgame
